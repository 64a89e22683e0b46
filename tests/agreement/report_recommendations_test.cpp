// The report marks a partition as the scan's partition-usage recommendation
// judges it: the page's critical look and the recommendation agree.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "report/host_facts.h"
#include "report/html_renderer.h"
#include "scanner/recommendations.h"

namespace koru {
namespace {

// The English page of `document`, with no deployment store.
std::string render_html(const ScanResult& document) {
  HostFacts facts;
  facts.packages = DebPackageLists{};
  facts.packages->base = "/persistent/ostree/data";
  return render_html_report(document, ReportLanguage::english, facts);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// The critical look follows the partition-usage recommendation rule exactly.
TEST(RenderHtmlReport, CriticalLookWhereTheRecommendationRuleFlags) {
  const struct {
    const char* mount;
    std::uint64_t used;
    std::uint64_t total;
    bool high;
  } cases[] = {
      {"/boot", 84, 100, false},    {"/boot", 85, 100, true}, {"/boot", 95, 100, true},
      {"/", 89, 100, false},        {"/", 90, 100, true},     {"/boot/efi", 86, 100, false},
      {"/boot/efi", 90, 100, true}, {"/data", 5, 0, false},   {"/boot/", 86, 100, false},
      {"/data", 110, 100, true},
  };
  for (const auto& c : cases) {
    ScanResult document;
    document.partitions = {{c.mount, "/dev/x", "ext4", c.total, c.used, 0, "1:1", "/", false}};
    // The rule's own verdict: a partition recommendation before the guard.
    const bool flagged =
        build_recommendations(document, 200, ScanMode::full, PendingCleanFlags{"/nonexistent", 0})
            .size() > 1;
    ASSERT_EQ(flagged, c.high) << c.mount << " " << c.used;
    const std::string html = render_html(document);
    EXPECT_EQ(count(html, "<div class=\"row part high\">"), c.high ? 1u : 0u)
        << c.mount << " " << c.used;
  }
}

}  // namespace
}  // namespace koru
