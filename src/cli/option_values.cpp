/*
 * Turns the raw text of options into typed values, with the fallback taken when an option is
 * absent. The parsers report failure as an empty optional; the readers above them turn that into
 * an error naming the option and, for a variable, its source.
 */
#include "cli/option_values.h"

#include <charconv>
#include <system_error>

#include "report/report_language.h"
#include "util/terminal_text.h"

namespace koru {

std::optional<std::string_view> lookup_environment(const std::vector<std::string>& environment,
                                                   std::string_view name) {
  for (const std::string& entry : environment) {
    // The longer size makes the index valid, and the '=' keeps TOP from matching "TOPIC=1". "TOP="
    // is found, with an empty value.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      // The view points into `entry`, so `environment` must outlive it.
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> parse_unsigned_size(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  // After one '+', a digit must follow: "+", "++5" and "-1" all stop here.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Trailing text such as "12x" leaves `end` short, and a number too large sets `error`.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // std::from_chars takes a minus itself, so without this "+-5" would read as -5.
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

Result<bool> switch_value(const RawValues& raw, OptionIndex index, bool fallback) {
  if (!raw[index]) {
    return fallback;
  }
  // A switch on the command line counts as on whatever its text; only a variable's text is
  // examined.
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

std::string lenient_language(const RawValues& raw, OptionIndex index) {
  // Only a variable falls back to English here; an explicit --lang passes on unchanged, and with
  // neither the language is "zh".
  if (raw[index] && raw[index]->from_environment && !parse_report_language(raw[index]->text)) {
    return "en";
  }
  return text_value(raw, index, "zh");
}

}  // namespace koru
