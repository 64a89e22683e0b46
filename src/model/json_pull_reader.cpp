#include "model/json_pull_reader.h"

#include "util/utf8.h"

// The reader's steps through arrays and objects; the lexer, the values, the
// error wording and the look-ahead are in json_pull_*.cpp beside it.

namespace koru {

JsonPullReader::JsonPullReader(std::string_view text) : m_text(text) {}

bool JsonPullReader::require_utf8() {
  const std::size_t valid = valid_utf8_length(m_text);
  if (valid == m_text.size()) {
    return true;
  }
  // The column is that of the first byte that does not belong.
  return fail_at(valid + 1, kInvalidUtf8Message);
}

// Must be paired with leave_nesting when the bracket closes. The level that brings the counter to
// zero is already refused, so one level fewer than the starting value can be open. Callers run
// this before consuming the bracket, so that the error points at it.
bool JsonPullReader::enter_nesting() {
  if (--m_remaining_depth == 0) {
    return fail_at_next("recursion limit exceeded");
  }
  return true;
}

// Steps past the comma before the next item of the list or object that
// `close` ends (there is none before the first) to the byte that starts the
// item, not consumed: `item` with that byte in `next`, or `end` when `close`
// is next.
JsonStep JsonPullReader::step_to_item(bool& first, char close, char& next) {
  std::optional<char> c = peek_token();
  if (!c) {
    fail_at_next(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
    return JsonStep::failed;
  }
  if (*c == close) {
    return JsonStep::end;
  }
  if (*c == ',' && !first) {
    advance();
    c = peek_token();
  } else if (first) {
    first = false;
  } else {
    fail_at_next(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    return JsonStep::failed;
  }
  if (!c) {
    fail_at_next("EOF while parsing a value");
    return JsonStep::failed;
  }
  next = *c;
  return JsonStep::item;
}

JsonStep JsonPullReader::next_element(bool& first) {
  char c = 0;
  const JsonStep step = step_to_item(first, ']', c);
  if (step != JsonStep::item) {
    return step;
  }
  if (c == ']') {
    fail_at_next("trailing comma");
    return JsonStep::failed;
  }
  return JsonStep::item;
}

JsonStep JsonPullReader::next_key(bool& first, std::string& key) {
  char c = 0;
  const JsonStep step = step_to_item(first, '}', c);
  if (step != JsonStep::item) {
    return step;
  }
  if (c == '"') {
    advance();
    return parse_string(key) ? JsonStep::item : JsonStep::failed;
  }
  fail_at_next(c == '}' ? "trailing comma" : "key must be a string");
  return JsonStep::failed;
}

bool JsonPullReader::parse_object_colon() {
  const std::optional<char> c = peek_token();
  if (!c) {
    return fail_at_next("EOF while parsing an object");
  }
  if (*c != ':') {
    return fail_at_next("expected `:`");
  }
  advance();
  return true;
}

// Consumes the closing bracket that next_element leaves behind. It also serves a caller that stops
// reading before the end: further elements are then an error.
bool JsonPullReader::end_list() {
  const std::optional<char> c = peek_token();
  if (!c) {
    return fail_at_next("EOF while parsing a list");
  }
  if (*c == ']') {
    advance();
    return true;
  }
  if (*c == ',') {
    advance();
    // Looks past the comma to tell "[1,]" from "[1,2]" with an unread element. At the end of the
    // text the comparison is false, which gives the second message.
    const std::optional<char> after = peek_token();
    return fail_at_next(after == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_at_next("trailing characters");
}

bool JsonPullReader::end_object() {
  const std::optional<char> c = peek_token();
  if (!c) {
    return fail_at_next("EOF while parsing an object");
  }
  if (*c == '}') {
    advance();
    return true;
  }
  return fail_at_next(*c == ',' ? "trailing comma" : "trailing characters");
}

// To be called after the outermost value: only whitespace may remain.
bool JsonPullReader::end() {
  if (peek_token()) {
    return fail_at_next("trailing characters");
  }
  return true;
}

}  // namespace koru
