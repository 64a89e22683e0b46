/*
 * Writes a scan comparison as one JSON object through a single JsonWriter that every helper
 * appends to. The order of calls is therefore the order of keys in the document, and each begin
 * must meet its end before the caller goes on. Helpers for a named member write the key
 * themselves, while those for an array element write just the object. Figures are written as raw
 * numbers, and categories and warnings as fixed codes, so readers need not parse the wording of
 * the text form.
 */
#include "diff/comparison_json.h"

#include <optional>
#include <string_view>

#include "diff/comparison_text.h"
#include "model/json_writer.h"

namespace koru {
namespace {

// The same shape serves both sides. The mode and the file count are optional, and their keys stay
// in place when the values are not known.
void write_scan(JsonWriter& json, std::string_view key, const ScanFacts& facts) {
  json.key(key);
  json.begin_object();
  json.key("timestamp");
  json.string_value(facts.timestamp);
  json.key("scan_mode");
  json.optional_value(facts.scan_mode);
  json.key("scanned_files");
  json.optional_value(facts.scanned_files);
  json.end_object();
}

void write_partition_figures(JsonWriter& json, std::string_view key,
                             const std::optional<PartitionFigures>& figures) {
  json.key(key);
  // A partition found on one side only keeps both keys, with null for the side that lacks it, so a
  // reader can tell an added partition from a removed one.
  if (!figures) {
    json.null_value();
    return;
  }
  json.begin_object();
  json.key("total");
  json.unsigned_value(figures->total);
  json.key("used");
  json.unsigned_value(figures->used);
  json.key("available");
  json.unsigned_value(figures->available);
  json.end_object();
}

void write_partition(JsonWriter& json, const PartitionChange& change) {
  json.begin_object();
  json.key("mount");
  json.string_value(change.mount);
  write_partition_figures(json, "old", change.old_figures);
  write_partition_figures(json, "new", change.new_figures);
  json.key("used_delta");
  json.optional_value(change.used_delta);
  json.key("growth_per_day");
  // The rate and the projection are written independently, each null when not known. The text
  // form, by contrast, shows a projection only when both are set.
  json.optional_value(change.growth_per_day);
  json.key("days_to_full");
  json.optional_value(change.days_to_full);
  json.end_object();
}

void write_category(JsonWriter& json, const CategoryChange& change) {
  json.begin_object();
  json.key("name");
  // This is the untranslated name, which does not change with the report language, unlike the
  // label the text form shows beside it.
  json.string_value(category_name(change.name));
  json.key("old_physical");
  json.unsigned_value(change.old_physical);
  json.key("new_physical");
  json.unsigned_value(change.new_physical);
  json.key("physical_delta");
  // A category has plain figures on both sides, so its deltas are plain signed numbers, where
  // those of partitions and directories may be null.
  json.signed_value(change.physical_delta);
  json.key("old_logical");
  json.unsigned_value(change.old_logical);
  json.key("new_logical");
  json.unsigned_value(change.new_logical);
  json.key("logical_delta");
  json.signed_value(change.logical_delta);
  json.end_object();
}

// One side's figure of a directory, or null when the side does not list it.
void dir_figure(JsonWriter& json, std::string_view key, const std::optional<DirFigures>& figures,
                std::uint64_t DirFigures::*field) {
  json.key(key);
  // The member pointer picks the physical or the logical figure, so one helper serves four keys.
  // Wrapping the number in an optional gives both branches of the conditional a common type; a
  // listed directory of 0 bytes is thus written as 0 and stays distinct from null.
  json.optional_value(figures ? std::optional((*figures).*field) : std::nullopt);
}

void write_dir(JsonWriter& json, const DirChange& change) {
  json.begin_object();
  json.key("path");
  json.string_value(change.path);
  json.key("category");
  json.string_value(category_name(change.category));
  json.key("mount");
  json.string_value(change.mount);
  dir_figure(json, "old_physical", change.old_figures, &DirFigures::physical);
  dir_figure(json, "new_physical", change.new_figures, &DirFigures::physical);
  json.key("physical_delta");
  json.optional_value(change.physical_delta);
  dir_figure(json, "old_logical", change.old_figures, &DirFigures::logical);
  dir_figure(json, "new_logical", change.new_figures, &DirFigures::logical);
  json.key("logical_delta");
  json.optional_value(change.logical_delta);
  json.end_object();
}

// These codes are part of the output format: renaming an enumerator must not change them. The
// switch has no default, so a compiler that checks enum switches can point out a new warning
// without a code; the empty result after it is for a value outside the enumerators.
std::string_view warning_code(ComparisonWarning warning) {
  switch (warning) {
    case ComparisonWarning::old_newer:
      return "old_newer";
    case ComparisonWarning::same_time:
      return "same_time";
    case ComparisonWarning::scan_modes_differ:
      return "scan_modes_differ";
    case ComparisonWarning::tree_cuts_differ:
      return "tree_cuts_differ";
    case ComparisonWarning::old_tree_missing:
      return "old_tree_missing";
    case ComparisonWarning::new_tree_missing:
      return "new_tree_missing";
  }
  return {};
}

// Each warning the text shows, as a code and its English text.
void write_warnings(JsonWriter& json, const ScanComparison& comparison) {
  json.key("warnings");
  json.begin_array();
  // Warnings keep the order of the comparison's list, whereas the text form places each beside the
  // fact it concerns.
  for (const ComparisonWarning warning : comparison.warnings) {
    json.begin_object();
    json.key("code");
    json.string_value(warning_code(warning));
    json.key("message");
    // English is fixed here, so the document does not depend on a chosen language; programs should
    // go by the code rather than the message.
    json.string_value(comparison_warning_text(comparison, warning, ReportLanguage::english));
    json.end_object();
  }
  json.end_array();
}

// Like the warning codes, these words are read by programs and must stay stable.
std::string_view growth_kind(BiggestGrowth::Kind kind) {
  switch (kind) {
    case BiggestGrowth::Kind::directory:
      return "directory";
    case BiggestGrowth::Kind::category:
      return "category";
    case BiggestGrowth::Kind::partition:
      return "partition";
  }
  return {};
}

void write_biggest_growth(JsonWriter& json, const std::optional<BiggestGrowth>& growth) {
  json.key("biggest_growth");
  if (!growth) {
    json.null_value();
    return;
  }
  json.begin_object();
  json.key("kind");
  json.string_value(growth_kind(growth->kind));
  json.key("name");
  json.string_value(growth->name);
  json.key("bytes");
  json.signed_value(growth->bytes);
  // Only when it is one, so that a comparison that knows every figure keeps its form.
  if (growth->lower_bound) {
    json.key("lower_bound");
    json.bool_value(true);
  }
  json.end_object();
}

void write_tree_change(JsonWriter& json, const TreeChange& change) {
  json.begin_object();
  json.key("path");
  json.string_value(change.path);
  json.key("kind");
  // The kind is a word rather than a flag, and the words differ from those of `biggest_growth`:
  // "dir" here, "directory" there.
  json.string_value(change.is_directory ? "dir" : "file");
  json.key("old_physical");
  json.optional_value(change.old_physical);
  json.key("new_physical");
  json.optional_value(change.new_physical);
  json.key("physical_delta");
  json.optional_value(change.physical_delta);
  json.key("lower_bound");
  // Written for every tree change, true or false, unlike in `biggest_growth`, where a missing key
  // means the figure is exact.
  json.bool_value(change.lower_bound);
  json.end_object();
}

}  // namespace

std::string render_comparison_json(const ScanComparison& comparison) {
  JsonWriter json(/*pretty=*/true);
  json.begin_object();
  write_scan(json, "old", comparison.old_scan);
  write_scan(json, "new", comparison.new_scan);
  json.key("interval_seconds");
  json.optional_value(comparison.interval_seconds);
  write_warnings(json, comparison);
  write_biggest_growth(json, comparison.biggest_growth);
  json.key("partitions");
  json.begin_array();
  for (const PartitionChange& change : comparison.partitions) {
    write_partition(json, change);
  }
  json.end_array();
  json.key("categories");
  json.begin_array();
  for (const CategoryChange& change : comparison.categories) {
    write_category(json, change);
  }
  json.end_array();
  json.key("dirs");
  json.begin_array();
  for (const DirChange& change : comparison.dirs) {
    write_dir(json, change);
  }
  json.end_array();
  // Without a tree comparison the key is left out altogether. An empty array means that trees were
  // compared and no change was recorded, so the two cases must not be merged.
  if (comparison.tree) {
    json.key("tree_changes");
    json.begin_array();
    for (const TreeChange& change : comparison.tree->changes) {
      write_tree_change(json, change);
    }
    json.end_array();
  }
  // The same distinction holds here: no key when there is no comparison of deleted open files, an
  // empty array when there is one without changes.
  if (comparison.deleted_open) {
    json.key("deleted_open_changes");
    json.begin_array();
    for (const DeletedOpenChange& change : *comparison.deleted_open) {
      json.begin_object();
      json.key("path");
      json.string_value(change.path);
      json.key("old_physical");
      json.unsigned_value(change.old_physical);
      json.key("new_physical");
      json.unsigned_value(change.new_physical);
      json.key("physical_delta");
      json.signed_value(change.physical_delta);
      json.end_object();
    }
    json.end_array();
  }
  json.end_object();
  // The text is taken after the outermost object is closed; taking it earlier would give an
  // incomplete document.
  return json.take_file_text();
}

}  // namespace koru
