#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_pull_reader.h"

namespace koru {

// What the reader makes of a whole text holding one value: the value, or the
// recorded failure ("" when the text was read).
struct PullOutcome {
  nlohmann::ordered_json value;
  std::string error;
};

// Reads `text` as the document reader reads a document: checked for UTF-8
// first, then one value and nothing after it.
inline PullOutcome read_whole(std::string_view text) {
  JsonPullReader reader(text);
  PullOutcome outcome;
  if (!(reader.require_utf8() && reader.parse_value(outcome.value) && reader.end())) {
    outcome.error = reader.error_message();
  }
  return outcome;
}

// The failure of reading `text` whole, or "(accepted)".
inline std::string read_error(std::string_view text) {
  const PullOutcome outcome = read_whole(text);
  return outcome.error.empty() ? "(accepted)" : outcome.error;
}

}  // namespace koru
