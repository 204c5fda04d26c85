// The run driver: one run from the command line to the exit status.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "args/args.hpp"
#include "src/help.hpp"
#include "src/lib/cache/cache.hpp"
#include "src/lib/collection/collection.hpp"
#include "src/lib/copy/fix.hpp"
#include "src/lib/copy/schedule.hpp"
#include "src/lib/elapsed.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/output.hpp"
#include "src/lib/progress.hpp"
#include "src/lib/report/html.hpp"
#include "src/lib/report/report.hpp"
#include "src/lib/report/targets.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;

constexpr int kExitOk = 0;
constexpr int kExitRunError = 1;
constexpr int kExitRefused = 101;

constexpr std::string_view kUsage =
    "romaudit " ROMAUDIT_VERSION
    "\n"
    "Usage: romaudit -dat <file> -input <directory> [-output <directory>] [-archives]\n"
    "                [-recursive] [-jobs <count>] [-cache <file>] [-json <file>]\n"
    "                [-fixdat <file>] [-help] [-version] [-dats <path>] [-html <file>]\n"
    "                [-dry-run] [-move] [-clean <directory>]\n"
    "  -dat        the DAT catalogue to verify against\n"
    "  -input      the directory whose files are verified\n"
    "  -output     a directory to copy the matched files into, under their catalogue names\n"
    "  -archives   verify the members of zip and 7z archives instead of the archive files\n"
    "  -recursive  also verify the files in the input directory's subdirectories\n"
    "  -jobs       digest files on this many threads (0: one per logical processor);\n"
    "              on a spinning disk one job is usually fastest\n"
    "  -cache      a file to keep the digests in between runs: files unchanged since\n"
    "              are not read again\n"
    "  -json       a file to write the whole report to, as JSON\n"
    "  -fixdat     a file to write a DAT of what is missing to (with -dats, a folder)\n"
    "  -help, -h   print the full help on standard output\n"
    "  -version    print the version\n"
    "  -dats       instead of -dat: every catalogue in a file, a zip or a folder (searched\n"
    "              recursively); each file is matched against all of them\n"
    "  -html       a file to write a page to that shows the collection, to open in a browser\n"
    "  -dry-run    with -output: list what would be copied, moved and cleaned, change nothing\n"
    "  -move       with -output: move the matched files instead of copying them\n"
    "  -clean      with -output: move everything in the output directory that is not a\n"
    "              matched file at its place into this directory, with a record\n";

// The command line, parsed once. A new option is a field here and a row of kOptions.
struct Options {
  std::optional<std::string> dat, input, output;
  std::optional<bool> archives, recursive;
  std::optional<std::uint64_t> jobs;
  std::optional<std::string> cache, json, fixdat;
  std::optional<bool> help, h, version;
  std::optional<std::string> dats;
  std::optional<std::string> html;
  std::optional<bool> dry_run, move;
  std::optional<std::string> clean;
};

struct OptionRow {
  using Field = std::variant<std::optional<std::string> Options::*, std::optional<bool> Options::*,
                             std::optional<std::uint64_t> Options::*>;
  std::string_view name;
  Field field;
  bool reported;  // listed in the JSON report, when given
};

// In declaration order, as the JSON report lists them.
constexpr OptionRow kOptions[] = {{"dat", &Options::dat, false},
                                  {"input", &Options::input, false},
                                  {"output", &Options::output, true},
                                  {"archives", &Options::archives, true},
                                  {"recursive", &Options::recursive, true},
                                  {"jobs", &Options::jobs, true},
                                  {"cache", &Options::cache, true},
                                  {"json", &Options::json, true},
                                  {"fixdat", &Options::fixdat, true},
                                  {"help", &Options::help, false},
                                  {"h", &Options::h, false},
                                  {"version", &Options::version, false},
                                  {"dats", &Options::dats, false},
                                  {"html", &Options::html, true},
                                  {"dry-run", &Options::dry_run, true},
                                  {"move", &Options::move, true},
                                  {"clean", &Options::clean, true}};

args::ArgValueType::Kind kind_of(const OptionRow::Field& field) {
  using Kind = args::ArgValueType::Kind;
  constexpr Kind kKinds[] = {Kind::String, Kind::Boolean, Kind::UInteger};
  return kKinds[field.index()];
}

// Declares every option, parses the process's command line and reads each value once.
std::expected<Options, args::ArgError> parse_options() {
  args::ArgumentSet arguments;
  for (const OptionRow& row : kOptions) arguments.declare(row.name, {kind_of(row.field)});
  auto parsed = std::move(arguments).parse();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Options options;
  for (const OptionRow& row : kOptions) {
    std::visit(
        [&](auto field) {
          using Value = typename std::remove_reference_t<decltype(options.*field)>::value_type;
          if constexpr (std::is_same_v<Value, std::string>) {
            if (const auto text = parsed->get_string(row.name)) options.*field = std::string(*text);
          } else if constexpr (std::is_same_v<Value, bool>) {
            options.*field = parsed->get_boolean(row.name);
          } else {
            options.*field = parsed->get_uinteger(row.name);
          }
        },
        row.field);
  }
  return options;
}

// The options given, for the JSON report.
std::vector<ReportOption> reported_options(const Options& options) {
  std::vector<ReportOption> out;
  for (const OptionRow& row : kOptions) {
    if (!row.reported) continue;
    std::visit(
        [&](auto field) {
          if (const auto& value = options.*field) out.push_back({std::string(row.name), *value});
        },
        row.field);
  }
  return out;
}

class Run {
 public:
  int execute();

 private:
  // Standard error gets the line only after everything held for standard output.
  // A failed write there is not reported further.
  void write_error(std::string_view text) {
    (void)platform::write_all(platform::Stream::Err, text);
  }
  // Writes out standard output; on failure the run ends with the printing error.
  std::optional<int> flush_out() {
    auto flushed = out_.flush();
    if (flushed) return std::nullopt;
    write_error("failed printing to stdout: " + flushed.error().display() + "\n");
    return kExitRefused;
  }
  int fail(std::string_view line, int status, bool with_usage = false) {
    if (auto failed = flush_out()) return *failed;
    std::string text(line);
    text += '\n';
    if (with_usage) text += kUsage;
    write_error(text);
    return status;
  }

  // -dry-run, -move and -clean without -output, or a -clean folder that may not be one.
  std::optional<int> refuse_fix_options(const Options& options);

  // The fix's warnings, once the progress line is erased; on failure the run's status.
  std::optional<int> write_fix_warnings(const FixOutcome& fixed,
                                        std::optional<ProgressLine>& progress) {
    if (progress) progress->clear();
    if (fixed.warnings.empty()) return std::nullopt;
    if (auto failed = flush_out()) return failed;
    for (const std::string& warning : fixed.warnings) write_error(warning);
    return std::nullopt;
  }

  // The run over a collection's catalogues (-dats).
  int execute_collection(const Options& options, std::uint64_t start_ns);
  std::optional<int> write_collection_reports(const Options& options,
                                              const CollectionInputs& inputs);
  // The page, last of the reports, over one catalogue or a collection's.
  std::optional<int> write_html(const Options& options, std::span<const HtmlCatalogue> catalogues,
                                std::span<const FileEntry* const> unmatched,
                                const JsonReportContext& context);

  // Writes the reports asked for; on failure the run ends with the write's error.
  std::optional<int> write_reports(const Options& options, const Inputs& inputs,
                                   const Verification& verification);

  OutputBuffer out_{platform::Stream::Out};
  // The digest cache, with -cache: loaded before the scan, saved once the report stands.
  std::optional<cache::RunCache> cache_;
};

std::optional<int> Run::write_reports(const Options& options, const Inputs& inputs,
                                      const Verification& verification) {
  const auto& json_path = options.json;
  const auto& fixdat_path = options.fixdat;
  if (!json_path && !fixdat_path && !options.html) return std::nullopt;
  const ReportSource source(inputs.dat_file, verification);
  const JsonReportContext context{ROMAUDIT_VERSION, *options.dat, *options.input,
                                  reported_options(options)};

  // One after the other on the main thread, as the whole run: the JSON report first.
  // Each is written whole or not at all, and a failure ends the run before the next.
  // They go out in pieces through one buffer: held whole, the two would take their
  // size in fresh memory, and the time its pages cost.
  std::string text;
  std::expected<void, IoError> written;
  std::optional<platform::AtomicFile> file;
  const ReportDrain drain = [&](std::string& piece) {
    if (written) written = file->write(piece);
  };
  const auto open = [&](const std::string& path) {
    auto created = platform::AtomicFile::create(path);
    if (!created) {
      written = std::unexpected(std::move(created.error()));
      return;
    }
    written = {};
    file.emplace(std::move(*created));
  };
  const auto finish = [&]() -> std::optional<int> {
    drain(text);
    if (written) written = file->commit();
    file.reset();
    if (!written) return fail("Error: " + written.error().debug(), kExitRunError);
    return std::nullopt;
  };
  if (json_path) {
    open(*json_path);
    render_json_report(source, context, text, drain);
    if (auto failed = finish()) return failed;
  }
  if (fixdat_path) {
    open(*fixdat_path);
    // Made even when the file could not be: its warnings come before the error.
    const std::vector<std::string> warnings = render_fixdat(source, *options.dat, text, drain);
    if (!warnings.empty()) {
      if (auto failed = flush_out()) return failed;
      for (const std::string& warning : warnings) write_error(warning);
    }
    if (auto failed = finish()) return failed;
  }
  const HtmlCatalogue catalogue{&source, *options.dat};
  return write_html(options, std::span(&catalogue, 1), verification.unmatched, context);
}

std::optional<int> Run::write_html(const Options& options,
                                   std::span<const HtmlCatalogue> catalogues,
                                   std::span<const FileEntry* const> unmatched,
                                   const JsonReportContext& context) {
  if (!options.html) return std::nullopt;
  std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  render_html_report(catalogues, unmatched, context, now.time_since_epoch().count(), text);
  if (auto written = platform::write_file_atomic(*options.html, text); !written)
    return fail("Error: " + written.error().debug(), kExitRunError);
  return std::nullopt;
}

// The files the reports go to, before anything is read: nothing of the user's may be
// replaced by one.
std::expected<void, IoError> check_targets(const Options& options) {
  std::vector<ReportTarget> targets;
  const auto add = [&](std::string_view option, const std::optional<std::string>& path,
                       bool (*is_own)(std::string_view), std::string_view kind_name) {
    if (path) targets.push_back({option, *path, is_own, kind_name});
  };
  // The cache judges an existing file itself, with a warning.
  add("cache", options.cache, nullptr, "digest cache");
  add("json", options.json, is_json_report, "JSON report");
  add("html", options.html, is_html_report, "page");
  // With -dats, the fixdat option names a folder, whose fixdats are checked one by one
  // as they are written.
  if (options.dats) {
    add("fixdat", options.fixdat, nullptr, "fixdat folder");
  } else {
    add("fixdat", options.fixdat, is_fixdat, "fixdat");
  }
  return check_report_targets(options.dats ? *options.dats : *options.dat, *options.input,
                              options.output, targets);
}

// A fixdat of a collection run: by the same rules, at its place below the folder.
std::expected<void, IoError> write_fixdat(const Options& options, const std::string& path,
                                          std::string_view text) {
  const ReportTarget target{"fixdat", path, is_fixdat, "fixdat"};
  auto allowed =
      check_report_targets(*options.dats, *options.input, options.output, std::span(&target, 1));
  if (!allowed) return allowed;
  return platform::write_file_atomic(path, text);
}

// A fixdat folder inside the searched folder would be searched by the next run: its
// fixdats read as catalogues.
std::expected<void, IoError> check_fixdat_folder(const Options& options) {
  const std::string& folder = *options.fixdat;
  const auto searched = platform::file_identity(*options.dats);
  const std::optional<std::string_view> parent = platform::parent_directory(folder);
  const std::string_view existing = platform::is_directory(folder)
                                        ? std::string_view(folder)
                                        : (parent && !parent->empty() ? *parent : ".");
  const std::vector<platform::FileId> chain = platform::folder_chain(existing);
  if (searched && std::find(chain.begin(), chain.end(), *searched) != chain.end())
    return std::unexpected(IoError::with_message(
        ErrorKind::InvalidInput, "-fixdat lies inside the -dats folder: " + folder));
  return {};
}

ScanOptions scan_options_of(const Options& run) {
  ScanOptions options;
  options.archives = run.archives.value_or(false);
  options.recursive = run.recursive.value_or(false);
  // Not entered when it lies inside the input: a rerun would see its own copies.
  if (run.output && options.recursive)
    options.excluded_directory = platform::file_identity(*run.output);
  if (run.jobs) {
    options.threads = *run.jobs == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                     : static_cast<std::size_t>(*run.jobs);
  }
  return options;
}

// What -dry-run, -move and -clean ask of the copy; nothing when none asks anything.
std::optional<FixOptions> fix_options_of(const Options& run) {
  FixOptions options;
  options.dry_run = run.dry_run.value_or(false);
  options.move = run.move.value_or(false);
  options.clean_directory = run.clean;
  if (!options.dry_run && !options.move && !options.clean_directory) return std::nullopt;
  if (run.dat) options.catalogue_paths.push_back(*run.dat);
  if (run.dats) options.catalogue_paths.push_back(*run.dats);
  return options;
}

// The progress line, only when standard error is a terminal.
void start_progress(std::optional<ProgressLine>& progress) {
  if (!platform::is_terminal(platform::Stream::Err)) return;
  progress.emplace(
      platform::monotonic_now_ns,
      [](std::string_view text) { (void)platform::write_all(platform::Stream::Err, text); },
      [] {
        return platform::terminal_width(platform::Stream::Err)
            .value_or(ProgressLine::kDefaultWidth);
      });
}

int Run::execute() {
  auto parsed = parse_options();
  if (!parsed) return fail(parsed.error().text(), kExitRefused, true);
  const Options& options = *parsed;
  // Asked for help or the version, the program prints it and does nothing else.
  if (options.help.value_or(false) || options.h.value_or(false)) {
    out_.write(kHelp);
    if (auto failed = flush_out()) return *failed;
    return kExitOk;
  }
  if (options.version.value_or(false)) {
    out_.write("romaudit " ROMAUDIT_VERSION "\n");
    if (auto failed = flush_out()) return *failed;
    return kExitOk;
  }
  if (options.dat && options.dats)
    return fail("Give one of -dat and -dats, not both.", kExitRefused, true);

  // Parsing is not timed; everything up to the report is.
  const std::uint64_t start_ns = platform::monotonic_now_ns();
  if (options.dats) return execute_collection(options, start_ns);
  if (!options.dat) return fail("No DAT file specified.", kExitRefused, true);
  if (!options.input) return fail("No input directory specified.", kExitRefused, true);
  if (auto refused = check_targets(options); !refused)
    return fail("Error: " + refused.error().debug(), kExitRunError);
  const std::string& dat_path = *options.dat;
  const std::string& input_directory = *options.input;
  if (auto refused = refuse_fix_options(options)) return *refused;
  const std::optional<FixOptions> fix = fix_options_of(options);

  ScanOptions scan_options = scan_options_of(options);
  const auto warn = [this](const std::string& line) { write_error(line); };
  if (options.cache) {
    cache_.emplace(*options.cache, input_directory, warn);
    scan_options.cache = cache_->store();
  }

  std::optional<Inputs> inputs;
  {
    std::optional<ProgressLine> progress;
    start_progress(progress);
    auto loaded =
        load_inputs(dat_path, input_directory, progress ? &*progress : nullptr, scan_options);
    if (progress) progress->clear();
    if (!loaded) return fail("Error: " + loaded.error().debug(), kExitRunError);
    inputs.emplace(std::move(*loaded));
  }
  if (cache_) cache_->finish(scan_options.recursive);
  // Damaged archives and members, in listing order whatever the jobs.
  for (const FileEntry& file : inputs->files) {
    if (!file.warning.empty()) write_error(warning_line(file.path, file.warning));
  }

  std::optional<Verification> verification;
  {
    auto matched = match_files(*inputs);
    if (!matched) return fail(matched.error().debug(), kExitRefused);
    verification.emplace(std::move(*matched));
  }

  print_report(*verification, out_);
  const Elapsed elapsed = elapsed_between(start_ns, platform::monotonic_now_ns());
  out_.write("Finished verifying files in " + format_elapsed(elapsed) + "\n");
  // Once the report stands; failing to write the cache does not fail the run.
  if (cache_ && cache_->needs_saving()) {
    if (auto failed = flush_out()) return *failed;
    cache_->save(warn);
  }
  if (auto failed = write_reports(options, *inputs, *verification)) return *failed;

  if (const auto& output_directory = options.output) {
    out_.write("Copying Files\n");
    if (auto failed = flush_out()) return *failed;
    std::optional<ProgressLine> progress;
    start_progress(progress);
    std::expected<void, IoError> copied;
    if (fix) {
      FixOutcome fixed = fix_collection(*verification, *inputs, *output_directory, *fix, out_,
                                        progress ? &*progress : nullptr);
      if (auto failed = write_fix_warnings(fixed, progress)) return *failed;
      copied = std::move(fixed.result);
    } else {
      copied = copy_to_output(std::move(*verification), *output_directory, scan_options.threads,
                              progress ? &*progress : nullptr);
    }
    if (progress) progress->clear();
    if (!copied) {
      RunError error{std::move(copied.error())};
      return fail("Error: " + error.debug(), kExitRunError);
    }
  } else {
    // The results refer into the inputs: released first.
    verification.reset();
  }

  if (auto failed = flush_out()) return *failed;
  return kExitOk;
}

std::optional<int> Run::refuse_fix_options(const Options& options) {
  // Each means something only for the copy.
  if (!options.output) {
    if (options.dry_run) return fail("The -dry-run option needs -output.", kExitRefused, true);
    if (options.move) return fail("The -move option needs -output.", kExitRefused, true);
    if (options.clean) return fail("The -clean option needs -output.", kExitRefused, true);
  }
  if (options.clean)
    if (auto refused =
            clean_directory_refusal(*options.clean, *options.input, *options.output, options.dats))
      return fail(*refused, kExitRefused);
  return std::nullopt;
}

std::optional<int> Run::write_collection_reports(const Options& options,
                                                 const CollectionInputs& inputs) {
  if (const auto json_path = options.json) {
    const CollectionJsonContext context{ROMAUDIT_VERSION, *options.input,
                                        reported_options(options)};
    std::string text;
    render_collection_json(inputs, context, text);
    if (auto written = platform::write_file_atomic(*json_path, text); !written)
      return fail("Error: " + written.error().debug(), kExitRunError);
  }
  const auto& fixdat_folder = options.fixdat;
  if (!fixdat_folder) return std::nullopt;
  // One fixdat per catalogue that misses something, each whole or not at all.
  std::string text;
  for (const Catalogue& catalogue : inputs.catalogues) {
    const ReportSource source(catalogue.dat, *catalogue.verification);
    if (!misses_something(source)) continue;
    const std::vector<std::string> warnings =
        render_fixdat(source, catalogue.source.file_name, text);
    if (!warnings.empty()) {
      if (auto failed = flush_out()) return failed;
      for (const std::string& warning : warnings) write_error(warning);
    }
    const std::optional<std::string> target = fixdat_path(*fixdat_folder, catalogue.source);
    if (!target) {
      if (auto failed = flush_out()) return failed;
      write_error(warning_line(catalogue.source.shown_path,
                               "no fixdat: its name can be no file's name here"));
      continue;
    }
    const std::string& path = *target;
    const std::string_view folder = platform::parent_directory(path).value_or("");
    auto written = platform::create_directory_all(folder.empty() ? *fixdat_folder : folder);
    if (written) written = write_fixdat(options, path, text);
    if (!written) return fail("Error: " + written.error().debug(), kExitRunError);
  }
  return std::nullopt;
}

int Run::execute_collection(const Options& options, std::uint64_t start_ns) {
  const std::string_view dats = *options.dats;
  const auto& input_directory = options.input;
  if (!input_directory) return fail("No input directory specified.", kExitRefused, true);

  // The files and folders written to are checked before anything is read, so that a
  // mistake is told at once rather than after the scan.
  if (auto refused = check_targets(options); !refused)
    return fail("Error: " + refused.error().debug(), kExitRunError);
  if (auto refused = refuse_fix_options(options)) return *refused;
  std::optional<FixOptions> fix = fix_options_of(options);
  const auto& output_directory = options.output;
  if (output_directory && !(fix && fix->dry_run)) {
    // An empty text names no folder, as for the input folder.
    std::expected<void, IoError> created =
        std::unexpected(platform::os_error(platform::path_not_found_code()));
    if (!output_directory->empty()) created = platform::create_directory_all(*output_directory);
    if (!created) return fail("Error: " + created.error().debug(), kExitRunError);
  }
  if (const auto& fixdat_folder = options.fixdat) {
    auto created = check_fixdat_folder(options);
    if (created) created = platform::create_directory_all(*fixdat_folder);
    if (!created) return fail("Error: " + created.error().debug(), kExitRunError);
  }

  ScanOptions scan_options = scan_options_of(options);
  const auto warn = [this](const std::string& line) { write_error(line); };
  if (options.cache) {
    cache_.emplace(*options.cache, *input_directory, warn);
    scan_options.cache = cache_->store();
  }

  const std::string no_catalogue =
      "Error: no catalogue could be read from " + platform::quote_path(dats);
  auto found = find_catalogues(dats);
  if (!found) return fail("Error: " + found.error().debug(), kExitRunError);
  if (found->catalogues.empty()) {
    // Nothing to match against: told before the scan.
    for (const std::string& warning : found->warnings) write_error(warning);
    return fail(no_catalogue, kExitRunError);
  }
  // Every catalogue found, read or not: the clean leaves them for the next run.
  if (fix && fix->clean_directory)
    for (const CatalogueSource& source : found->catalogues)
      if (fix->catalogue_paths.back() != source.path) fix->catalogue_paths.push_back(source.path);
  std::optional<CollectionInputs> inputs;
  {
    std::optional<ProgressLine> progress;
    start_progress(progress);
    auto loaded = load_collection(std::move(*found), *input_directory,
                                  progress ? &*progress : nullptr, scan_options);
    if (progress) progress->clear();
    if (!loaded) return fail("Error: " + loaded.error().debug(), kExitRunError);
    inputs.emplace(std::move(*loaded));
  }
  if (cache_) cache_->finish(scan_options.recursive);
  match_collection(*inputs);
  // Catalogues left out, files left out, then damaged archives, each in its order.
  for (const std::string& warning : inputs->warnings) write_error(warning);
  for (const Unreadable& unreadable : inputs->unreadable)
    write_error(warning_line(unreadable.path, unreadable.error.display()));
  for (const FileEntry& file : inputs->files) {
    if (!file.warning.empty()) write_error(warning_line(file.path, file.warning));
  }
  if (inputs->catalogues.empty()) return fail(no_catalogue, kExitRunError);

  print_collection_report(*inputs, out_);
  const Elapsed elapsed = elapsed_between(start_ns, platform::monotonic_now_ns());
  out_.write("Finished verifying files in " + format_elapsed(elapsed) + "\n");
  // Once the report stands; failing to write the cache does not fail the run.
  if (cache_ && cache_->needs_saving()) {
    if (auto failed = flush_out()) return *failed;
    cache_->save(warn);
  }
  if (auto failed = write_collection_reports(options, *inputs)) return *failed;
  if (options.html) {
    // One section of the page per catalogue, in catalogue order.
    std::vector<ReportSource> sources;
    sources.reserve(inputs->catalogues.size());
    std::vector<HtmlCatalogue> catalogues;
    for (const Catalogue& catalogue : inputs->catalogues) {
      sources.emplace_back(catalogue.dat, *catalogue.verification);
      catalogues.push_back({&sources.back(), catalogue.source.shown_path, catalogue.name()});
    }
    const JsonReportContext context{ROMAUDIT_VERSION, *options.dats, *options.input,
                                    reported_options(options)};
    if (auto failed = write_html(options, catalogues, inputs->unmatched, context)) return *failed;
  }

  if (output_directory) {
    out_.write("Copying Files\n");
    if (auto failed = flush_out()) return *failed;
    const std::vector<std::string> folders = output_folders(*inputs, *output_directory);
    std::vector<CopyTarget> targets;
    for (std::size_t i = 0; i < folders.size(); ++i)
      targets.push_back(CopyTarget{&*inputs->catalogues[i].verification, folders[i]});
    std::optional<ProgressLine> progress;
    start_progress(progress);
    std::expected<void, IoError> copied;
    if (fix) {
      std::vector<FixTarget> fix_targets;
      for (std::size_t i = 0; i < folders.size(); ++i)
        fix_targets.push_back(FixTarget{&*inputs->catalogues[i].verification,
                                        &inputs->catalogues[i].dat, folders[i]});
      FixOutcome fixed = fix_all(fix_targets, inputs->files, *output_directory, *fix, out_,
                                 progress ? &*progress : nullptr);
      if (auto failed = write_fix_warnings(fixed, progress)) return *failed;
      copied = std::move(fixed.result);
    } else {
      copied = copy_all_to_output(targets, scan_options.threads, progress ? &*progress : nullptr);
    }
    if (progress) progress->clear();
    if (!copied) return fail("Error: " + copied.error().debug(), kExitRunError);
  }
  if (auto failed = flush_out()) return *failed;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process(argc, argv);
  // Made before the run, so that reporting a failed allocation needs none.
  const std::string out_of_memory =
      "Error: " + IoError::from_kind(ErrorKind::OutOfMemory).debug() + "\n";
  try {
    Run run;
    return run.execute();
  } catch (const std::bad_alloc&) {
    // The last resort for an allocation that failed where nothing else reports it.
    (void)platform::write_all(platform::Stream::Err, out_of_memory);
    return kExitRunError;
  }
}
