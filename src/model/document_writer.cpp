/*
 * Writes a ScanResult as one JSON text by sending keys and values in a fixed order through a
 * single JsonWriter. Some helpers write a complete value and expect the caller to have written its
 * key; others only add members to an object the caller has opened and will close. Tree nodes are
 * written by two functions that call each other, used both for the tree and for the places outside
 * the roots in a gap. Lists keep the order they have in memory, and several optional parts are
 * left out when unset or empty.
 */
#include "model/document_writer.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/json_writer.h"

namespace koru {
namespace {

// The two byte counts of whatever a record counts.
void write_bytes(JsonWriter& out, std::uint64_t physical, std::uint64_t logical) {
  // Adds members to the object that is open at the call; it opens and closes nothing itself.
  out.key("physical_bytes");
  out.unsigned_value(physical);
  out.key("logical_bytes");
  out.unsigned_value(logical);
}

// Left out when the document was written without it.
void write_newest_mtime(JsonWriter& out, const std::optional<std::int64_t>& newest_mtime) {
  if (newest_mtime) {
    out.key("newest_mtime");
    out.signed_value(*newest_mtime);
  }
}

// Opens the part of a gap named `name` that a check may have been skipped
// for, with what it found.
void begin_checked_part(JsonWriter& out, std::string_view name, bool checked,
                        std::uint64_t physical_bytes) {
  // The object is left open on purpose: the caller adds its own list and must then call
  // end_object. The byte count is written even when `checked` is false, so a figure has meaning
  // only together with that flag.
  out.key(name);
  out.begin_object();
  out.key("checked");
  out.bool_value(checked);
  out.key("physical_bytes");
  out.unsigned_value(physical_bytes);
}

void write_partition(JsonWriter& out, const PartitionUsage& partition) {
  // dev_id, root and scoped are working fields of the scanner: never written.
  out.begin_object();
  // These six are exactly the fields the document reader requires of a partition, so a written
  // partition can be read back, with the three others at their defaults.
  out.key("mount");
  out.string_value(partition.mount);
  out.key("device");
  out.string_value(partition.device);
  out.key("fstype");
  out.string_value(partition.fstype);
  out.key("total");
  out.unsigned_value(partition.total);
  out.key("used");
  out.unsigned_value(partition.used);
  out.key("available");
  out.unsigned_value(partition.available);
  out.end_object();
}

void write_categories(JsonWriter& out, const std::vector<CategoryUsage>& categories) {
  // Writes only the value, since it stands under `categories` as well as under each mount in
  // `partition_by_category`. An empty list still gives `[]`.
  out.begin_array();
  for (const CategoryUsage& usage : categories) {
    out.begin_object();
    out.key("name");
    out.string_value(category_name(usage.name));
    write_bytes(out, usage.physical_bytes, usage.logical_bytes);
    out.end_object();
  }
  out.end_array();
}

void write_top_dirs(JsonWriter& out, const std::vector<TopDir>& dirs) {
  out.begin_array();
  for (const TopDir& dir : dirs) {
    out.begin_object();
    out.key("path");
    out.string_value(dir.path);
    out.key("category");
    out.string_value(category_name(dir.category));
    out.key("mount");
    out.string_value(dir.mount);
    write_bytes(out, dir.physical_bytes, dir.logical_bytes);
    out.end_object();
  }
  out.end_array();
}

void write_recommendation(JsonWriter& out, const Recommendation& recommendation) {
  out.begin_object();
  out.key("level");
  out.string_value(recommendation.level);
  out.key("title");
  out.string_value(recommendation.title);
  out.key("message");
  out.string_value(recommendation.message);
  // Left out when empty; the reader treats the field as optional and then keeps its default.
  if (!recommendation.evidence.empty()) {
    out.key("evidence");
    out.begin_object();
    for (const auto& [name, text] : recommendation.evidence) {
      out.key(name);
      out.string_value(text);
    }
    out.end_object();
  }
  out.end_object();
}

bool meta_is_empty(const Meta& meta) {
  // Null and an empty object both count as nothing to write. Null has to be caught here, because
  // the document reader accepts only an object for `meta`.
  return meta.is_null() || (meta.is_object() && meta.empty());
}

void write_meta(JsonWriter& out, const Meta& meta) {
  // Any other kind of value is written as it is. Null does not get this far, because the caller
  // asks meta_is_empty first.
  if (!meta.is_object()) {
    out.json_value(meta);
    return;
  }
  // Top-level keys keep their insertion order; values nested below them are
  // written with sorted keys.
  out.begin_object();
  for (const auto& [name, value] : meta.items()) {
    out.key(name);
    out.json_value(value);
  }
  out.end_object();
}

// Adds to the node's open object, between its name and its lists.
void write_tree_figures(JsonWriter& out, const TreeDir& node) {
  write_bytes(out, node.physical_bytes, node.logical_bytes);
  out.key("files");
  out.unsigned_value(node.files);
  write_newest_mtime(out, node.newest_mtime);
}

// Declared ahead because write_tree_children and write_tree_node call each other.
void write_tree_node(JsonWriter& out, const TreeDir& node, std::string_view name_key);

void write_tree_children(JsonWriter& out, const TreeDir& node) {
  // Both lists are written even when empty, because the document reader requires `dirs` and
  // `large_files` in every node. Nothing is sorted here: the nodes must already be in tree order,
  // or the reader refuses the document.
  out.key("dirs");
  out.begin_array();
  for (const TreeDir& dir : node.dirs) {
    write_tree_node(out, dir, "name");
  }
  out.end_array();
  out.key("large_files");
  out.begin_array();
  for (const TreeFile& file : node.large_files) {
    out.begin_object();
    out.key("name");
    out.string_value(file.name);
    write_bytes(out, file.physical_bytes, file.logical_bytes);
    write_newest_mtime(out, file.newest_mtime);
    out.end_object();
  }
  out.end_array();
}

// A root node names itself by "path", a directory below it by "name". The
// scan keeps the tree within kTreeDepthLimit levels, so this recursion is
// shallow.
void write_tree_node(JsonWriter& out, const TreeDir& node, std::string_view name_key) {
  out.begin_object();
  out.key(name_key);
  out.string_value(node.name);
  write_tree_figures(out, node);
  write_tree_children(out, node);
  out.end_object();
}

// Used twice for a deleted file: once for the members at its top and once for each entry of
// `holders`.
void write_holder_figures(JsonWriter& out, const FileHolder& holder) {
  out.key("pid");
  out.signed_value(holder.pid);
  out.key("command");
  out.string_value(holder.command);
  out.key("uid");
  out.unsigned_value(holder.uid);
}

void write_gap_explained(JsonWriter& out, const GapExplained& gap) {
  out.begin_object();
  out.key("mount");
  out.string_value(gap.mount);
  out.key("dev_id");
  out.string_value(gap.dev_id);
  out.key("used");
  out.unsigned_value(gap.used);
  out.key("reserved");
  out.unsigned_value(gap.reserved);
  out.key("walked");
  out.unsigned_value(gap.walked);

  // Unlike the two parts after it, this one has no `checked` member, so its object is opened by
  // hand. Its places are full tree nodes named by path, with their own `dirs` and `large_files`.
  out.key("outside_roots");
  out.begin_object();
  out.key("physical_bytes");
  out.unsigned_value(gap.outside_roots);
  out.key("places");
  out.begin_array();
  for (const TreeDir& place : gap.outside_places) {
    write_tree_node(out, place, "path");
  }
  out.end_array();
  out.end_object();

  // Opens an object that is closed after the `places` list below. These places are flat records,
  // not tree nodes.
  begin_checked_part(out, "under_mount_points", gap.under_mount_points_checked,
                     gap.under_mount_points);
  out.key("places");
  out.begin_array();
  for (const HiddenPlace& place : gap.hidden_places) {
    out.begin_object();
    out.key("path");
    out.string_value(place.path);
    write_bytes(out, place.physical_bytes, place.logical_bytes);
    out.key("files");
    out.unsigned_value(place.files);
    out.end_object();
  }
  out.end_array();
  out.end_object();

  begin_checked_part(out, "deleted_open", gap.deleted_open_checked, gap.deleted_open);
  out.key("files");
  out.begin_array();
  for (const DeletedOpenFile& file : gap.deleted_files) {
    out.begin_object();
    out.key("path");
    out.string_value(file.path);
    write_bytes(out, file.physical_bytes, file.logical_bytes);
    // The first holder names the file's holder at the top.
    write_holder_figures(out, file.holders.empty() ? FileHolder{} : file.holders.front());
    // The full list repeats the first holder, so with two holders the first appears at the top and
    // again as the first entry. With none, the top shows the values of a default FileHolder and
    // this list is empty.
    out.key("holders");
    out.begin_array();
    for (const FileHolder& holder : file.holders) {
      out.begin_object();
      write_holder_figures(out, holder);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.end_object();

  out.key("directories_and_links");
  out.unsigned_value(gap.directories_and_links);
  out.key("unexplained");
  out.unsigned_value(gap.unexplained);
  out.key("overcount");
  out.unsigned_value(gap.overcount);
  out.end_object();
}

}  // namespace

// The keys come in the order of the reader's table for ScanResult, though the reader takes an
// object's members in any order.
std::string serialize_scan_result(const ScanResult& result, bool pretty) {
  JsonWriter out(pretty);
  out.begin_object();
  out.key("timestamp");
  out.string_value(result.timestamp);
  out.key("partitions");
  out.begin_array();
  for (const PartitionUsage& partition : result.partitions) {
    write_partition(out, partition);
  }
  out.end_array();
  out.key("categories");
  write_categories(out, result.categories);
  out.key("partition_by_category");
  out.begin_object();
  for (const auto& [mount, categories] : result.partition_by_category) {
    out.key(mount);
    write_categories(out, categories);
  }
  out.end_object();
  out.key("top_dirs");
  write_top_dirs(out, result.top_dirs);
  // Left out when empty, while the lists around it are written even as `[]`.
  if (!result.other_top_dirs.empty()) {
    out.key("other_top_dirs");
    write_top_dirs(out, result.other_top_dirs);
  }
  out.key("recommendations");
  out.begin_array();
  for (const Recommendation& recommendation : result.recommendations) {
    write_recommendation(out, recommendation);
  }
  out.end_array();
  if (!meta_is_empty(result.meta)) {
    out.key("meta");
    write_meta(out, result.meta);
  }
  // Tests whether the tree is present, not whether it has roots, so an empty tree is written as
  // `[]` and stays distinct from none. The reader accepts a tree only with a valid `tree_min_mib`
  // in `meta`, which is taken from the result as it stands and not added here.
  if (result.tree) {
    out.key("tree");
    out.begin_array();
    for (const TreeDir& root : *result.tree) {
      write_tree_node(out, root, "path");
    }
    out.end_array();
  }
  // Presence decides here too: an empty list is still written.
  if (result.gap_explained) {
    out.key("gap_explained");
    out.begin_array();
    for (const GapExplained& gap : *result.gap_explained) {
      write_gap_explained(out, gap);
    }
    out.end_array();
  }
  out.end_object();
  // The text is taken only after the outermost object has been closed.
  return out.take();
}

}  // namespace koru
