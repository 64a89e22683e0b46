#pragma once

#include <string>

namespace koru {

// Appends a finite `number` as a JSON number in the shortest form that reads
// back to the same value: decimal, with ".0" when integral (1250.0), while
// the magnitude lies between 1e-5 and 1e16, exponent form otherwise (1e16,
// 1.5e-7); appends `null` when it is not finite.
void append_json_double(std::string& out, double number);

// Appends `number` as shortest digits in plain decimal, never in exponent
// form, with ".0" when there is no fractional part ("1e20" is
// "100000000000000000000.0"); used where error messages quote a number.
void append_plain_double(std::string& out, double number);

}  // namespace koru
