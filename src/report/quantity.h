#pragma once

#include <cstdint>
#include <string>

#include "report/report_language.h"

namespace koru {

// `value` with exactly `decimals` decimals, correctly rounded from its exact
// binary value with ties to even; ASCII digits, "." separator, never an
// exponent, the integer part in full.
std::string format_fixed(double value, int decimals);

// A byte count with its binary unit: "512 B", "1.50 KiB", up to "PiB".
std::string format_bytes(std::uint64_t bytes);

// As format_bytes, with one unit more: up to "EiB".
std::string format_bytes_up_to_exbibytes(std::uint64_t bytes);

// An exact byte count in words: "1 byte", "943718400 bytes", and in
// Chinese "943718400 字节".
std::string byte_count_words(std::uint64_t bytes, ReportLanguage language);

// The share of `part` in `whole` in percent, 0.0 when `whole` is 0; not clamped.
double share_percent(std::uint64_t part, std::uint64_t whole);

// A millisecond duration as "850ms", "12.5s" or "3m7s"; negative gives "0ms".
std::string format_elapsed_ms(std::int64_t ms);

}  // namespace koru
