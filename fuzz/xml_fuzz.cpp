// Fuzz target for the XML pull parser: any bytes, every event pulled to the end of the
// document or the first error, with every rendering the reader can ask for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/xml.hpp"

// Keeps the results from being optimised away.
volatile std::size_t fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that reading one byte past the input is caught.
  const std::string doc(reinterpret_cast<const char*>(data), size);
  romaudit::xml::Parser parser(doc);
  std::size_t sink = 0;
  for (;;) {
    auto ev = parser.next();
    if (!ev) {
      sink += ev.error().debug().size();
      // The error stays.
      if (parser.next().has_value()) __builtin_trap();
      break;
    }
    if (ev->type == romaudit::xml::EventType::EndDocument) break;
    if (ev->type == romaudit::xml::EventType::StartElement) {
      sink += parser.render_start_element().size();
      for (const auto& a : ev->attributes) sink += a.value.size() + a.name.local.size();
    }
    if (ev->type == romaudit::xml::EventType::Text && ev->text.empty()) __builtin_trap();
    sink += ev->name.local.size() + ev->text.size();
  }
  fuzz_sink = sink;
  return 0;
}
