/*
 * Takes a parsed JSON value apart into GapExplained records, checking the type of each member it
 * reads. One optional string carries the first problem: every Members object refers to it, and
 * once it is set no lookup yields a value, so a run of reads needs no test after each one.
 * gap_explained_from_json calls read_gap per element and stops at the first that has a problem. On
 * failure the output list holds what was filled so far, so look at the returned text before using
 * it.
 */
#include "model/gap_document.h"

#include <cstdint>
#include <string_view>

namespace koru {
namespace {

// Reads the members of one object; the first problem met is kept.
class Members {
 public:
  Members(const Meta& object, std::optional<std::string>& problem)
      : m_object(object), m_problem(problem) {}

  // The typed readers all fetch their member here. Null means an earlier problem or a missing
  // member, and the problem is set in both cases, so callers need not report it. A member that
  // holds JSON null counts as found and then fails the type test of its reader.
  const Meta* find(std::string_view name) {
    if (m_problem) {
      return nullptr;
    }
    const auto found = m_object.find(std::string(name));
    if (found == m_object.end()) {
      m_problem = "missing field `" + std::string(name) + "`";
      return nullptr;
    }
    return &*found;
  }

  void u64(std::string_view name, std::uint64_t& out) {
    if (const Meta* value = find(name)) {
      // Only numbers stored as unsigned pass, so -1 and 1.0 are refused rather than converted by
      // get.
      if (!value->is_number_unsigned()) {
        wrong(name, "u64");
        return;
      }
      out = value->get<std::uint64_t>();
    }
  }
  void i64(std::string_view name, std::int64_t& out) {
    if (const Meta* value = find(name)) {
      // Holds for signed and unsigned storage alike, so 12 is accepted as well as -12.
      if (!value->is_number_integer()) {
        wrong(name, "i64");
        return;
      }
      out = value->get<std::int64_t>();
    }
  }
  // The member `name` when present: documents written before it was kept lack it.
  void optional_i64(std::string_view name, std::optional<std::int64_t>& out) {
    // Absence has to be tested before i64 is called, since i64 would report it as a missing field.
    if (m_problem || !m_object.contains(std::string(name))) {
      return;
    }
    // emplace puts a 0 in place before the type is checked; if the type is wrong the 0 stays, but
    // the problem is then set too.
    i64(name, out.emplace());
  }
  void text(std::string_view name, std::string& out) {
    if (const Meta* value = find(name)) {
      if (!value->is_string()) {
        wrong(name, "a string");
        return;
      }
      out = value->get<std::string>();
    }
  }
  void flag(std::string_view name, bool& out) {
    if (const Meta* value = find(name)) {
      if (!value->is_boolean()) {
        wrong(name, "a boolean");
        return;
      }
      out = value->get<bool>();
    }
  }
  // The list member `name`, whose elements must be objects; null when absent or wrong.
  const Meta* objects(std::string_view name) {
    const Meta* value = find(name);
    if (value == nullptr) {
      return nullptr;
    }
    if (!value->is_array()) {
      wrong(name, "a sequence");
      return nullptr;
    }
    // Callers build a Members on each element without testing it, so the whole list is checked
    // before it is handed out.
    for (const Meta& element : *value) {
      if (!element.is_object()) {
        wrong(name, "a sequence of maps");
        return nullptr;
      }
    }
    return value;
  }
  // The object member `name`; null when absent or wrong.
  const Meta* object(std::string_view name) {
    const Meta* value = find(name);
    if (value != nullptr && !value->is_object()) {
      wrong(name, "a map");
      return nullptr;
    }
    return value;
  }

 private:
  // Assigns without looking for an earlier problem: it is reached only after find returned a
  // value, which it does only while none is set.
  void wrong(std::string_view name, std::string_view expected) {
    m_problem = "invalid type for `" + std::string(name) + "` in `gap_explained`, expected " +
                std::string(expected);
  }

  // References, so the JSON object and the problem must both outlive this reader.
  const Meta& m_object;
  std::optional<std::string>& m_problem;
};

// Fills a fresh node and, by recursion, the nodes below it. `name_key` is the member that names
// the node: "path" for an outside place, "name" for the directories inside it. A leaf still needs
// `dirs` and `large_files`, as empty lists.
void read_tree(const Meta& node, std::string_view name_key, TreeDir& out,
               std::optional<std::string>& problem) {
  Members members(node, problem);
  members.text(name_key, out.name);
  members.u64("physical_bytes", out.physical_bytes);
  members.u64("logical_bytes", out.logical_bytes);
  members.u64("files", out.files);
  members.optional_i64("newest_mtime", out.newest_mtime);
  if (const Meta* dirs = members.objects("dirs")) {
    for (const Meta& dir : *dirs) {
      // The reference from emplace_back is used up by this call before the next emplace_back can
      // move the elements.
      read_tree(dir, "name", out.dirs.emplace_back(), problem);
    }
  }
  if (const Meta* files = members.objects("large_files")) {
    for (const Meta& file : *files) {
      Members file_members(file, problem);
      TreeFile& kept = out.large_files.emplace_back();
      file_members.text("name", kept.name);
      file_members.u64("physical_bytes", kept.physical_bytes);
      file_members.u64("logical_bytes", kept.logical_bytes);
      file_members.optional_i64("newest_mtime", kept.newest_mtime);
    }
  }
}

// Takes a Members, not a JSON object, so that the same reads work on an entry of `holders` and on
// the deleted file itself.
void read_holder(Members& members, FileHolder& out) {
  members.i64("pid", out.pid);
  members.text("command", out.command);
  members.u64("uid", out.uid);
}

// The order of the reads decides which problem is reported when there are several. Nested objects
// get their own Members on the same `problem`, so a failure deep inside also silences the reads
// that follow out here.
void read_gap(const Meta& object, GapExplained& out, std::optional<std::string>& problem) {
  Members members(object, problem);
  members.text("mount", out.mount);
  members.text("dev_id", out.dev_id);
  members.u64("used", out.used);
  members.u64("reserved", out.reserved);
  members.u64("walked", out.walked);
  // The part's total and its places are separate members; neither is worked out from the other.
  if (const Meta* outside = members.object("outside_roots")) {
    Members part(*outside, problem);
    part.u64("physical_bytes", out.outside_roots);
    if (const Meta* places = part.objects("places")) {
      for (const Meta& place : *places) {
        read_tree(place, "path", out.outside_places.emplace_back(), problem);
      }
    }
  }
  if (const Meta* under = members.object("under_mount_points")) {
    Members part(*under, problem);
    part.flag("checked", out.under_mount_points_checked);
    part.u64("physical_bytes", out.under_mount_points);
    if (const Meta* places = part.objects("places")) {
      for (const Meta& place : *places) {
        Members place_members(place, problem);
        HiddenPlace& hidden = out.hidden_places.emplace_back();
        place_members.text("path", hidden.path);
        place_members.u64("physical_bytes", hidden.physical_bytes);
        place_members.u64("logical_bytes", hidden.logical_bytes);
        place_members.u64("files", hidden.files);
      }
    }
  }
  if (const Meta* deleted = members.object("deleted_open")) {
    Members part(*deleted, problem);
    part.flag("checked", out.deleted_open_checked);
    part.u64("physical_bytes", out.deleted_open);
    if (const Meta* files = part.objects("files")) {
      for (const Meta& file : *files) {
        Members file_members(file, problem);
        DeletedOpenFile& open = out.deleted_files.emplace_back();
        file_members.text("path", open.path);
        file_members.u64("physical_bytes", open.physical_bytes);
        file_members.u64("logical_bytes", open.logical_bytes);
        if (const Meta* holders = file_members.objects("holders")) {
          for (const Meta& holder : *holders) {
            Members holder_members(holder, problem);
            read_holder(holder_members, open.holders.emplace_back());
          }
        }
        // The first holder is also given at the top; the list is what counts.
        if (!problem && open.holders.empty()) {
          FileHolder first;
          read_holder(file_members, first);
          open.holders.push_back(std::move(first));
        }
      }
    }
  }
  members.u64("directories_and_links", out.directories_and_links);
  members.u64("unexplained", out.unexplained);
  members.u64("overcount", out.overcount);
}

}  // namespace

std::optional<std::string> gap_explained_from_json(const Meta& value,
                                                   std::vector<GapExplained>& out) {
  std::optional<std::string> problem;
  out.clear();
  if (!value.is_array()) {
    return "invalid type: `gap_explained`, expected a sequence";
  }
  for (const Meta& element : value) {
    if (!element.is_object()) {
      return "invalid type: an element of `gap_explained`, expected a map";
    }
    read_gap(element, out.emplace_back(), problem);
    // The element with the problem stays in `out` as its last entry, partly filled.
    if (problem) {
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace koru
