/*
 * Words the reader's errors and works out the line and column that end them. fail and fail_at_next
 * choose an index and pass it to fail_at, which keeps the first error and returns false in every
 * case, so a caller can write `return fail(...)`. fail_invalid_type reads the value it found in
 * order to quote it, so a syntax error inside that value is reported instead of the type error.
 */
#include "model/json_pull_reader.h"

#include <algorithm>

#include "model/float_text.h"
#include "util/terminal_text.h"

// The wording of the reader's errors.

namespace koru {
namespace {

// Quotes `text` for an error message: backslash escapes for quote,
// backslash, NUL, tab, CR and LF, \u{..} for other control characters; a
// long text is cut as error lines cut what they quote, then "...".
void append_quoted_for_message(std::string& out, std::string_view whole) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The cut is made on the raw text, so escapes can make the quoted form longer than the cut
  // length.
  const std::string_view text = whole.substr(0, quoted_input_length(whole));
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\u{";
      if (byte >= 0x10) {
        out += kHex[byte >> 4];
      }
      out += kHex[byte & 0xF];
      out += '}';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters U+0080..U+009F.
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u{";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
      out += '}';
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  if (text.size() < whole.size()) {
    out += "...";
  }
}

}  // namespace

std::string describe_json_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return "integer `" + std::to_string(number.unsigned_integer) + "`";
    case JsonNumber::Kind::signed_integer:
      return "integer `" + std::to_string(number.signed_integer) + "`";
    case JsonNumber::Kind::floating:
      break;
  }
  std::string text = "floating point `";
  append_plain_double(text, number.floating);
  text += '`';
  return text;
}

bool JsonPullReader::fail_at(std::size_t index, std::string_view message) {
  // Later failures, raised while callers unwind, must not replace the first.
  if (!m_error.empty()) {
    return false;
  }
  const std::string_view before = m_text.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  m_error = message;
  m_error += " at line ";
  m_error += std::to_string(line);
  m_error += " column ";
  m_error += std::to_string(index - line_start);
  return false;
}

bool JsonPullReader::fail(std::string_view message) {
  return fail_at(m_index, message);
}

// For a byte that was peeked at but not consumed: one more puts the index past it, and the cap
// covers the end of the text.
bool JsonPullReader::fail_at_next(std::string_view message) {
  return fail_at(std::min(m_index + 1, m_text.size()), message);
}

bool JsonPullReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek_or_null();
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!parse_literal(static_cast<char>(c))) {
        return false;
      }
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      advance();
      std::string text;
      if (!parse_string(text)) {
        return false;
      }
      found = "string ";
      append_quoted_for_message(found, text);
      break;
    }
    case '[':
    case '{':
      // The nesting limit is checked before the type: a value nested beyond it
      // is rejected as too deep, wherever it stands.
      if (!check_nesting_ahead()) {
        return false;
      }
      // The bracket is not consumed, so the position is the one just before it, whereas a string
      // is reported at its closing quote.
      found = c == '[' ? "sequence" : "map";
      break;
    default: {
      JsonNumber number;
      if (!parse_value_number(number)) {
        return false;
      }
      found = describe_json_number(number);
      break;
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail(message);
}

}  // namespace koru
