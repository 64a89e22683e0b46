#include "reclaim/link_tally.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

constexpr std::uint32_t R = kRepositoryUnit;

// A fixed list of links standing in for the walk.
class FakeLinkSource : public LinkSource {
 public:
  explicit FakeLinkSource(std::vector<FoundLink> links) : m_links(std::move(links)) {}
  void for_each_link(absl::FunctionRef<void(const FoundLink&)> take) override {
    for (const FoundLink& link : m_links) {
      take(link);
    }
  }

 private:
  std::vector<FoundLink> m_links;
};

// Puts the link on device 1; a case that needs another device builds its FoundLink directly.
FoundLink link(std::uint32_t unit, std::uint64_t ino, std::uint64_t nlink,
               std::uint64_t physical = 4096, std::uint64_t logical = 4000) {
  return FoundLink{unit, 1, ino, nlink, ByteCounts{physical, logical}};
}

// A sighting of the same link after something changed the inode's change
// time: renamed, linked or unlinked in between.
FoundLink changed(FoundLink found, std::uint64_t change_time) {
  found.change_time = change_time;
  return found;
}

struct TallyCase {
  std::string name;
  std::vector<FoundLink> links;
  // Each entry holds files, directories, referenced bytes and exclusive bytes, in that order.
  std::vector<UnitFigures> expected;  // units 0 and 1, neither in use
};

class ExclusiveRule : public ::testing::TestWithParam<TallyCase> {};

TEST_P(ExclusiveRule, ChargesUnitsByWhereTheLinksLie) {
  FakeLinkSource source(GetParam().links);
  const LinkFigures figures = tally_links(source, {false, false});
  EXPECT_EQ(figures.units, GetParam().expected);
}

const ByteCounts kOne{4096, 4000};
const ByteCounts kNone{};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusiveRule,
    ::testing::Values(
        TallyCase{"SingleLink", {link(0, 1, 1)}, {{1, 0, kOne, kOne}, {0, 0, kNone, kNone}}},
        TallyCase{"AllLinksInside",
                  {link(0, 1, 3), link(0, 1, 3), link(0, 1, 3)},
                  {{3, 0, kOne, kOne}, {0, 0, kNone, kNone}}},
        TallyCase{"InsideAndRepository",
                  {link(0, 1, 2), link(R, 1, 2)},
                  {{1, 0, kOne, kOne}, {0, 0, kNone, kNone}}},
        // Two found, the third (under /home, say) never walked.
        TallyCase{"OneLinkOutside",
                  {link(0, 1, 3), link(R, 1, 3)},
                  {{1, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"LinksInTwoUnits",
                  {link(0, 1, 3), link(R, 1, 3), link(1, 1, 3)},
                  {{1, 0, kOne, kNone}, {1, 0, kOne, kNone}}},
        TallyCase{"RepositoryOnly",
                  {link(R, 1, 2), link(R, 1, 2), link(R, 2, 1)},
                  {{0, 0, kNone, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"LinkCountHigherThanFound",
                  {link(1, 1, 5), link(1, 1, 5), link(R, 1, 5), link(R, 1, 5)},
                  {{0, 0, kNone, kNone}, {2, 0, kOne, kNone}}},
        // A name met twice (a bind mount inside a unit) says nothing about the others.
        TallyCase{"MoreFoundThanLinkCount",
                  {link(0, 1, 2), link(0, 1, 2), link(0, 1, 2)},
                  {{3, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        // The attack: a file linked from /home and into a unit, its unit name
        // renamed into a part walked later, is met twice with st_nlink 2.
        TallyCase{"NameMovedDuringTheWalk",
                  {link(0, 1, 2), changed(link(0, 1, 2), 7)},
                  {{2, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"NameMovedIntoTheRepository",
                  {link(0, 1, 2), changed(link(R, 1, 2), 7)},
                  {{1, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"NameMovedToAnotherUnit",
                  {link(0, 1, 3), changed(link(1, 1, 3), 7), changed(link(1, 1, 3), 7)},
                  {{1, 0, kOne, kNone}, {2, 0, kOne, kNone}}},
        // The outside link removed between the sightings: the count disagrees.
        TallyCase{"LinkCountChangedDuringTheWalk",
                  {link(0, 1, 3), link(0, 1, 2), link(0, 1, 2)},
                  {{3, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"SeveralLinksThenOne",
                  {link(0, 1, 2), changed(link(0, 1, 1), 7)},
                  {{2, 0, kOne, kNone}, {0, 0, kNone, kNone}}},
        TallyCase{"SameInodeNumberOnAnotherDevice",
                  {link(0, 1, 2), link(R, 1, 2), FoundLink{1, 2, 1, 2, kOne}},
                  {{1, 0, kOne, kOne}, {1, 0, kOne, kNone}}}),
    [](const ::testing::TestParamInfo<TallyCase>& info) { return info.param.name; });

// Unit 0 refers to 10 + 1 + max physical bytes. A plain sum would wrap round to 10, so the sum
// must stop at the maximum.
TEST(LinkTally, SumsBytesAndSaturates) {
  const std::uint64_t max = ~std::uint64_t{0};
  FakeLinkSource source(
      {link(0, 1, 1, 10, 20), link(0, 2, 2, 1, 2), link(R, 2, 2, 1, 2), link(0, 3, 1, max, max)});
  const LinkFigures figures = tally_links(source, {false});
  EXPECT_EQ(figures.units[0].files, 3u);
  EXPECT_EQ(figures.units[0].referenced, (ByteCounts{max, max}));
  EXPECT_EQ(figures.units[0].exclusive, (ByteCounts{max, max}));
  EXPECT_EQ(figures.repository_files, 1u);
}

TEST(LinkTally, RemovableCountsWhatOnlyUnitsNotInUseHold) {
  FakeLinkSource source({
      link(0, 1, 1, 1, 1),            // exclusive to 0 (in use)
      link(1, 2, 1, 10, 10),          // exclusive to 1
      link(1, 3, 2, 100, 100),        // shared by 1 and 2 only
      link(2, 3, 2, 100, 100),        //
      link(0, 4, 2, 1000, 1000),      // shared by 0 (in use) and 2
      link(2, 4, 2, 1000, 1000),      //
      link(2, 5, 3, 10000, 10000),    // one link never found
      link(R, 5, 3, 10000, 10000),    //
      link(2, 6, 2, 100000, 100000),  // in 2 and the repository
      link(R, 6, 2, 100000, 100000),
  });
  // Only unit 0 is in use, so inode 4, which it shares with unit 2, can't be freed.
  const LinkFigures figures = tally_links(source, {true, false, false});
  EXPECT_EQ(figures.units[0].exclusive.physical, 1u);
  EXPECT_EQ(figures.units[1].exclusive.physical, 10u);
  EXPECT_EQ(figures.units[2].exclusive.physical, 100000u);
  EXPECT_EQ(figures.units[2].referenced.physical, 111100u);
  // Units 1 and 2 removed together also free what they alone share.
  EXPECT_EQ(figures.removable.physical, 100110u);
}

TEST(LinkTally, AnInodeThatChangedDuringTheWalkIsNeverRemovable) {
  // Both sightings in units not in use: without the change, removing both
  // would free it.
  FakeLinkSource source({link(0, 1, 2, 100, 100), changed(link(1, 1, 2, 100, 100), 7),
                         link(0, 2, 2, 10, 10), link(1, 2, 2, 10, 10)});
  const LinkFigures figures = tally_links(source, {false, false});
  EXPECT_EQ(figures.removable.physical, 10u);
  EXPECT_EQ(figures.units[0].referenced.physical, 110u);
  EXPECT_EQ(figures.units[1].referenced.physical, 110u);
}

// The directory's 4096 bytes and the file's 10 make 4106 in each figure, while the repository's
// directory must not be counted as a file there.
TEST(LinkTally, DirectoriesAreCountedApartAndHaveOneName) {
  FoundLink directory = link(0, 7, 1, 4096, 4096);
  directory.directory = true;
  FoundLink repository_directory = link(R, 8, 1);
  repository_directory.directory = true;
  FakeLinkSource source({directory, link(0, 1, 1, 10, 10), repository_directory});
  const LinkFigures figures = tally_links(source, {false});
  EXPECT_EQ(figures.units[0], (UnitFigures{1, 1, {4106, 4106}, {4106, 4106}}));
  EXPECT_EQ(figures.repository_files, 0u);
  EXPECT_EQ(figures.removable, (ByteCounts{4106, 4106}));
  EXPECT_EQ(figures.removable_units, 1u);
}

// An inode with one link can be settled as soon as it is seen, so memory grows only with the
// inodes that have more. The two links to inode 5000 share one record.
TEST(LinkTally, RemembersOnlyMultiplyLinkedInodes) {
  LinkTally tally(1);
  for (std::uint64_t ino = 1; ino <= 1000; ++ino) {
    tally.add(link(0, ino, 1));
  }
  tally.add(link(0, 5000, 2));
  tally.add(link(R, 5000, 2));
  EXPECT_EQ(tally.remembered_inodes(), 1u);
}

}  // namespace
}  // namespace koru
