#pragma once
// The element stack and the namespace bindings in scope.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace romaudit::xml::detail {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// One open element, kept small: documents may nest millions deep.
struct OpenElement {
  static constexpr std::uint32_t kNoColon = 0xFFFFF;  // names are shorter than this
  static constexpr std::uint32_t kScope = 1u << 31;   // it declared namespace bindings

  const char* raw;       // the name as written
  std::uint32_t length;  // of the name
  std::uint32_t info;    // colon position (bits 0-19), sources open (24-27), kScope

  OpenElement(std::string_view name, std::string_view prefix, std::size_t sources, bool scope)
      : raw(name.data()),
        length(static_cast<std::uint32_t>(name.size())),
        info((prefix.empty() ? kNoColon : static_cast<std::uint32_t>(prefix.size())) |
             (static_cast<std::uint32_t>(sources) << 24) | (scope ? kScope : 0u)) {}

  std::string_view name() const { return {raw, length}; }
  std::size_t colon() const { return info & 0xFFFFF; }
  std::string_view prefix() const {
    return colon() == kNoColon ? std::string_view() : name().substr(0, colon());
  }
  std::string_view local() const {
    return colon() == kNoColon ? name() : name().substr(colon() + 1);
  }
  std::size_t source_depth() const { return (info >> 24) & 0xF; }
  bool scope() const { return (info & kScope) != 0; }
};

struct Binding {
  std::string_view prefix;
  std::string uri;  // empty: the prefix (or the default namespace) is undeclared here
};

class NamespaceScope {
 public:
  std::vector<Binding> bindings;

  void bind(std::string_view prefix, std::string_view uri) {
    bindings.push_back({prefix, std::string(uri)});
  }

  // The default namespace in scope, kept current as bindings come and go.
  void bindings_changed() {
    default_uri_ = {};
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix.empty()) {
        default_uri_ = it->uri;
        break;
      }
    }
  }

  // An element that added bindings since `before` opens: they end with it.
  void open(std::size_t before) { scopes_.push_back(before); }
  void close() {
    bindings.resize(scopes_.back());
    scopes_.pop_back();
    bindings_changed();
  }

  // Split so that the usual case, no prefix, is inline wherever names are looked up.
  std::string_view lookup(std::string_view prefix) const {
    return prefix.empty() ? default_uri_ : lookup_prefixed(prefix);
  }

  std::string_view lookup_prefixed(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return {};
  }

  bool bound(std::string_view prefix) const {
    if (prefix == "xml" || prefix == "xmlns") return true;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) return !it->uri.empty();
    }
    return false;
  }

 private:
  std::string_view default_uri_;
  std::vector<std::size_t> scopes_;  // bindings.size() before each element that added some
};

}  // namespace romaudit::xml::detail
