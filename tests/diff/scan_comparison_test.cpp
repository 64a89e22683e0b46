/*
 * Builds small scan documents in memory, alters a few fields, and checks what compare_scans makes
 * of each pair. Most tests start from base_document and later_document, so a changed figure there
 * shifts expected deltas, rates and summaries across the tables. The comparison is read in two
 * ways: directly through its fields, and through render_comparison_json and
 * render_comparison_text, whose output is parsed or split into lines before matching. Table-driven
 * tests loop over cases and trace the case name on failure. Documents are built afresh by value,
 * so the cases share no state and their order does not matter to the results.
 */
#include "diff/scan_comparison.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diff/comparison_json.h"
#include "diff/comparison_text.h"

namespace koru {
namespace {

using nlohmann::json;

// The shift starts from a 64-bit one, so products such as 64 * kGiB (2^36) are computed in 64 bits
// and do not wrap as a 32-bit value would.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The three sizes are taken as given and not checked against one another, so a caller can state
// odd combinations, such as a full partition of the largest 64-bit size. Device and filesystem
// type are the same for each partition and play no part in the expected values.
PartitionUsage partition(std::string mount, std::uint64_t total, std::uint64_t used,
                         std::uint64_t available) {
  PartitionUsage usage;
  usage.mount = std::move(mount);
  usage.device = "/dev/vda";
  usage.fstype = "ext4";
  usage.total = total;
  usage.used = used;
  usage.available = available;
  return usage;
}

// A small immutable-mode document: one partition, two categories, one directory.
ScanResult base_document() {
  // Categories are written as name, physical bytes, logical bytes; directories as path, category,
  // mount, physical bytes, logical bytes. "other" has 512 MiB physical and 0 logical, so a test
  // that mixed up the two figures would show it.
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  result.meta = Meta::parse(R"({"scan_mode": "immutable", "scanned_files": 1000})");
  // Used and available add up to 61 of 64 GiB. Projections are expected to divide the available
  // bytes by the growth rate, so a change to `used` alone does not move the space left.
  result.partitions = {partition("/", 64 * kGiB, 26 * kGiB, 35 * kGiB)};
  result.categories = {{Category::home, 2 * kGiB, 2 * kGiB}, {Category::other, 512 * kMiB, 0}};
  // The multiplication comes before the integer division: 3 * kGiB / 2 is exactly 1536 MiB, while
  // 3 / 2 on its own would give 1.
  result.top_dirs = {{"/home/u/Downloads", Category::home, "/", 3 * kGiB / 2, 3 * kGiB / 2}};
  return result;
}

// The base document scanned again 7 days and 2 hours later.
ScanResult later_document() {
  ScanResult result = base_document();
  // Both stamps carry the same offset, so the gap is 7 * 86400 + 2 * 3600 = 612000 seconds. The
  // daily rates in the tables rest on this number.
  result.timestamp = "2026-03-09T12:15:30+08:00";
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // std::getline drops the newline, and a final newline yields no extra empty line, so expected
  // strings matched against these lines must not contain one.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// One pair of documents with its expectations. The tests look for a text string as a substring of
// some rendered line, so a fragment is enough, a string must not span two lines, and the order of
// the strings is not checked.
struct PairCase {
  // Also decides which warnings the test expects: the loop compares this string with fixed names.
  // Renaming a case that should warn makes its test fail until the loop is changed too.
  std::string name;
  ScanResult old_result;
  ScanResult new_result;
  // Checks of the JSON form, parsed.
  std::function<void(const json&)> check_json;
  // Whole lines each text form must hold.
  std::vector<std::string> english;
  std::vector<std::string> chinese;
};

// The cases are built one per block, so that `c` can be changed field by field and then moved into
// the list. The three empty braces in each initializer stand for the JSON check and the two line
// lists, which are filled in afterwards.
std::vector<PairCase> pair_cases() {
  std::vector<PairCase> cases;

  {
    // The partition, the home category and the Downloads directory grow by the same 1.5 GiB, while
    // logical sizes stay put. The rate is 1536 MiB over 7.083 days, or 216.85 MiB per day, and
    // 33.5 GiB left at that rate last 158.2 days, shown as 158.
    PairCase c{"growth", base_document(), later_document(), {}, {}, {}};
    c.new_result.partitions[0].used += 3 * kGiB / 2;
    c.new_result.partitions[0].available -= 3 * kGiB / 2;
    c.new_result.categories[0].physical_bytes += 3 * kGiB / 2;
    c.new_result.top_dirs[0].physical_bytes += 3 * kGiB / 2;
    c.new_result.meta["scanned_files"] = 1250;
    c.check_json = [](const json& j) {
      EXPECT_EQ(j["interval_seconds"], 7 * 86400 + 2 * 3600);
      EXPECT_EQ(j["old"]["scanned_files"], 1000);
      EXPECT_EQ(j["new"]["scanned_files"], 1250);
      EXPECT_EQ(j["partitions"][0]["used_delta"], 3 * kGiB / 2);
      // 33.5 GiB left at 1.5 GiB per 7 1/12 days.
      EXPECT_DOUBLE_EQ(j["partitions"][0]["days_to_full"].get<double>(),
                       33.5 / 1.5 * 612000 / 86400);
      // Categories are reported in a fixed order whatever the documents list, and home sits at
      // index 5 with other at 6. The "unchanged" text line follows the same order.
      EXPECT_EQ(j["categories"][5]["physical_delta"], 3 * kGiB / 2);
      EXPECT_EQ(j["categories"][5]["logical_delta"], 0);
      EXPECT_EQ(j["dirs"][0]["physical_delta"], 3 * kGiB / 2);
      EXPECT_EQ(j["old"]["scan_mode"], "immutable");
      // An exact comparison of doubles: the rate must come out as bytes / seconds * 86400 to the
      // last bit. Reordering these operations can round differently and fail here, where the days
      // figure above allows a few units of rounding.
      EXPECT_EQ(j["partitions"][0]["growth_per_day"].get<double>(), 1.5 * kGiB / 612000 * 86400);
      // Partition, category and directory tie at 1.5 GiB, and the directory is expected to win, as
      // it says most precisely where the space went.
      EXPECT_EQ(j["biggest_growth"],
                json::parse(R"({"kind": "directory", "name": "/home/u/Downloads", "bytes": )" +
                            std::to_string(3 * kGiB / 2) + "}"));
    };
    c.english = {
        "interval: 7 days 2 h",
        "scan mode: immutable",
        "scanned files: 1000 → 1250 (+250)",
        "- /: used 26.00 GiB → 27.50 GiB (+1.50 GiB), avail 35.00 GiB → 33.50 GiB (-1.50 GiB), "
        "total 64.00 GiB → 64.00 GiB (0 B)",
        "- home(home): 2.00 GiB → 3.50 GiB (+1.50 GiB), logical 2.00 GiB → 2.00 GiB (0 B)",
        "- unchanged: system deploy, data deploy, mod layer, snapshot, quillfen, other",
        "- /home/u/Downloads | category home | mount / | physical 1.50 GiB → 3.00 GiB (+1.50 GiB) "
        "| logical 1.50 GiB → 1.50 GiB (0 B)",
        "- /: +216.85 MiB per day, full in about 158 days at this rate",
        "summary: partition / grows fastest (+216.85 MiB per day, full in about 158 days at this "
        "rate); biggest growth: directory /home/u/Downloads (+1.50 GiB)",
    };
    c.chinese = {
        "间隔：7 天 2 小时",
        "扫描文件数：1000 → 1250（+250）",
        "- /：已用 26.00 GiB → 27.50 GiB（+1.50 GiB），可用 35.00 GiB → 33.50 GiB（-1.50 GiB），"
        "总量 64.00 GiB → 64.00 GiB（0 B）",
        "- 用户目录(home)：2.00 GiB → 3.50 GiB（+1.50 GiB），逻辑 2.00 GiB → 2.00 GiB（0 B）",
        "- 未变化：系统部署、数据部署、mod layer、快照、quillfen、其他",
        "- /home/u/Downloads | 分类 用户目录(home) | 挂载点 / | 物理 1.50 GiB → 3.00 GiB"
        "（+1.50 GiB） | 逻辑 1.50 GiB → 1.50 GiB（0 B）",
        "- /：每天 +216.85 MiB，按此速度约 158 天后写满",
        "摘要：分区 / 增长最快（每天 +216.85 MiB，按此速度约 158 天后写满）；增长最多："
        "目录 /home/u/Downloads（+1.50 GiB）",
    };
    cases.push_back(std::move(c));
  }

  {
    PairCase c{"shrink", base_document(), later_document(), {}, {}, {}};
    // Nothing grows in this case: `used`, the other category and the directory each lose 512 MiB.
    // Without growth there is no rate to project, so days_to_full is null and the summary has
    // neither a partition nor a biggest growth to name.
    c.new_result.partitions[0].used -= 512 * kMiB;
    c.new_result.partitions[0].available += 512 * kMiB;
    c.new_result.categories[1].physical_bytes = 0;
    c.new_result.top_dirs[0].physical_bytes = 1 * kGiB;
    c.new_result.top_dirs[0].logical_bytes = 1 * kGiB;
    c.check_json = [](const json& j) {
      // The cast must come before the minus sign. Negating the unsigned value would wrap to a
      // number near 2^64 instead of giving -536870912.
      EXPECT_EQ(j["partitions"][0]["used_delta"], -static_cast<std::int64_t>(512 * kMiB));
      EXPECT_TRUE(j["partitions"][0]["days_to_full"].is_null());
      EXPECT_EQ(j["categories"][6]["physical_delta"], -static_cast<std::int64_t>(512 * kMiB));
      EXPECT_EQ(j["dirs"][0]["logical_delta"], -static_cast<std::int64_t>(512 * kMiB));
    };
    c.english = {
        "- /: used 26.00 GiB → 25.50 GiB (-512.00 MiB), avail 35.00 GiB → 35.50 GiB (+512.00 MiB), "
        "total 64.00 GiB → 64.00 GiB (0 B)",
        "- other(other): 512.00 MiB → 0 B (-512.00 MiB), logical 0 B → 0 B (0 B)",
        "- no projections: no partition grew",
        "summary: no partition grew; biggest growth: none",
    };
    c.chinese = {"- 其他(other)：512.00 MiB → 0 B（-512.00 MiB），逻辑 0 B → 0 B（0 B）",
                 "- 无预测：没有分区增长", "摘要：没有分区增长；增长最多：无"};
    cases.push_back(std::move(c));
  }

  {
    PairCase c{"added and gone mounts", base_document(), later_document(), {}, {}, {}};
    // A mount found in one document has no delta: the side that lacks it is null, and so is the
    // change. Such mounts follow those with a known change, ordered by mount, which puts /boot
    // before /data.
    c.old_result.partitions.push_back(partition("/boot", kGiB, 900 * kMiB, 60 * kMiB));
    c.new_result.partitions.push_back(partition("/data", 10 * kGiB, kGiB, 9 * kGiB));
    // The 1 MiB here is the only known growth. The summary must name / for it, although /data
    // appears with 1 GiB used, because a new mount's earlier usage is unknown. At 1 MiB per 7.083
    // days, 35 GiB last roughly 254,000 days, hence "more than a year".
    c.new_result.partitions[0].used += kMiB;
    c.check_json = [](const json& j) {
      ASSERT_EQ(j["partitions"].size(), 3u);
      EXPECT_EQ(j["partitions"][0]["mount"], "/");
      EXPECT_EQ(j["partitions"][1]["mount"], "/boot");
      EXPECT_EQ(j["partitions"][1]["old"]["used"], 900 * kMiB);
      EXPECT_TRUE(j["partitions"][1]["new"].is_null());
      EXPECT_TRUE(j["partitions"][1]["used_delta"].is_null());
      EXPECT_EQ(j["partitions"][2]["mount"], "/data");
      EXPECT_TRUE(j["partitions"][2]["old"].is_null());
      EXPECT_EQ(j["partitions"][2]["new"]["available"], 9 * kGiB);
      EXPECT_TRUE(j["partitions"][2]["days_to_full"].is_null());
    };
    c.english = {"- /boot: gone, used 900.00 MiB / 1.00 GiB, avail 60.00 MiB",
                 "- /data: added, used 1.00 GiB / 10.00 GiB, avail 9.00 GiB",
                 "summary: partition / grows fastest (+144.56 KiB per day, full in more than a "
                 "year at this rate); biggest growth: partition / (+1.00 MiB)"};
    c.chinese = {"- /boot：已消失，已用 900.00 MiB / 1.00 GiB，可用 60.00 MiB",
                 "- /data：新增，已用 1.00 GiB / 10.00 GiB，可用 9.00 GiB",
                 "摘要：分区 / 增长最快（每天 +144.56 KiB，按此速度一年以上才会写满）；增长最多："
                 "分区 /（+1.00 MiB）"};
    cases.push_back(std::move(c));
  }

  {
    PairCase c{"paths listed on one side only", base_document(), later_document(), {}, {}, {}};
    // A path from other_top_dirs is compared just like one from top_dirs. Missing from the new
    // document's lists means unknown, not zero, so no shrinkage of 1 GiB may be reported.
    c.old_result.other_top_dirs = {{"/srv/old", Category::other, "/", kGiB, kGiB}};
    c.new_result.top_dirs.push_back({"/srv/new", Category::other, "/", 2 * kGiB, 2 * kGiB});
    // Listed in both lists of the new document: its top_dirs entry counts.
    c.new_result.top_dirs.push_back({"/srv/both", Category::other, "/", kMiB, kMiB});
    // Were this entry used instead, /srv/both would seem to grow by 1 GiB less 1 MiB, sort first,
    // and carry mount /x.
    c.new_result.other_top_dirs = {{"/srv/both", Category::home, "/x", kGiB, kGiB}};
    // The old entry differs in category and mount but not in size. The two are still one
    // directory, matched by path, and the result shows the new document's category and mount; with
    // no change in size it counts among the two unchanged directories.
    c.old_result.top_dirs.push_back({"/srv/both", Category::quillfen, "/q", kMiB, kMiB});
    c.check_json = [](const json& j) {
      ASSERT_EQ(j["dirs"].size(), 4u);
      EXPECT_EQ(j["dirs"][0]["path"], "/home/u/Downloads");
      EXPECT_EQ(j["dirs"][1]["path"], "/srv/both");
      EXPECT_EQ(j["dirs"][1]["category"], "other");
      EXPECT_EQ(j["dirs"][1]["mount"], "/");
      EXPECT_EQ(j["dirs"][1]["new_physical"], kMiB);
      EXPECT_EQ(j["dirs"][2]["path"], "/srv/new");
      // Null marks a size that the lists do not tell. The 2 GiB of /srv/new are therefore not
      // taken as growth, and the summary's biggest growth stays "none".
      EXPECT_TRUE(j["dirs"][2]["old_physical"].is_null());
      EXPECT_TRUE(j["dirs"][2]["old_logical"].is_null());
      EXPECT_TRUE(j["dirs"][2]["physical_delta"].is_null());
      EXPECT_TRUE(j["dirs"][2]["logical_delta"].is_null());
      EXPECT_EQ(j["dirs"][2]["new_physical"], 2 * kGiB);
      EXPECT_EQ(j["dirs"][3]["path"], "/srv/old");
      EXPECT_TRUE(j["dirs"][3]["new_physical"].is_null());
      EXPECT_EQ(j["dirs"][3]["old_logical"], kGiB);
    };
    c.english = {
        "- /srv/new | category other | mount / | physical not in the top lists → 2.00 GiB | "
        "logical not in the top lists → 2.00 GiB",
        "- /srv/old | category other | mount / | physical 1.00 GiB → not in the top lists | "
        "logical 1.00 GiB → not in the top lists",
        "- unchanged directories: 2",
        "summary: no partition grew; biggest growth: none",
    };
    c.chinese = {
        "- /srv/new | 分类 其他(other) | 挂载点 / | 物理 不在 Top 列表中 → 2.00 GiB | "
        "逻辑 不在 Top 列表中 → 2.00 GiB",
        "- 未变化的目录：2",
    };
    cases.push_back(std::move(c));
  }

  {
    PairCase c{"swapped order", later_document(), base_document(), {}, {}, {}};
    // The byte change between the documents is still computed when the old one is the newer; what
    // is withheld is whatever needs a positive interval, the daily rate and the days until full.
    c.new_result.partitions[0].used += kGiB;
    c.check_json = [](const json& j) {
      // The JSON keeps the sign of the interval, -612000 seconds, while the text prints its
      // length, "7 days 2 h", and leaves the direction to the warning.
      EXPECT_EQ(j["interval_seconds"], -(7 * 86400 + 2 * 3600));
      EXPECT_EQ(j["partitions"][0]["used_delta"], kGiB);
      EXPECT_TRUE(j["partitions"][0]["growth_per_day"].is_null());
      EXPECT_TRUE(j["partitions"][0]["days_to_full"].is_null());
      EXPECT_EQ(j["warnings"],
                json::parse(R"([{"code": "old_newer", "message": "the old scan is newer than the )"
                            R"(new one; are the arguments swapped?"}])"));
    };
    // With no rate to give, the summary says "grew most" with the absolute figure in place of
    // "grows fastest", and adds the reason there is no projection.
    c.english = {
        "old scan: 2026-03-09T12:15:30+08:00",
        "new scan: 2026-03-02T10:15:30+08:00",
        "interval: 7 days 2 h",
        "warning: the old scan is newer than the new one; are the arguments swapped?",
        "- no projections: the old scan is not older than the new one",
        "summary: partition / grew most (+1.00 GiB; no projection: the old scan is not older "
        "than the new one); biggest growth: partition / (+1.00 GiB)",
    };
    c.chinese = {"警告：旧扫描晚于新扫描，参数顺序是否颠倒？", "- 无预测：旧扫描并不早于新扫描"};
    cases.push_back(std::move(c));
  }

  {
    // Two documents of one instant: a copy of one scan, not swapped arguments.
    PairCase c{"same time", base_document(), base_document(), {}, {}, {}};
    // An interval of zero seconds admits no rate, as it would be a division by zero, but the 1 GiB
    // still counts as the biggest growth. The warning differs from that for swapped arguments.
    c.new_result.partitions[0].used += kGiB;
    c.check_json = [](const json& j) {
      EXPECT_EQ(j["interval_seconds"], 0);
      EXPECT_EQ(j["warnings"][0]["code"], "same_time");
      EXPECT_EQ(j["biggest_growth"]["kind"], "partition");
      EXPECT_EQ(j["biggest_growth"]["name"], "/");
      EXPECT_EQ(j["biggest_growth"]["bytes"], kGiB);
    };
    c.english = {
        "interval: 0 s",
        "warning: both scans were taken at the same time; are the two documents of one scan?",
        "- no projections: the old scan is not older than the new one"};
    c.chinese = {"间隔：0 秒", "警告：两次扫描的时间相同，两个文档是否来自同一次扫描？"};
    cases.push_back(std::move(c));
  }

  {
    // 10:15:30 at +08:00 is 02:15:30 UTC; 04:15:30 at +01:00 is an hour later,
    // although its local time of day is earlier.
    PairCase c{"different time zones", base_document(), base_document(), {}, {}, {}};
    // In UTC this is 03:15:30.250 against 02:15:30. The fraction is dropped, so the interval is
    // 3600 seconds exactly.
    c.new_result.timestamp = "2026-03-02T04:15:30.250+01:00";
    c.new_result.partitions[0].used += kGiB;
    c.new_result.partitions[0].available -= kGiB;
    c.check_json = [](const json& j) {
      EXPECT_EQ(j["interval_seconds"], 3600);
      // 34 GiB are left at 1 GiB per hour, which is 34 / 24 = 1.42 days. The JSON keeps the
      // fraction; the text rounds to 1 and must then use the singular "day".
      EXPECT_DOUBLE_EQ(j["partitions"][0]["days_to_full"].get<double>(), 34.0 / 24);
    };
    c.english = {"interval: 1 h", "- /: +24.00 GiB per day, full in about 1 day at this rate",
                 "- unchanged: system deploy, data deploy, mod layer, snapshot, quillfen, home, "
                 "other",
                 "- unchanged directories: 1"};
    c.chinese = {"间隔：1 小时", "- /：每天 +24.00 GiB，按此速度约 1 天后写满"};
    cases.push_back(std::move(c));
  }

  {
    PairCase c{"saturating values", base_document(), later_document(), {}, {}, {}};
    // Sizes are unsigned 64-bit but deltas are signed, so a fall from 2^64 - 1 to 0 does not fit.
    // It must stop at the lowest signed value, -2^63, and not wrap round to a small positive
    // change.
    c.old_result.partitions[0] = partition("/", kU64Max, kU64Max, 0);
    c.new_result.partitions[0] = partition("/", kU64Max, 0, kU64Max);
    c.new_result.categories[0] = {Category::home, kU64Max, kU64Max};
    // Read as a signed number, this count is held at 2^63 - 1. The difference to -5 would then be
    // -(2^63 + 4), which is again too low and is held at -2^63, the figure in the text line.
    c.old_result.meta["scanned_files"] = 18446744073709551615u;
    c.new_result.meta["scanned_files"] = -5;
    c.check_json = [](const json& j) {
      EXPECT_EQ(j["partitions"][0]["used_delta"], std::numeric_limits<std::int64_t>::min());
      EXPECT_EQ(j["categories"][5]["physical_delta"], std::numeric_limits<std::int64_t>::max());
      EXPECT_EQ(j["old"]["scanned_files"], std::numeric_limits<std::int64_t>::max());
      EXPECT_EQ(j["new"]["scanned_files"], -5);
    };
    // 2^64 bytes are 16384 PiB and 2^63 bytes are 8192 PiB, so a line can show a change of half
    // the distance between its two sizes. The text keeps PiB for these, however large the number.
    c.english = {
        "scanned files: 9223372036854775807 → -5 (-9223372036854775808)",
        "- /: used 16384.00 PiB → 0 B (-8192.00 PiB), avail 0 B → 16384.00 PiB (+8192.00 PiB), "
        "total 16384.00 PiB → 16384.00 PiB (0 B)",
        "- home(home): 2.00 GiB → 16384.00 PiB (+8192.00 PiB), logical 2.00 GiB → 16384.00 PiB "
        "(+8192.00 PiB)",
        "summary: no partition grew; biggest growth: category home (+8192.00 PiB)",
    };
    c.chinese = {"摘要：没有分区增长；增长最多：分类 用户目录（+8192.00 PiB）"};
    cases.push_back(std::move(c));
  }

  {
    PairCase c{
        "different scan modes and unknown facts", base_document(), later_document(), {}, {}, {}};
    // A count that is not a number is treated as unknown: null in JSON and "unknown" in the text,
    // without an error. The scan mode beside it is still read.
    c.old_result.meta = Meta::parse(R"({"scan_mode": "full", "scanned_files": "many"})");
    // A blank timestamp passes unaltered into the JSON but reads as "unknown" in the text. It
    // leaves the interval unknown too, so / gets no projection although it grew by 1 GiB.
    c.new_result.timestamp = "  ";
    c.new_result.partitions[0].used += kGiB;
    c.check_json = [](const json& j) {
      EXPECT_TRUE(j["old"]["scanned_files"].is_null());
      EXPECT_EQ(j["old"]["scan_mode"], "full");
      EXPECT_EQ(j["new"]["scan_mode"], "immutable");
      EXPECT_EQ(j["warnings"][0]["code"], "scan_modes_differ");
      EXPECT_EQ(j["new"]["timestamp"], "  ");
      EXPECT_TRUE(j["interval_seconds"].is_null());
      EXPECT_TRUE(j["partitions"][0]["days_to_full"].is_null());
    };
    c.english = {"new scan: unknown",
                 "interval: unknown",
                 "scan mode: full → immutable",
                 "warning: the scan modes differ, so the scans cover different trees",
                 "scanned files: unknown → 1000",
                 "- no projections: a scan time is unknown"};
    c.chinese = {"新扫描：未知", "间隔：未知", "扫描模式：full → immutable",
                 "警告：两次扫描的扫描模式不同，扫描范围不一致", "扫描文件数：未知 → 1000"};
    cases.push_back(std::move(c));
  }
  return cases;
}

// Runs each pair through one comparison and feeds that same result to the JSON form and both
// languages, so the forms cannot differ because of their input.
TEST(CompareScans, TableOfDocumentPairsInBothFormsAndLanguages) {
  for (const PairCase& test : pair_cases()) {
    SCOPED_TRACE(test.name);
    const ScanComparison comparison = compare_scans(test.old_result, test.new_result);
    const std::string json_text = render_comparison_json(comparison);
    // Parsing throws on malformed JSON, so the rendered text has to be a valid document before any
    // field is looked at.
    const json parsed = json::parse(json_text);
    // Each case must have set this check, since calling an empty std::function throws. An ASSERT
    // inside it leaves just the lambda, so the text checks below still run.
    test.check_json(parsed);
    const auto english = lines_of(render_comparison_text(comparison, ReportLanguage::english));
    for (const std::string& line : test.english) {
      EXPECT_THAT(english, testing::Contains(testing::HasSubstr(line)));
    }
    const auto chinese = lines_of(render_comparison_text(comparison, ReportLanguage::chinese));
    for (const std::string& line : test.chinese) {
      EXPECT_THAT(chinese, testing::Contains(testing::HasSubstr(line)));
    }
    // No warning unless the case asks for one.
    std::vector<ComparisonWarning> warnings;
    // The expected list starts empty and is filled by case name, so a warning that appears in any
    // other case fails the comparison below.
    if (test.name == "swapped order") {
      warnings.push_back(ComparisonWarning::old_newer);
    }
    if (test.name == "same time") {
      warnings.push_back(ComparisonWarning::same_time);
    }
    if (test.name.starts_with("different scan modes")) {
      warnings.push_back(ComparisonWarning::scan_modes_differ);
    }
    // The whole list is compared, order included. The JSON form is then held to the same number of
    // warnings.
    EXPECT_EQ(comparison.warnings, warnings);
    EXPECT_EQ(parsed["warnings"].size(), warnings.size());
  }
}

TEST(CompareScans, SortsPartitionsByTheSizeOfTheChangeThenByMount) {
  // The mounts are given out of order on purpose, so the sorted result cannot come from the order
  // of the input.
  ScanResult old_result = base_document();
  old_result.partitions = {
      partition("/c", 100, 50, 50), partition("/b", 100, 50, 50),    partition("/a", 100, 50, 50),
      partition("/d", 100, 50, 50), partition("/gone", 100, 50, 50),
  };
  ScanResult new_result = later_document();
  // The changes are -10 for /a, +10 for /b, +20 for /c and 0 for /d. The sort goes by magnitude,
  // so the shrinking /a ties with /b and comes first by name; /added and /gone have no known
  // change and go last.
  new_result.partitions = {
      partition("/a", 100, 40, 60),
      partition("/b", 100, 60, 40),
      partition("/c", 100, 70, 30),
      partition("/d", 100, 50, 50),
      partition("/added", 100, 1, 99),
      // A second entry for a mount already listed does not count.
      partition("/c", 100, 0, 100),
  };
  std::vector<std::string> mounts;
  // `partitions` is a data member, so binding the loop to it keeps the returned comparison alive
  // until the loop ends. An accessor returning a reference would not give that guarantee in older
  // C++ standards.
  for (const PartitionChange& change : compare_scans(old_result, new_result).partitions) {
    mounts.push_back(change.mount);
  }
  EXPECT_EQ(mounts, (std::vector<std::string>{"/c", "/a", "/b", "/d", "/added", "/gone"}));
}

TEST(CompareScans, SortsDirectoriesByGrowthThenByPath) {
  ScanResult old_result = base_document();
  old_result.top_dirs = {
      {"/z", Category::other, "/", 10, 10},   {"/y", Category::other, "/", 10, 10},
      {"/x", Category::other, "/", 10, 10},   {"/w", Category::other, "/", 10, 10},
      {"/old", Category::other, "/", 10, 10},
  };
  ScanResult new_result = later_document();
  // Physical changes are +20 for /y, 0 for /x and /w, and -5 for /z. Unlike partitions,
  // directories sort by the signed change, so a shrinking one falls behind the unchanged. The
  // logical jump of /w from 10 to 99 has no influence: it precedes /x by path alone.
  new_result.top_dirs = {
      {"/z", Category::other, "/", 5, 10},  {"/y", Category::other, "/", 30, 10},
      {"/x", Category::other, "/", 10, 10}, {"/w", Category::other, "/", 10, 99},
      {"/new", Category::other, "/", 1, 1},
  };
  std::vector<std::string> paths;
  for (const DirChange& change : compare_scans(old_result, new_result).dirs) {
    paths.push_back(change.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/y", "/w", "/x", "/z", "/new", "/old"}));
}

TEST(CompareScans, CountsMissingCategoriesAsZeroAndTheLastOfDuplicates) {
  ScanResult old_result = base_document();
  // The later home entry replaces the earlier one; they are not added up. The old sizes are thus
  // 30 and 40, not 40 and 60.
  old_result.categories = {{Category::home, 10, 20}, {Category::home, 30, 40}};
  ScanResult new_result = later_document();
  // Home is absent here and snapshot is absent from the old document. Unlike a missing mount or
  // directory, a missing category counts as zero bytes, so both get real deltas: -30 and -40 for
  // home, and a logical +6 for snapshot.
  new_result.categories = {{Category::snapshot, 5, 6}};
  const ScanComparison comparison = compare_scans(old_result, new_result);
  const CategoryChange& home = comparison.categories[category_index(Category::home)];
  EXPECT_EQ(home.old_physical, 30u);
  EXPECT_EQ(home.new_physical, 0u);
  EXPECT_EQ(home.physical_delta, -30);
  EXPECT_EQ(home.logical_delta, -40);
  const CategoryChange& snapshot = comparison.categories[category_index(Category::snapshot)];
  EXPECT_EQ(snapshot.old_logical, 0u);
  EXPECT_EQ(snapshot.logical_delta, 6);
  // The result has an entry for each category in kAllCategories order, also for those in neither
  // document. This is what makes indexing with category_index valid.
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    EXPECT_EQ(comparison.categories[i].name, kAllCategories[i]);
  }
}

// A tree node whose files are its own files plus those of its children.
TreeDir dir(std::string name, std::uint64_t mib, std::vector<TreeDir> dirs = {},
            std::vector<TreeFile> files = {}) {
  // A leaf counts 1. A directory with one listed file counts 2, and a parent holding that one and
  // a leaf counts 1 + 2 + 1 = 4. The count has to be taken before the vectors are moved below.
  std::uint64_t count = 1 + files.size();
  for (const TreeDir& child : dirs) {
    count += child.files;
  }
  // The size is what the caller states, not the sum of the children. A parent may hold more than
  // its listed children, as in a real tree whose small entries were cut off, and physical and
  // logical sizes are equal.
  return TreeDir{std::move(name), mib * kMiB, mib * kMiB, count, std::move(dirs), std::move(files)};
}

TreeFile file(std::string name, std::uint64_t mib) {
  return TreeFile{std::move(name), mib * kMiB, mib * kMiB};
}

// Takes the document by value, so a caller passing a named one keeps its version without a tree.
ScanResult with_tree(ScanResult result, std::vector<TreeDir> tree, std::uint64_t cut_mib = 64) {
  // The cut is stored in MiB, while the tree sizes are in bytes. The comparison depends on it to
  // judge places that one tree does not hold.
  result.meta["tree_min_mib"] = cut_mib;
  result.tree = std::move(tree);
  return result;
}

// One expected entry of tree_changes, as the JSON form gives it: the delta
// in MiB (null when unknown), and whether it is a lower bound.
struct Expected {
  std::string path;
  std::string kind;
  // Null means that the tree of this side does not give a size at this path, because it fell below
  // the cut or lay under a root that was not scanned.
  json old_physical;
  json new_physical;
  json delta_mib;
  // Left out of most initializers, which then expect an exactly known change.
  bool lower_bound = false;
};

// When one tree lacks a place under a root both scans walked, its size there is merely known to be
// below the cut. The change is then counted from the cut: a new file of 620 MiB with a cut of 64
// gives at least +556, and a directory gone from 500 gives at least -436. If the whole root is
// missing on one side, the change is unknown and null.
TEST(CompareScans, TreeChangesNameTheDeepestPlaces) {
  // Signed, because it multiplies expected deltas that may be negative; kMiB itself is unsigned
  // and would turn them into huge values.
  const std::int64_t mib = static_cast<std::int64_t>(kMiB);
  const auto n = [](std::uint64_t value_mib) { return json(value_mib * kMiB); };
  // A directory is left out when a listed directory below it explains at least nine tenths of its
  // change in the same direction. With /r at +1000, a child at +900 removes it and one at +899
  // does not. This reaches past directories already left out: c at +460 covers b, a and /r at
  // +500. A shrinking child never explains a growing parent, so /s at +100 stays beside its child
  // at -436.
  const struct {
    std::string name;
    ScanResult old_result;
    ScanResult new_result;
    // The list is ordered by size of change regardless of sign, as in 460, -436, 100. An exact
    // change must reach the larger of the two cuts, so with cuts of 64 and 128 a change of 128 is
    // listed and 127 is not. A bound may be smaller, since the place itself exceeded the cut on
    // one side.
    std::vector<Expected> expected;
    std::vector<std::string> english;
    std::vector<std::string> chinese;
  } cases[] = {
      {"a large file lands deep under a home: its directory is named, not the ones above it",
       with_tree(base_document(),
                 {dir("/home", 400, {dir("li", 300, {dir("Downloads", 100), dir("docs", 150)})})}),
       with_tree(
           later_document(),
           {dir("/home", 1020,
                {dir("li", 920,
                     {dir("Downloads", 720, {}, {file("ubuntu.iso", 620)}), dir("docs", 150)})})}),
       {{"/home/li/Downloads", "dir", n(100), n(720), 620},
        {"/home/li/Downloads/ubuntu.iso", "file", nullptr, n(620), 556, true}},
       {"- /home/li/Downloads (directory): 100.00 MiB → 720.00 MiB (+620.00 MiB)",
        "- /home/li/Downloads/ubuntu.iso (file): below the cut → 620.00 MiB (at least +556.00 MiB "
        "over the cut)",
        "biggest growth: directory /home/li/Downloads (+620.00 MiB)"},
       {"- /home/li/Downloads (目录): 100.00 MiB → 720.00 MiB (+620.00 MiB)",
        "- /home/li/Downloads/ubuntu.iso (文件): 低于阈值 → 620.00 MiB (至少 +556.00 "
        "MiB，仅计超过阈值的部分)",
        "增长最多：目录 /home/li/Downloads（+620.00 MiB）"}},
      {"exactly 90% explained by a listed directory below: left out",
       with_tree(base_document(), {dir("/r", 1000, {dir("a", 500)})}),
       with_tree(later_document(), {dir("/r", 2000, {dir("a", 1400)})}),
       {{"/r/a", "dir", n(500), n(1400), 900}},
       {"- /r/a (directory): 500.00 MiB → 1.37 GiB (+900.00 MiB)"},
       {}},
      {"just under 90%: both listed, largest first",
       with_tree(base_document(), {dir("/r", 1000, {dir("a", 500)})}),
       with_tree(later_document(), {dir("/r", 2000, {dir("a", 1399)})}),
       {{"/r", "dir", n(1000), n(2000), 1000}, {"/r/a", "dir", n(500), n(1399), 899}},
       {"- /r (directory): 1000.00 MiB → 1.95 GiB (+1000.00 MiB)"},
       {}},
      {"explanation passes through a directory left out, and needs the same sign",
       with_tree(base_document(),
                 {dir("/r", 1000, {dir("a", 900, {dir("b", 800, {dir("c", 100)})})}),
                  dir("/s", 1000, {dir("down", 500)})}),
       with_tree(
           later_document(),
           {dir("/r", 1500, {dir("a", 1400, {dir("b", 1300, {dir("c", 560)})})}), dir("/s", 1100)}),
       {{"/r/a/b/c", "dir", n(100), n(560), 460},
        {"/s/down", "dir", n(500), nullptr, -436, true},
        {"/s", "dir", n(1000), n(1100), 100}},
       {"- /s/down (directory): 500.00 MiB → below the cut (at least -436.00 MiB over the cut)",
        "- /s (directory): 1000.00 MiB → 1.07 GiB (+100.00 MiB)"},
       {"- /s/down (目录): 500.00 MiB → 低于阈值 (至少 -436.00 MiB，仅计超过阈值的部分)"}},
      {"the larger cut decides",
       with_tree(base_document(), {dir("/r", 1000, {dir("a", 500), dir("b", 500)})}, 64),
       with_tree(later_document(), {dir("/r", 1255, {dir("b", 628), dir("a", 627)})}, 128),
       {{"/r", "dir", n(1000), n(1255), 255}, {"/r/b", "dir", n(500), n(628), 128}},
       {"- /r/b (directory): 500.00 MiB → 628.00 MiB (+128.00 MiB)",
        "warning: the trees were cut at different sizes (old 64.00 MiB, new 128.00 MiB), so "
        "changes at any depth are compared at 128.00 MiB and smaller ones are not shown"},
       {"警告：两个文档的目录树阈值不同（旧 64.00 MiB，新 128.00 MiB），各层级变化按 128.00 MiB "
        "比较，更小的变化不显示"}},
      // 250 MiB kept by the finer tree and 50 MiB below the coarser cut: the
      // -200 MiB cannot be told from what the coarser tree left out, so the
      // finer tree is read at the coarser cut, and the warning says so.
      {"a tree cut finer on one side is compared at the coarser cut",
       with_tree(base_document(), {dir("/r", 1000, {dir("big", 250), dir("small", 100)})}, 64),
       with_tree(later_document(), {dir("/r", 800, {dir("small", 300)})}, 256),
       {{"/r/small", "dir", nullptr, n(300), 44, true}},
       {"- /r/small (directory): below the cut → 300.00 MiB (at least +44.00 MiB over the cut)",
        "warning: the trees were cut at different sizes (old 64.00 MiB, new 256.00 MiB), so "
        "changes at any depth are compared at 256.00 MiB and smaller ones are not shown"},
       {}},
      {"nothing reaches the cut",
       with_tree(base_document(), {dir("/r", 1000)}, 64),
       with_tree(later_document(), {dir("/r", 1127)}, 128),
       {},
       {"[largest changes at any depth]", "- none of at least 128.00 MiB"},
       {"[各层级最大变化]", "- 无达到 128.00 MiB 的变化"}},
      {"the tree names the place that grew even when a listed top dir grew too",
       [] {
         ScanResult old_result = with_tree(base_document(), {dir("/home", 1600, {dir("u", 1500)})});
         return old_result;
       }(),
       [] {
         // Downloads enters the tree at 1500 MiB, a bound of 1436. That is more than nine tenths
         // of the 1500 MiB by which /home and /home/u grew (1350), so neither parent is listed.
         ScanResult new_result = with_tree(
             later_document(), {dir("/home", 3100, {dir("u", 3000, {dir("Downloads", 1500)})})});
         // Raises the same directory in the top lists by an exact 1.5 GiB, so the summary can give
         // that figure in place of the tree's bound. The lambda is there because this takes a
         // statement after with_tree.
         new_result.top_dirs[0].physical_bytes += 3 * kGiB / 2;
         return new_result;
       }(),
       // The tree only bounds the growth of Downloads; the top lists know it.
       {{"/home/u/Downloads", "dir", nullptr, n(1500), 1436, true}},
       {"biggest growth: directory /home/u/Downloads (+1.50 GiB)",
        "- /home/u/Downloads | category home | mount / | physical 1.50 GiB → 3.00 GiB (+1.50 GiB) "
        "| logical 1.50 GiB → 1.50 GiB (0 B)"},
       {}},
      {"a shrinking tree leaves the summary to the other lists",
       with_tree(base_document(), {dir("/home", 1600, {dir("u", 1500)})}),
       with_tree(later_document(), {dir("/home", 100)}),
       {{"/home/u", "dir", n(1500), nullptr, -1436, true}},
       {"biggest growth: none"},
       {}},
      {"a root only one scan walked",
       with_tree(base_document(), {dir("/home", 100)}),
       with_tree(later_document(), {dir("/home", 100), dir("/persistent/new", 200)}),
       {{"/persistent/new", "dir", nullptr, n(200), nullptr}},
       {"- /persistent/new (directory): not scanned → 200.00 MiB (change unknown)",
        "biggest growth: none"},
       {"- /persistent/new (目录): 未扫描 → 200.00 MiB (变化未知)"}},
      {"below a root only one scan walked, the root alone stands for it",
       with_tree(base_document(), {dir("/home", 100)}),
       with_tree(later_document(), {dir("/home", 100), dir("/srv", 900, {dir("www", 800)})}),
       {{"/srv", "dir", nullptr, n(900), nullptr}},
       {},
       {}},
      {"a directory that became a file is two places",
       with_tree(base_document(), {dir("/r", 300, {dir("x", 100)})}),
       with_tree(later_document(), {dir("/r", 300, {}, {file("x", 100)})}),
       {{"/r/x", "dir", n(100), nullptr, -36, true}, {"/r/x", "file", nullptr, n(100), 36, true}},
       {"- /r/x (directory): 100.00 MiB → below the cut (at least -36.00 MiB over the cut)",
        "- /r/x (file): below the cut → 100.00 MiB (at least +36.00 MiB over the cut)"},
       {}},
      {"names that read the same are one place",
       with_tree(base_document(), {dir("/r", 300, {dir("\uFFFD", 100), dir("\uFFFD", 100)})}),
       with_tree(later_document(), {dir("/r", 500, {dir("\uFFFD", 200), dir("\uFFFD", 200)})}),
       {{"/r/\uFFFD", "dir", n(200), n(400), 200}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanComparison comparison = compare_scans(c.old_result, c.new_result);
    const json parsed = json::parse(render_comparison_json(comparison));
    // Must stop the test when the key is missing: indexing a const json object with an absent key
    // is undefined behaviour.
    ASSERT_TRUE(parsed.contains("tree_changes"));
    json expected = json::array();
    for (const Expected& e : c.expected) {
      // A braced list of pairs that start with a string becomes a JSON object, so the keys here
      // have to match the rendered entry exactly, with none left over on either side.
      expected.push_back(
          {{"path", e.path},
           {"kind", e.kind},
           {"old_physical", e.old_physical},
           {"new_physical", e.new_physical},
           {"physical_delta",
            e.delta_mib.is_null() ? json() : json(e.delta_mib.get<std::int64_t>() * mib)},
           {"lower_bound", e.lower_bound}});
    }
    // Compares the full array, so order and absent entries are checked as well. The library
    // compares integers by value, so it does not matter that parsing yields unsigned numbers where
    // the expected deltas are signed.
    EXPECT_EQ(parsed["tree_changes"], expected);
    const auto english = lines_of(render_comparison_text(comparison, ReportLanguage::english));
    for (const std::string& line : c.english) {
      EXPECT_THAT(english, testing::Contains(testing::HasSubstr(line)));
    }
    const auto chinese = lines_of(render_comparison_text(comparison, ReportLanguage::chinese));
    for (const std::string& line : c.chinese) {
      EXPECT_THAT(chinese, testing::Contains(testing::HasSubstr(line)));
    }
  }
}

// A place that only the new tree keeps held less than the old tree's cut: its
// growth is known only beyond the cut, and a place known on both sides that
// grew more is named before it. The figure named never exceeds what the
// partition's `used` grew by plus what shrank elsewhere on it.
TEST(CompareScans, TheSummaryNamesNoGrowthItDoesNotKnow) {
  const auto document = [](ScanResult result, std::uint64_t used_mib, std::vector<TreeDir> tree) {
    // The single partition stands for the filesystem that holds the tree, with `used` moving by
    // the same amount as the tree's root. A partition and a directory therefore tie in the first
    // two cases, and the directory must be the one named.
    result.partitions = {partition("/home", 100 * kGiB, used_mib * kMiB, 50 * kGiB)};
    // Removes the Downloads entry of the base document, so that directory sizes come from the
    // trees alone.
    result.top_dirs.clear();
    return with_tree(std::move(result), std::move(tree), 64);
  };
  const struct {
    std::string name;
    ScanResult old_result;
    ScanResult new_result;
    // Compared as a whole object. The lower_bound key appears just when the figure is a bound, so
    // the first two cases also check that it is absent. Their winner, Pictures, grew by less than
    // the cut: the summary looks beyond the places listed under tree_changes, and takes the
    // deepest of three directories with equal growth.
    json biggest;
    std::string english;
    // Matched against a complete line, not a part of one, unlike the text strings in the tables
    // above.
    std::string tree_line;
    // In the third case `used` falls by 60 MiB while /home/a loses 100, so at most 40 MiB can have
    // been added elsewhere. The bound for /home/b, 100 - 64 = 36, stays within that; its full 100
    // would not.
    std::uint64_t limit_mib;  // `used` growth plus the shrinkage elsewhere
  } cases[] = {
      {"60 MiB to 66 MiB under a cut of 64 MiB",
       document(base_document(), 10000,
                {dir("/home", 1000, {dir("li", 800, {dir("Pictures", 500)})})}),
       document(later_document(), 10006,
                {dir("/home", 1006, {dir("li", 806, {dir("Pictures", 506, {dir("2024", 66)})})})}),
       {{"kind", "directory"}, {"name", "/home/li/Pictures"}, {"bytes", 6 * kMiB}},
       "biggest growth: directory /home/li/Pictures (+6.00 MiB)",
       "- /home/li/Pictures/2024 (directory): below the cut → 66.00 MiB (at least +2.00 MiB over "
       "the cut)",
       6},
      {"50 MiB to 100 MiB under a cut of 64 MiB",
       document(base_document(), 10000,
                {dir("/home", 1000, {dir("li", 800, {dir("Pictures", 500)})})}),
       document(later_document(), 10050,
                {dir("/home", 1050, {dir("li", 850, {dir("Pictures", 550, {dir("2024", 100)})})})}),
       {{"kind", "directory"}, {"name", "/home/li/Pictures"}, {"bytes", 50 * kMiB}},
       "biggest growth: directory /home/li/Pictures (+50.00 MiB)",
       "- /home/li/Pictures/2024 (directory): below the cut → 100.00 MiB (at least +36.00 MiB over "
       "the cut)",
       50},
      {"only the bound grew: named as one",
       document(base_document(), 10000, {dir("/home", 1000, {dir("a", 500)})}),
       document(later_document(), 9940, {dir("/home", 940, {dir("a", 400), dir("b", 100)})}),
       {{"kind", "directory"}, {"name", "/home/b"}, {"bytes", 36 * kMiB}, {"lower_bound", true}},
       "biggest growth: directory /home/b (at least +36.00 MiB over the cut)",
       "- /home/b (directory): below the cut → 100.00 MiB (at least +36.00 MiB over the cut)",
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanComparison comparison = compare_scans(c.old_result, c.new_result);
    // Has to end the test if nothing was named, because the next line dereferences the optional.
    ASSERT_TRUE(comparison.biggest_growth.has_value());
    EXPECT_LE(comparison.biggest_growth->bytes, static_cast<std::int64_t>(c.limit_mib * kMiB));
    EXPECT_EQ(json::parse(render_comparison_json(comparison))["biggest_growth"], c.biggest);
    const auto english = lines_of(render_comparison_text(comparison, ReportLanguage::english));
    // The summary is expected on the third line of the text, after two others. EndsWith skips the
    // part about partitions, which varies between the cases.
    EXPECT_THAT(english[2], testing::EndsWith(c.english));
    EXPECT_THAT(english, testing::Contains(c.tree_line));
  }
  // The Chinese summary says the same of a bound.
  const ScanComparison bound = compare_scans(cases[2].old_result, cases[2].new_result);
  // `bound` is taken from the table by position, so the case where only a bound grew has to remain
  // the third entry.
  EXPECT_THAT(lines_of(render_comparison_text(bound, ReportLanguage::chinese))[2],
              testing::EndsWith("增长最多：目录 /home/b（至少 +36.00 MiB，仅计超过阈值的部分）"));
}

// With a tree on one side only, the comparison is the one without trees,
// and a warning says which tree is missing and why.
TEST(CompareScans, ATreeOnOneSideOnlyAddsAWarningAndNothingElse) {
  const ScanResult old_result = base_document();
  ScanResult new_result = later_document();
  // Gives the plain comparison a growth, a rate and a projection, so the equality checks below
  // cover more than empty sections.
  new_result.partitions[0].used += kGiB;
  // The reference result: neither document has a tree, so it has no tree part and no warnings.
  const ScanComparison plain = compare_scans(old_result, new_result);
  EXPECT_FALSE(plain.tree.has_value());
  const ScanResult old_tree = with_tree(old_result, {dir("/home", 100)});
  const ScanResult new_tree = with_tree(new_result, {dir("/home", 900)});
  const struct {
    const ScanResult& before;
    const ScanResult& after;
    std::string code;
    std::string english;
    std::string chinese;
  } cases[] = {
      {old_tree, new_result, "new_tree_missing",
       "warning: only the old document has a tree, so there are no changes at any depth: the new "
       "scan was taken without --tree\n",
       "警告：只有旧文档含有目录树，因此没有各层级变化：新扫描未使用 --tree\n"},
      {old_result, new_tree, "old_tree_missing",
       "warning: only the new document has a tree, so there are no changes at any depth: the old "
       "scan was taken without --tree\n",
       "警告：只有新文档含有目录树，因此没有各层级变化：旧扫描未使用 --tree\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ScanComparison comparison = compare_scans(c.before, c.after);
    EXPECT_FALSE(comparison.tree.has_value());
    json got = json::parse(render_comparison_json(comparison));
    ASSERT_EQ(got["warnings"].size(), 1u);
    EXPECT_EQ(got["warnings"][0]["code"], c.code);
    // The JSON message and the English text share one wording. The table string has a "warning: "
    // prefix and a final newline that the message lacks, so one is cut off and the other added.
    EXPECT_EQ(got["warnings"][0]["message"].get<std::string>() + "\n",
              c.english.substr(std::string("warning: ").size()));
    // With the expected warning taken out, the remaining JSON must equal that of the plain
    // comparison, key for key.
    got["warnings"] = json::array();
    EXPECT_EQ(got, json::parse(render_comparison_json(plain)));
    // The first element is spelled as std::pair so that the type of the list can be deduced; the
    // second can then be a bare brace list.
    for (const auto& [language, line] :
         {std::pair{ReportLanguage::english, c.english}, {ReportLanguage::chinese, c.chinese}}) {
      std::string text = render_comparison_text(comparison, language);
      const std::size_t at = text.find(line);
      // Guards the erase below, which would throw if given npos as its position.
      ASSERT_NE(at, std::string::npos) << text;
      // The searched string includes its newline, so the line disappears completely and leaves no
      // blank one that would upset the comparison with the plain text.
      text.erase(at, line.size());
      EXPECT_EQ(text, render_comparison_text(plain, language));
    }
  }
  // With both, the section comes between the directories and the projections.
  const std::string text =
      render_comparison_text(compare_scans(old_tree, new_tree), ReportLanguage::english);
  EXPECT_THAT(text, testing::HasSubstr("\n[directories]\n"));
  EXPECT_LT(text.find("[directories]"), text.find("[largest changes at any depth]"));
  // A heading that is not found gives npos, the largest possible position, so this check also
  // fails if the section on changes at any depth is missing.
  EXPECT_LT(text.find("[largest changes at any depth]"), text.find("[projections]"));
  EXPECT_THAT(text,
              testing::HasSubstr("- /home (directory): 100.00 MiB → 900.00 MiB (+800.00 MiB)\n"));
}

}  // namespace
}  // namespace koru
