/*
 * Turns a scan result into a sorted list of advice. A walk goes down the trees of the scan roots
 * and the trees found outside them, testing each directory against the rules in table order; a
 * rule that takes a directory ends the descent there. Files hidden under mount points and deleted
 * files still held open come from the gap explanation and need no rule. Everything lands in one
 * vector that is sorted last, so the order of collection matters only between items that tie.
 */
#include "report/advice.h"

#include <algorithm>
#include <cctype>

#include "model/directory_tree.h"
#include "util/utc_instant.h"

namespace koru {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

bool has_personal_suffix(std::string_view name) {
  std::string lower(name);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which bytes above 127 become where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(personal_file_suffixes().begin(), personal_file_suffixes().end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

class AdviceWalk {
 public:
  AdviceWalk(std::optional<UtcInstant> now, std::vector<AdviceItem>& out)
      : m_now(now), m_out(out) {}

  // The advice on the node at `path` and below it.
  void visit(const TreeDir& node, const std::string& path, bool outside_roots) {
    for (const AdviceRule& rule : advice_rules()) {
      // A restricted rule is passed over, not treated as a miss for the whole node: inside a scan
      // root, /ostree/repo/objects goes on to the later rules and, if none takes it, to its own
      // entries.
      if (rule.outside_roots_only && !outside_roots) {
        continue;
      }
      if (rule.match == AdviceMatch::place && advice_pattern_matches(rule.pattern, path)) {
        add(rule, path, node.physical_bytes, node.newest_mtime);
        return;
      }
      if (rule.match == AdviceMatch::stale_contents && advice_pattern_matches(rule.pattern, path)) {
        for (const TreeDir& dir : node.dirs) {
          if (stale(dir.newest_mtime)) {
            add(rule, tree_child_path(path, dir.name), dir.physical_bytes, dir.newest_mtime);
          }
        }
        for (const TreeFile& file : node.large_files) {
          if (stale(file.newest_mtime)) {
            add(rule, tree_child_path(path, file.name), file.physical_bytes, file.newest_mtime);
          }
        }
        // Returns even when no entry was stale, so a fresh 200 MiB image in /tmp is not offered by
        // any other rule either.
        return;
      }
    }
    for (const TreeFile& file : node.large_files) {
      visit_file(file, tree_child_path(path, file.name), outside_roots);
    }
    for (const TreeDir& dir : node.dirs) {
      visit(dir, tree_child_path(path, dir.name), outside_roots);
    }
  }

 private:
  void visit_file(const TreeFile& file, const std::string& path, bool outside_roots) {
    for (const AdviceRule& rule : advice_rules()) {
      if (rule.outside_roots_only && !outside_roots) {
        continue;
      }
      // The path test is on the file itself for a place rule but on a directory above it for a
      // personal file. The size bound is inclusive: exactly 104857600 bytes qualifies.
      const bool taken =
          (rule.match == AdviceMatch::place && advice_pattern_matches(rule.pattern, path)) ||
          (rule.match == AdviceMatch::large_personal_file &&
           advice_pattern_contains(rule.pattern, path) &&
           file.physical_bytes >= kLargePersonalFileBytes && has_personal_suffix(file.name));
      if (taken) {
        add(rule, path, file.physical_bytes, file.newest_mtime);
        return;
      }
    }
  }

  // Whether a place last changed at `mtime` was untouched for longer than a
  // week when scanned; unknown times are never stale.
  bool stale(std::optional<std::int64_t> mtime) const {
    // The first comparison rejects modification times at or after the scan before anything is
    // subtracted. The age bound is strict, so 604800 seconds is not yet stale and 604801 is.
    return m_now && mtime && m_now->seconds > *mtime && m_now->seconds - *mtime > kStaleAgeSeconds;
  }

  void add(const AdviceRule& rule, std::string path, std::uint64_t bytes,
           std::optional<std::int64_t> mtime) {
    if (bytes == 0) {
      return;
    }
    AdviceItem item;
    item.level = rule.level;
    item.place = std::move(path);
    item.bytes = bytes;
    // The pointer stays valid after the walk because the rules live in a static table. The kind
    // keeps its default, AdviceKind::rule, which tells readers that this pointer is set.
    item.rule = &rule;
    if (m_now && mtime && m_now->seconds >= *mtime) {
      // Integer division drops the part day: 36 hours gives 1. A modification time later than the
      // scan leaves the age unset.
      item.age_days = (m_now->seconds - *mtime) / kSecondsPerDay;
    }
    m_out.push_back(std::move(item));
  }

  std::optional<UtcInstant> m_now;
  std::vector<AdviceItem>& m_out;
};

}  // namespace

std::vector<AdviceItem> build_advice(const ScanResult& result) {
  std::vector<AdviceItem> items;
  AdviceWalk walk(parse_rfc3339(result.timestamp), items);
  if (result.tree) {
    for (const TreeDir& root : *result.tree) {
      walk.visit(root, root.name, false);
    }
  }
  if (result.gap_explained) {
    for (const GapExplained& gap : *result.gap_explained) {
      for (const TreeDir& place : gap.outside_places) {
        walk.visit(place, place.name, true);
      }
      for (const HiddenPlace& hidden : gap.hidden_places) {
        if (hidden.physical_bytes != 0) {
          items.push_back({AdviceKind::hidden_files, AdviceLevel::confirm, hidden.path,
                           hidden.physical_bytes, std::nullopt, nullptr, "", 0});
        }
      }
      for (const DeletedOpenFile& file : gap.deleted_files) {
        if (file.physical_bytes != 0) {
          // An empty holder stands in when none is listed, since front() on an empty vector is
          // undefined.
          const FileHolder holder = file.holders.empty() ? FileHolder{} : file.holders.front();
          items.push_back({AdviceKind::deleted_open, AdviceLevel::confirm, file.path,
                           file.physical_bytes, std::nullopt, nullptr, holder.command, holder.pid});
        }
      }
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const AdviceItem& a, const AdviceItem& b) {
    if (a.level != b.level) {
      // Level outranks size: a safe item of 1 MiB comes before a confirm item of 10 GiB.
      return a.level == AdviceLevel::safe;
    }
    if (a.bytes != b.bytes) {
      return a.bytes > b.bytes;
    }
    return a.place < b.place;
  });
  return items;
}

}  // namespace koru
