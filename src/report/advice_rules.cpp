/*
 * Holds the advice table and the matcher that compares its patterns with absolute paths, one
 * component at a time. Both public predicates run the same prefix match and differ only in where
 * it stopped: past the end of the path for a match, before that for containment.
 */
#include "report/advice_rules.h"

#include <array>

#include "report/report_words.h"

namespace koru {
namespace {

namespace words = report_words;

using enum AdviceLevel;
using enum AdviceMatch;

// More particular places come before the places that hold them.
constexpr std::array<AdviceRule, 21> kRules = {{
    {"/home/*/.cache/thumbnails", place, safe, words::kRuleThumbnails, ""},
    {"/home/*/.cache/*", place, safe, words::kRuleAppCache, ""},
    {"/home/*/.local/share/Trash", place, safe, words::kRuleTrash, "gio trash --empty"},
    {"/var/log/journal", place, safe, words::kRuleJournal, "journalctl --vacuum-size=500M"},
    {"/var/lib/systemd/coredump", place, confirm, words::kRuleCoreDumps, "coredumpctl list"},
    {"/var/tmp", stale_contents, confirm, words::kRuleStale, ""},
    {"/tmp", stale_contents, confirm, words::kRuleStale, ""},
    {"/var/lib/containers", place, confirm, words::kRuleContainers, "podman system prune"},
    {"/home/*/.local/share/containers", place, confirm, words::kRuleUserContainers,
     "podman system prune"},
    {"/home/*/.local/share/gnome-boxes", place, confirm, words::kRuleBoxes, ""},
    {"/var/lib/libvirt/images", place, confirm, words::kRuleLibvirt,
     "virsh vol-list --pool default"},
    {"/home", large_personal_file, confirm, words::kRuleLargeFile, ""},
    {"/var/home", large_personal_file, confirm, words::kRuleLargeFile, ""},
    {"/sysroot/ostree/deploy/zenlar/deploy/*", place, confirm, words::kRuleSystemDeployment,
     "koru-scanner reclaim"},
    {"/persistent/ostree/data/*", place, confirm, words::kRuleDataDeployment,
     "koru-scanner reclaim"},
    {"/persistent/ostree/snapshot/*", place, confirm, words::kRuleSnapshot, "koru-scanner reclaim"},
    {"/persistent/overlay/data/*", place, confirm, words::kRuleModLayer, "koru-scanner reclaim"},
    {"/sysroot/ostree/repo/objects", place, safe, words::kRuleOstreeObjects, "ostree admin cleanup",
     true},
    {"/ostree/repo/objects", place, safe, words::kRuleOstreeObjects, "ostree admin cleanup", true},
    {"/var/cache/*", place, confirm, words::kRuleSystemCache, ""},
    {"/root/.cache/*", place, safe, words::kRuleAppCache, ""},
}};

// The array size has to equal the number of entries. A larger one would leave empty views at the
// end, and ends_with is true for an empty suffix, so every name would count as personal. Compound
// endings need no entry of their own: ".tar.gz" is caught by ".gz".
constexpr std::array<std::string_view, 16> kPersonalSuffixes = {
    ".iso", ".img", ".qcow2", ".vdi", ".vmdk", ".vhd", ".vhdx", ".raw",
    ".tar", ".tgz", ".gz",    ".xz",  ".zst",  ".bz2", ".zip",  ".7z",
};

// The next component of `path` from `at`, which points past a '/'.
std::string_view next_component(std::string_view path, std::size_t& at) {
  // `at` must not exceed the size of `path`, or substr throws; matched_prefix checks both offsets
  // before it calls.
  const std::size_t end = path.find('/', at);
  const std::string_view component =
      path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  // After the last component the offset becomes size + 1, not size, which keeps the end apart from
  // a trailing slash. In "/tmp" it moves from 1 to 5, past the size of 4; in "/tmp/" it moves to
  // 5, which equals the size, and one empty component is still to come.
  at = end == std::string_view::npos ? path.size() + 1 : end + 1;
  return component;
}

// How many leading components of `path` match all of `pattern`'s, or 0 when
// they do not; `*` matches one non-empty component.
std::size_t matched_prefix(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) {
    return 0;
  }
  std::size_t in_pattern = 1;
  std::size_t in_path = 1;
  while (in_pattern <= pattern.size()) {
    if (in_path > path.size()) {
      return 0;
    }
    const std::string_view want = next_component(pattern, in_pattern);
    const std::string_view have = next_component(path, in_path);
    // An empty component never matches, not even against `*`, so a path with a doubled slash
    // inside the compared part fails.
    if (have.empty() || (want != "*" && want != have)) {
      return 0;
    }
  }
  // The value is an offset into `path` just past the compared part. Pattern "/home" gives 6 for
  // both "/home" and "/home/u/a.iso": beyond the first path's size of 5, so a match, but within
  // the second's 13, so containment.
  return in_path;
}

}  // namespace

std::span<const AdviceRule> advice_rules() {
  return kRules;
}

std::span<const std::string_view> personal_file_suffixes() {
  return kPersonalSuffixes;
}

bool advice_pattern_matches(std::string_view pattern, std::string_view path) {
  const std::size_t end = matched_prefix(pattern, path);
  return end != 0 && end > path.size();
}

bool advice_pattern_contains(std::string_view pattern, std::string_view path) {
  const std::size_t end = matched_prefix(pattern, path);
  return end != 0 && end <= path.size();
}

}  // namespace koru
