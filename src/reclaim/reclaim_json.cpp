/*
 * Writes a result as one JSON object through a writer that is passed by reference from helper to
 * helper. The writer carries the nesting, so each key must be followed directly by its value and
 * each begin call needs its matching end call. Facts that are absent, unknown or not applicable
 * are written as null instead of being dropped, which keeps the set of keys in an object the same.
 * Paths and free text pass through lossy_utf8 first, because names on disk may hold bytes that are
 * not UTF-8.
 */
#include "reclaim/reclaim_json.h"

#include "model/json_writer.h"
#include "reclaim/escaped_text.h"
#include "reclaim/reclaim_warnings.h"
#include "util/utf8.h"

namespace koru {
namespace {

// Only an absent text becomes null. A version that is present but empty is written as an empty
// string, unlike in nonempty_string.
void optional_string(JsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.string_value(lossy_utf8(*text));
  } else {
    json.null_value();
  }
}

// Null for an empty text.
void nonempty_string(JsonWriter& json, const std::string& text) {
  if (text.empty()) {
    json.null_value();
  } else {
    json.string_value(lossy_utf8(text));
  }
}

// `unknown` wins over `value`, so a false that merely means "could not tell" does not reach the
// reader as a real false.
void optional_bool(JsonWriter& json, bool value, bool unknown) {
  if (unknown) {
    json.null_value();
  } else {
    json.bool_value(value);
  }
}

// "path" and "path_hex" of a unit.
void unit_path(JsonWriter& json, const std::string& path) {
  json.key("path");
  json.string_value(lossy_utf8(path));
  json.key("path_hex");
  // The hexadecimal form is needed only when the display text lost something: for a name holding
  // the lone byte 0xFF, "path" shows a replacement and "path_hex" keeps the exact bytes.
  if (is_valid_utf8(path)) {
    json.null_value();
  } else {
    json.string_value(hex_bytes(path));
  }
}

// Adds its three keys to the object the caller has open, so units and the repository report gaps
// in the same shape. Mount points are left to the caller, and only units list them.
void gaps(JsonWriter& json, const WalkGaps& gaps) {
  json.key("incomplete");
  json.bool_value(gaps.incomplete());
  json.key("skipped_entries");
  json.unsigned_value(gaps.skipped);
  json.key("first_skipped");
  if (gaps.incomplete()) {
    json.begin_object();
    json.key("path");
    json.string_value(lossy_utf8(gaps.first_skipped_path));
    json.key("error");
    json.string_value(lossy_utf8(gaps.first_skipped_error));
    json.end_object();
  } else {
    json.null_value();
  }
}

// Opens and closes its own object, so it serves as the value of a key the caller has just written.
void deployment(JsonWriter& json, const DeploymentInfo& info) {
  json.begin_object();
  json.key("commit");
  nonempty_string(json, info.commit);
  json.key("version");
  optional_string(json, info.version);
  json.key("subject");
  optional_string(json, info.subject);
  json.key("booted");
  json.bool_value(info.booted);
  // Null when the boot loader entries could not tell.
  json.key("next_boot");
  optional_bool(json, info.next_boot, info.role_unknown);
  json.key("rollback");
  optional_bool(json, info.rollback, info.role_unknown);
  json.end_object();
}

void unit(JsonWriter& json, const ReclaimUnit& unit) {
  json.begin_object();
  json.key("kind");
  json.string_value(unit_kind_name(unit.kind));
  unit_path(json, unit.path);
  json.key("in_use");
  // The three use states fold into one nullable boolean: in_use gives true, not_in_use gives false
  // and unknown gives null.
  optional_bool(json, unit.in_use == UseState::in_use, unit.in_use == UseState::unknown);
  json.key("backup");
  json.bool_value(unit.backup);
  json.key("pending_clean");
  json.bool_value(unit.pending_clean);
  json.key("deployment");
  // The kind decides, not the content: other kinds carry a default DeploymentInfo whose false
  // flags would look like findings.
  if (unit.kind == UnitKind::system_deployment) {
    deployment(json, unit.deployment);
  } else {
    json.null_value();
  }
  json.key("files");
  json.unsigned_value(unit.files);
  json.key("directories");
  json.unsigned_value(unit.directories);
  json.key("referenced_physical");
  json.unsigned_value(unit.referenced.physical);
  json.key("referenced_logical");
  json.unsigned_value(unit.referenced.logical);
  json.key("exclusive_physical");
  json.unsigned_value(unit.exclusive.physical);
  json.key("exclusive_logical");
  json.unsigned_value(unit.exclusive.logical);
  gaps(json, unit.gaps);
  // Kept apart from "incomplete": a unit can list mount points here while its skipped entry count
  // is 0.
  json.key("mount_points_not_entered");
  json.begin_array();
  for (const std::string& point : unit.gaps.mount_points) {
    json.string_value(lossy_utf8(point));
  }
  json.end_array();
  json.end_object();
}

}  // namespace

std::string render_reclaim_json(const ReclaimResult& result) {
  JsonWriter json(true);
  json.begin_object();
  json.key("sysroot");
  json.begin_object();
  json.key("path");
  json.string_value(lossy_utf8(result.sysroot));
  json.key("found");
  json.bool_value(result.sysroot_found);
  json.end_object();
  json.key("units");
  json.begin_array();
  // The order is taken over as it stands, so the units must have been sorted before rendering.
  for (const ReclaimUnit& each : result.units) {
    unit(json, each);
  }
  json.end_array();
  json.key("left_out");
  json.begin_array();
  for (const LeftOutUnit& each : result.left_out) {
    json.begin_object();
    json.key("kind");
    json.string_value(unit_kind_name(each.kind));
    unit_path(json, each.path);
    json.key("reason");
    json.string_value(each.reason == LeftOutReason::changed ? "changed" : "vanished");
    json.end_object();
  }
  json.end_array();
  json.key("repository");
  if (result.repository) {
    json.begin_object();
    json.key("path");
    json.string_value(lossy_utf8(result.repository->path));
    json.key("files");
    json.unsigned_value(result.repository->files);
    gaps(json, result.repository->gaps);
    json.end_object();
  } else {
    json.null_value();
  }
  json.key("in_use_unknown");
  nonempty_string(json, result.use_unknown);
  json.key("total");
  // Null here goes together with a reason under "in_use_unknown" in results built by run_reclaim.
  if (result.total) {
    json.begin_object();
    json.key("exclusive_physical");
    json.unsigned_value(result.total->exclusive.physical);
    json.key("exclusive_logical");
    json.unsigned_value(result.total->exclusive.logical);
    json.key("units");
    json.unsigned_value(result.total->units);
    json.key("complete");
    json.bool_value(result.total->complete);
    json.key("leaves_out_next_boot");
    json.bool_value(result.total->leaves_out_next_boot);
    json.key("leaves_out_unknown_roles");
    json.bool_value(result.total->leaves_out_unknown_roles);
    json.end_object();
  } else {
    json.null_value();
  }
  json.key("warnings");
  json.begin_array();
  // The warnings are derived from the same result, so they repeat as sentences some facts given
  // above as fields, such as skipped entries and units left out.
  for (const ReclaimWarning& warning : reclaim_warning_list(result)) {
    json.begin_object();
    json.key("code");
    json.string_value(warning.code);
    json.key("message");
    json.string_value(lossy_utf8(warning.message));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  // Taken only after the outermost object is closed, when the document is complete.
  return json.take_file_text();
}

}  // namespace koru
