#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "browse/browser_labels.h"
#include "browse/export_model.h"
#include "browse/run_browser.h"
#include "browse/terminal.h"
#include "browse/walk_model.h"
#include "cli/export_output.h"
#include "cli/file_identity.h"
#include "cli/file_io.h"
#include "cli/progress.h"
#include "diff/comparison_json.h"
#include "diff/comparison_text.h"
#include "diff/scan_comparison.h"
#include "domain/mount_table.h"
#include "domain/scan_roots.h"
#include "model/document_reader.h"
#include "model/document_writer.h"
#include "reclaim/escaped_text.h"
#include "reclaim/reclaim.h"
#include "reclaim/reclaim_json.h"
#include "reclaim/reclaim_text.h"
#include "reclaim/reclaim_warnings.h"
#include "report/host_facts.h"
#include "report/html_renderer.h"
#include "report/renderer.h"
#include "scanner/scan_defaults.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/terminal_text.h"
#include "util/utf8.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

// The walk of browse keeps its entries in scratch files in /var/tmp, which
// is on disk where /tmp may be memory; in /tmp when /var/tmp takes none or
// fills up, then in memory: browsing is what one does when a disk is full.
constexpr const char* kBrowseScratchBeside = "/var/tmp/koru-scanner";
constexpr const char* kBrowseScratchFallback = "/tmp/koru-scanner";

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

bool is_ascii_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

// "-", or a blank name, stands for a standard stream.
bool names_standard_stream(std::string_view name) {
  return name == "-" || is_blank(name);
}

// Refuses an export that is where the document goes: standard output, by
// its path, through a link (/dev/stdout, /proc/self/fd/1) or with standard
// output redirected onto it. The export would replace the document in a
// file, or come before it into a pipe.
Result<void> refuse_export_onto_document(const std::string& export_file) {
  const std::optional<FileIdentity> exported = any_file_identity(export_file);
  if (exported && exported == any_file_identity(STDOUT_FILENO)) {
    return make_error("the export would replace the document: " + escaped_text(export_file) +
                      " is the same file as standard output");
  }
  return {};
}

// One warning line for each root whose walk left directories out for lying
// too deep, as for entries that cannot be read.
std::string too_deep_warnings(const ScanResult& result) {
  std::string out;
  const auto found = result.meta.find(std::string(kSkippedTooDeepKey));
  if (found == result.meta.end() || !found->is_object()) {
    return out;
  }
  for (const auto& [root, count] : found->items()) {
    out += "Warning: " + count.dump() + " directories more than " +
           std::to_string(TreeWalker::kMaxDepth) + " levels below " + escaped_text(root) +
           " were not walked\n";
  }
  return out;
}

Result<void> scan_command(const Scan& scan) {
  // The mode is checked before the scan starts, so a bad one prints no progress line.
  Result<ScanMode> mode = parse_scan_mode(scan.mode);
  if (!mode) {
    return std::move(mode).error();
  }
  if (!scan.export_file.empty()) {
    Result<void> refused = refuse_export_onto_document(scan.export_file);
    if (!refused) {
      return refused;
    }
  }
  ScanOptions options = make_scan_options(scan, *mode);
  std::optional<ExportOutput> export_output;
  if (!scan.export_file.empty()) {
    export_output.emplace(scan.export_file, unix_seconds_now());
    options.root_trees = &*export_output;
  }
  Result<ScanResult> result = run_scan(options);
  if (!result) {
    return std::move(result).error();
  }
  if (export_output) {
    Result<void> exported = export_output->finish();
    if (!exported) {
      return exported;
    }
  }
  std::string document = serialize_scan_result(*result, scan.pretty);
  document += '\n';
  Result<void> written = write_all(STDOUT_FILENO, document);
  (void)write_all(STDERR_FILENO, too_deep_warnings(*result));
  return written;
}

// The text of the document named `input` ("-" or blank for standard input),
// refused when it holds nothing but white space. The document reader refuses
// text that is not UTF-8.
Result<std::string> read_document_input(const std::string& input) {
  const bool from_stdin = names_standard_stream(input);
  Result<std::string> content = from_stdin ? read_all(STDIN_FILENO) : read_file(input);
  if (!content) {
    return content;
  }
  if (is_ascii_blank(*content)) {
    return make_error(from_stdin ? std::string("stdin is empty")
                                 : "input file is empty: " + quoted_input(input));
  }
  return content;
}

// Writes `text` to standard output when `output` is "-" or blank, else to the
// file `output`, creating its parent directories.
Result<void> write_output(const std::string& output, std::string_view text) {
  if (names_standard_stream(output)) {
    return write_all(STDOUT_FILENO, text);
  }
  return write_file(output, text, true);
}

// The identity of the file behind a command-line name: the standard stream
// `standard_fd` for "-" or a blank name.
std::optional<FileIdentity> identity_of_name(const std::string& name, int standard_fd) {
  return names_standard_stream(name) ? regular_file_identity(standard_fd)
                                     : regular_file_identity(name);
}

// A command-line name as messages show it.
std::string shown_name(const std::string& name, std::string_view standard_stream) {
  return names_standard_stream(name) ? std::string(standard_stream) : quoted_input(name);
}

// Refuses an `output` that is the file `input` is read from (by device and
// inode, so also through a symbolic or hard link, and standard output
// redirected onto it): writing there would replace the `document`. Checked
// before anything is read or written.
Result<void> refuse_replacing(const std::string& output, const std::string& input,
                              std::string_view document) {
  const std::optional<FileIdentity> written = identity_of_name(output, STDOUT_FILENO);
  if (written && written == identity_of_name(input, STDIN_FILENO)) {
    return make_error("the output would replace the " + std::string(document) + ": " +
                      shown_name(output, "standard output") + " is the same file as " +
                      shown_name(input, "standard input"));
  }
  return {};
}

Result<void> report_command(const Report& report) {
  Result<void> spared = refuse_replacing(report.output, report.input, "input document");
  if (!spared) {
    return spared;
  }
  Result<std::string> content = read_document_input(report.input);
  if (!content) {
    return std::move(content).error();
  }
  Result<ScanResult> result = parse_scan_result(*content);
  if (!result) {
    // Text that is not UTF-8 is most likely not the file that was meant, so
    // that refusal names the file; the reader's other messages stand alone.
    if (!is_valid_utf8(*content)) {
      return make_error("input document " + shown_name(report.input, "(standard input)") + ": " +
                        result.error().message);
    }
    return std::move(result).error();
  }
  // Examined only now, so a bad document is reported in preference to a bad language.
  const std::optional<ReportLanguage> language = parse_report_language(report.lang);
  if (!language) {
    return make_error("unsupported report language: " + quoted_input(report.lang));
  }
  // The running system is read here, once, so that rendering reads nothing.
  const HostFacts facts = gather_host_facts(*result, kDataDeployDir);
  const std::string text = report.format == ReportFormat::html
                               ? render_html_report(*result, *language, facts, report.depth)
                               : render_report(*result, *language, facts, report.depth);
  return write_output(report.output, text);
}

// The document named `input`, read and parsed. An error names the document
// (`which` is "old" or "new") and its file before what went wrong.
Result<ScanResult> read_diff_document(const std::string& input, std::string_view which) {
  const bool from_stdin = names_standard_stream(input);
  const std::string where =
      std::string(which) + " document " + shown_name(input, "(standard input)") + ": ";
  Result<std::string> content = from_stdin ? read_all(STDIN_FILENO) : read_file(input);
  if (!content) {
    return make_error(where + content.error().message);
  }
  if (is_ascii_blank(*content)) {
    return make_error(where + "the document is empty");
  }
  Result<ScanResult> result = parse_scan_result(*content);
  if (!result) {
    return make_error(where + "not a scan document (" + result.error().message + ")");
  }
  return result;
}

// Refuses one file named as both documents: the comparison would show nothing,
// whatever the arguments meant.
Result<void> refuse_same_documents(const Diff& diff) {
  const std::optional<FileIdentity> old_file = identity_of_name(diff.old_document, STDIN_FILENO);
  if (!old_file || old_file != identity_of_name(diff.new_document, STDIN_FILENO)) {
    return {};
  }
  const std::string old_name = shown_name(diff.old_document, "standard input");
  const std::string new_name = shown_name(diff.new_document, "standard input");
  std::string message = "the old and the new document are the same file: " + old_name;
  if (new_name != old_name) {
    message += " and " + new_name;
  }
  return make_error(message);
}

Result<void> diff_command(const Diff& diff) {
  // The documents are only ever read: one file named twice, or an output
  // naming either of them, is refused before anything is read.
  Result<void> refused = refuse_same_documents(diff);
  if (refused) {
    refused = refuse_replacing(diff.output, diff.old_document, "old document");
  }
  if (refused) {
    refused = refuse_replacing(diff.output, diff.new_document, "new document");
  }
  if (!refused) {
    return refused;
  }
  Result<ScanResult> old_result = read_diff_document(diff.old_document, "old");
  if (!old_result) {
    return std::move(old_result).error();
  }
  Result<ScanResult> new_result = read_diff_document(diff.new_document, "new");
  if (!new_result) {
    return std::move(new_result).error();
  }
  // Checked after the documents, as report does; --json still rejects an explicit bad one.
  const std::optional<ReportLanguage> language = parse_report_language(diff.lang);
  if (!language) {
    return make_error("unsupported report language: " + quoted_input(diff.lang));
  }
  const ScanComparison comparison = compare_scans(*old_result, *new_result);
  return write_output(diff.output, diff.json ? render_comparison_json(comparison)
                                             : render_comparison_text(comparison, *language));
}

Result<void> reclaim_command(const Reclaim& reclaim) {
  // Checked before the walk, which takes a while on a real system.
  const std::optional<ReportLanguage> language = parse_report_language(reclaim.lang);
  if (!language) {
    return make_error("unsupported report language: " + quoted_input(reclaim.lang));
  }
  Result<ReclaimResult> result = run_reclaim();
  if (!result) {
    return std::move(result).error();
  }
  // Whatever the walk could not take in is said on standard error too, so a
  // script reading the JSON sees it without parsing the figures.
  (void)write_all(STDERR_FILENO, reclaim_warnings(*result));
  Result<void> written =
      write_output(reclaim.output, reclaim.json ? render_reclaim_json(*result)
                                                : render_reclaim_text(*result, *language));
  if (!written && !names_standard_stream(reclaim.output)) {
    return make_error("cannot write " + quoted_input(reclaim.output) + ": " +
                      written.error().message);
  }
  return written;
}

// The export file `file` to browse ("-" for standard input), open: what
// can be told of it without reading it is told here, before the terminal
// is looked at, and every error names the file.
struct BrowseFile {
  int fd = -1;
  bool own = false;
  std::string shown;  // the name in messages
};

Result<BrowseFile> open_browse_file(const std::string& file) {
  BrowseFile opened;
  if (file == "-") {
    opened.fd = STDIN_FILENO;
    opened.shown = "standard input";
  } else {
    opened.shown = quoted_input(file);
    opened.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened.fd < 0) {
      return make_error("cannot open " + opened.shown + ": " + strerrordesc_np(errno));
    }
    opened.own = true;
  }
  // A compressed file is no export: its first bytes tell (when they can be
  // read without taking them from a pipe).
  unsigned char magic[4] = {};
  const ssize_t got = pread(opened.fd, magic, sizeof magic, 0);
  const bool gzip = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  const bool zstd =
      got >= 4 && magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f && magic[3] == 0xfd;
  if (gzip || zstd) {
    if (opened.own) {
      close(opened.fd);
    }
    const std::string example =
        file == "-" ? std::string(gzip ? "x.json.gz" : "x.json.zst") : opened.shown;
    return make_error("cannot read " + opened.shown + ": compressed: decompress it first, e.g. " +
                      (gzip ? "zcat " : "zstdcat ") + example + " | koru-scanner browse -f -");
  }
  return opened;
}

// The model of the export file open in `file`, which it closes.
Result<TreeModel> read_browse_file(const BrowseFile& file) {
  Result<TreeModel> model = read_export_model(file.fd);
  if (file.own) {
    close(file.fd);
  }
  if (!model) {
    return make_error("cannot read " + file.shown + ": " + model.error().message);
  }
  return model;
}

// What browse walks: PATH, made absolute and normalized, or the scan roots
// of `mode`.
Result<std::vector<std::string>> browse_roots(const Browse& browse, ScanMode mode) {
  if (browse.path.empty()) {
    return build_scan_roots(mode).roots;
  }
  std::string path = browse.path;
  if (path.front() != '/') {
    std::string here(PATH_MAX, '\0');
    if (getcwd(here.data(), here.size()) == nullptr) {
      return make_error("cannot browse " + quoted_input(browse.path) + ": " + os_error_text(errno));
    }
    here.resize(std::strlen(here.c_str()));
    path = here + "/" + path;
  }
  struct stat metadata;
  if (lstat(path.c_str(), &metadata) != 0) {
    return make_error("cannot browse " + quoted_input(browse.path) + ": " + os_error_text(errno));
  }
  return std::vector<std::string>{normalize_path(path)};
}

// How browse walks, but for the roots: the mount table, workers and
// scratch files.
ModelWalk browse_walk(const Browse& browse) {
  ModelWalk walk;
  // Without the mount table every file is remembered as one that may be met
  // twice: more memory, but charged as the scan would.
  Result<std::vector<MountEntry>> mounts = read_mount_table(kMountTablePath);
  if (mounts) {
    walk.mounts = std::move(*mounts);
  }
  walk.workers = browse.workers == 0 ? kDefaultWorkers : browse.workers;
  walk.confine_homes = browse.path.empty();
  walk.one_file_system = browse.one_file_system;
  walk.exclude_caches = browse.exclude_caches;
  walk.exclude = browse.exclude;
  walk.open_scratch = []() -> Result<int> {
    Result<int> beside = open_scratch_file_beside(kBrowseScratchBeside);
    return beside ? beside : open_memory_scratch_file();
  };
  walk.open_fallback_scratch = [](std::size_t fallback) -> Result<int> {
    if (fallback == 0) {
      return open_scratch_file_in(kBrowseScratchFallback);
    }
    if (fallback == 1) {
      return open_memory_scratch_file();
    }
    return make_error("no other place for the walk's scratch files");
  };
  return walk;
}

// The tree to browse: the export file named by -f, or the walk of PATH or of
// the scan roots of --mode, with its progress on standard error when that is
// a terminal.
Result<TreeModel> browse_model(const Browse& browse, ReportLanguage language, RootTrees* trees) {
  Result<ScanMode> mode = parse_scan_mode(browse.mode);
  if (!mode) {
    return std::move(mode).error();
  }
  Result<std::vector<std::string>> roots = browse_roots(browse, *mode);
  if (!roots) {
    return std::move(roots).error();
  }
  ModelWalk walk = browse_walk(browse);
  walk.roots = std::move(*roots);
  walk.trees = trees;
  if (isatty(STDERR_FILENO) == 1) {
    walk.progress = [language](std::uint64_t files, const std::string& root) {
      (void)write_all(STDERR_FILENO, "\r\033[K" + walk_progress_line(language, files, root));
    };
  }
  Result<TreeModel> model = walk_model(walk);
  if (walk.progress) {
    (void)write_all(STDERR_FILENO, "\r\033[K");
  }
  return model;
}

// Walks the directory `directory` of `model` again, as browse first walked
// it: looked up from its scan root (or the home holding that), so that no
// link on the way leads out, and refused unless it is the same directory.
Result<TreeModel> rewalk_directory(const Browse& browse, const TreeModel& model, NodeId directory) {
  const NodeId root = model.scan_root_of(directory);
  if (root == kNoNode) {
    return make_error("only a directory within a walked root can be walked again");
  }
  const std::string path = model.path(directory);
  const std::string root_path = model.path(root);
  ModelWalk walk = browse_walk(browse);
  walk.roots = {path};
  if (browse.path.empty() && !confining_home(root_path).empty()) {
    walk.within = std::string(confining_home(root_path));
  } else if (directory != root) {
    walk.within = root_path;
  }
  Result<TreeModel> fresh = walk_model(walk);
  if (!fresh) {
    return fresh;
  }
  const Node& was = model.node(directory);
  const Node& now = fresh->node(fresh->top());
  if (!now.is(kNodeDirectory) || now.ino != was.ino ||
      fresh->device_number(fresh->top()) != model.device_number(directory)) {
    return make_error("it is no longer the directory that was walked");
  }
  return fresh;
}

Result<void> browse_command(const Browse& browse) {
  const std::optional<ReportLanguage> language = parse_report_language(browse.lang);
  if (!language) {
    return make_error("unsupported report language: " + quoted_input(browse.lang));
  }
  // A file is opened and its first bytes looked at before the terminal is,
  // so that a missing or compressed file is reported as such wherever the
  // output goes; it is read, like a walk is made, only once the terminal is
  // known to be there, as either takes a while.
  std::optional<BrowseFile> file;
  if (!browse.file.empty()) {
    Result<BrowseFile> opened = open_browse_file(browse.file);
    if (!opened) {
      return std::move(opened).error();
    }
    file = *opened;
  }
  if (!browse.no_browse) {
    Result<void> terminal = require_terminal();
    if (!terminal) {
      if (file && file->own) {
        close(file->fd);
      }
      return terminal;
    }
  }
  std::optional<ExportOutput> export_output;
  if (!browse.export_file.empty()) {
    export_output.emplace(browse.export_file, unix_seconds_now());
  }
  Result<TreeModel> model =
      file ? read_browse_file(*file)
           : browse_model(browse, *language, export_output ? &*export_output : nullptr);
  if (!model) {
    return std::move(model).error();
  }
  if (export_output) {
    Result<void> exported = export_output->finish();
    if (!exported) {
      return exported;
    }
    if (browse.no_browse) {
      return {};
    }
  }
  const bool colour = !browse.no_color;
  if (file) {
    return run_browser(std::move(*model), *language, {}, colour);
  }
  return run_browser(
      std::move(*model), *language,
      [&browse](const TreeModel& walked, NodeId directory) {
        return rewalk_directory(browse, walked, directory);
      },
      colour);
}

Result<void> run_command(const Cli& cli) {
  if (const Browse* browse = std::get_if<Browse>(&cli.command)) {
    return browse_command(*browse);
  }
  if (const Diff* diff = std::get_if<Diff>(&cli.command)) {
    return diff_command(*diff);
  }
  if (const Reclaim* reclaim = std::get_if<Reclaim>(&cli.command)) {
    return reclaim_command(*reclaim);
  }
  if (const Report* report = std::get_if<Report>(&cli.command)) {
    return report_command(*report);
  }
  if (const Scan* scan = std::get_if<Scan>(&cli.command)) {
    return scan_command(*scan);
  }
  // No subcommand: a scan with the built-in values, whatever the environment says.
  return scan_command(Scan{});
}

}  // namespace

ScanOptions make_scan_options(const Scan& scan, ScanMode mode) {
  ScanOptions options;
  options.top = scan.top == 0 ? kDefaultTop : scan.top;
  options.workers = scan.workers == 0 ? kDefaultWorkers : scan.workers;
  options.file_batch = kDefaultFileBatch;
  if (scan.progress) {
    options.progress = print_progress;
  }
  options.threshold_mib = scan.threshold_mib <= 0 ? kDefaultThresholdMib : scan.threshold_mib;
  options.mode = mode;
  options.tree = scan.tree;
  options.tree_min_mib = scan.tree_min_mib;
  options.explain_gap = scan.explain_gap;
  return options;
}

int run_program(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  CommandLineOutcome outcome = parse_command_line(args, environment);
  if (const CommandLineExit* exit = std::get_if<CommandLineExit>(&outcome)) {
    (void)write_all(STDOUT_FILENO, exit->standard_output);
    (void)write_all(STDERR_FILENO, exit->standard_error);
    return exit->status;
  }
  Result<void> done = run_command(std::get<Cli>(outcome));
  if (!done) {
    // The one place errors are printed: whatever input a message quotes
    // reaches the terminal escaped, on this one line.
    (void)write_all(STDERR_FILENO, "Error: " + terminal_text(done.error().message) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace koru
