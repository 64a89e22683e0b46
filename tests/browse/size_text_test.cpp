/*
 * Checks the text size_text gives for byte counts from zero to the 64-bit maximum, and that none
 * is wider than kSizeTextCells.
 */
#include "browse/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace koru {
namespace {

TEST(SizeTextTest, ReportQuantitiesUpToExbibytesWithinElevenCells) {
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1048575, "1024.00 KiB"},
      {std::uint64_t{1} << 50, "1.00 PiB"},
      {std::uint64_t{1} << 59, "512.00 PiB"},
      {std::uint64_t{1} << 60, "1.00 EiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.00 EiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
    // size() counts bytes, which equal cells only because these texts are ASCII; "1024.00 KiB" is
    // the longest.
    EXPECT_LE(static_cast<int>(size_text(c.bytes).size()), kSizeTextCells);
  }
}

}  // namespace
}  // namespace koru
