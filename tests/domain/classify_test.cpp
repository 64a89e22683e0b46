/*
 * Runs tables of paths through classify_path and of names through is_deploy_id, and compares each
 * answer with the expected one. The path tests cover the layout rules on ordinary paths, then
 * paths that need normalizing, names with invalid bytes, and very long or odd input. The name
 * tests pair a short table with an exhaustive byte-by-byte comparison against a regular
 * expression. Each case stands alone, so their order doesn't matter, and a failing table row
 * prints its path or name.
 */
#include "domain/classify.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace koru {
namespace {

// Sixteen hex digits repeated four times, giving the 64 lowercase characters a deploy id needs
// before its dot. Cases append a suffix, or cut and replace characters, to land just inside or
// outside the rule.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Most rows sit on a border. A prefix counts only up to a whole path component, so
// /boot/immutablex is other while /boot/immutable/vmlinuz is system_deploy. A .bak ending rules a
// layer out even when the name starts with layer-. Under /home, .quillfen counts only directly
// inside a user's directory: in /home/.quillfen it stands where the user name would, so the path
// stays home.
TEST(ClassifyPath, FollowsTheLayoutRules) {
  const std::pair<std::string, Category> cases[] = {
      {"/sysroot/ostree/deploy/zenlar/deploy/abc/usr/bin/ls", Category::system_deploy},
      {"/sysroot/ostree/deploy/zenlar/deploy", Category::system_deploy},
      {"/boot/immutable/vmlinuz", Category::system_deploy},
      {"/boot/immutablex", Category::other},
      {"/boot", Category::other},
      {"/sysroot/ostree/repo/objects/xx", Category::other},
      {"/persistent/ostree/data/x", Category::data_deploy},
      {"/persistent/ostree/data", Category::data_deploy},
      {"/persistent/ostree/database", Category::other},
      {"/persistent/overlay/data", Category::mod_layer},
      {"/persistent/overlay/data/layer-1/etc", Category::mod_layer},
      {"/persistent/overlay/data/layer-", Category::mod_layer},
      {"/persistent/overlay/data/layer", Category::other},
      {"/persistent/overlay/data/" + kHex64 + ".0/usr", Category::mod_layer},
      {"/persistent/overlay/data/" + kHex64 + ".12", Category::mod_layer},
      {"/persistent/overlay/data/0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"
       ".0/usr",
       Category::other},
      {"/persistent/overlay/data/layer-1.bak", Category::other},
      {"/persistent/overlay/data/layer-1.bak/etc", Category::other},
      {"/persistent/overlay/data/" + kHex64 + ".0.bak", Category::other},
      {"/persistent/overlay/data/tmp", Category::other},
      {"/persistent/overlay/data/.bak", Category::other},
      {"/persistent/overlay/data/bak", Category::other},
      {"/persistent/overlay/datax", Category::other},
      {"/persistent/ostree/snapshot/1", Category::snapshot},
      {"/persistent/ostree/snapshots", Category::other},
      {"/var/lib/quillfen/layers/x", Category::quillfen},
      {"/var/lib/quillfen", Category::quillfen},
      {"/var/lib/quillfenx", Category::other},
      {"/home/alice/.quillfen", Category::quillfen},
      {"/home/alice/.quillfen/apps/x", Category::quillfen},
      {"/home/alice/.cache/quillfen/x", Category::quillfen},
      {"/home/alice/.cache/quillfen", Category::quillfen},
      {"/home/alice/.cache/quillfenx", Category::home},
      {"/home/alice/.cache/other", Category::home},
      {"/home/alice/.cache", Category::home},
      {"/home/alice/.quillfenx", Category::home},
      {"/home/alice/x/.quillfen", Category::home},
      {"/home/.quillfen", Category::home},
      {"/home/.cache/quillfen", Category::home},
      {"/home/alice", Category::home},
      {"/home", Category::home},
      {"/homework", Category::other},
      {"/persistent/home/alice", Category::other},
      {"/", Category::other},
      {"/etc/passwd", Category::other},
      {"home/alice", Category::other},
      {"", Category::other},
  };
  for (const auto& [path, category] : cases) {
    EXPECT_EQ(classify_path(path), category) << path;
  }
}

// Dot components, repeated slashes and trailing slashes must be resolved before any prefix is
// compared. /home/../persistent/ostree/snapshot would otherwise pass for home, and
// /persistent/ostree/data/.. has to lose its data component and end as other. Climbing above the
// root stays at the root.
TEST(ClassifyPath, NormalizesFirst) {
  const std::pair<std::string, Category> cases[] = {
      {"/home/alice/../bob/.quillfen", Category::quillfen},
      {"/persistent/overlay/data/./layer-2", Category::mod_layer},
      {"//home///alice", Category::home},
      {"/persistent/overlay/data/", Category::mod_layer},
      {"/persistent/overlay/data/x/../layer-3/", Category::mod_layer},
      {"/../../var/lib/quillfen/.", Category::quillfen},
      {"/home/alice/.cache//quillfen", Category::quillfen},
      {"/home/../persistent/ostree/snapshot", Category::snapshot},
      {"/persistent/ostree/data/..", Category::other},
  };
  for (const auto& [path, category] : cases) {
    EXPECT_EQ(classify_path(path), category) << path;
  }
}

TEST(ClassifyPath, JudgesLayerNamesAsDisplayText) {
  // Invalid bytes become U+FFFD in the layer name; the ASCII tests are unaffected.
  const std::pair<std::string, Category> cases[] = {
      {"/persistent/overlay/data/layer-\xFF/x", Category::mod_layer},
      {"/persistent/overlay/data/\xFF.bak", Category::other},
      {"/persistent/overlay/data/\xE9layer-1", Category::other},
      {"/persistent/overlay/data/" + kHex64 + ".0\xFF", Category::other},
      {"/persistent/overlay/data/layer-1.ba\xE9", Category::mod_layer},
      {"/home/\xFF/.quillfen", Category::quillfen},
  };
  for (const auto& [path, category] : cases) {
    EXPECT_EQ(classify_path(path), category) << path;
  }
}

TEST(ClassifyPath, SurvivesAnyInput) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and what follows it. A plain literal would end at /home/a,
  // and the .quillfen part would never be tested.
  EXPECT_EQ(classify_path("/home/a\0b/.quillfen"s), Category::quillfen);
  // About a million slashes collapse to the root alone.
  EXPECT_EQ(classify_path(std::string(1 << 20, '/')), Category::other);
  std::string deep = "/persistent/overlay/data/layer-1";
  for (int i = 0; i < 10000; ++i) {
    // Each round adds a directory and steps back out of it, so some 50,000 extra characters still
    // normalize to layer-1.
    deep += "/d/..";
  }
  EXPECT_EQ(classify_path(deep), Category::mod_layer);
  EXPECT_EQ(classify_path(std::string(1 << 16, '\xFF')), Category::other);
}

// The rule is exactly 64 lowercase hex characters, one dot, then at least one digit and nothing
// more. The rows with 63 and 65 hex characters check the length from both sides, and the trailing
// newline row matters because some pattern matchers let an end anchor match before it.
TEST(IsDeployId, MatchesTheWholeName) {
  const std::pair<std::string, bool> cases[] = {
      {kHex64 + ".0", true},
      {kHex64 + ".0123456789", true},
      {kHex64.substr(1) + ".0", false},
      {kHex64 + "a.0", false},
      {"A" + kHex64.substr(1) + ".0", false},
      {kHex64.substr(0, 63) + "g.0", false},
      {kHex64 + ".", false},
      {kHex64, false},
      {kHex64 + ".1.2", false},
      {kHex64 + "..1", false},
      {kHex64 + ".1a", false},
      {kHex64 + ".1\n", false},
      {kHex64 + ".-1", false},
      {" " + kHex64 + ".1", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_deploy_id(name), expected) << name;
  }
}

TEST(IsDeployId, AgreesWithThePatternForEveryByteAtEveryPosition) {
  const std::regex pattern("^[a-f0-9]{64}\\.[0-9]+$");
  // 67 characters long: 64 hex, the dot and two digits. With two digits, spoiling one still leaves
  // the other, so a check that stops at the first digit is caught.
  const std::string valid = kHex64 + ".42";
  for (size_t position = 0; position < valid.size(); ++position) {
    // An int counter is needed, since an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
      std::string name = valid;
      name[position] = static_cast<char>(byte);
      // Stops at the first of the 67 * 256 = 17152 names on which the two disagree, and prints the
      // byte as a number because it may be unprintable.
      ASSERT_EQ(is_deploy_id(name), std::regex_match(name, pattern)) << position << " " << byte;
    }
  }
}

}  // namespace
}  // namespace koru
