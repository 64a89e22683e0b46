/*
 * Checks the JSON rendering of a scan comparison at two extremes. One test parses two stored scan
 * documents, compares them and matches the whole output against a golden file; the other compares
 * nearly empty results built in memory and pins the beginning and end of the text.
 */
#include "diff/comparison_json.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "model/document_reader.h"

namespace koru {
namespace {

// A failed parse marks the test as failed but does not stop it, because the ASSERT macros cannot
// be used in a function that returns a value. The caller then goes on with an empty ScanResult.
ScanResult read_document(const std::string& name) {
  Result<ScanResult> result = parse_scan_result(testing::read_test_data("diff/" + name));
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : ScanResult{};
}

// The exact bytes: key order, null sides, sort orders and the closing line feed.
TEST(RenderComparisonJson, MatchesTheGoldenDocument) {
  const ScanComparison comparison =
      compare_scans(read_document("old.json"), read_document("new.json"));
  testing::expect_golden(render_comparison_json(comparison), "diff/comparison.json");
}

TEST(RenderComparisonJson, EmptyDocumentsGiveNullsAndTheSevenCategories) {
  ScanResult old_result;
  // The text "x" is not a time, so interval_seconds is null, yet it is still printed as given. The
  // missing timestamp on the new side prints as an empty string, not null.
  old_result.timestamp = "x";
  const std::string text = render_comparison_json(compare_scans(old_result, ScanResult{}));
  const std::string start =
      "{\n"
      "  \"old\": {\n"
      "    \"timestamp\": \"x\",\n"
      "    \"scan_mode\": null,\n"
      "    \"scanned_files\": null\n"
      "  },\n"
      "  \"new\": {\n"
      "    \"timestamp\": \"\",\n"
      "    \"scan_mode\": null,\n"
      "    \"scanned_files\": null\n"
      "  },\n"
      "  \"interval_seconds\": null,\n"
      "  \"warnings\": [],\n"
      "  \"biggest_growth\": null,\n"
      "  \"partitions\": [],\n"
      "  \"categories\": [\n"
      "    {\n"
      "      \"name\": \"system_deploy\",\n";
  EXPECT_EQ(text.substr(0, start.size()), start);
  const std::string end =
      "      \"name\": \"other\",\n"
      "      \"old_physical\": 0,\n"
      "      \"new_physical\": 0,\n"
      "      \"physical_delta\": 0,\n"
      "      \"old_logical\": 0,\n"
      "      \"new_logical\": 0,\n"
      "      \"logical_delta\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"dirs\": []\n"
      "}\n";
  // Without this check, a text shorter than the expected end would make the unsigned subtraction
  // below wrap and substr throw.
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

}  // namespace
}  // namespace koru
