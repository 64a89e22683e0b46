/*
 * Answers lookups in the constant tables of subcommands and options, and words an option for the
 * help and for messages. The finders walk their table in order and return the first match, with
 * options matched within one subcommand, so a name may recur under another.
 */
#include "cli/option_table.h"

namespace koru {

std::string help_text(const OptionSpec& definition) {
  constexpr std::string_view kDefaultMark = "{default}";
  std::string text(definition.description);
  // The search resumes after the inserted default, so the replaced text is not scanned again.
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
    // The test for an empty short name keeps an empty `name` from matching an option that has
    // none.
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

std::string display_name(const OptionSpec& definition) {
  std::string text(definition.long_name);
  if (!is_switch(definition)) {
    text += " <";
    text += definition.placeholder;
    text += '>';
  }
  return text;
}

}  // namespace koru
