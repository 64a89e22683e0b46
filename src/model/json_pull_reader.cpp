#include "model/json_pull_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <vector>

#include "model/float_text.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

using Json = nlohmann::ordered_json;

constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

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

// Quotes `text` for an error message: backslash escapes for quote,
// backslash, NUL, tab, CR and LF, \u{..} for other control characters; a
// long text is cut as error lines cut what they quote, then "...".
void append_quoted_for_message(std::string& out, std::string_view whole) {
  static constexpr char kHex[] = "0123456789abcdef";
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

// Whether a decimal text that did not fit a double was too large (rather
// than too small): its first significant digit sits left of the point.
bool magnitude_at_least_one(std::string_view number) {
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
    if (i < number.size() && number[i] == '+') {
      ++i;
    }
    std::from_chars(number.data() + i, number.data() + number.size(), exponent);
  }
  return point - first_significant + exponent > 0;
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

JsonPullReader::JsonPullReader(std::string_view text) : m_text(text) {}

std::optional<char> JsonPullReader::peek_token() {
  while (m_index < m_text.size()) {
    const char c = m_text[m_index];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      return c;
    }
    ++m_index;
  }
  return std::nullopt;
}

bool JsonPullReader::fail_at(std::size_t index, std::string_view message) {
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

bool JsonPullReader::fail_at_next(std::string_view message) {
  return fail_at(std::min(m_index + 1, m_text.size()), message);
}

bool JsonPullReader::require_utf8() {
  const std::size_t valid = valid_utf8_length(m_text);
  if (valid == m_text.size()) {
    return true;
  }
  // The column is that of the first byte that does not belong.
  return fail_at(valid + 1, kInvalidUtf8Message);
}

bool JsonPullReader::enter_nesting() {
  if (--m_remaining_depth == 0) {
    return fail_at_next("recursion limit exceeded");
  }
  return true;
}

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

bool JsonPullReader::parse_number(bool positive, JsonNumber& out) {
  const std::size_t start = positive ? m_index : m_index - 1;
  if (at_end()) {
    return fail("EOF while parsing a value");
  }
  const char first = m_text[m_index++];
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek_or_null())) {
      return fail_at_next("invalid number");
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(m_text[m_index] - '0');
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
    out.signed_integer = static_cast<std::int64_t>(~significand + 1);
  } else {
    // -0 and negative integers below the signed range read as floating.
    out.kind = JsonNumber::Kind::floating;
    out.floating = -static_cast<double>(significand);
  }
  return true;
}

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
  if (converted.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(number)) {
      return fail("number out of range");
    }
    value = positive ? 0.0 : -0.0;
  }
  out.floating = value;
  return true;
}

bool JsonPullReader::parse_string(std::string& out) {
  out.clear();
  std::size_t start = m_index;
  while (true) {
    while (m_index < m_text.size()) {
      const auto c = static_cast<unsigned char>(m_text[m_index]);
      if (c == '"' || c == '\\' || c < 0x20) {
        break;
      }
      ++m_index;
    }
    if (at_end()) {
      return fail("EOF while parsing a string");
    }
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
    while (m_index < m_text.size()) {
      const auto c = static_cast<unsigned char>(m_text[m_index]);
      if (c == '"' || c == '\\' || c < 0x20) {
        break;
      }
      ++m_index;
    }
    if (at_end()) {
      return fail("EOF while parsing a string");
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
      std::uint16_t ignored = 0;
      if (!decode_hex_escape(ignored)) {
        return false;
      }
    } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
      return fail("invalid escape");
    }
  }
}

bool JsonPullReader::skip_number() {
  if (peek_or_null() == '-') {
    ++m_index;
  }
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

JsonStep JsonPullReader::next_element(bool& first) {
  std::optional<char> c = peek_token();
  if (!c) {
    fail_at_next("EOF while parsing a list");
    return JsonStep::failed;
  }
  if (*c == ']') {
    return JsonStep::end;
  }
  if (*c == ',' && !first) {
    advance();
    c = peek_token();
  } else if (first) {
    first = false;
  } else {
    fail_at_next("expected `,` or `]`");
    return JsonStep::failed;
  }
  if (!c) {
    fail_at_next("EOF while parsing a value");
    return JsonStep::failed;
  }
  if (*c == ']') {
    fail_at_next("trailing comma");
    return JsonStep::failed;
  }
  return JsonStep::item;
}

JsonStep JsonPullReader::next_key(bool& first, std::string& key) {
  std::optional<char> c = peek_token();
  if (!c) {
    fail_at_next("EOF while parsing an object");
    return JsonStep::failed;
  }
  if (*c == '}') {
    return JsonStep::end;
  }
  if (*c == ',' && !first) {
    advance();
    c = peek_token();
  } else if (first) {
    first = false;
  } else {
    fail_at_next("expected `,` or `}`");
    return JsonStep::failed;
  }
  if (!c) {
    fail_at_next("EOF while parsing a value");
    return JsonStep::failed;
  }
  if (*c == '"') {
    advance();
    return parse_string(key) ? JsonStep::item : JsonStep::failed;
  }
  fail_at_next(*c == '}' ? "trailing comma" : "key must be a string");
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

bool JsonPullReader::skip_value() {
  // Open brackets of the value being skipped, innermost last.
  std::string open;
  while (true) {
    std::optional<char> c = peek_token();
    if (!c) {
      return fail_at_next("EOF while parsing a value");
    }
    bool opened = false;
    switch (*c) {
      case 'n':
        advance();
        if (!parse_ident("ull")) {
          return false;
        }
        break;
      case 't':
        advance();
        if (!parse_ident("rue")) {
          return false;
        }
        break;
      case 'f':
        advance();
        if (!parse_ident("alse")) {
          return false;
        }
        break;
      case '"':
        advance();
        if (!skip_string()) {
          return false;
        }
        break;
      case '[':
      case '{':
        if (!enter_nesting()) {
          return false;
        }
        open += *c;
        advance();
        opened = true;
        break;
      default:
        if (*c != '-' && !is_digit(*c)) {
          return fail_at_next("expected value");
        }
        if (!skip_number()) {
          return false;
        }
        break;
    }
    if (open.empty()) {
      return true;
    }
    // Close what ends here and find where the next value starts.
    bool accept_comma = !opened;
    while (true) {
      const char frame = open.back();
      c = peek_token();
      if (c == ',' && accept_comma) {
        advance();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        advance();
        leave_nesting();
        open.pop_back();
        if (open.empty()) {
          return true;
        }
        accept_comma = true;
        continue;
      }
      if (!c) {
        return fail_at_next(frame == '[' ? "EOF while parsing a list"
                                         : "EOF while parsing an object");
      }
      if (accept_comma) {
        return fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    if (open.back() == '{') {
      c = peek_token();
      if (!c) {
        return fail_at_next("EOF while parsing an object");
      }
      if (*c != '"') {
        return fail_at_next("key must be a string");
      }
      advance();
      if (!skip_string() || !parse_object_colon()) {
        return false;
      }
    }
  }
}

bool JsonPullReader::parse_value(Json& out) {
  struct Frame {
    Json* container;
    bool first = true;
    // Member positions by name, built once an object has grown past a few
    // members so that repeated names are found without a linear search.
    std::unordered_map<std::string, std::size_t> index;
  };
  constexpr std::size_t kIndexedMembers = 8;
  std::vector<Frame> stack;
  std::string key;
  Json* target = &out;
  while (true) {
    const std::optional<char> c = peek_token();
    if (!c) {
      return fail_at_next("EOF while parsing a value");
    }
    switch (*c) {
      case 'n':
        advance();
        if (!parse_ident("ull")) {
          return false;
        }
        *target = nullptr;
        break;
      case 't':
        advance();
        if (!parse_ident("rue")) {
          return false;
        }
        *target = true;
        break;
      case 'f':
        advance();
        if (!parse_ident("alse")) {
          return false;
        }
        *target = false;
        break;
      case '"': {
        advance();
        std::string text;
        if (!parse_string(text)) {
          return false;
        }
        *target = std::move(text);
        break;
      }
      case '[':
      case '{':
        if (!enter_nesting()) {
          return false;
        }
        advance();
        *target = *c == '[' ? Json::array() : Json::object();
        stack.push_back(Frame{target, true, {}});
        break;
      default: {
        const bool negative = *c == '-';
        if (!negative && !is_digit(*c)) {
          return fail_at_next("expected value");
        }
        if (negative) {
          advance();
        }
        JsonNumber number;
        if (!parse_number(!negative, number)) {
          return false;
        }
        switch (number.kind) {
          case JsonNumber::Kind::unsigned_integer:
            *target = number.unsigned_integer;
            break;
          case JsonNumber::Kind::signed_integer:
            *target = number.signed_integer;
            break;
          case JsonNumber::Kind::floating:
            *target = number.floating;
            break;
        }
        break;
      }
    }
    // Find the slot of the next value, closing every container that ends here.
    target = nullptr;
    while (target == nullptr && !stack.empty()) {
      Frame& frame = stack.back();
      if (frame.container->is_array()) {
        const JsonStep step = next_element(frame.first);
        if (step == JsonStep::failed) {
          return false;
        }
        if (step == JsonStep::end) {
          advance();
          leave_nesting();
          stack.pop_back();
          continue;
        }
        target = &frame.container->get_ref<Json::array_t&>().emplace_back();
        continue;
      }
      const JsonStep step = next_key(frame.first, key);
      if (step == JsonStep::failed) {
        return false;
      }
      if (step == JsonStep::end) {
        advance();
        leave_nesting();
        stack.pop_back();
        continue;
      }
      if (!parse_object_colon()) {
        return false;
      }
      // The base vector is used directly: the ordered map's own lookup is a
      // linear search per insertion.
      Json::object_t::Container& members = frame.container->get_ref<Json::object_t&>();
      if (frame.index.empty() && members.size() >= kIndexedMembers) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          frame.index.emplace(members[i].first, i);
        }
      }
      std::size_t position = members.size();
      if (!frame.index.empty()) {
        position = frame.index.try_emplace(key, members.size()).first->second;
      } else {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == key) {
            position = i;
            break;
          }
        }
      }
      if (position == members.size()) {
        members.emplace_back(key, nullptr);
      }
      target = &members[position].second;
    }
    if (target == nullptr) {
      return true;
    }
  }
}

bool JsonPullReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek_or_null();
  switch (c) {
    case 'n':
      advance();
      if (!parse_ident("ull")) {
        return false;
      }
      found = "null";
      break;
    case 't':
      advance();
      if (!parse_ident("rue")) {
        return false;
      }
      found = "boolean `true`";
      break;
    case 'f':
      advance();
      if (!parse_ident("alse")) {
        return false;
      }
      found = "boolean `false`";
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
      found = c == '[' ? "sequence" : "map";
      break;
    default: {
      const bool negative = c == '-';
      if (!negative && !is_digit(c)) {
        return fail_at_next("expected value");
      }
      if (negative) {
        advance();
      }
      JsonNumber number;
      if (!parse_number(!negative, number)) {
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

bool JsonPullReader::check_nesting_ahead() {
  int remaining = m_remaining_depth;
  bool in_string = false;
  for (std::size_t i = m_index; i < m_text.size(); ++i) {
    const char b = m_text[i];
    if (in_string) {
      if (b == '\\') {
        ++i;
      } else if (b == '"') {
        in_string = false;
      }
    } else if (b == '"') {
      in_string = true;
    } else if (b == '[' || b == '{') {
      if (--remaining == 0) {
        return fail_at(i + 1, "recursion limit exceeded");
      }
    } else if (b == ']' || b == '}') {
      if (++remaining == m_remaining_depth) {
        return true;
      }
    }
  }
  return true;
}

bool JsonPullReader::end() {
  if (peek_token()) {
    return fail_at_next("trailing characters");
  }
  return true;
}

}  // namespace koru
