#pragma once

#include <cstdint>
#include <string>

namespace koru {

// `after` minus `before` as a signed 64-bit count, saturating at the signed
// limits instead of wrapping.
std::int64_t byte_delta(std::uint64_t before, std::uint64_t after);

// A change of a byte count with its sign: "+1.50 GiB", "-512.00 MiB", and
// "0 B" for no change; the magnitude is formatted as format_bytes does.
std::string format_byte_delta(std::int64_t delta);

// The magnitude of `delta`; defined for the most negative value too.
std::uint64_t delta_magnitude(std::int64_t delta);

}  // namespace koru
