/*
 * Reads or skips names, numbers and strings, moving m_index forward and failing through fail or
 * fail_at_next. parse_number deals with integers itself and hands over to finish_float on a
 * fraction, an exponent or too many digits. parse_string alternates runs of plain bytes with
 * parse_escape, and expects the opening quote to be consumed, as skip_string does. The skip
 * methods convert nothing, so they let through numbers beyond the range of a double and unpaired
 * surrogates, which the parse methods refuse.
 */
#include "model/json_pull_reader.h"

#include <charconv>
#include <limits>

#include "util/utf8.h"

// The reader's lexer: names, numbers and strings, read or skipped.

namespace koru {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Whether a decimal text that did not fit a double was too large (rather
// than too small): its first significant digit sits left of the point.
bool magnitude_at_least_one(std::string_view number) {
  // Compares the place of the point with that of the first non-zero digit, then adds the exponent.
  // For -0.001e-400 that is 1 - 3 - 400 = -402, too small; for 12e400 it is 2 - 0 + 400 = 402, too
  // large.
  std::int64_t point = 0;
  bool seen_point = false;
  bool seen_significant = false;
  std::int64_t first_significant = 0;
  std::int64_t digits = 0;
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') {
    ++i;
  }
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      seen_point = true;
      point = digits;
      continue;
    }
    if (!seen_significant && number[i] != '0') {
      seen_significant = true;
      first_significant = digits;
    }
    ++digits;
  }
  if (!seen_point) {
    point = digits;
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    // from_chars accepts a minus sign but no plus sign, so the plus is stepped over.
    if (i < number.size() && number[i] == '+') {
      ++i;
    }
    std::from_chars(number.data() + i, number.data() + number.size(), exponent);
  }
  return point - first_significant + exponent > 0;
}

}  // namespace

// Checks just the bytes in `rest`. What follows them is not looked at, so a stray letter after a
// complete name is left for the next step to refuse.
bool JsonPullReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    if (m_text[m_index++] != expected) {
      return fail("expected ident");
    }
  }
  return true;
}

// When `positive` is false the minus sign is already consumed, and `start` goes back one byte to
// include it. Integers from 0 up come out unsigned, negative ones that fit come out signed, and
// the rest floating.
bool JsonPullReader::parse_number(bool positive, JsonNumber& out) {
  const std::size_t start = positive ? m_index : m_index - 1;
  if (at_end()) {
    return fail("EOF while parsing a value");
  }
  const char first = m_text[m_index++];
  std::uint64_t significand = 0;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 are numbers, 01 is not.
    if (is_digit(peek_or_null())) {
      return fail_at_next("invalid number");
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(m_text[m_index] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a 5 still fits, giving
      // the largest 64-bit value, while a 6 sends the number to finish_float with that digit still
      // unread.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return finish_float(start, positive, out);
      }
      ++m_index;
      significand = significand * 10 + digit;
    }
  } else {
    return fail("invalid number");
  }
  const int next = peek_or_null();
  if (next == '.' || next == 'e' || next == 'E') {
    return finish_float(start, positive, out);
  }
  if (positive) {
    out.kind = JsonNumber::Kind::unsigned_integer;
    out.unsigned_integer = significand;
  } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
    out.kind = JsonNumber::Kind::signed_integer;
    // Negates in unsigned arithmetic because 2^63 has no positive signed form: for
    // -9223372036854775808 the significand maps to itself, and the cast gives the smallest int64.
    out.signed_integer = static_cast<std::int64_t>(~significand + 1);
  } else {
    // -0 and negative integers below the signed range read as floating.
    out.kind = JsonNumber::Kind::floating;
    out.floating = -static_cast<double>(significand);
  }
  return true;
}

// Carries on wherever parse_number stopped: inside a long integer, at the point or at the
// exponent. The grammar is checked here by hand because from_chars would also accept forms that
// JSON forbids, such as "1.".
bool JsonPullReader::finish_float(std::size_t start, bool positive, JsonNumber& out) {
  while (is_digit(peek_or_null())) {
    ++m_index;
  }
  if (peek_or_null() == '.') {
    ++m_index;
    if (!is_digit(peek_or_null())) {
      return fail_at_next(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    while (is_digit(peek_or_null())) {
      ++m_index;
    }
  }
  const std::string_view mantissa = m_text.substr(start, m_index - start);
  // With no non-zero digit the exponent cannot matter, so 0e99999999999 is zero and not out of
  // range.
  const bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
  out.kind = JsonNumber::Kind::floating;
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    ++m_index;
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
      ++m_index;
    } else if (peek_or_null() == '-') {
      positive_exponent = false;
      ++m_index;
    }
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    const char first = m_text[m_index++];
    if (!is_digit(first)) {
      return fail("invalid number");
    }
    std::int32_t exponent = first - '0';
    while (is_digit(peek_or_null())) {
      const int digit = m_text[m_index++] - '0';
      // An exponent beyond 32 bits is settled without converting: an error if it is positive and
      // the mantissa is not zero, otherwise zero. In the zero case the remaining digits are still
      // consumed, so that reading goes on after the number.
      if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        if (!zero && positive_exponent) {
          return fail("number out of range");
        }
        while (is_digit(peek_or_null())) {
          ++m_index;
        }
        out.floating = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
  }
  if (zero) {
    out.floating = positive ? 0.0 : -0.0;
    return true;
  }
  const std::string_view number = m_text.substr(start, m_index - start);
  double value = 0.0;
  const auto converted = std::from_chars(number.data(), number.data() + number.size(), value);
  // The error code is the same for too large and too small, so the text must tell them apart:
  // 1e400 fails, 1e-400 becomes zero with its sign kept.
  if (converted.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(number)) {
      return fail("number out of range");
    }
    value = positive ? 0.0 : -0.0;
  }
  out.floating = value;
  return true;
}

// Moves past the bytes of a string that stand for themselves, up to a quote,
// a backslash or a control character; fails when the text ends first.
bool JsonPullReader::skip_plain_string_bytes() {
  while (m_index < m_text.size()) {
    const auto c = static_cast<unsigned char>(m_text[m_index]);
    // Bytes from 0x80 up count as plain, so UTF-8 sequences pass whole. The unsigned cast matters:
    // as a signed char they would compare below 0x20.
    if (c == '"' || c == '\\' || c < 0x20) {
      break;
    }
    ++m_index;
  }
  if (at_end()) {
    return fail("EOF while parsing a string");
  }
  return true;
}

bool JsonPullReader::parse_string(std::string& out) {
  out.clear();
  std::size_t start = m_index;
  while (true) {
    if (!skip_plain_string_bytes()) {
      return false;
    }
    // Copies the plain run in one go. After an escape `start` moves past it, so its source text is
    // not copied along with the decoded bytes.
    out.append(m_text, start, m_index - start);
    const char c = m_text[m_index++];
    if (c == '"') {
      return true;
    }
    if (c != '\\') {
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (!parse_escape(out)) {
      return false;
    }
    start = m_index;
  }
}

bool JsonPullReader::parse_escape(std::string& out) {
  if (at_end()) {
    return fail("EOF while parsing a string");
  }
  switch (m_text[m_index++]) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return fail("invalid escape");
  }
}

// Reads exactly four hex digits at m_index, in either case. If fewer than four bytes are left, it
// moves to the end first, so that the error is placed there.
bool JsonPullReader::decode_hex_escape(std::uint16_t& out) {
  if (m_text.size() - m_index < 4) {
    m_index = m_text.size();
    return fail("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(m_text[m_index++]);
    if (digit < 0) {
      return fail("invalid escape");
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool JsonPullReader::parse_unicode_escape(std::string& out) {
  std::uint16_t first = 0;
  if (!decode_hex_escape(first)) {
    return false;
  }
  // A trailing surrogate cannot open a pair.
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return fail("lone leading surrogate in hex escape");
  }
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, static_cast<char32_t>(first));
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (at_end()) {
      return fail("EOF while parsing a string");
    }
    if (m_text[m_index++] != expected) {
      return fail("unexpected end of hex escape");
    }
  }
  std::uint16_t second = 0;
  if (!decode_hex_escape(second)) {
    return false;
  }
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail("lone leading surrogate in hex escape");
  }
  append_utf8(out,
              static_cast<char32_t>(0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                                    (static_cast<std::uint32_t>(second) - 0xDC00)));
  return true;
}

bool JsonPullReader::skip_string() {
  // Skipped strings are checked for syntax only: escapes must be well
  // formed, but \u escapes are not paired up.
  while (true) {
    if (!skip_plain_string_bytes()) {
      return false;
    }
    const char c = m_text[m_index];
    if (c == '"') {
      ++m_index;
      return true;
    }
    if (c != '\\') {
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++m_index;
    if (at_end()) {
      return fail("EOF while parsing a string");
    }
    const char escape = m_text[m_index++];
    if (escape == 'u') {
      // Decoded only to check the four digits; the value is dropped.
      std::uint16_t ignored = 0;
      if (!decode_hex_escape(ignored)) {
        return false;
      }
    } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
      return fail("invalid escape");
    }
  }
}

// Follows the grammar of parse_number and finish_float without computing a value, so 1e999 passes
// here.
bool JsonPullReader::skip_number() {
  if (peek_or_null() == '-') {
    ++m_index;
  }
  // At the end of the text 0 stands in for the byte; it is no digit, so a lone minus sign ends as
  // an invalid number.
  const int first = at_end() ? 0 : m_text[m_index++];
  if (first == '0') {
    if (is_digit(peek_or_null())) {
      return fail_at_next("invalid number");
    }
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) {
      ++m_index;
    }
  } else {
    return fail("invalid number");
  }
  if (peek_or_null() == '.') {
    ++m_index;
    if (!is_digit(peek_or_null())) {
      return fail_at_next("invalid number");
    }
    while (is_digit(peek_or_null())) {
      ++m_index;
    }
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    ++m_index;
    if (peek_or_null() == '+' || peek_or_null() == '-') {
      ++m_index;
    }
    const int digit = at_end() ? 0 : m_text[m_index++];
    if (!is_digit(digit)) {
      return fail("invalid number");
    }
    while (is_digit(peek_or_null())) {
      ++m_index;
    }
  }
  return true;
}

}  // namespace koru
