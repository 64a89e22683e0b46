#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"

namespace koru {

// The JSON answer of `reclaim`, pretty-printed, ending in a line feed:
// {"sysroot": {"path", "found"},
//  "units": [{"kind", "path", "path_hex", "in_use", "backup", "pending_clean",
//             "deployment": {"commit", "version", "subject", "booted",
//                            "next_boot", "rollback" (null when unknown)} or null,
//             "files", "directories", "referenced_physical",
//             "referenced_logical", "exclusive_physical", "exclusive_logical",
//             "incomplete", "skipped_entries", "first_skipped": {"path",
//             "error"} or null, "mount_points_not_entered": [...]}, ...],
//  "left_out": [{"kind", "path", "path_hex", "reason"}, ...],
//  "repository": {"path", "files", "incomplete", "skipped_entries",
//                 "first_skipped"} or null,
//  "in_use_unknown": reason or null,
//  "total": {"exclusive_physical", "exclusive_logical", "units", "complete",
//            "leaves_out_next_boot", "leaves_out_unknown_roles"} or null,
//  "warnings": [{"code", "message"}, ...] (see reclaim_warning_list)}.
// Units come in result order. Paths are display text (invalid UTF-8
// replaced); "path_hex" holds a unit path's bytes in hexadecimal when they
// are not UTF-8, null otherwise. "in_use" is null when unknown.
std::string render_reclaim_json(const ReclaimResult& result);

}  // namespace koru
