/*
 * Checks the report that people read, in English and in Chinese, by rendering hand-filled results.
 * The full sample is compared with one golden file for each language, and the other tests search
 * for the sentences that a certain state must bring or must keep out. The last ones guard the
 * output itself: unit names come from the file system and may hold control characters or bad
 * bytes, so they have to be escaped before they are printed.
 */
#include "reclaim/reclaim_text.h"

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "../support/hostile_names.h"
#include "reclaim_sample.h"

namespace koru {
namespace {

using testing::sample_result;
using testing::sample_unit;

TEST(ReclaimText, English) {
  testing::expect_golden(render_reclaim_text(sample_result(), ReportLanguage::english),
                         "reclaim/sample_en.txt");
}

TEST(ReclaimText, Chinese) {
  testing::expect_golden(render_reclaim_text(sample_result(), ReportLanguage::chinese),
                         "reclaim/sample_zh.txt");
}

TEST(ReclaimText, NothingFound) {
  ReclaimResult result;
  // A total that is present but zero, which differs from no total: the report says that 0 B would
  // be freed and does not call the use unknown.
  result.total = ReclaimTotal{};
  const std::string text = render_reclaim_text(result, ReportLanguage::english);
  EXPECT_NE(text.find("- no deployment, snapshot or layer found\n"), std::string::npos);
  EXPECT_NE(text.find("Removing every unit not in use would free 0 B.\n"), std::string::npos);
  // The first mention of the repository must be the one followed by a semicolon. A line about the
  // repository itself would come with other text and make the two positions differ.
  EXPECT_EQ(text.find("repository"), text.find("repository;"));
  EXPECT_EQ(text.find("next boot"), std::string::npos);
}

TEST(ReclaimText, NoSysrootAndNothingElseIsOneLine) {
  ReclaimResult result;
  result.sysroot = "/sysroot";
  result.sysroot_found = false;
  result.total = ReclaimTotal{};
  // The whole output is compared, so with no sysroot and no units neither a list nor a total may
  // follow the sentence.
  EXPECT_EQ(render_reclaim_text(result, ReportLanguage::english),
            "No ostree sysroot was found at /sysroot; there is nothing to reclaim.\n");
  EXPECT_EQ(render_reclaim_text(result, ReportLanguage::chinese),
            "在 /sysroot 未找到 ostree 系统根目录，没有可回收的空间。\n");
}

TEST(ReclaimText, NoSysrootBesideOtherUnitsIsSaid) {
  ReclaimResult result;
  result.sysroot = "/sysroot";
  result.sysroot_found = false;
  // The physical size is 4096 and the logical size 1, so the 4.00 KiB below shows that the report
  // prints the physical one.
  result.units.push_back(sample_unit(UnitKind::snapshot, "/persistent/ostree/snapshot/1",
                                     UseState::not_in_use, 1, 1, {4096, 1}, {4096, 1}));
  result.total = ReclaimTotal{{4096, 1}, 1, true, false};
  const std::string text = render_reclaim_text(result, ReportLanguage::english);
  // The search runs across the line break, so the missing sysroot must be said directly before the
  // first unit.
  EXPECT_NE(text.find("- no ostree sysroot found at /sysroot\n- snapshot "), std::string::npos);
  EXPECT_NE(text.find("Removing every unit not in use would free 4.00 KiB.\n"), std::string::npos);
}

TEST(ReclaimText, WithoutKnownUseThereIsNoTotal) {
  ReclaimResult result = sample_result();
  result.total.reset();
  result.use_unknown = "cannot read the mount table /proc/self/mountinfo: Permission denied";
  const std::string english = render_reclaim_text(result, ReportLanguage::english);
  EXPECT_NE(english.find("No total is given: it is unknown which units are in use (cannot read the "
                         "mount table /proc/self/mountinfo: Permission denied).\n"),
            std::string::npos);
  EXPECT_EQ(english.find("would free"), std::string::npos);
  const std::string chinese = render_reclaim_text(result, ReportLanguage::chinese);
  EXPECT_NE(chinese.find("不给出总计：无法确定哪些单元正在使用（cannot read"), std::string::npos);
  // Chinese words an exact total and a lower bound differently, so both forms are checked to be
  // absent.
  EXPECT_EQ(chinese.find("单元共可释放"), std::string::npos);
  EXPECT_EQ(chinese.find("单元至少可释放"), std::string::npos);
}

TEST(ReclaimText, UnknownRolesAreMarkedAndLeftOutOfTheTotal) {
  ReclaimResult result = sample_result();
  // Sets the state a scan gives when a boot entry cannot be read: no deployment has the next boot
  // or rollback role, and the role is marked unknown. Units of other kinds have no such role and
  // stay as they are.
  for (ReclaimUnit& unit : result.units) {
    if (unit.kind == UnitKind::system_deployment) {
      unit.deployment.next_boot = false;
      unit.deployment.rollback = false;
      unit.deployment.role_unknown = true;
    }
  }
  result.total->leaves_out_next_boot = false;
  result.total->leaves_out_unknown_roles = true;
  const std::string english = render_reclaim_text(result, ReportLanguage::english);
  EXPECT_NE(english.find("- system deployment [next boot: unknown] "
                         "/sysroot/ostree/deploy/zenlar/deploy/b.0 (commit"),
            std::string::npos)
      << english;
  // Whether a deployment is booted does not depend on the boot entries, so that label stays beside
  // the unknown one.
  EXPECT_NE(english.find("- system deployment [in use] [booted] [next boot: unknown] "),
            std::string::npos);
  // The sample's total is a lower bound, so the remark about unread entries comes first. The text
  // on both sides of the new sentence is part of the search and fixes its place.
  EXPECT_NE(english.find(" (some entries could not be read).\nSystem deployments not in use are "
                         "left out of this total: the boot loader entries could not all be read, "
                         "so any of them may be the next boot's.\nHow the space"),
            std::string::npos);
  // The closing bracket keeps this search from matching the label for an unknown role.
  EXPECT_EQ(english.find("[next boot]"), std::string::npos);
  EXPECT_EQ(english.find("[rollback]"), std::string::npos);
  const std::string chinese = render_reclaim_text(result, ReportLanguage::chinese);
  EXPECT_NE(chinese.find("- 系统部署 [是否下次启动：未知] "), std::string::npos);
  EXPECT_NE(chinese.find("未在使用的系统部署不计入此总计"), std::string::npos);
}

TEST(ReclaimText, NamesWithLineBreaksAndBadBytesStayOnOneLineAndApart) {
  ReclaimResult result;
  result.total = ReclaimTotal{};
  // The names come in pairs that a careless escape would merge: a real line break beside a
  // backslash and n, and the byte 0xff beside the four characters \xff. The last two hold U+0085,
  // a line break to some programs, and U+202E, which reverses the text after it.
  for (const char* name : {"a\nb", "a\\nb", "a\xff", "a\\xff", "a\xc2\x85z", "a\xe2\x80\xaez"}) {
    result.units.push_back(sample_unit(UnitKind::snapshot, std::string("/s/") + name,
                                       UseState::not_in_use, 0, 1, {}, {}));
  }
  const std::string text = render_reclaim_text(result, ReportLanguage::english);
  // A backslash in the name is doubled, so \n stands for a line break and \\n for the two
  // characters. The colon after each name makes sure that nothing else follows it.
  for (const char* shown :
       {"- snapshot /s/a\\nb: ", "- snapshot /s/a\\\\nb: ", "- snapshot /s/a\\xff: ",
        "- snapshot /s/a\\\\xff: ", "- snapshot /s/a\\u0085z: ", "- snapshot /s/a\\u202ez: "}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
}

TEST(ReclaimText, HostileNamesReachTheTerminalOnlyAsEscapes) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    ReclaimResult result;
    result.total = ReclaimTotal{};
    result.units.push_back(sample_unit(UnitKind::snapshot, "/s/" + std::string(name.bytes),
                                       UseState::not_in_use, 0, 1, {}, {}));
    for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
      const std::string text = render_reclaim_text(result, language);
      // An empty string means that no problem was found in the report; otherwise the text says
      // what is wrong.
      EXPECT_EQ(koru::testing::terminal_output_problem(text), "") << name.shown;
      // The Chinese report puts a full-width colon after the name. Searching for it along with the
      // name shows that the escaped form is complete.
      const std::string colon = language == ReportLanguage::english ? ": " : "：";
      EXPECT_NE(text.find("/s/" + std::string(name.shown) + colon), std::string::npos)
          << name.shown << "\n"
          << text;
    }
  }
}

// The report says what could be freed but not how to delete it. These are plain substring searches
// over the whole report, so the paths in the sample must not contain the words either.
TEST(ReclaimText, NamesNoDeletingCommand) {
  for (ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
    const std::string text = render_reclaim_text(sample_result(), language);
    for (const char* word : {"rm -", "rm /", "undeploy", "prune", "rmdir", "unlink"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace koru
