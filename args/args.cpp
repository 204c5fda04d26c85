#include "args/args.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/platform/command_line.hpp"

namespace romaudit::args {

namespace {

using Kind = ArgValueType::Kind;

constexpr std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "Boolean";
    case Kind::BooleanArray:
      return "BooleanArray";
    case Kind::Integer:
      return "Integer";
    case Kind::IntegerArray:
      return "IntegerArray";
    case Kind::UInteger:
      return "UInteger";
    case Kind::UIntegerArray:
      return "UIntegerArray";
    case Kind::Float:
      return "Float";
    case Kind::FloatArray:
      return "FloatArray";
    case Kind::String:
      return "String";
    case Kind::StringArray:
      return "StringArray";
  }
  return "String";
}

constexpr bool is_array(Kind kind) {
  return kind == Kind::BooleanArray || kind == Kind::IntegerArray || kind == Kind::UIntegerArray ||
         kind == Kind::FloatArray || kind == Kind::StringArray;
}

constexpr bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Digits only, at least one; nullopt when empty, not all digits, or above `limit`.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!ascii::is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::int64_t> convert_integer(std::string_view item) {
  bool negative = false;
  if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
    negative = item.front() == '-';
    item.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto magnitude = parse_magnitude(item, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // Two's-complement negation in unsigned arithmetic: exact for -2^63 too.
  return static_cast<std::int64_t>(std::uint64_t{0} - *magnitude);
}

std::optional<std::uint64_t> convert_uinteger(std::string_view item) {
  if (!item.empty() && item.front() == '+') item.remove_prefix(1);
  return parse_magnitude(item, std::numeric_limits<std::uint64_t>::max());
}

// The item is checked against the accepted grammar first, so that from_chars only
// ever sees a plain decimal body; its out-of-range report is then resolved from
// the decimal exponent of the text: overflow gives infinity, underflow zero.
std::optional<double> convert_float(std::string_view item) {
  double sign = 1.0;
  if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
    if (item.front() == '-') sign = -1.0;
    item.remove_prefix(1);
  }
  if (ascii::equals_ignoring_case(item, "inf") || ascii::equals_ignoring_case(item, "infinity"))
    return std::copysign(std::numeric_limits<double>::infinity(), sign);
  if (ascii::equals_ignoring_case(item, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  std::size_t pos = 0;
  const std::size_t int_begin = pos;
  while (pos < item.size() && ascii::is_digit(item[pos])) ++pos;
  const std::size_t int_end = pos;
  std::size_t frac_begin = pos;
  std::size_t frac_end = pos;
  if (pos < item.size() && item[pos] == '.') {
    frac_begin = ++pos;
    while (pos < item.size() && ascii::is_digit(item[pos])) ++pos;
    frac_end = pos;
  }
  if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;

  // Saturated: any exponent beyond this bound already decides the outcome.
  constexpr std::int64_t kExponentBound = 1'000'000'000;
  std::int64_t exponent = 0;
  if (pos < item.size() && (item[pos] == 'e' || item[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < item.size() && (item[pos] == '+' || item[pos] == '-')) {
      exponent_negative = item[pos] == '-';
      ++pos;
    }
    const std::size_t exp_begin = pos;
    for (; pos < item.size() && ascii::is_digit(item[pos]); ++pos) {
      if (exponent < kExponentBound) exponent = exponent * 10 + (item[pos] - '0');
    }
    if (pos == exp_begin) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != item.size()) return std::nullopt;

  double magnitude = 0.0;
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), magnitude);
  if (ec == std::errc::result_out_of_range) {
    // The value is 0.d1d2... x 10^scale with d1 the first non-zero digit.
    std::int64_t scale = 0;
    std::size_t first = int_begin;
    while (first < int_end && item[first] == '0') ++first;
    if (first < int_end) {
      scale = static_cast<std::int64_t>(int_end - first);
    } else {
      first = frac_begin;
      while (first < frac_end && item[first] == '0') ++first;
      scale = -static_cast<std::int64_t>(first - frac_begin);
    }
    magnitude = scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || end != item.data() + item.size()) {
    return std::nullopt;
  }
  return std::copysign(magnitude, sign);
}

std::optional<bool> convert_boolean(std::string_view item) {
  if (item == "true") return true;
  if (item == "false") return false;
  return std::nullopt;
}

std::optional<std::string> convert_string(std::string_view item) {
  return std::string(item);
}

class Reader {
 public:
  explicit Reader(std::span<const std::string> items) : items_(items) {}
  bool done() const { return pos_ == items_.size(); }
  const std::string* peek() const { return done() ? nullptr : &items_[pos_]; }
  const std::string* take() { return done() ? nullptr : &items_[pos_++]; }
  std::size_t remaining() const { return items_.size() - pos_; }

 private:
  std::span<const std::string> items_;
  std::size_t pos_ = 0;
};

ArgError missing_value(ArgValueType type, std::string_view name) {
  return ArgError{ArgError::Kind::MissingValue, type, std::string(name), {}};
}

ArgError invalid_value(ArgValueType type, std::string_view name, std::string_view found) {
  return ArgError{ArgError::Kind::InvalidValue, type, std::string(name), std::string(found)};
}

template <class Convert>
auto read_one(Reader& reader, ArgValueType type, std::string_view name, Convert convert)
    -> std::expected<typename std::invoke_result_t<Convert, std::string_view>::value_type,
                     ArgError> {
  const std::string* item = reader.take();
  if (item == nullptr) return std::unexpected(missing_value(type, name));
  auto value = convert(*item);
  if (!value) return std::unexpected(invalid_value(type, name, *item));
  return std::move(*value);
}

template <class Convert>
auto read_array(Reader& reader, ArgValueType type, std::string_view name, Convert convert)
    -> std::expected<
        std::vector<typename std::invoke_result_t<Convert, std::string_view>::value_type>,
        ArgError> {
  std::vector<typename std::invoke_result_t<Convert, std::string_view>::value_type> values;
  // The count is the caller's and may be huge; never reserve beyond what is there.
  if (type.count <= reader.remaining()) values.reserve(static_cast<std::size_t>(type.count));
  for (std::uint64_t i = 0; i < type.count; ++i) {
    auto value = read_one(reader, type, name, convert);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

// A lone Boolean takes the next item only when it is exactly "true" or "false".
std::expected<bool, ArgError> read_boolean(Reader& reader) {
  const std::string* next = reader.peek();
  if (next == nullptr || (*next != "true" && *next != "false")) return true;
  reader.take();
  return *next == "true";
}

template <class Map, class Value>
bool store(Map& table, std::string_view name, Value&& value) {
  return table.try_emplace(std::string(name), std::forward<Value>(value)).second;
}

template <class Map>
auto find_in(const Map& table, std::string_view name) -> const typename Map::mapped_type* {
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

template <class Map>
auto get_value(const Map& table, std::string_view name)
    -> std::optional<typename Map::mapped_type> {
  if (const auto* value = find_in(table, name)) return *value;
  return std::nullopt;
}

}  // namespace

std::string ArgValueType::text() const {
  std::string out(kind_name(kind));
  if (is_array(kind)) {
    out += '(';
    out += std::to_string(count);
    out += ')';
  }
  return out;
}

std::string ArgError::text() const {
  switch (kind) {
    case Kind::UnknownArgument:
      return "Unknown argument " + name + ".";
    case Kind::MissingValue:
      return "Missing " + value_type.text() + " parameter value for argument '" + name + "'.";
    case Kind::InvalidValue:
      return "Expected " + value_type.text() + " value for argument '" + name + "' but found '" +
             found + "'.";
    case Kind::AlreadyDeclared:
      return "Argument '" + name + "' has already been declared.";
    case Kind::AlreadyAssigned:
      return "Argument '" + name + "' has already been assigned a value.";
    case Kind::InvalidName:
      return "'" + name +
             "' is not a valid argument name. Argument names must not begin with a dash or "
             "contain any whitespace or control characters.";
  }
  return {};
}

bool is_valid_name(std::string_view name) {
  if (!name.empty() && name.front() == '-') return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // A declared name is program text; bytes that are not UTF-8 cannot be checked
    // against the rule, so they are refused rather than let through.
    const Utf8Char c = decode_utf8(name, pos, Utf8Mode::Strict);
    if (!c.valid || is_white_space(c.value) || is_control(c.value)) return false;
    pos += c.length;
  }
  return true;
}

std::optional<std::string_view> ParsedArguments::get_string(std::string_view name) const {
  if (const auto* value = find_in(strings_, name)) return std::string_view(*value);
  return std::nullopt;
}
std::optional<bool> ParsedArguments::get_boolean(std::string_view name) const {
  return get_value(booleans_, name);
}
std::optional<std::int64_t> ParsedArguments::get_integer(std::string_view name) const {
  return get_value(integers_, name);
}
std::optional<std::uint64_t> ParsedArguments::get_uinteger(std::string_view name) const {
  return get_value(uintegers_, name);
}
std::optional<double> ParsedArguments::get_float(std::string_view name) const {
  return get_value(floats_, name);
}
const std::vector<bool>* ParsedArguments::get_boolean_array(std::string_view name) const {
  return find_in(boolean_arrays_, name);
}
const std::vector<std::int64_t>* ParsedArguments::get_integer_array(std::string_view name) const {
  return find_in(integer_arrays_, name);
}
const std::vector<std::uint64_t>* ParsedArguments::get_uinteger_array(std::string_view name) const {
  return find_in(uinteger_arrays_, name);
}
const std::vector<double>* ParsedArguments::get_float_array(std::string_view name) const {
  return find_in(float_arrays_, name);
}
const std::vector<std::string>* ParsedArguments::get_string_array(std::string_view name) const {
  return find_in(string_arrays_, name);
}

ArgumentSet& ArgumentSet::declare(std::string_view name, ArgValueType type) {
  // The first problem is the one reported; later declarations cannot clear it.
  if (pending_error_) return *this;
  if (declarations_.contains(name)) {
    pending_error_ = ArgError{ArgError::Kind::AlreadyDeclared, {}, std::string(name), {}};
  } else if (is_valid_name(name)) {
    declarations_.emplace(std::string(name), type);
  } else {
    pending_error_ = ArgError{ArgError::Kind::InvalidName, {}, std::string(name), {}};
  }
  return *this;
}

std::expected<ParsedArguments, ArgError> ArgumentSet::parse() && {
  if (pending_error_) return std::move(*this).parse(std::span<const std::string>{});
  const std::vector<std::string> items = platform::process_arguments();
  return std::move(*this).parse(items);
}

std::expected<ParsedArguments, ArgError> ArgumentSet::parse(std::span<const std::string> items) && {
  // The set is consumed: its declarations go when this call ends.
  const auto declarations = std::exchange(declarations_, {});
  if (auto pending = std::exchange(pending_error_, std::nullopt))
    return std::unexpected(std::move(*pending));

  ParsedArguments out;
  Reader reader(items);
  while (const std::string* item = reader.take()) {
    if (item->empty() || item->front() != '-') {
      out.positionals_.push_back(*item);
      continue;
    }
    std::string_view name(*item);
    name.remove_prefix(1);
    if (!name.empty() && name.front() == '-') name.remove_prefix(1);

    const auto decl = declarations.find(name);
    if (decl == declarations.end())
      return std::unexpected(ArgError{ArgError::Kind::UnknownArgument, {}, std::string(name), {}});
    const ArgValueType type = decl->second;

    // The value is read before the repeat is checked, so a repeated argument
    // with a missing or bad value reports the value.
    std::optional<ArgError> failure;
    const auto put = [&](auto& table, auto read) {
      if (!read) {
        failure = std::move(read.error());
      } else if (!store(table, name, std::move(*read))) {
        failure = ArgError{ArgError::Kind::AlreadyAssigned, {}, std::string(name), {}};
      }
    };
    switch (type.kind) {
      case Kind::Boolean:
        put(out.booleans_, read_boolean(reader));
        break;
      case Kind::Integer:
        put(out.integers_, read_one(reader, type, name, convert_integer));
        break;
      case Kind::UInteger:
        put(out.uintegers_, read_one(reader, type, name, convert_uinteger));
        break;
      case Kind::Float:
        put(out.floats_, read_one(reader, type, name, convert_float));
        break;
      case Kind::String:
        put(out.strings_, read_one(reader, type, name, convert_string));
        break;
      case Kind::BooleanArray:
        put(out.boolean_arrays_, read_array(reader, type, name, convert_boolean));
        break;
      case Kind::IntegerArray:
        put(out.integer_arrays_, read_array(reader, type, name, convert_integer));
        break;
      case Kind::UIntegerArray:
        put(out.uinteger_arrays_, read_array(reader, type, name, convert_uinteger));
        break;
      case Kind::FloatArray:
        put(out.float_arrays_, read_array(reader, type, name, convert_float));
        break;
      case Kind::StringArray:
        put(out.string_arrays_, read_array(reader, type, name, convert_string));
        break;
    }
    if (failure) return std::unexpected(std::move(*failure));
  }
  return out;
}

}  // namespace romaudit::args
