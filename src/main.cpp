// The run driver: one run from the command line to the exit status.
#include <algorithm>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "args/args.hpp"
#include "src/lib/cache/cache.hpp"
#include "src/lib/copy/fix.hpp"
#include "src/lib/elapsed.hpp"
#include "src/lib/input/archives.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/output.hpp"
#include "src/lib/progress.hpp"
#include "src/lib/report/report.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;

constexpr int exit_ok = 0;
constexpr int exit_run_error = 1;
constexpr int exit_refused = 101;

constexpr std::string_view usage =
    "romaudit " ROMAUDIT_VERSION
    "\n"
    "Usage: romaudit -dat <file> -input <directory> [-output <directory>] [-archives]\n"
    "                [-recursive] [-jobs <count>] [-cache <file>] [-json <file>]\n"
    "                [-fixdat <file>] [-dry-run] [-move] [-clean <directory>]\n"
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
    "  -fixdat     a file to write a DAT of what is missing to\n"
    "  -dry-run    with -output: list what would be copied, moved and cleaned, change nothing\n"
    "  -move       with -output: move the matched files instead of copying them\n"
    "  -clean      with -output: move everything in the output directory that is not a\n"
    "              matched file at its place into this directory, with a record\n";

// The opt-in options, in declaration order, as the JSON report lists them.
enum class OptionKind : std::uint8_t { Text, Boolean, Count };
constexpr std::pair<std::string_view, OptionKind> kOptions[] = {
    {"output", OptionKind::Text},       {"archives", OptionKind::Boolean},
    {"recursive", OptionKind::Boolean}, {"jobs", OptionKind::Count},
    {"cache", OptionKind::Text},        {"json", OptionKind::Text},
    {"fixdat", OptionKind::Text},       {"dry-run", OptionKind::Boolean},
    {"move", OptionKind::Boolean},      {"clean", OptionKind::Text}};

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
    return exit_refused;
  }
  int fail(std::string_view line, int status, bool with_usage = false) {
    if (auto failed = flush_out()) return *failed;
    std::string text(line);
    text += '\n';
    if (with_usage) text += usage;
    write_error(text);
    return status;
  }

  // Writes the reports asked for; on failure the run ends with the write's error.
  std::optional<int> write_reports(const args::ParsedArguments& parsed, const Inputs& inputs,
                                   const Verification& verification);

  // The digest cache, with -cache: loaded before the scan, saved once the report stands.
  void open_cache(std::string_view cache_path, std::string_view input_directory,
                  ScanOptions& scan_options);
  std::optional<int> save_cache(std::string_view cache_path);

  OutputBuffer out_{platform::Stream::Out};
  std::optional<cache::Loaded> digest_cache_;
  std::optional<cache::ScanCache> scan_cache_;
};

std::optional<int> Run::write_reports(const args::ParsedArguments& parsed, const Inputs& inputs,
                                      const Verification& verification) {
  const auto json_path = parsed.get_string("json");
  const auto fixdat_path = parsed.get_string("fixdat");
  if (!json_path && !fixdat_path) return std::nullopt;
  const ReportSource source(inputs.dat_file, verification);

  // One after the other on the main thread, as the whole run: the JSON report first.
  // Each is written whole or not at all, and a failure ends the run before the next.
  if (json_path) {
    JsonReportContext context{
        ROMAUDIT_VERSION, *parsed.get_string("dat"), *parsed.get_string("input"), {}};
    for (const auto& [name, kind] : kOptions) {
      std::optional<ReportOption::Value> value;
      switch (kind) {
        case OptionKind::Text:
          if (const auto text = parsed.get_string(name)) value = std::string(*text);
          break;
        case OptionKind::Boolean:
          if (const auto flag = parsed.get_boolean(name)) value = *flag;
          break;
        case OptionKind::Count:
          if (const auto count = parsed.get_uinteger(name)) value = *count;
          break;
      }
      if (value) context.options.push_back({std::string(name), std::move(*value)});
    }
    std::string text;
    render_json_report(source, context, text);
    if (auto written = platform::write_file_atomic(*json_path, text); !written)
      return fail("Error: " + written.error().debug(), exit_run_error);
  }
  if (fixdat_path) {
    std::string text;
    const std::vector<std::string> warnings =
        render_fixdat(source, *parsed.get_string("dat"), text);
    if (!warnings.empty()) {
      if (auto failed = flush_out()) return failed;
      for (const std::string& warning : warnings) write_error(warning);
    }
    if (auto written = platform::write_file_atomic(*fixdat_path, text); !written)
      return fail("Error: " + written.error().debug(), exit_run_error);
  }
  return std::nullopt;
}

ScanOptions scan_options_of(const args::ParsedArguments& parsed) {
  ScanOptions options;
  options.archives = parsed.get_boolean("archives").value_or(false);
  options.recursive = parsed.get_boolean("recursive").value_or(false);
  if (const auto output_directory = parsed.get_string("output")) {
    // Not entered when it lies inside the input: a rerun would see its own copies.
    if (options.recursive) options.excluded_directory = platform::file_identity(*output_directory);
  }
  if (const auto jobs = parsed.get_uinteger("jobs")) {
    options.threads = *jobs == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                 : static_cast<std::size_t>(*jobs);
  }
  return options;
}

// What -dry-run, -move and -clean ask of the copy; nothing when none is given.
std::optional<FixOptions> fix_options_of(const args::ParsedArguments& parsed) {
  FixOptions options;
  options.dry_run = parsed.get_boolean("dry-run").value_or(false);
  options.move = parsed.get_boolean("move").value_or(false);
  if (const auto clean = parsed.get_string("clean")) options.clean_directory = std::string(*clean);
  if (!options.dry_run && !options.move && !options.clean_directory) return std::nullopt;
  return options;
}

// The progress line, only when standard error is a terminal.
void start_progress(std::optional<ScanProgress>& progress) {
  if (!platform::is_terminal(platform::Stream::Err)) return;
  progress.emplace(
      platform::monotonic_now_ns,
      [](std::string_view text) { (void)platform::write_all(platform::Stream::Err, text); },
      [] {
        return platform::terminal_width(platform::Stream::Err)
            .value_or(ScanProgress::default_width);
      });
}

void Run::open_cache(std::string_view cache_path, std::string_view input_directory,
                     ScanOptions& scan_options) {
  // Damage or a foreign file is told now; the run then digests everything.
  digest_cache_.emplace(cache::load(cache_path));
  if (digest_cache_->warning) write_error(cache::warning_line(cache_path, *digest_cache_->warning));
  auto absolute_input = platform::absolute_path(input_directory);
  if (absolute_input) {
    scan_cache_.emplace(digest_cache_->cache, input_directory, std::move(*absolute_input));
    scan_options.cache = &*scan_cache_;
  } else {
    write_error(cache::warning_line(cache_path, "not used: the input folder's absolute path: " +
                                                    absolute_input.error().display()));
    digest_cache_.reset();
  }
}

std::optional<int> Run::save_cache(std::string_view cache_path) {
  // Once the report stands; failing to write the cache does not fail the run.
  if (!digest_cache_ || !digest_cache_->may_write || !digest_cache_->cache.changed())
    return std::nullopt;
  if (auto failed = flush_out()) return failed;
  if (auto saved = cache::save(digest_cache_->cache, cache_path); !saved)
    write_error(cache::warning_line(cache_path, "cannot be written: " + saved.error().display()));
  return std::nullopt;
}

int Run::execute() {
  args::ArgumentSet arguments;
  arguments.declare("dat", {args::ArgValueType::Kind::String})
      .declare("input", {args::ArgValueType::Kind::String})
      .declare("output", {args::ArgValueType::Kind::String})
      .declare("archives", {args::ArgValueType::Kind::Boolean})
      .declare("recursive", {args::ArgValueType::Kind::Boolean})
      .declare("jobs", {args::ArgValueType::Kind::UInteger})
      .declare("cache", {args::ArgValueType::Kind::String})
      .declare("json", {args::ArgValueType::Kind::String})
      .declare("fixdat", {args::ArgValueType::Kind::String})
      .declare("dry-run", {args::ArgValueType::Kind::Boolean})
      .declare("move", {args::ArgValueType::Kind::Boolean})
      .declare("clean", {args::ArgValueType::Kind::String});
  auto parsed = std::move(arguments).parse();
  if (!parsed) return fail(parsed.error().text(), exit_refused, true);

  // Parsing is not timed; everything up to the report is.
  const std::uint64_t start_ns = platform::monotonic_now_ns();
  const auto dat_path = parsed->get_string("dat");
  if (!dat_path) return fail("No DAT file specified.", exit_refused, true);
  const auto input_directory = parsed->get_string("input");
  if (!input_directory) return fail("No input directory specified.", exit_refused, true);
  const std::optional<FixOptions> fix = fix_options_of(*parsed);
  if (!parsed->get_string("output")) {
    for (std::string_view name : {"dry-run", "move", "clean"})
      if (parsed->get_boolean(name) || parsed->get_string(name))
        return fail("The -" + std::string(name) + " option needs -output.", exit_refused, true);
  }
  if (fix) {
    const auto output_directory = parsed->get_string("output");
    if (fix->clean_directory)
      if (auto refused =
              clean_directory_refusal(*fix->clean_directory, *input_directory, *output_directory))
        return fail(*refused, exit_refused);
  }

  ScanOptions scan_options = scan_options_of(*parsed);
  const auto cache_path = parsed->get_string("cache");
  if (cache_path) open_cache(*cache_path, *input_directory, scan_options);

  std::optional<Inputs> inputs;
  {
    std::optional<ScanProgress> progress;
    start_progress(progress);
    auto loaded =
        load_inputs(*dat_path, *input_directory, progress ? &*progress : nullptr, scan_options);
    if (progress) progress->clear();
    if (!loaded) return fail("Error: " + loaded.error().debug(), exit_run_error);
    inputs.emplace(std::move(*loaded));
  }
  if (scan_cache_) scan_cache_->finish(scan_options.recursive);
  // Damaged archives and members, in listing order whatever the jobs.
  for (const FileEntry& file : inputs->files) {
    if (!file.warning.empty()) write_error(warning_line(file.path, file.warning));
  }

  std::optional<Verification> verification;
  {
    auto matched = match_files(*inputs);
    if (!matched) return fail(matched.error().debug(), exit_refused);
    verification.emplace(std::move(*matched));
  }

  print_report(*verification, out_);
  const Elapsed elapsed = elapsed_between(start_ns, platform::monotonic_now_ns());
  out_.write("Finished verifying files in " + format_elapsed(elapsed) + "\n");
  if (cache_path)
    if (auto failed = save_cache(*cache_path)) return *failed;
  if (auto failed = write_reports(*parsed, *inputs, *verification)) return *failed;

  if (const auto output_directory = parsed->get_string("output")) {
    out_.write("Copying Files\n");
    if (auto failed = flush_out()) return *failed;
    std::optional<ScanProgress> progress;
    start_progress(progress);
    std::expected<void, IoError> copied;
    if (fix) {
      FixOutcome fixed = fix_collection(*verification, *inputs, *output_directory, *fix, out_,
                                        progress ? &*progress : nullptr);
      if (progress) progress->clear();
      if (!fixed.warnings.empty()) {
        if (auto failed = flush_out()) return *failed;
        for (const std::string& warning : fixed.warnings) write_error(warning);
      }
      copied = std::move(fixed.result);
    } else {
      copied = copy_to_output(std::move(*verification), *output_directory, scan_options.threads > 0,
                              progress ? &*progress : nullptr);
    }
    if (progress) progress->clear();
    if (!copied) {
      RunError error{std::move(copied.error())};
      return fail("Error: " + error.debug(), exit_run_error);
    }
  } else {
    // The results refer into the inputs: released first.
    verification.reset();
  }

  if (auto failed = flush_out()) return *failed;
  return exit_ok;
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
    return exit_run_error;
  }
}
