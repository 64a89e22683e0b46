#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace koru {
namespace {

constexpr std::string_view kProgramName = "koru-scanner";
constexpr std::string_view kDescription = "zenlar v25 immutable disk usage scanner";
constexpr std::string_view kScanCommand = "scan";
constexpr std::string_view kReportCommand = "report";

enum class OptionKind { value, switch_ };

// One option of a subcommand. `name` is both the value's placeholder in help
// and the environment variable that stands in for the option.
struct OptionSpec {
  std::string_view subcommand;
  std::string_view short_name;
  std::string_view long_name;
  std::string_view name;
  OptionKind kind;
};

enum OptionIndex : std::size_t {
  kPretty,
  kTop,
  kWorkers,
  kThresholdMib,
  kMode,
  kProgress,
  kInput,
  kOutput,
  kLang,
  kOptionCount
};

constexpr std::array<OptionSpec, kOptionCount> kOptions = {{
    {kScanCommand, "", "--pretty", "PRETTY", OptionKind::switch_},
    {kScanCommand, "", "--top", "TOP", OptionKind::value},
    {kScanCommand, "", "--workers", "WORKERS", OptionKind::value},
    {kScanCommand, "", "--threshold-mib", "THRESHOLD_MIB", OptionKind::value},
    {kScanCommand, "", "--mode", "MODE", OptionKind::value},
    {kScanCommand, "", "--progress", "PROGRESS", OptionKind::switch_},
    {kReportCommand, "-i", "--input", "INPUT", OptionKind::value},
    {kReportCommand, "-o", "--output", "OUTPUT", OptionKind::value},
    {kReportCommand, "", "--lang", "LANG", OptionKind::value},
}};

const OptionSpec* find_option(std::string_view subcommand, std::string_view name) {
  for (const OptionSpec& definition : kOptions) {
    if (definition.subcommand == subcommand &&
        (name == definition.long_name ||
         (!definition.short_name.empty() && name == definition.short_name))) {
      return &definition;
    }
  }
  return nullptr;
}

// How the option is named in messages: "--top <TOP>" or "--pretty".
std::string display_name(const OptionSpec& definition) {
  std::string text(definition.long_name);
  if (definition.kind == OptionKind::value) {
    text += " <";
    text += definition.name;
    text += '>';
  }
  return text;
}

bool starts_with_hyphen_value(std::string_view value) {
  return value.size() > 1 && value.front() == '-';
}

// Returns the arguments after the program name, and sets `subcommand` to the
// first "scan" or "report" among them. Every value option comes out in the
// two-token form "<name>" "<value>", the one form in which CLI11 takes the
// value verbatim (it reads "--mode=" as "take the next argument" and "-i=x"
// as "=x"). Rejects what CLI11 would accept but this command line does not:
// a switch given a value ("--pretty=false"), and a value beginning with '-'
// that is not attached with '=' (CLI11 takes any next argument as a value).
Result<std::vector<std::string>> normalize_arguments(const std::vector<std::string>& args,
                                                     std::string_view& subcommand) {
  std::vector<std::string> tokens;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--") {
      // Past "--" nothing names a subcommand, and the top level takes no
      // arguments; CLI11 would still start a subcommand there and then read
      // its options unchecked.
      if (subcommand.empty() && i + 1 < args.size()) {
        const bool help_first = std::any_of(
            args.begin() + 1, args.begin() + static_cast<long>(i),
            [](const std::string& earlier) { return earlier == "-h" || earlier == "--help"; });
        if (help_first) {
          break;
        }
        return make_error("unexpected argument '" + args[i + 1] + "' found");
      }
      tokens.insert(tokens.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (subcommand.empty()) {
      if (token == kScanCommand) {
        subcommand = kScanCommand;
      } else if (token == kReportCommand) {
        subcommand = kReportCommand;
      }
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
    const OptionSpec* definition = find_option(subcommand, name);
    if (definition == nullptr) {
      tokens.push_back(token);
      continue;
    }
    if (definition->kind == OptionKind::switch_) {
      if (attached) {
        return make_error("unexpected value '" + *attached + "' for '" + display_name(*definition) +
                          "'; the switch takes no value");
      }
      tokens.push_back(token);
      continue;
    }
    tokens.emplace_back(definition->long_name);
    if (attached) {
      tokens.push_back(*attached);
    } else if (i + 1 < args.size()) {
      const std::string& value = args[i + 1];
      if (starts_with_hyphen_value(value)) {
        return make_error("a value is required for '" + display_name(*definition) +
                          "' but none was supplied; a value beginning with '-' must be attached "
                          "with '=', as in '" +
                          std::string(definition->long_name) + "=" + value + "'");
      }
      tokens.push_back(value);
      ++i;
    }
  }
  return tokens;
}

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

std::string invalid_value(const OptionSpec& definition, const RawValue& raw,
                          std::string_view expected) {
  std::string message = "invalid value '" + raw.text + "' for '" + display_name(definition) + "'";
  if (raw.from_environment) {
    message += " (from the environment variable ";
    message += definition.name;
    message += ')';
  }
  message += ": expected ";
  message += expected;
  return message;
}

using RawValues = std::array<std::optional<RawValue>, kOptionCount>;

Result<bool> switch_value(const RawValues& raw, OptionIndex index) {
  if (!raw[index]) {
    return true;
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

Result<Scan> build_scan(const RawValues& raw) {
  Scan scan;
  Result<bool> pretty = switch_value(raw, kPretty);
  if (!pretty) {
    return std::move(pretty).error();
  }
  scan.pretty = *pretty;
  Result<std::size_t> top = size_value(raw, kTop, scan.top);
  if (!top) {
    return std::move(top).error();
  }
  scan.top = *top;
  Result<std::size_t> workers = size_value(raw, kWorkers, scan.workers);
  if (!workers) {
    return std::move(workers).error();
  }
  scan.workers = *workers;
  if (raw[kThresholdMib]) {
    const std::optional<std::int32_t> threshold = parse_int32(raw[kThresholdMib]->text);
    if (!threshold) {
      return make_error(invalid_value(kOptions[kThresholdMib], *raw[kThresholdMib],
                                      "a decimal integer from -2147483648 to 2147483647"));
    }
    scan.threshold_mib = *threshold;
  }
  scan.mode = text_value(raw, kMode, scan.mode);
  Result<bool> progress = switch_value(raw, kProgress);
  if (!progress) {
    return std::move(progress).error();
  }
  scan.progress = *progress;
  return scan;
}

Report build_report(const RawValues& raw) {
  Report report;
  report.input = text_value(raw, kInput, report.input);
  report.output = text_value(raw, kOutput, report.output);
  report.lang = text_value(raw, kLang, report.lang);
  return report;
}

CommandLineExit usage_error(std::string_view subcommand, std::string_view message) {
  std::string command(kProgramName);
  if (!subcommand.empty()) {
    command += ' ';
    command += subcommand;
  }
  std::string text = "error: ";
  text += message;
  text += "\n\nUsage: " + command + (subcommand.empty() ? " [OPTIONS] [SUBCOMMAND]" : " [OPTIONS]");
  text += "\n\nFor more information, try '" + command + " --help'.\n";
  return CommandLineExit{2, {}, std::move(text)};
}

}  // namespace

CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
  std::string_view subcommand;
  try {
    Result<std::vector<std::string>> tokens = normalize_arguments(args, subcommand);
    if (!tokens) {
      return usage_error(subcommand, tokens.error().message);
    }

    // Values are bound as text: CLI11's own conversion reads numbers with
    // base detection and wraps negative values, and its environment support
    // reads the variables of every subcommand, chosen or not.
    CLI::App app{std::string(kDescription), std::string(kProgramName)};
    app.require_subcommand(0, 1);
    CLI::App* scan_app = app.add_subcommand(std::string(kScanCommand));
    CLI::App* report_app = app.add_subcommand(std::string(kReportCommand));
    std::array<CLI::Option*, kOptionCount> options{};
    for (std::size_t index = 0; index < kOptionCount; ++index) {
      const OptionSpec& definition = kOptions[index];
      CLI::App* owner = definition.subcommand == kScanCommand ? scan_app : report_app;
      std::string names(definition.long_name);
      if (!definition.short_name.empty()) {
        names = std::string(definition.short_name) + "," + names;
      }
      if (definition.kind == OptionKind::switch_) {
        options[index] = owner->add_flag(names);
      } else {
        options[index] = owner->add_option(names)
                             ->type_name("<" + std::string(definition.name) + ">")
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      }
    }

    std::vector<std::string> reversed(tokens->rbegin(), tokens->rend());
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& error) {
      if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return CommandLineExit{0, app.help(), {}};
      }
      return usage_error(subcommand, error.what());
    }

    std::string_view chosen;
    if (scan_app->parsed()) {
      chosen = kScanCommand;
    } else if (report_app->parsed()) {
      chosen = kReportCommand;
    } else {
      return Cli{};
    }

    RawValues raw;
    for (std::size_t index = 0; index < kOptionCount; ++index) {
      const OptionSpec& definition = kOptions[index];
      if (definition.subcommand != chosen) {
        continue;
      }
      const CLI::Option& option = *options[index];
      if (option.count() > 1) {
        return usage_error(chosen, "the argument '" + display_name(definition) +
                                       "' cannot be used multiple times");
      }
      if (option.count() == 1) {
        raw[index] =
            RawValue{definition.kind == OptionKind::value ? option.results().front() : "", false};
      } else if (std::optional<std::string_view> value =
                     lookup_environment(environment, definition.name)) {
        raw[index] = RawValue{std::string(*value), true};
      }
    }

    if (chosen == kReportCommand) {
      return Cli{build_report(raw)};
    }
    Result<Scan> scan = build_scan(raw);
    if (!scan) {
      return usage_error(chosen, scan.error().message);
    }
    return Cli{std::move(scan).value()};
  } catch (const std::exception& error) {
    // Nothing but CLI11 throws here; whatever it is, the command line was not usable.
    return usage_error(subcommand, error.what());
  }
}

}  // namespace koru
