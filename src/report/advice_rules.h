#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "report/localized.h"

namespace koru {

// How sure the advice is: `safe` can go without a second thought, `confirm`
// needs the person to decide.
enum class AdviceLevel { safe, confirm };

// Which places of the tree a rule speaks of.
enum class AdviceMatch {
  // The place the pattern names, as a whole.
  place,
  // Each entry directly inside the place the pattern names whose newest
  // modification is more than kStaleAgeSeconds before the scan.
  stale_contents,
  // Each large file below the place the pattern names whose name ends in one
  // of the personal archive and image suffixes and that reaches
  // kLargePersonalFileBytes.
  large_personal_file,
};

// One rule of the advice. `pattern` is an absolute path whose `*`
// components each match one entry name. The words say what to do in one
// sentence in each language; `command`, when not empty, is the command that
// does it and never holds a name from the disk.
struct AdviceRule {
  std::string_view pattern;
  AdviceMatch match = AdviceMatch::place;
  AdviceLevel level = AdviceLevel::confirm;
  Localized words;
  std::string_view command;
  // Only for the places outside the scan roots that the gap explanation
  // walked, where what the roots hold is already charged elsewhere.
  bool outside_roots_only = false;
};

// Entries of /tmp and /var/tmp are advised once untouched for longer than a week.
inline constexpr std::int64_t kStaleAgeSeconds = 7 * 24 * 60 * 60;

// Personal archives and images are advised from this size up.
inline constexpr std::uint64_t kLargePersonalFileBytes = std::uint64_t{100} * 1024 * 1024;

// The rules, the first that matches a place deciding it; a place a rule
// takes is not looked into by later rules.
std::span<const AdviceRule> advice_rules();

// The name suffixes that mark a personal archive or disk image, lower case.
std::span<const std::string_view> personal_file_suffixes();

// Whether the absolute `path` matches the rule `pattern`: as many components,
// each equal or matched by `*`.
bool advice_pattern_matches(std::string_view pattern, std::string_view path);

// Whether `path` lies strictly below a place that `pattern` matches.
bool advice_pattern_contains(std::string_view pattern, std::string_view path);

}  // namespace koru
