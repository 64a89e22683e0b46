#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reclaim/reclaim_unit.h"

namespace koru {

// One warning of a `reclaim` run: a short fixed code for scripts and its
// English text, names escaped (see escaped_text).
struct ReclaimWarning {
  std::string_view code;
  std::string message;

  bool operator==(const ReclaimWarning&) const = default;
};

// Every warning of a `reclaim` run, in the order of standard error: every
// walk that skipped entries ("skipped_entries", with the first path and its
// error), every unit left out ("left_out"), every boot loader entry that could
// not be read ("boot_entry_unreadable"), was ignored ("boot_entry_ignored") or
// leads to no deployment ("boot_entry_unmatched"), every commit whose version
// could not be read ("commit_unreadable"), and why it is unknown which units
// are in use ("in_use_unknown").
std::vector<ReclaimWarning> reclaim_warning_list(const ReclaimResult& result);

// The warnings for standard error, one line "Warning: message" each, empty
// when there are none.
std::string reclaim_warnings(const ReclaimResult& result);

}  // namespace koru
