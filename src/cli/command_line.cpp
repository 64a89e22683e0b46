#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "cli/help_formatter.h"
#include "model/directory_tree.h"
#include "report/report_language.h"
#include "util/result.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr std::string_view kProgramName = "koru-scanner";
constexpr std::string_view kDescription = "zenlar v25 immutable disk usage scanner";

// Help lines are wrapped to fit a terminal of this many columns.
constexpr std::size_t kHelpWidth = 80;

constexpr std::string_view kManualPointer =
    "The manual page koru-scanner(1) tells what is counted, the categories, the document's "
    "fields, exit statuses and examples: man koru-scanner";

enum class Command { scan, report, diff, reclaim, browse };

struct CommandSpec {
  Command command;
  std::string_view name;
  std::string_view description;  // one line, in the main help and atop its own
  std::string_view footer;       // the end of its own help, if anything needs saying there
};

// In the order of `Command`.
constexpr std::array<CommandSpec, 5> kCommands = {{
    {Command::scan, "scan",
     "walk the system and write where the space went as a JSON document (also run, with the "
     "defaults, when no subcommand is given)",
     ""},
    {Command::report, "report",
     "turn a scan document into a text or HTML report in English or Chinese",
     "A document with a tree (scan --tree) or gap_explained opens with the answer: the fullest "
     "partition, the largest places and the first things to do, then what may safely be done "
     "with the bytes each would free (safe, or confirm for what needs a decision)."},
    {Command::diff, "diff", "compare two scan documents: what grew, what shrank, when disks fill",
     ""},
    {Command::reclaim, "reclaim",
     "show what removing each deployment, snapshot or layer would free; deletes nothing",
     "A unit's exclusive bytes are those of the inodes whose links (all st_nlink of them) were "
     "all found in the walk, inside the unit or inside the ostree repository: removing the unit "
     "and then cleaning the repository frees them. A link found nowhere in the walk (say, under "
     "/home) keeps an inode out of every unit's exclusive bytes."},
    {Command::browse, "browse",
     "look through the whole tree on the terminal, largest first; with -f, an export file "
     "(scan --export, ncdu -o, gdu -o); deletes nothing",
     "Directories count the regular files below them, each (device, inode) once, at the first "
     "name met, as the scan charges them. Keys: arrows or hjkl, Enter, Backspace, s n c (sort), "
     "a (logical size), . (dot names), / n (search), r (walk again), i (details), ? (help), "
     "q (quit)."},
}};

constexpr std::string_view command_name(Command command) {
  return kCommands[static_cast<std::size_t>(command)].name;
}

// One option of a subcommand. An option without a placeholder is a switch.
struct OptionSpec {
  Command command;
  std::string_view short_name;
  std::string_view long_name;
  std::string_view placeholder;  // the value's name in help and messages
  std::string_view environment;  // the variable that stands in for the option, if any
  std::string_view default_text;
  std::string_view description;
};

enum OptionIndex : std::size_t {
  kScanPretty,
  kScanTop,
  kScanWorkers,
  kScanThresholdMib,
  kScanMode,
  kScanProgress,
  kScanTree,
  kScanTreeMinMib,
  kScanExport,
  kScanExplainGap,
  kReportInput,
  kReportOutput,
  kReportLang,
  kReportFormat,
  kReportDepth,
  kDiffLang,
  kDiffJson,
  kDiffOutput,
  kReclaimJson,
  kReclaimLang,
  kReclaimOutput,
  kBrowseFile,
  kBrowseLang,
  kBrowseMode,
  kBrowseWorkers,
  kBrowseOneFileSystem,
  kBrowseExcludeCaches,
  kBrowseExport,
  kBrowseNoBrowse,
  kBrowseNoColor,
  kBrowseExclude,
  kOptionCount
};

constexpr std::string_view kOutputDescription =
    "file to write, its missing parent directories created; - writes to standard output";
constexpr std::string_view kLenientLangDescription =
    "language: en or zh, or a locale naming one (en_US.UTF-8); a LANG naming neither gives "
    "English";

constexpr std::array<OptionSpec, kOptionCount> kOptions = {{
    {Command::scan, "", "--pretty", "", "PRETTY", "true",
     "indent the document; only PRETTY=false gives one compact line"},
    {Command::scan, "", "--top", "TOP", "TOP", kDecimalText<kDefaultTop>,
     "number of entries in each top list (0 means {default})"},
    {Command::scan, "", "--workers", "WORKERS", "WORKERS", kDecimalText<kDefaultWorkers>,
     "number of threads that walk each root (1 walks on one thread, best on a spinning disk; "
     "0 means {default}; at most 256 or 8 per processor, whichever is fewer)"},
    {Command::scan, "", "--threshold-mib", "THRESHOLD_MIB", "THRESHOLD_MIB",
     kDecimalText<kDefaultThresholdMib>,
     "modification layer size in MiB from which its clean-up is recommended (0 or less means "
     "{default})"},
    {Command::scan, "", "--mode", "MODE", "MODE", "full",
     "full walks /home whole; immutable walks only the package directories of each home"},
    {Command::scan, "", "--progress", "", "PROGRESS", "true",
     "print progress lines to standard error; only PROGRESS=false silences them"},
    {Command::scan, "", "--tree", "", "KORU_TREE", "false",
     "keep the directory tree behind the figures: every directory and file of at least the cut"},
    {Command::scan, "", "--tree-min-mib", "TREE_MIN_MIB", "KORU_TREE_MIN_MIB", "64",
     "the cut of --tree in MiB (at least 1); smaller entries are folded into their directory"},
    {Command::scan, "", "--export", "FILE", "KORU_EXPORT", "none",
     "also write the whole walked tree to FILE in the JSON export format of ncdu and gdu"},
    {Command::scan, "", "--explain-gap", "", "KORU_EXPLAIN_GAP", "false",
     "also find where the used space beyond the roots is: outside them, under mount points, "
     "in deleted files still open, in directories and links"},
    {Command::report, "-i", "--input", "INPUT", "INPUT", "-",
     "scan document to read; - reads standard input"},
    {Command::report, "-o", "--output", "OUTPUT", "OUTPUT", "-", kOutputDescription},
    {Command::report, "", "--lang", "LANG", "LANG", "zh",
     "language: en or zh, or a locale naming one (en_US.UTF-8, zh_CN.UTF-8)"},
    // No variable: a name as generic as FORMAT is too easily set for something else.
    {Command::report, "", "--format", "FORMAT", "", "text",
     "text, or html for one self-contained page with pictures"},
    {Command::report, "", "--depth", "DEPTH", "KORU_DEPTH", "4",
     "levels below each root shown from a document's tree (scan --tree)"},
    {Command::diff, "", "--lang", "LANG", "LANG", "zh", kLenientLangDescription},
    {Command::diff, "", "--json", "", "", "false", "write the comparison as JSON"},
    {Command::diff, "-o", "--output", "OUTPUT", "OUTPUT", "-", kOutputDescription},
    {Command::reclaim, "", "--json", "", "", "false", "write the units as JSON"},
    {Command::reclaim, "", "--lang", "LANG", "LANG", "zh", kLenientLangDescription},
    {Command::reclaim, "-o", "--output", "OUTPUT", "OUTPUT", "-", kOutputDescription},
    // No variable: a file to open belongs on the command line.
    {Command::browse, "-f", "--file", "FILE", "", "none",
     "open this export file instead of walking (- reads standard input)"},
    {Command::browse, "", "--lang", "LANG", "LANG", "zh", kLenientLangDescription},
    {Command::browse, "", "--mode", "MODE", "MODE", "full",
     "the scan roots walked when no PATH is given, as for scan"},
    {Command::browse, "", "--workers", "WORKERS", "WORKERS", kDecimalText<kDefaultWorkers>,
     "number of threads that walk, as for scan (0 means {default})"},
    {Command::browse, "-x", "--one-file-system", "", "KORU_ONE_FILE_SYSTEM", "false",
     "stay on the file system of each walked directory: other mounts are listed, not entered"},
    {Command::browse, "", "--exclude-caches", "", "KORU_EXCLUDE_CACHES", "false",
     "leave out, listed and marked, directories holding a CACHEDIR.TAG with the standard "
     "signature"},
    // No variables: a file to write belongs on the command line, and so does
    // not browsing.
    {Command::browse, "", "--export", "FILE", "", "none",
     "also write the walked tree to FILE in the JSON export format of ncdu and gdu, as scan "
     "--export does"},
    {Command::browse, "", "--no-browse", "", "", "false",
     "only write the export of --export; no terminal is needed"},
    // NO_COLOR is read apart: any value but an empty one means no colour.
    {Command::browse, "", "--no-color", "", "", "false",
     "draw without colours (so does a NO_COLOR that is set and not empty)"},
    // No variable: it may be given many times.
    {Command::browse, "", "--exclude", "PATTERN", "", "none",
     "leave out, listed and marked, entries whose name matches the shell glob PATTERN, or with "
     "a / the path below PATH; may be given many times"},
}};

// The operands of `diff`, in command-line order.
struct OperandSpec {
  std::string_view name;
  std::string_view description;
};
constexpr std::array<OperandSpec, 2> kDiffDocuments = {{
    {"OLD", "the earlier scan document; - reads standard input"},
    {"NEW", "the later scan document; - reads standard input (not for both)"},
}};
constexpr OperandSpec kBrowsePath = {"PATH",
                                     "the directory to walk; without it, the scan roots of --mode"};

// The help line of an option: what it does, then "[env: X] [default: Y]".
// "{default}" in the description stands for the default.
std::string help_text(const OptionSpec& definition) {
  constexpr std::string_view kDefaultMark = "{default}";
  std::string text(definition.description);
  for (std::size_t at = text.find(kDefaultMark); at != std::string::npos;
       at = text.find(kDefaultMark, at + definition.default_text.size())) {
    text.replace(at, kDefaultMark.size(), definition.default_text);
  }
  if (!definition.environment.empty()) {
    text += " [env: ";
    text += definition.environment;
    text += ']';
  }
  text += " [default: ";
  text += definition.default_text;
  text += ']';
  return text;
}

bool is_switch(const OptionSpec& definition) {
  return definition.placeholder.empty();
}

const OptionSpec* find_option(Command command, std::string_view name) {
  for (const OptionSpec& definition : kOptions) {
    if (definition.command == command &&
        (name == definition.long_name ||
         (!definition.short_name.empty() && name == definition.short_name))) {
      return &definition;
    }
  }
  return nullptr;
}

std::optional<Command> find_command(std::string_view name) {
  for (const CommandSpec& definition : kCommands) {
    if (name == definition.name) {
      return definition.command;
    }
  }
  return std::nullopt;
}

// How the option is named in messages: "--top <TOP>" or "--pretty".
std::string display_name(const OptionSpec& definition) {
  std::string text(definition.long_name);
  if (!is_switch(definition)) {
    text += " <";
    text += definition.placeholder;
    text += '>';
  }
  return text;
}

// "The following argument(s) were not expected: ...", in command-line order.
std::string unexpected_message(const std::vector<std::string>& arguments) {
  std::string message = arguments.size() > 1 ? "The following arguments were not expected:"
                                             : "The following argument was not expected:";
  for (const std::string& argument : arguments) {
    message += ' ';
    message += quoted_input(argument);
  }
  return message;
}

// Returns the arguments after the program name, ready for CLI11, and sets
// `command` to the subcommand they name. This is where the rules CLI11 cannot
// express are checked, once, before it runs:
// - every value option comes out in the two-token form "<name>" "<value>",
//   the one form in which CLI11 takes the value verbatim (it reads "--mode="
//   as "take the next argument" and "-i=x" as "=x");
// - a switch given a value ("--pretty=false") is an error, where CLI11 would
//   read the value;
// - a value beginning with '-' must be attached with '=', where CLI11 would
//   take any next argument as a value;
// - past "--" only operands follow, and only `diff` takes any: elsewhere
//   CLI11 would hand what follows to the top level, which would still start
//   a subcommand there and read its options unchecked, or take "-h" as help.
Result<std::vector<std::string>> split_arguments(const std::vector<std::string>& args,
                                                 std::optional<Command>& command) {
  std::vector<std::string> tokens;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--") {
      if (command != Command::diff && command != Command::browse && i + 1 < args.size()) {
        const bool help_first = std::any_of(
            args.begin() + 1, args.begin() + static_cast<long>(i),
            [](const std::string& earlier) { return earlier == "-h" || earlier == "--help"; });
        if (help_first) {
          break;
        }
        return make_error(unexpected_message(
            std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end())));
      }
      tokens.insert(tokens.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (!command) {
      command = find_command(token);
      tokens.push_back(token);
      continue;
    }
    std::string_view name;
    std::optional<std::string> attached;
    if (token.starts_with("--")) {
      const std::size_t equals = token.find('=');
      name = std::string_view(token).substr(0, equals);
      if (equals != std::string::npos) {
        attached = token.substr(equals + 1);
      }
    } else if (token.size() >= 2 && token[0] == '-' && token[1] != '-') {
      name = std::string_view(token).substr(0, 2);
      if (token.size() > 2) {
        attached = token.substr(token[2] == '=' ? 3 : 2);
      }
    }
    const OptionSpec* definition = find_option(*command, name);
    if (definition == nullptr) {
      tokens.push_back(token);
      continue;
    }
    if (is_switch(*definition)) {
      if (attached) {
        return make_error("unexpected value '" + quoted_input(*attached) + "' for '" +
                          display_name(*definition) + "'; the switch takes no value");
      }
      tokens.push_back(token);
      continue;
    }
    tokens.emplace_back(definition->long_name);
    if (attached) {
      tokens.push_back(*attached);
    } else if (i + 1 < args.size()) {
      const std::string& value = args[i + 1];
      if (value.size() > 1 && value.front() == '-') {
        return make_error("a value is required for '" + display_name(*definition) +
                          "' but none was supplied; a value beginning with '-' must be attached "
                          "with '=', as in '" +
                          std::string(definition->long_name) + "=" + quoted_input(value) + "'");
      }
      tokens.push_back(value);
      ++i;
    }
  }
  return tokens;
}

// The parser's definition. Values are bound as text: CLI11's own conversion
// reads numbers with base detection and wraps negative values, and its
// environment support reads the variables of every subcommand, chosen or not.
// Arguments it cannot place are kept, not rejected, so that they are reported
// in command-line order (CLI11's own message lists them in reverse).
struct Parser {
  CLI::App app{std::string(kDescription), std::string(kProgramName)};
  std::array<CLI::App*, kCommands.size()> commands{};
  std::array<CLI::Option*, kOptionCount> options{};
  std::array<CLI::Option*, kDiffDocuments.size()> documents{};
  CLI::Option* browse_path = nullptr;

  Parser() {
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.footer(std::string(kManualPointer));
    // Set before the subcommands are added: each takes its parent's formatter.
    app.formatter(std::make_shared<HelpFormatter>(kHelpWidth));
    // Longer names ("--threshold-mib <THRESHOLD_MIB>") put their description on the next line.
    app.get_formatter()->column_width(26);
    for (const CommandSpec& definition : kCommands) {
      CLI::App* command =
          app.add_subcommand(std::string(definition.name), std::string(definition.description));
      if (!definition.footer.empty()) {
        command->footer(std::string(definition.footer));
      }
      commands[static_cast<std::size_t>(definition.command)] = command;
    }
    for (std::size_t index = 0; index < kOptionCount; ++index) {
      const OptionSpec& definition = kOptions[index];
      CLI::App* owner = commands[static_cast<std::size_t>(definition.command)];
      std::string names(definition.long_name);
      if (!definition.short_name.empty()) {
        names = std::string(definition.short_name) + "," + names;
      }
      const std::string description = help_text(definition);
      if (is_switch(definition)) {
        options[index] = owner->add_flag(names, description);
      } else {
        options[index] = owner->add_option(names, description)
                             ->type_name("<" + std::string(definition.placeholder) + ">")
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      }
    }
    CLI::App* diff = commands[static_cast<std::size_t>(Command::diff)];
    for (std::size_t index = 0; index < kDiffDocuments.size(); ++index) {
      const std::string description(kDiffDocuments[index].description);
      documents[index] =
          diff->add_option(std::string(kDiffDocuments[index].name), description)->required();
    }
    const std::string path_description(kBrowsePath.description);
    browse_path = commands[static_cast<std::size_t>(Command::browse)]->add_option(
        std::string(kBrowsePath.name), path_description);
  }

  std::optional<Command> chosen() const {
    for (const CommandSpec& definition : kCommands) {
      if (commands[static_cast<std::size_t>(definition.command)]->parsed()) {
        return definition.command;
      }
    }
    return std::nullopt;
  }

  // The arguments no option, positional or subcommand claimed, in
  // command-line order. CLI11 keeps the "--" that ends the options among
  // them without counting it as left over.
  std::vector<std::string> unexpected_arguments() const {
    std::vector<std::string> left = app.remaining(true);
    std::size_t separators = left.size() - app.remaining_size(true);
    for (auto it = left.begin(); separators > 0 && it != left.end();) {
      if (*it == "--") {
        it = left.erase(it);
        --separators;
      } else {
        ++it;
      }
    }
    return left;
  }
};

std::optional<std::string_view> lookup_environment(const std::vector<std::string>& environment,
                                                   std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// A non-negative decimal integer with an optional leading '+', nothing else.
std::optional<std::size_t> parse_unsigned_size(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A decimal integer in the signed 32-bit range with an optional sign.
std::optional<std::int32_t> parse_int32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) {
      return std::nullopt;
    }
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The text of one option of the chosen subcommand and where it came from.
struct RawValue {
  std::string text;
  bool from_environment = false;
};

using RawValues = std::array<std::optional<RawValue>, kOptionCount>;

std::string invalid_value(const OptionSpec& definition, const RawValue& raw,
                          std::string_view expected) {
  std::string message =
      "invalid value '" + quoted_input(raw.text) + "' for '" + display_name(definition) + "'";
  if (raw.from_environment) {
    message += " (from the environment variable ";
    message += definition.environment;
    message += ')';
  }
  message += ": expected ";
  message += expected;
  return message;
}

// A switch is on when given; from its variable it reads exactly "true" or
// "false"; absent from both it takes `fallback`.
Result<bool> switch_value(const RawValues& raw, OptionIndex index, bool fallback) {
  if (!raw[index]) {
    return fallback;
  }
  if (!raw[index]->from_environment || raw[index]->text == "true") {
    return true;
  }
  if (raw[index]->text == "false") {
    return false;
  }
  return make_error(invalid_value(kOptions[index], *raw[index], "'true' or 'false'"));
}

Result<std::size_t> size_value(const RawValues& raw, OptionIndex index, std::size_t fallback) {
  if (!raw[index]) {
    return fallback;
  }
  const std::optional<std::size_t> value = parse_unsigned_size(raw[index]->text);
  if (!value) {
    return make_error(invalid_value(kOptions[index], *raw[index],
                                    "a non-negative decimal integer that fits the size type"));
  }
  return *value;
}

std::string text_value(const RawValues& raw, OptionIndex index, std::string fallback) {
  return raw[index] ? raw[index]->text : std::move(fallback);
}

// The language of `diff` and `reclaim`: a LANG that names no report language
// (such as C.UTF-8) gives English; an explicit --lang stays as given, for the
// driver to accept or reject as `report` does.
std::string lenient_language(const RawValues& raw, OptionIndex index) {
  if (raw[index] && raw[index]->from_environment && !parse_report_language(raw[index]->text)) {
    return "en";
  }
  return text_value(raw, index, "zh");
}

Result<Scan> build_scan(const RawValues& raw) {
  Scan scan;
  Result<bool> pretty = switch_value(raw, kScanPretty, scan.pretty);
  if (!pretty) {
    return std::move(pretty).error();
  }
  scan.pretty = *pretty;
  Result<std::size_t> top = size_value(raw, kScanTop, scan.top);
  if (!top) {
    return std::move(top).error();
  }
  scan.top = *top;
  Result<std::size_t> workers = size_value(raw, kScanWorkers, scan.workers);
  if (!workers) {
    return std::move(workers).error();
  }
  scan.workers = *workers;
  if (raw[kScanThresholdMib]) {
    const std::optional<std::int32_t> threshold = parse_int32(raw[kScanThresholdMib]->text);
    if (!threshold) {
      return make_error(invalid_value(kOptions[kScanThresholdMib], *raw[kScanThresholdMib],
                                      "a decimal integer from -2147483648 to 2147483647"));
    }
    scan.threshold_mib = *threshold;
  }
  scan.mode = text_value(raw, kScanMode, scan.mode);
  Result<bool> progress = switch_value(raw, kScanProgress, scan.progress);
  if (!progress) {
    return std::move(progress).error();
  }
  scan.progress = *progress;
  Result<bool> tree = switch_value(raw, kScanTree, scan.tree);
  if (!tree) {
    return std::move(tree).error();
  }
  scan.tree = *tree;
  Result<bool> explain_gap = switch_value(raw, kScanExplainGap, scan.explain_gap);
  if (!explain_gap) {
    return std::move(explain_gap).error();
  }
  scan.explain_gap = *explain_gap;
  if (raw[kScanTreeMinMib]) {
    const std::optional<std::size_t> mib = parse_unsigned_size(raw[kScanTreeMinMib]->text);
    if (!mib || *mib == 0 || *mib > kTreeMinMibMax) {
      return make_error(
          invalid_value(kOptions[kScanTreeMinMib], *raw[kScanTreeMinMib],
                        "a whole number of MiB from 1 to " + std::to_string(kTreeMinMibMax)));
    }
    // Given on the command line, the cut would otherwise be silently unused;
    // from the environment it may stand ready for the scans that keep a tree.
    // The places outside the roots found by --explain-gap are cut alike.
    if (!scan.tree && !scan.explain_gap && !raw[kScanTreeMinMib]->from_environment) {
      return make_error("'" + display_name(kOptions[kScanTreeMinMib]) +
                        "' sets the cut of the tree and needs '--tree' (or KORU_TREE=true)");
    }
    scan.tree_min_mib = *mib;
  }
  scan.export_file = text_value(raw, kScanExport, "");
  // Standard output holds the document, so "-" cannot stand for it here.
  if (raw[kScanExport] && (scan.export_file.empty() || scan.export_file == "-")) {
    return make_error(invalid_value(kOptions[kScanExport], *raw[kScanExport],
                                    "a file name (standard output holds the document)"));
  }
  return scan;
}

Result<Report> build_report(const RawValues& raw) {
  Report report;
  report.input = text_value(raw, kReportInput, report.input);
  report.output = text_value(raw, kReportOutput, report.output);
  report.lang = text_value(raw, kReportLang, report.lang);
  if (raw[kReportFormat]) {
    if (raw[kReportFormat]->text == "html") {
      report.format = ReportFormat::html;
    } else if (raw[kReportFormat]->text != "text") {
      return make_error(
          invalid_value(kOptions[kReportFormat], *raw[kReportFormat], "'text' or 'html'"));
    }
  }
  Result<std::size_t> depth = size_value(raw, kReportDepth, report.depth);
  if (!depth) {
    return std::move(depth).error();
  }
  report.depth = *depth;
  return report;
}

// True when `name` stands for standard input, as the driver reads it.
bool names_standard_input(std::string_view name) {
  return name == "-" || is_blank(name);
}

Result<Diff> build_diff(const RawValues& raw, const Parser& parser) {
  Diff diff;
  diff.old_document = parser.documents[0]->results().front();
  diff.new_document = parser.documents[1]->results().front();
  if (names_standard_input(diff.old_document) && names_standard_input(diff.new_document)) {
    return make_error("OLD and NEW cannot both be read from standard input ('-')");
  }
  diff.output = text_value(raw, kDiffOutput, diff.output);
  diff.lang = lenient_language(raw, kDiffLang);
  Result<bool> json = switch_value(raw, kDiffJson, diff.json);
  if (!json) {
    return std::move(json).error();
  }
  diff.json = *json;
  return diff;
}

Result<Reclaim> build_reclaim(const RawValues& raw) {
  Reclaim reclaim;
  reclaim.output = text_value(raw, kReclaimOutput, reclaim.output);
  reclaim.lang = lenient_language(raw, kReclaimLang);
  Result<bool> json = switch_value(raw, kReclaimJson, reclaim.json);
  if (!json) {
    return std::move(json).error();
  }
  reclaim.json = *json;
  return reclaim;
}

Result<Browse> build_browse(const RawValues& raw, const Parser& parser) {
  Browse browse;
  browse.file = text_value(raw, kBrowseFile, "");
  if (raw[kBrowseFile] && browse.file.empty()) {
    return make_error(invalid_value(kOptions[kBrowseFile], *raw[kBrowseFile], "a file name"));
  }
  if (parser.browse_path->count() > 0) {
    browse.path = parser.browse_path->results().front();
    if (browse.path.empty()) {
      return make_error("PATH may not be empty");
    }
    if (!browse.file.empty()) {
      return make_error("PATH and '--file <FILE>' cannot be used together");
    }
  }
  browse.lang = lenient_language(raw, kBrowseLang);
  browse.mode = text_value(raw, kBrowseMode, browse.mode);
  Result<std::size_t> workers = size_value(raw, kBrowseWorkers, browse.workers);
  if (!workers) {
    return std::move(workers).error();
  }
  browse.workers = *workers;
  Result<bool> one_file_system = switch_value(raw, kBrowseOneFileSystem, browse.one_file_system);
  if (!one_file_system) {
    return std::move(one_file_system).error();
  }
  browse.one_file_system = *one_file_system;
  Result<bool> exclude_caches = switch_value(raw, kBrowseExcludeCaches, browse.exclude_caches);
  if (!exclude_caches) {
    return std::move(exclude_caches).error();
  }
  browse.exclude_caches = *exclude_caches;
  browse.export_file = text_value(raw, kBrowseExport, "");
  if (raw[kBrowseExport] && browse.export_file.empty()) {
    return make_error(invalid_value(kOptions[kBrowseExport], *raw[kBrowseExport], "a file name"));
  }
  Result<bool> no_browse = switch_value(raw, kBrowseNoBrowse, browse.no_browse);
  if (!no_browse) {
    return std::move(no_browse).error();
  }
  browse.no_browse = *no_browse;
  Result<bool> no_color = switch_value(raw, kBrowseNoColor, browse.no_color);
  if (!no_color) {
    return std::move(no_color).error();
  }
  browse.no_color = *no_color;
  if (!browse.export_file.empty() && !browse.file.empty()) {
    return make_error("--export writes a walked tree: it cannot be given with -f");
  }
  if (browse.no_browse && browse.export_file.empty()) {
    return make_error("--no-browse needs --export FILE");
  }
  return browse;
}

// The parsed subcommand, from the values of its options.
Result<Cli> build_command(Command command, const RawValues& raw, const Parser& parser) {
  const auto wrap = [](auto built) -> Result<Cli> {
    if (!built) {
      return std::move(built).error();
    }
    return Cli{std::move(built).value()};
  };
  switch (command) {
    case Command::scan:
      return wrap(build_scan(raw));
    case Command::report:
      return wrap(build_report(raw));
    case Command::diff:
      return wrap(build_diff(raw, parser));
    case Command::reclaim:
      return wrap(build_reclaim(raw));
    case Command::browse:
      return wrap(build_browse(raw, parser));
  }
  return Cli{};
}

CommandLineExit usage_error(std::optional<Command> command, std::string_view message) {
  std::string invocation(kProgramName);
  std::string usage = " [OPTIONS] [SUBCOMMAND]";
  if (command) {
    invocation += ' ';
    invocation += command_name(*command);
    usage = *command == Command::diff     ? " [OPTIONS] OLD NEW"
            : *command == Command::browse ? " [OPTIONS] [PATH]"
                                          : " [OPTIONS]";
  }
  // The same prefix as the driver's runtime errors.
  std::string text = "Error: ";
  append_terminal_text(text, message);
  text += "\n\nUsage: " + invocation + usage;
  text += "\n\nFor more information, try '" + invocation + " --help'.\n";
  return CommandLineExit{2, {}, std::move(text)};
}

}  // namespace

CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
  std::optional<Command> command;
  try {
    Result<std::vector<std::string>> tokens = split_arguments(args, command);
    if (!tokens) {
      return usage_error(command, tokens.error().message);
    }

    Parser parser;
    std::vector<const char*> argv = {args.empty() ? kProgramName.data() : args.front().c_str()};
    for (const std::string& token : *tokens) {
      argv.push_back(token.c_str());
    }
    try {
      parser.app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
      if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return CommandLineExit{0, parser.app.help(), {}};
      }
      return usage_error(command, error.what());
    }
    const std::vector<std::string> unexpected = parser.unexpected_arguments();
    if (!unexpected.empty()) {
      return usage_error(command, unexpected_message(unexpected));
    }

    const std::optional<Command> chosen = parser.chosen();
    if (!chosen) {
      return Cli{};
    }
    RawValues raw;
    for (std::size_t index = 0; index < kOptionCount; ++index) {
      const OptionSpec& definition = kOptions[index];
      if (definition.command != *chosen) {
        continue;
      }
      const CLI::Option& option = *parser.options[index];
      if (option.count() > 1 && index != kBrowseExclude) {
        return usage_error(chosen, "the argument '" + display_name(definition) +
                                       "' cannot be used multiple times");
      }
      if (option.count() == 1) {
        raw[index] = RawValue{is_switch(definition) ? "" : option.results().front(), false};
      } else if (!definition.environment.empty()) {
        if (std::optional<std::string_view> value =
                lookup_environment(environment, definition.environment)) {
          raw[index] = RawValue{std::string(*value), true};
        }
      }
    }
    Result<Cli> cli = build_command(*chosen, raw, parser);
    if (!cli) {
      return usage_error(chosen, cli.error().message);
    }
    // NO_COLOR, as the common convention has it: set and not empty.
    if (Browse* browse = std::get_if<Browse>(&cli->command)) {
      for (const std::string& pattern : parser.options[kBrowseExclude]->results()) {
        if (pattern.empty()) {
          return usage_error(chosen, "--exclude needs a pattern");
        }
        browse->exclude.push_back(pattern);
      }
      const std::optional<std::string_view> no_color = lookup_environment(environment, "NO_COLOR");
      browse->no_color = browse->no_color || (no_color && !no_color->empty());
    }
    return std::move(cli).value();
  } catch (const std::exception& error) {
    // Nothing but CLI11 throws here; whatever it is, the command line was not usable.
    return usage_error(command, error.what());
  }
}

}  // namespace koru
