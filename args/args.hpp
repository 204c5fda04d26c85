#pragma once
// A small parser of named, typed command-line arguments.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace romaudit::args {

struct ArgValueType {
  enum class Kind : std::uint8_t {
    Boolean,
    BooleanArray,
    Integer,
    IntegerArray,
    UInteger,
    UIntegerArray,
    Float,
    FloatArray,
    String,
    StringArray,
  };
  Kind kind = Kind::String;
  std::uint64_t count = 0;  // array kinds only

  // "String", "IntegerArray(3)", ...
  std::string text() const;
  friend bool operator==(const ArgValueType&, const ArgValueType&) = default;
};

struct ArgError {
  enum class Kind : std::uint8_t {
    UnknownArgument,
    MissingValue,
    InvalidValue,
    AlreadyDeclared,
    AlreadyAssigned,
    InvalidName,
  };
  Kind kind;
  ArgValueType value_type;  // MissingValue, InvalidValue
  std::string name;
  std::string found;  // InvalidValue

  // The one-line text shown to the user.
  std::string text() const;
};

class ParsedArguments {
 public:
  const std::vector<std::string>& positionals() const { return positionals_; }
  std::optional<std::string_view> get_string(std::string_view name) const;
  std::optional<bool> get_boolean(std::string_view name) const;
  std::optional<std::int64_t> get_integer(std::string_view name) const;
  std::optional<std::uint64_t> get_uinteger(std::string_view name) const;
  std::optional<double> get_float(std::string_view name) const;
  const std::vector<bool>* get_boolean_array(std::string_view name) const;
  const std::vector<std::int64_t>* get_integer_array(std::string_view name) const;
  const std::vector<std::uint64_t>* get_uinteger_array(std::string_view name) const;
  const std::vector<double>* get_float_array(std::string_view name) const;
  const std::vector<std::string>* get_string_array(std::string_view name) const;

 private:
  friend class ArgumentSet;
  std::vector<std::string> positionals_;
  std::map<std::string, bool, std::less<>> booleans_;
  std::map<std::string, std::int64_t, std::less<>> integers_;
  std::map<std::string, std::uint64_t, std::less<>> uintegers_;
  std::map<std::string, double, std::less<>> floats_;
  std::map<std::string, std::string, std::less<>> strings_;
  std::map<std::string, std::vector<bool>, std::less<>> boolean_arrays_;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> integer_arrays_;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> uinteger_arrays_;
  std::map<std::string, std::vector<double>, std::less<>> float_arrays_;
  std::map<std::string, std::vector<std::string>, std::less<>> string_arrays_;
};

class ArgumentSet {
 public:
  ArgumentSet& declare(std::string_view name, ArgValueType type);
  // Parses the process's command line (the items after the program's path).
  std::expected<ParsedArguments, ArgError> parse() &&;
  // Parses the given items (the program's path already removed).
  std::expected<ParsedArguments, ArgError> parse(std::span<const std::string> items) &&;

 private:
  std::map<std::string, ArgValueType, std::less<>> declarations_;
  std::optional<ArgError> pending_error_;
};

bool is_valid_name(std::string_view name);

}  // namespace romaudit::args
