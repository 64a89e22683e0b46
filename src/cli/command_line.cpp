/*
 * Turns the arguments and the environment into either a Cli holding one subcommand's settings or
 * an exit with its text. The arguments are split and checked, then parsed by CLI11, and the chosen
 * subcommand's values are gathered as text in RawValues, where the command line comes before the
 * environment. build_command() then hands them to that subcommand's builder, which converts and
 * checks them. One option index ties together kOptions, Parser::options and RawValues, so the
 * three must keep the same order. Errors found on the way end in usage_error().
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/argument_split.h"
#include "cli/help_formatter.h"
#include "cli/option_table.h"
#include "cli/option_values.h"
#include "model/directory_tree.h"
#include "report/report_language.h"
#include "util/result.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

// The parser's definition. Values are bound as text: CLI11's own conversion
// reads numbers with base detection and wraps negative values, and its
// environment support reads the variables of every subcommand, chosen or not.
// Arguments it cannot place are kept, not rejected, so that they are reported
// in command-line order (CLI11's own message lists them in reverse).
struct Parser {
  // The app owns the subcommands and options; the arrays below only point at them. `commands` is
  // indexed by the value of Command, `options` by the position in kOptions.
  CLI::App app{std::string(kDescription), std::string(kProgramName)};
  std::array<CLI::App*, kCommands.size()> commands{};
  std::array<CLI::Option*, kOptionCount> options{};
  std::array<CLI::Option*, kDiffDocuments.size()> documents{};
  CLI::Option* browse_path = nullptr;

  Parser() {
    // No subcommand at all is allowed and gives an empty Cli; two are an error.
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.footer(std::string(kManualPointer));
    // Set before the subcommands are added: each takes its parent's formatter.
    app.formatter(std::make_shared<HelpFormatter>(kHelpWidth));
    // Longer names ("--threshold-mib <THRESHOLD_MIB>") put their description on the next line.
    app.get_formatter()->column_width(26);
    // The subcommands must exist before the options, which find their owner through `commands`.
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
        // CLI11 takes the names of one option as a list with commas, such as "-i,--input".
        names = std::string(definition.short_name) + "," + names;
      }
      const std::string description = help_text(definition);
      if (is_switch(definition)) {
        options[index] = owner->add_flag(names, description);
      } else {
        // TakeAll keeps repeated values instead of failing on them, so that parse_command_line()
        // can count them, word the error itself and let --exclude be repeated.
        options[index] = owner->add_option(names, description)
                             ->type_name("<" + std::string(definition.placeholder) + ">")
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      }
    }
    CLI::App* diff = commands[static_cast<std::size_t>(Command::diff)];
    for (std::size_t index = 0; index < kDiffDocuments.size(); ++index) {
      const std::string description(kDiffDocuments[index].description);
      // Being required is what lets build_diff() take the first result without a check.
      documents[index] =
          diff->add_option(std::string(kDiffDocuments[index].name), description)->required();
    }
    const std::string path_description(kBrowsePath.description);
    // Not required, so build_browse() has to test the count before it reads a result.
    browse_path = commands[static_cast<std::size_t>(Command::browse)]->add_option(
        std::string(kBrowsePath.name), path_description);
  }

  // At most one subcommand can have been parsed, so the first match is the answer; nullopt means
  // that none was given.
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
    // The list holds the separators and the size does not count them, so the difference is their
    // number: "--", "a", "b" gives 3 - 2 = 1.
    std::vector<std::string> left = app.remaining(true);
    std::size_t separators = left.size() - app.remaining_size(true);
    // Erases just that many from the front; a further "--" that was counted as left over stays and
    // is reported.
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

// Fields not given keep the defaults of Scan, which are passed in as fallbacks. The checks stop at
// the first failure, so of several bad values the first in this order is reported.
Result<Scan> build_scan(const RawValues& raw) {
  Scan scan;
  Error error;
  if (!store(switch_value(raw, kScanPretty, scan.pretty), scan.pretty, error) ||
      !store(size_value(raw, kScanTop, scan.top), scan.top, error) ||
      !store(size_value(raw, kScanWorkers, scan.workers), scan.workers, error)) {
    return error;
  }
  if (raw[kScanThresholdMib]) {
    // Negative values are accepted; text that is no number or lies outside 32 bits is an error,
    // not clamped.
    const std::optional<std::int32_t> threshold = parse_int32(raw[kScanThresholdMib]->text);
    if (!threshold) {
      return make_error(invalid_value(kOptions[kScanThresholdMib], *raw[kScanThresholdMib],
                                      "a decimal integer from -2147483648 to 2147483647"));
    }
    scan.threshold_mib = *threshold;
  }
  scan.mode = text_value(raw, kScanMode, scan.mode);
  if (!store(switch_value(raw, kScanProgress, scan.progress), scan.progress, error) ||
      !store(switch_value(raw, kScanTree, scan.tree), scan.tree, error) ||
      !store(switch_value(raw, kScanExplainGap, scan.explain_gap), scan.explain_gap, error)) {
    return error;
  }
  if (raw[kScanTreeMinMib]) {
    const std::optional<std::size_t> mib = parse_unsigned_size(raw[kScanTreeMinMib]->text);
    // Zero is refused along with unreadable text and values above the maximum; the maximum itself
    // is accepted.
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
  // Empty when the option is not given. The test of raw[] below tells that case from a value given
  // as empty, which is an error.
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
  Error error;
  report.input = text_value(raw, kReportInput, report.input);
  report.output = text_value(raw, kReportOutput, report.output);
  report.lang = text_value(raw, kReportLang, report.lang);
  // Only "html" changes the format and "text" keeps the default. The comparison is exact, so
  // "HTML" is refused.
  if (raw[kReportFormat]) {
    if (raw[kReportFormat]->text == "html") {
      report.format = ReportFormat::html;
    } else if (raw[kReportFormat]->text != "text") {
      return make_error(
          invalid_value(kOptions[kReportFormat], *raw[kReportFormat], "'text' or 'html'"));
    }
  }
  if (!store(size_value(raw, kReportDepth, report.depth), report.depth, error)) {
    return error;
  }
  return report;
}

// True when `name` stands for standard input, as the driver reads it.
bool names_standard_input(std::string_view name) {
  return name == "-" || is_blank(name);
}

// The two documents come from the parser, because RawValues holds options and not positionals.
Result<Diff> build_diff(const RawValues& raw, const Parser& parser) {
  Diff diff;
  Error error;
  diff.old_document = parser.documents[0]->results().front();
  diff.new_document = parser.documents[1]->results().front();
  // Standard input can be read through only once, so it can serve as one of the two documents but
  // not as both.
  if (names_standard_input(diff.old_document) && names_standard_input(diff.new_document)) {
    return make_error("OLD and NEW cannot both be read from standard input ('-')");
  }
  diff.output = text_value(raw, kDiffOutput, diff.output);
  diff.lang = lenient_language(raw, kDiffLang);
  if (!store(switch_value(raw, kDiffJson, diff.json), diff.json, error)) {
    return error;
  }
  return diff;
}

Result<Reclaim> build_reclaim(const RawValues& raw) {
  Reclaim reclaim;
  Error error;
  reclaim.output = text_value(raw, kReclaimOutput, reclaim.output);
  reclaim.lang = lenient_language(raw, kReclaimLang);
  if (!store(switch_value(raw, kReclaimJson, reclaim.json), reclaim.json, error)) {
    return error;
  }
  return reclaim;
}

Result<Browse> build_browse(const RawValues& raw, const Parser& parser) {
  Browse browse;
  Error error;
  browse.file = text_value(raw, kBrowseFile, "");
  // With an empty value refused here, a non-empty browse.file further down means that a file was
  // given.
  if (raw[kBrowseFile] && browse.file.empty()) {
    return make_error(invalid_value(kOptions[kBrowseFile], *raw[kBrowseFile], "a file name"));
  }
  // PATH is optional, and front() on an empty result list would be undefined, hence the count
  // first. A PATH given as "" is an error and does not fall back to the default.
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
  if (!store(size_value(raw, kBrowseWorkers, browse.workers), browse.workers, error) ||
      !store(switch_value(raw, kBrowseOneFileSystem, browse.one_file_system),
             browse.one_file_system, error) ||
      !store(switch_value(raw, kBrowseExcludeCaches, browse.exclude_caches), browse.exclude_caches,
             error)) {
    return error;
  }
  browse.export_file = text_value(raw, kBrowseExport, "");
  if (raw[kBrowseExport] && browse.export_file.empty()) {
    return make_error(invalid_value(kOptions[kBrowseExport], *raw[kBrowseExport], "a file name"));
  }
  if (!store(switch_value(raw, kBrowseNoBrowse, browse.no_browse), browse.no_browse, error) ||
      !store(switch_value(raw, kBrowseNoColor, browse.no_color), browse.no_color, error)) {
    return error;
  }
  // These two checks compare options with each other, so they come after all the values involved
  // have been read.
  if (!browse.export_file.empty() && !browse.file.empty()) {
    return make_error("--export writes a walked tree: it cannot be given with -f");
  }
  // Without the browser, the export is the result of the walk, so one must be named.
  if (browse.no_browse && browse.export_file.empty()) {
    return make_error("--no-browse needs --export FILE");
  }
  return browse;
}

// The parsed subcommand, from the values of its options.
Result<Cli> build_command(Command command, const RawValues& raw, const Parser& parser) {
  // The builders return Results of different types, which a generic lambda can take alike; it
  // passes an error on and wraps a value into Cli.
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
  // Reached only when `command` is none of the enumerators handled above.
  return Cli{};
}

// Without a subcommand the general usage is shown. For diff, the line ends in "diff [OPTIONS] OLD
// NEW" and the hint names "diff --help". The exit status is 2 and the text goes in the last field,
// where the help exit leaves an empty one.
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
  // The message can quote what the user typed, so it goes through the terminal text helper, while
  // the fixed parts are appended directly.
  append_terminal_text(text, message);
  text += "\n\nUsage: " + invocation + usage;
  text += "\n\nFor more information, try '" + invocation + " --help'.\n";
  return CommandLineExit{2, {}, std::move(text)};
}

}  // namespace

CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
  // Declared outside the try block, so that the handler at the end can still name the subcommand
  // in its usage line.
  std::optional<Command> command;
  try {
    Result<std::vector<std::string>> tokens = split_arguments(args, command);
    if (!tokens) {
      return usage_error(command, tokens.error().message);
    }

    Parser parser;
    // CLI11 takes the first element as the program name and not as an argument, so one is put
    // there even when `args` is empty. The pointers refer to strings in `args` and `tokens`, which
    // must stay unchanged until the parse is over.
    std::vector<const char*> argv = {args.empty() ? kProgramName.data() : args.front().c_str()};
    for (const std::string& token : *tokens) {
      argv.push_back(token.c_str());
    }
    try {
      parser.app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
      // CLI11 reports a request for help as an exception too, with the exit code for success; the
      // help text then goes out with status 0.
      if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return CommandLineExit{0, parser.app.help(), {}};
      }
      return usage_error(command, error.what());
    }
    // Tested before the subcommand, so that a stray word without one is reported and does not pass
    // as an empty command line.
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
      // Skips the other subcommands' options, and with them their environment variables: a bad
      // value there cannot fail this command.
      if (definition.command != *chosen) {
        continue;
      }
      const CLI::Option& option = *parser.options[index];
      // Patterns for --exclude may repeat; they are read straight from the parser further down.
      if (option.count() > 1 && index != kBrowseExclude) {
        return usage_error(chosen, "the argument '" + display_name(definition) +
                                       "' cannot be used multiple times");
      }
      if (option.count() == 1) {
        // A switch has no text of its own, so its presence is recorded with an empty one. An
        // option given once does not reach the environment lookup: with --tree on the line,
        // KORU_TREE is not read.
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
      // The patterns keep their command-line order. An empty one is refused here, since this list
      // does not go through build_browse().
      for (const std::string& pattern : parser.options[kBrowseExclude]->results()) {
        if (pattern.empty()) {
          return usage_error(chosen, "--exclude needs a pattern");
        }
        browse->exclude.push_back(pattern);
      }
      const std::optional<std::string_view> no_color = lookup_environment(environment, "NO_COLOR");
      // NO_COLOR can turn colour off but not back on: --no-color holds whatever the variable says.
      browse->no_color = browse->no_color || (no_color && !no_color->empty());
    }
    return std::move(cli).value();
  } catch (const std::exception& error) {
    // Nothing but CLI11 throws here; whatever it is, the command line was not usable.
    return usage_error(command, error.what());
  }
}

}  // namespace koru
