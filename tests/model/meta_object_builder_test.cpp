/*
 * Feeds the same pairs to a Meta object through operator[] and to the builder through set(), then
 * requires equal results. A second test takes several objects from one builder to show that
 * nothing carries over.
 */
#include "model/meta_object_builder.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(MetaObjectBuilder, AgreesWithTheOrderedMapsOwnInsertion) {
  // Repeated keys keep their first place and take their last value.
  const std::vector<std::pair<std::string, int>> members = {
      {"b", 1}, {"a", 2}, {"c", 3}, {"a", 4}, {"\xEF\xBF\xBD", 5}, {"b", 6}, {"\xEF\xBF\xBD", 7},
  };
  std::vector<std::pair<std::string, int>> many;
  // Keys r0 to r999 come twice, 2000 places apart: r0 is set to 0 and later to 2000, which must
  // win.
  for (int i = 0; i < 3000; ++i) {
    many.emplace_back("/persistent/r" + std::to_string(i % 2000), i);
  }
  for (const auto& input : {members, many}) {
    Meta expected = Meta::object();
    MetaObjectBuilder builder(input.size());
    for (const auto& [key, value] : input) {
      expected[key] = value;
      builder.set(key, value);
    }
    const Meta built = builder.take();
    EXPECT_EQ(built, expected);
    // The dump also compares the order of the members as written.
    EXPECT_EQ(built.dump(), expected.dump());
  }
}

TEST(MetaObjectBuilder, StartsAfreshAfterTake) {
  MetaObjectBuilder builder;
  // With nothing set, the result is an empty object and not null.
  EXPECT_EQ(builder.take(), Meta::object());
  builder.set("x", 1);
  EXPECT_EQ(builder.take(), (Meta{{"x", 1}}));
  builder.set("x", 2);
  builder.set("y", "text");
  EXPECT_EQ(builder.take().dump(), R"({"x":2,"y":"text"})");
}

}  // namespace
}  // namespace koru
