#include "report/localized.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace koru {
namespace {

// Each language places the arguments where its sentence wants them, and an
// argument is copied as it is: a name from the disk that holds `$1` is not
// filled in again.
TEST(FillIn, PlacesEachArgumentByItsNumberOnly) {
  const struct {
    std::string pattern;
    std::string first;
    std::string second;
    std::string filled;
  } cases[] = {
      {"$0 of $1", "a", "b", "a of b"},
      {"在 $1 的 $0", "a", "b", "在 b 的 a"},
      {"$1", "unused", "b", "b"},
      {"[$0][$0]", "x", "", "[x][x]"},
      {"under $0", "/srv/$1/$0", "secret", "under /srv/$1/$0"},
      {"$0 missing", "$", "", "$ missing"},
      {"100$ and $x and $", "a", "b", "100$ and $x and $"},
      {"no arguments", "a", "b", "no arguments"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_in(c.pattern, {c.first, c.second}), c.filled) << c.pattern;
  }
}

TEST(Filled, WritesNumbersInDecimalInEitherLanguage) {
  constexpr Localized kCount{"$0 of $1", "$1 中的 $0"};
  EXPECT_EQ(filled(kCount, ReportLanguage::english, std::uint64_t{0},
                   std::numeric_limits<std::uint64_t>::max()),
            "0 of 18446744073709551615");
  EXPECT_EQ(filled(kCount, ReportLanguage::chinese, std::int64_t{-3}, std::string("x")),
            "x 中的 -3");
}

}  // namespace
}  // namespace koru
