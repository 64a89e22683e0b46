#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/directory_tree.h"
#include "scanner/scan_defaults.h"

// The command line's table: the subcommands, their options with the
// variables that stand in for them, and their operands, from which both the
// parser and the help are made.

namespace koru {

inline constexpr std::string_view kProgramName = "koru-scanner";
inline constexpr std::string_view kDescription = "zenlar v25 immutable disk usage scanner";

// Help lines are wrapped to fit a terminal of this many columns.
inline constexpr std::size_t kHelpWidth = 80;

inline constexpr std::string_view kManualPointer =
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
inline constexpr std::array<CommandSpec, 5> kCommands = {{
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

inline constexpr std::string_view kOutputDescription =
    "file to write, its missing parent directories created; - writes to standard output";
inline constexpr std::string_view kLenientLangDescription =
    "language: en or zh, or a locale naming one (en_US.UTF-8); a LANG naming neither gives "
    "English";

inline constexpr std::array<OptionSpec, kOptionCount> kOptions = {{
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
inline constexpr std::array<OperandSpec, 2> kDiffDocuments = {{
    {"OLD", "the earlier scan document; - reads standard input"},
    {"NEW", "the later scan document; - reads standard input (not for both)"},
}};
inline constexpr OperandSpec kBrowsePath = {
    "PATH", "the directory to walk; without it, the scan roots of --mode"};

// The help line of an option: what it does, then "[env: X] [default: Y]".
// "{default}" in the description stands for the default.
std::string help_text(const OptionSpec& definition);

// Whether the option takes no value.
bool is_switch(const OptionSpec& definition);

// The option of `command` named `name` (its long or short name); null when none.
const OptionSpec* find_option(Command command, std::string_view name);

// The subcommand named `name`, if any.
std::optional<Command> find_command(std::string_view name);

// How the option is named in messages: "--top <TOP>" or "--pretty".
std::string display_name(const OptionSpec& definition);

}  // namespace koru
