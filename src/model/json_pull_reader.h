#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace koru {

// A JSON number as the reader classifies it: a non-negative integer that
// fits 64 bits is unsigned, a negative one that fits is signed, anything else
// (fraction, exponent, -0, out of integer range) is floating.
struct JsonNumber {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_integer = 0;
  std::int64_t signed_integer = 0;
  double floating = 0.0;
};

// How an error message names a number that was found where something else
// was wanted: "integer `-1`", "floating point `1.5`".
std::string describe_json_number(const JsonNumber& number);

// The outcome of stepping through a list or an object.
enum class JsonStep { item, end, failed };

// A strict pull reader over JSON text. The caller drives it token by token;
// the first failure is recorded as a message ending in " at line L column C"
// (1-based line, column of the last byte consumed) and every later call
// result is meaningless. Nesting is limited to 127 open lists and objects;
// nothing here recurses on the call stack.
class JsonPullReader {
 public:
  explicit JsonPullReader(std::string_view text);

  // Skips white space and returns the next byte without consuming it, or
  // nothing at the end of the text.
  std::optional<char> peek_token();
  // Consumes the byte that peek_token returned.
  void advance() { ++m_index; }

  // Records `message` at the current position; always returns false.
  bool fail(std::string_view message);
  // Records `message` at the position of the next, unconsumed byte; always
  // returns false.
  bool fail_at_next(std::string_view message);
  // Fails (recorded) at the first byte of the text that is not part of
  // well-formed UTF-8, so that nothing read from the text can hold one.
  bool require_utf8();
  // The recorded failure message.
  const std::string& error_message() const { return m_error; }

  // Counts one more open list or object before its bracket is consumed;
  // false (recorded) when that exceeds the nesting limit.
  bool enter_nesting();
  void leave_nesting() { ++m_remaining_depth; }
  // Counts and consumes the bracket or brace that peek_token returned; false
  // (recorded) beyond the nesting limit.
  bool open_nested() {
    if (!enter_nesting()) {
      return false;
    }
    advance();
    return true;
  }
  // Consumes the bracket or brace that closes a list or an object whose last
  // step was `end`, and counts it closed.
  void close_nested() {
    advance();
    leave_nesting();
  }

  // Consumes the literal null, true or false whose first byte, `first`, is
  // next.
  bool parse_literal(char first) {
    advance();
    return parse_ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
  }

  // Consumes the rest of a literal whose first byte was consumed.
  bool parse_ident(std::string_view rest);
  // Reads a number whose first digit is next; a minus sign, when
  // `positive` is false, has been consumed.
  bool parse_number(bool positive, JsonNumber& out);
  // Whether `c` can start a number: a minus sign or a digit.
  static constexpr bool starts_number(int c) { return c == '-' || is_digit(c); }
  // Reads a number whose first byte, a minus sign or a digit, is next.
  bool parse_signed_number(JsonNumber& out) {
    const bool negative = peek_or_null() == '-';
    if (negative) {
      advance();
    }
    return parse_number(!negative, out);
  }
  // Reads a string whose opening quote has been consumed, decoding escapes
  // (surrogate pairs included) to UTF-8.
  bool parse_string(std::string& out);

  // Steps to the next list element: `item` when a value follows, `end` when
  // the closing bracket is next (not consumed).
  JsonStep next_element(bool& first);
  // Steps to the next object member and reads its name into `key`: `item`
  // when a name was read (its colon not yet consumed), `end` when the
  // closing brace is next (not consumed).
  JsonStep next_key(bool& first, std::string& key);
  // Consumes the colon between a member's name and its value.
  bool parse_object_colon();
  // Consumes the closing bracket of a list whose elements were all read.
  bool end_list();
  // Consumes the closing brace of an object whose members were all read.
  bool end_object();

  // Checks the syntax of the next value and discards it.
  bool skip_value();
  // Reads the next value of any type; a name given twice in one object keeps
  // its first place and its last value.
  bool parse_value(nlohmann::ordered_json& out);
  // Consumes the next value, which is not of the type the caller wanted, and
  // fails with "invalid type: <what was found>, expected <expected>".
  bool fail_invalid_type(std::string_view expected);
  // Scans the list or object that starts at the next byte without reading it
  // and fails with "recursion limit exceeded" when it nests beyond the limit.
  bool check_nesting_ahead();
  // Fails unless only white space remains.
  bool end();

 private:
  static constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

  bool at_end() const { return m_index == m_text.size(); }
  int peek_or_null() const { return at_end() ? 0 : static_cast<unsigned char>(m_text[m_index]); }
  bool fail_at(std::size_t index, std::string_view message);
  JsonStep step_to_item(bool& first, char close, char& next);
  bool skip_plain_string_bytes();
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  bool finish_float(std::size_t start, bool positive, JsonNumber& out);
  // Reads a number of a value of any type: "expected value" when the next
  // byte starts none.
  bool parse_value_number(JsonNumber& out) {
    if (!starts_number(peek_or_null())) {
      return fail_at_next("expected value");
    }
    return parse_signed_number(out);
  }

  std::string_view m_text;
  std::size_t m_index = 0;
  int m_remaining_depth = 128;
  std::string m_error;
};

}  // namespace koru
