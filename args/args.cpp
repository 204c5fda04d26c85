#include "args/args.hpp"

#include "platform/platform.hpp"

namespace romaudit::args {

std::string ArgValueType::text() const {
  return "String";
}
std::string ArgError::text() const {
  return "Unknown argument " + name + ".";
}

std::optional<std::string_view> ParsedArguments::get_string(std::string_view name) const {
  auto it = strings_.find(name);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

ArgumentSet& ArgumentSet::declare(std::string_view name, ArgValueType type) {
  declarations_.emplace(std::string(name), type);
  return *this;
}

std::expected<ParsedArguments, ArgError> ArgumentSet::parse() && {
  auto items = platform::process_arguments();
  return std::move(*this).parse(items);
}

// Placeholder: String arguments only.
std::expected<ParsedArguments, ArgError> ArgumentSet::parse(std::span<const std::string> items) && {
  ParsedArguments out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item.empty() || item[0] != '-') {
      out.positionals_.push_back(item);
      continue;
    }
    std::string name = item.substr(item.size() > 1 && item[1] == '-' ? 2 : 1);
    if (!declarations_.contains(name))
      return std::unexpected(ArgError{ArgError::Kind::UnknownArgument, {}, name, {}});
    if (i + 1 >= items.size())
      return std::unexpected(ArgError{ArgError::Kind::MissingValue, {}, name, {}});
    out.strings_[name] = items[++i];
  }
  return out;
}

}  // namespace romaudit::args
