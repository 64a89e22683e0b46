/*
 * Checks that the gap_explained part of a scan result survives being written to JSON and read
 * back, and that malformed input is refused with exact messages. One fully populated sample feeds
 * most tests, either through serialize_scan_result and parse_scan_result or, for the member
 * checks, straight into gap_explained_from_json. Because the expected byte counts are spelled out
 * as text, changing a number in the sample means changing those strings too.
 */
#include "model/gap_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/document_reader.h"
#include "model/document_writer.h"

namespace koru {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// The parts add up to used, with reserved left out of the sum: 100 + 110 + 15 + 37 + 1 + 37 = 300
// MiB. overcount is not set here, and the layout test expects it written as 0.
GapExplained sample_gap() {
  GapExplained gap;
  gap.mount = "/";
  gap.dev_id = "8:2";
  gap.used = 300 * kMiB;
  gap.reserved = 5 * kMiB;
  gap.walked = 100 * kMiB;
  gap.outside_roots = 110 * kMiB;
  // Built from the innermost directory outwards, since each parent takes its child by value in its
  // initializer.
  TreeDir containers{"containers", 60 * kMiB, 61 * kMiB, 3, {}, {{"blob", 60 * kMiB, 60 * kMiB}}};
  TreeDir lib{"lib", 60 * kMiB, 61 * kMiB, 3, {containers}, {}};
  TreeDir var{"var", 90 * kMiB, 91 * kMiB, 5, {lib}, {}};
  gap.outside_places = {{"/", 110 * kMiB, 111 * kMiB, 9, {var}, {}}};
  gap.under_mount_points_checked = true;
  gap.under_mount_points = 15 * kMiB;
  gap.hidden_places = {{"/var/cache/hidden", 15 * kMiB, 15 * kMiB, 1}};
  gap.deleted_open_checked = true;
  gap.deleted_open = 37 * kMiB;
  // A file with two holders counts once towards deleted_open: 25 + 12 = 37 MiB.
  gap.deleted_files = {
      {"/var/log/app.log", 25 * kMiB, 25 * kMiB, {{41, "sleep", 0}}},
      {"/var/tmp/shared.bin", 12 * kMiB, 12 * kMiB, {{50, "sleep", 1000}, {51, "python3", 1000}}}};
  gap.directories_and_links = 1 * kMiB;
  gap.unexplained = 37 * kMiB;
  return gap;
}

// Passing nullopt leaves the member absent, which is distinct from passing an empty list.
ScanResult document_with(std::optional<std::vector<GapExplained>> gaps) {
  ScanResult result;
  result.timestamp = "t";
  result.gap_explained = std::move(gaps);
  return result;
}

TEST(GapDocument, RoundTripsInBothForms) {
  const ScanResult result = document_with(std::vector<GapExplained>{sample_gap()});
  for (const bool pretty : {false, true}) {
    Result<ScanResult> back = parse_scan_result(serialize_scan_result(result, pretty));
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, result);
  }
}

TEST(GapDocument, IsWrittenLastWithTheFirstHolderAtTheTop) {
  ScanResult result = document_with(std::vector<GapExplained>{sample_gap()});
  result.meta["scanned_files"] = 1;
  const std::string text = serialize_scan_result(result, false);
  // Equal first and last positions mean the key is not written twice.
  EXPECT_EQ(text.rfind("\"gap_explained\":"), text.find("\"gap_explained\":"));
  EXPECT_GT(text.find("\"gap_explained\":"), text.find("\"meta\":"));
  // The pid, command and uid beside the file sizes repeat the first entry of holders, here pid 50;
  // the second holder appears only in the list.
  EXPECT_NE(text.find(R"({"path":"/var/tmp/shared.bin","physical_bytes":12582912,)"
                      R"("logical_bytes":12582912,"pid":50,"command":"sleep","uid":1000,)"
                      R"("holders":[{"pid":50,"command":"sleep","uid":1000},)"
                      R"({"pid":51,"command":"python3","uid":1000}]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("under_mount_points":{"checked":true,"physical_bytes":15728640,)"
                      R"("places":[{"path":"/var/cache/hidden","physical_bytes":15728640,)"
                      R"("logical_bytes":15728640,"files":1}]})"),
            std::string::npos);
  // The closing brackets end the gap, the list and the whole document, so a match proves nothing
  // follows gap_explained. 37 MiB is 38797312 bytes.
  const std::string tail =
      R"("directories_and_links":1048576,"unexplained":38797312,"overcount":0}]})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(GapDocument, AbsentMeansNotWrittenAndNotRead) {
  const ScanResult result = document_with(std::nullopt);
  const std::string text = serialize_scan_result(result, true);
  // Searches for the bare name, so the spacing of the pretty form cannot affect the result.
  EXPECT_EQ(text.find("gap_explained"), std::string::npos);
  Result<ScanResult> back = parse_scan_result(text);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->gap_explained.has_value());
}

TEST(GapDocument, UnknownMembersAreIgnoredAndWrongOnesRefused) {
  Meta value = Meta::parse(serialize_scan_result(
      document_with(std::vector<GapExplained>{sample_gap()}), false))["gap_explained"];
  value[0]["future"] = {1, 2};
  value[0]["deleted_open"]["files"][0]["extra"] = "x";
  std::vector<GapExplained> out;
  // The returned optional carries the error message, so nullopt means success.
  EXPECT_EQ(gap_explained_from_json(value, out), std::nullopt);
  EXPECT_EQ(out, std::vector<GapExplained>{sample_gap()});

  struct Case {
    const char* what;
    void (*spoil)(Meta&);
    const char* message;
  };
  const Case cases[] = {
      {"missing used", [](Meta& v) { v[0].erase("used"); }, "missing field `used`"},
      {"negative walked", [](Meta& v) { v[0]["walked"] = -1; },
       "invalid type for `walked` in `gap_explained`, expected u64"},
      {"checked as text", [](Meta& v) { v[0]["under_mount_points"]["checked"] = "yes"; },
       "invalid type for `checked` in `gap_explained`, expected a boolean"},
      {"holders not a list", [](Meta& v) { v[0]["deleted_open"]["files"][0]["holders"] = 3; },
       "invalid type for `holders` in `gap_explained`, expected a sequence"},
      {"a place without files",
       [](Meta& v) { v[0]["outside_roots"]["places"][0]["dirs"][0].erase("files"); },
       "missing field `files`"},
      {"not a list", [](Meta& v) { v = Meta::object(); },
       "invalid type: `gap_explained`, expected a sequence"},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so one fault cannot mask the next.
    Meta spoiled = value;
    c.spoil(spoiled);
    EXPECT_EQ(gap_explained_from_json(spoiled, out), std::optional<std::string>(c.message))
        << c.what;
  }
}

TEST(GapDocument, TheReaderPositionsItsComplaints) {
  const Result<ScanResult> result = parse_scan_result(
      R"({"timestamp":"x","partitions":[],"categories":[],"gap_explained":[{"mount":"/"}]})");
  ASSERT_FALSE(result.ok());
  // rfind with position 0 matches only at the start, which leaves the column number open. The
  // position suffix is absent from the messages gap_explained_from_json returns directly.
  EXPECT_EQ(result.error().message.rfind("missing field `dev_id` at line 1 column", 0), 0u)
      << result.error().message;
  EXPECT_FALSE(
      parse_scan_result(R"({"timestamp":"x","partitions":[],"categories":[],"gap_explained":7})")
          .ok());
}

}  // namespace
}  // namespace koru
