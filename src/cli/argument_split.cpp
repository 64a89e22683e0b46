/*
 * Rewrites the raw arguments into tokens for CLI11 in one pass from left to right, and words the
 * message for arguments nothing claimed. Until a subcommand is found, tokens pass through
 * unchanged; after that, options are looked up in that subcommand's table. `command` keeps what
 * was found even when an error is returned, so the caller can still name it.
 */
#include "cli/argument_split.h"

#include <algorithm>
#include <string_view>

#include "util/terminal_text.h"

namespace koru {

std::string unexpected_message(const std::vector<std::string>& arguments) {
  std::string message = arguments.size() > 1 ? "The following arguments were not expected:"
                                             : "The following argument was not expected:";
  for (const std::string& argument : arguments) {
    message += ' ';
    message += quoted_input(argument);
  }
  return message;
}

Result<std::vector<std::string>> split_arguments(const std::vector<std::string>& args,
                                                 std::optional<Command>& command) {
  std::vector<std::string> tokens;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--") {
      // A "--" with nothing after it passes through for any subcommand.
      if (command != Command::diff && command != Command::browse && i + 1 < args.size()) {
        const bool help_first = std::any_of(
            args.begin() + 1, args.begin() + static_cast<long>(i),
            [](const std::string& earlier) { return earlier == "-h" || earlier == "--help"; });
        // Help asked for earlier wins over the stray operands: "scan --help -- x" comes out as
        // "scan --help".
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
        // Skips the '=' when there is one: "-i=x" and "-ix" both give "x", and "-i=" gives an
        // empty value.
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
      // A lone "-" is accepted as a value.
      if (value.size() > 1 && value.front() == '-') {
        return make_error("a value is required for '" + display_name(*definition) +
                          "' but none was supplied; a value beginning with '-' must be attached "
                          "with '=', as in '" +
                          std::string(definition->long_name) + "=" + quoted_input(value) + "'");
      }
      tokens.push_back(value);
      // The value is consumed here, so it is not looked up as an option in the next round. An
      // option that ends the line goes out without one, for CLI11 to report.
      ++i;
    }
  }
  return tokens;
}

}  // namespace koru
