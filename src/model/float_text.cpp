/*
 * Formats doubles as text in two layouts, one for JSON output and one for messages. Both take the
 * shortest digits and the position of the decimal point from shortest_digits, then place the point
 * and the zeros themselves. The callers deal with NaN and infinity first, since the digit splitter
 * expects a finite number.
 */
#include "model/float_text.h"

#include <charconv>
#include <cmath>

namespace koru {
namespace {

// A finite double as its shortest round-trip decimal digits: the value is
// 0.<digits> * 10^point.
struct ShortestDigits {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int point = 0;
};

// For 1234.5 the text is "1.2345e+03": the digits become "12345", the exponent 3 and point 4, as
// 0.12345 * 10^4 is 1234.5.
ShortestDigits shortest_digits(double number) {
  // Scientific form gives the shortest digits and their exponent, e.g.
  // "-1.2345e+03"; the layout of the text is then ours to choose.
  char text[64];
  const auto converted =
      std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
  const char* cursor = text;
  const char* end = converted.ptr;
  ShortestDigits result;
  if (cursor != end && *cursor == '-') {
    result.negative = true;
    ++cursor;
  }
  for (; cursor != end && *cursor != 'e'; ++cursor) {
    if (*cursor != '.') {
      result.digits[result.count++] = *cursor;
    }
  }
  int exponent = 0;
  if (cursor != end) {
    ++cursor;
    // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over first.
    if (*cursor == '+') {
      ++cursor;
    }
    std::from_chars(cursor, end, exponent);
  }
  result.point = exponent + 1;
  return result;
}

void append_zeros(std::string& out, int count) {
  if (count > 0) {
    out.append(static_cast<std::size_t>(count), '0');
  }
}

}  // namespace

void append_json_double(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  const ShortestDigits d = shortest_digits(number);
  if (d.negative) {
    out += '-';
  }
  // Zero arrives as the single digit 0. The sign is already out, so negative zero becomes "-0.0".
  if (d.count == 1 && d.digits[0] == '0') {
    out += "0.0";
    return;
  }
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int count = d.count;
  const int point = d.point;
  // 1250 has digits "125" and point 4, giving "125", one zero and ".0". 1e16 has point 17 and
  // falls through to the exponent form.
  if (point >= count && point <= 16) {
    out += digits;
    append_zeros(out, point - count);
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    append_zeros(out, -point);
    out += digits;
  } else {
    // 1.5e-7 has digits "15" and point -6, giving "1.5e-7".
    out += digits[0];
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void append_plain_double(std::string& out, double number) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number < 0 ? "-inf" : "inf";
    return;
  }
  const ShortestDigits d = shortest_digits(number);
  if (d.negative) {
    out += '-';
  }
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int count = d.count;
  const int point = d.point;
  // No upper bound on point here, so large numbers get a long run of zeros.
  if (point >= count) {
    out += digits;
    append_zeros(out, point - count);
    out += ".0";
  } else if (point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else {
    out += "0.";
    append_zeros(out, -point);
    out += digits;
  }
}

}  // namespace koru
