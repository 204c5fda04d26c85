#pragma once
// The HTML report: one self-contained page (layout: docs/report-html.md) over one or
// more catalogues, from the same sources as the JSON report.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/lib/input/files.hpp"
#include "src/lib/report/report.hpp"

namespace romaudit {

struct HtmlCatalogue {
  const ReportSource* source;
  std::string_view dat_path;  // as given, or as the collection shows it
  std::string_view name{};    // empty: the header's name, else the file's
};

// Replaces out with the page: the run's facts and figures as plain HTML, the games as
// data for its script. `written_at` is the time of the run in seconds since 1970 (UTC).
// Its storage is reused: the page is large for a large catalogue.
void render_html_report(std::span<const HtmlCatalogue> catalogues,
                        std::span<const FileEntry* const> unmatched,
                        const JsonReportContext& context, std::int64_t written_at,
                        std::string& out);

// Texts escaped for where they go in a page; invalid UTF-8 shows as U+FFFD, and
// control characters other than tab and line ends too. Element text and attribute
// values (always quoted) take the same escapes.
void append_html_text(std::string& out, std::string_view bytes);
// A JSON string that may stand inside a script element: no '<', '>' or '&' either.
void append_script_string(std::string& out, std::string_view bytes);

// Whether a file's first bytes are those of a page this program writes.
bool is_html_report(std::string_view head);

}  // namespace romaudit
