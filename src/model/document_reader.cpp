/*
 * Parses the text of a scan result document into a ScanResult, or into an error message with a
 * position. A constant table for each record type lists its field names, and one generic routine
 * matches keys or list positions against that table and hands the field's index to a callback,
 * which reads the value into its member. Every read step returns false once the error is recorded
 * in the shared pull reader, and callers stop at once. Tree nodes are checked as each one closes,
 * children before parents, while the tree's cut is checked after the last field. The order of a
 * table, the switch cases and the member lists must agree.
 */
#include "model/document_reader.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/directory_tree.h"
#include "model/gap_document.h"
#include "model/json_pull_reader.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

// The name and field names of a record as the reader knows it. Required
// fields come first; the rest may be left out and keep their defaults. The
// array form holds the first `in_array` fields.
struct RecordShape {
  // Used only in error texts, as in "expected struct TopDir".
  std::string_view name;
  // The position of a name here is the index given to the field callback, and also its place in
  // the array form.
  std::span<const std::string_view> fields;
  std::size_t required;
  std::size_t in_array;
};

// `tree` came after the array form of the document was fixed; it is read by
// name only.
constexpr std::array<std::string_view, 10> kScanResultFields = {
    "timestamp", "partitions",     "categories",      "partition_by_category",
    "top_dirs",  "other_top_dirs", "recommendations", "meta",
    "tree",      "gap_explained",
};
// The order must match the member pointers in read_partition. The last three are optional, and the
// document writer leaves them out.
constexpr std::array<std::string_view, 9> kPartitionUsageFields = {
    "mount", "device", "fstype", "total", "used", "available", "dev_id", "root", "scoped",
};
constexpr std::array<std::string_view, 3> kCategoryUsageFields = {
    "name",
    "physical_bytes",
    "logical_bytes",
};
constexpr std::array<std::string_view, 5> kTopDirFields = {
    "path", "category", "mount", "physical_bytes", "logical_bytes",
};
constexpr std::array<std::string_view, 4> kRecommendationFields = {
    "level",
    "title",
    "message",
    "evidence",
};

// `newest_mtime` came later and is optional; the array forms do not hold it.
constexpr std::array<std::string_view, 7> kTreeRootFields = {
    "path", "physical_bytes", "logical_bytes", "files", "dirs", "large_files", "newest_mtime",
};
// Differs from kTreeRootFields only in the first name, so one switch in read_tree_dir serves both
// shapes.
constexpr std::array<std::string_view, 7> kTreeDirFields = {
    "name", "physical_bytes", "logical_bytes", "files", "dirs", "large_files", "newest_mtime",
};
constexpr std::array<std::string_view, 4> kTreeFileFields = {
    "name",
    "physical_bytes",
    "logical_bytes",
    "newest_mtime",
};

// A list of 3 to 8 elements is accepted. Indexes 8 and 9, `tree` and `gap_explained`, lie beyond
// the array form and can only come from an object.
constexpr RecordShape kScanResult{"ScanResult", kScanResultFields, 3, 8};
constexpr RecordShape kPartitionUsage{"PartitionUsage", kPartitionUsageFields, 6, 9};
constexpr RecordShape kCategoryUsage{"CategoryUsage", kCategoryUsageFields, 3, 3};
constexpr RecordShape kTopDir{"TopDir", kTopDirFields, 5, 5};
constexpr RecordShape kRecommendation{"Recommendation", kRecommendationFields, 3, 4};
// Shares the error name "TreeDir" with the shape below it. read_tree_dir tells the two apart by
// address, so a copy of this shape would not count as a root.
constexpr RecordShape kTreeRoot{"TreeDir", kTreeRootFields, 6, 6};
constexpr RecordShape kTreeDir{"TreeDir", kTreeDirFields, 6, 6};
constexpr RecordShape kTreeFile{"TreeFile", kTreeFileFields, 3, 3};

// Size of the set of seen fields in read_record, equal to the longest table, kScanResultFields. A
// longer table needs a larger value here, because the set is indexed without a bounds check.
constexpr std::size_t kMaxFields = 10;

// A name that two of `nodes` share, or null. The lists are ordered by size
// first, so equal names need not be neighbours.
template <typename Node>
const std::string* repeated_name(const std::vector<Node>& nodes) {
  if (nodes.size() < 2) {
    return nullptr;
  }
  // Pointers are sorted instead of nodes, so the caller's order stays as it is and no name is
  // copied. The result points into `nodes` and is valid only as long as that vector is unchanged.
  std::vector<const std::string*> names;
  names.reserve(nodes.size());
  for (const Node& node : nodes) {
    names.push_back(&node.name);
  }
  const auto by_text = [](const std::string* a, const std::string* b) { return *a < *b; };
  std::sort(names.begin(), names.end(), by_text);
  // Sorting has put equal names side by side: names a, b, a become a, a, b, and the first pair is
  // found by comparing neighbours.
  const auto same =
      std::adjacent_find(names.begin(), names.end(),
                         [](const std::string* a, const std::string* b) { return *a == *b; });
  return same == names.end() ? nullptr : *same;
}

// Reads the records of a document from a pull reader, field by field.
class DocumentReader {
 public:
  // Keeps a reference, so the pull reader must outlive this object.
  explicit DocumentReader(JsonPullReader& in) : m_in(in) {}

  // The case numbers are the indexes of kScanResultFields; a field moved there must move here too.
  // The cut check runs only when the whole record has been read without error.
  bool read_scan_result(ScanResult& out) {
    return read_record(
               kScanResult,
               [&](std::size_t field) {
                 switch (field) {
                   case 0:
                     return read_string(out.timestamp);
                   case 1:
                     return read_list(out.partitions,
                                      [&](PartitionUsage& p) { return read_partition(p); });
                   case 2:
                     return read_category_list(out.categories);
                   case 3:
                     return read_map(out.partition_by_category, [&](std::vector<CategoryUsage>& v) {
                       return read_category_list(v);
                     });
                   case 4:
                     return read_top_dir_list(out.top_dirs);
                   case 5:
                     return read_top_dir_list(out.other_top_dirs);
                   case 6:
                     return read_list(out.recommendations,
                                      [&](Recommendation& r) { return read_recommendation(r); });
                   case 7:
                     return read_meta(out.meta);
                   case 8:
                     // emplace makes the tree present even for an empty list, which keeps `[]`
                     // distinct from a document without a tree. The check for repeated roots needs
                     // the complete list, so it follows the read.
                     return read_list(
                                out.tree.emplace(),
                                [&](TreeDir& root) { return read_tree_dir(root, kTreeRoot); }) &&
                            check_roots_once(*out.tree);
                   default:
                     return read_gap_explained(out.gap_explained.emplace());
                 }
               }) &&
           check_tree_cut(out);
  }

 private:
  bool fail_eof() { return m_in.fail_at_next("EOF while parsing a value"); }

  // Looks at the first byte of the next value; false (recorded) at the end of
  // the text.
  bool peek_value(char& out) {
    const std::optional<char> c = m_in.peek_token();
    if (!c) {
      return fail_eof();
    }
    out = *c;
    return true;
  }

  // Checks that the next value starts with `first`, which `expected` names
  // in the error otherwise; the byte is not consumed.
  bool expect_start(char first, std::string_view expected) {
    char c = 0;
    if (!peek_value(c)) {
      return false;
    }
    // Relies on the fail call returning false, as the readers here do throughout.
    return c == first || m_in.fail_invalid_type(expected);
  }

  // Reads a number for a field of the integer type `type`.
  bool read_number(std::string_view type, JsonNumber& out) {
    // Settles only that a number stands here. Which kinds and ranges fit is left to read_i64 and
    // read_u64.
    char c = 0;
    if (!peek_value(c)) {
      return false;
    }
    if (!JsonPullReader::starts_number(c)) {
      return m_in.fail_invalid_type(type);
    }
    return m_in.parse_signed_number(out);
  }

  // Reads a record given as an object (members in any order, unknown ones
  // skipped) or as a list of its fields in declaration order.
  template <typename ReadField>
  bool read_record(const RecordShape& shape, ReadField&& read_field) {
    char c = 0;
    if (!peek_value(c)) {
      return false;
    }
    if (c == '[') {
      if (!m_in.open_nested()) {
        return false;
      }
      bool first = true;
      // The place in the list is the field index, so no names are compared. A CategoryUsage list
      // with two elements meets the end at field 2, below the 3 required, and fails with "invalid
      // length 2".
      for (std::size_t field = 0; field < shape.in_array; ++field) {
        const JsonStep step = m_in.next_element(first);
        if (step == JsonStep::failed) {
          return false;
        }
        if (step == JsonStep::end) {
          if (field < shape.required) {
            m_in.advance();
            return m_in.fail("invalid length " + std::to_string(field) + ", expected struct " +
                             std::string(shape.name) + " with " + std::to_string(shape.in_array) +
                             " elements");
          }
          // All required fields have been read; those not reached keep the values the record was
          // built with.
          break;
        }
        if (!read_field(field)) {
          return false;
        }
      }
      // Reached after a short list as well as after `in_array` elements, so the end of the list is
      // demanded here for both.
      if (!m_in.end_list()) {
        return false;
      }
      // Balances the open_nested above. The failing returns skip this, since nothing more is read
      // after the first error.
      m_in.leave_nesting();
      return true;
    }
    if (c == '{') {
      if (!m_in.open_nested()) {
        return false;
      }
      // One bit per index of the shape's table. It serves both the duplicate check and the check
      // for missing fields.
      std::bitset<kMaxFields> seen;
      bool first = true;
      while (true) {
        const JsonStep step = m_in.next_key(first, m_key);
        if (step == JsonStep::failed) {
          return false;
        }
        if (step == JsonStep::end) {
          break;
        }
        std::size_t field = 0;
        while (field < shape.fields.size() && shape.fields[field] != m_key) {
          ++field;
        }
        // An unknown name is not tracked, so it may even occur twice. Its value still has to be
        // consumed for the next key to be found.
        if (field == shape.fields.size()) {
          if (!m_in.parse_object_colon() || !m_in.skip_value()) {
            return false;
          }
          continue;
        }
        if (seen[field]) {
          // The position reported is past the white space after the name.
          m_in.peek_token();
          return m_in.fail("duplicate field `" + std::string(shape.fields[field]) + "`");
        }
        seen[field] = true;
        if (!m_in.parse_object_colon() || !read_field(field)) {
          return false;
        }
      }
      m_in.close_nested();
      // Required fields form the front of the table, so a prefix loop covers them. The first one
      // missing in table order is reported, whatever order the document used: a partition with
      // only `mount` and `total` gives "missing field `device`".
      for (std::size_t field = 0; field < shape.required; ++field) {
        if (!seen[field]) {
          return m_in.fail("missing field `" + std::string(shape.fields[field]) + "`");
        }
      }
      return true;
    }
    return m_in.fail_invalid_type("struct " + std::string(shape.name));
  }

  template <typename T, typename ReadElement>
  bool read_list(std::vector<T>& out, ReadElement&& read_element) {
    // The opening byte is checked before the nesting is entered, so a value of another kind gets
    // the type error.
    if (!expect_start('[', "a sequence") || !m_in.open_nested()) {
      return false;
    }
    bool first = true;
    while (true) {
      const JsonStep step = m_in.next_element(first);
      if (step == JsonStep::failed) {
        return false;
      }
      if (step == JsonStep::end) {
        break;
      }
      // The element is read in place at the end of `out`. The reference holds because nothing adds
      // to this same vector until read_element returns; nested lists grow vectors of their own.
      if (!read_element(out.emplace_back())) {
        return false;
      }
    }
    m_in.close_nested();
    return true;
  }

  // Reads an object into a map; a name given twice keeps its last value.
  template <typename T, typename ReadValue>
  bool read_map(std::map<std::string, T>& out, ReadValue&& read_value) {
    if (!expect_start('{', "a map") || !m_in.open_nested()) {
      return false;
    }
    bool first = true;
    // A local key instead of m_key: reading the value may read records that overwrite m_key, and
    // the key is still needed afterwards to store the value.
    std::string key;
    while (true) {
      const JsonStep step = m_in.next_key(first, key);
      if (step == JsonStep::failed) {
        return false;
      }
      if (step == JsonStep::end) {
        break;
      }
      // Built anew for each member, so nothing from the previous value, such as list entries,
      // carries over.
      T value{};
      if (!m_in.parse_object_colon() || !read_value(value)) {
        return false;
      }
      out.insert_or_assign(key, std::move(value));
    }
    m_in.close_nested();
    return true;
  }

  // Read whole, then taken apart: a part of the document only the report's
  // last section shows.
  bool read_gap_explained(std::vector<GapExplained>& out) {
    if (!expect_start('[', "a sequence")) {
      return false;
    }
    Meta value;
    if (!m_in.parse_value(value)) {
      return false;
    }
    // gap_explained_from_json returns the text of a problem, or nothing on success. The value is
    // consumed by then, so the error is raised through m_in to get a position like the others.
    const std::optional<std::string> problem = gap_explained_from_json(value, out);
    return !problem || m_in.fail(*problem);
  }

  // Only an object is accepted; `null` fails here. Its contents are kept as generic JSON and
  // looked at later, by check_tree_cut.
  bool read_meta(Meta& out) { return expect_start('{', "a map") && m_in.parse_value(out); }

  bool read_string(std::string& out) {
    if (!expect_start('"', "a string")) {
      return false;
    }
    // Steps over the opening quote, which parse_string expects to be consumed already.
    // read_category does the same before it calls read_category_name.
    m_in.advance();
    return m_in.parse_string(out);
  }

  bool read_i64(std::int64_t& out) {
    JsonNumber number;
    if (!read_number("i64", number)) {
      return false;
    }
    switch (number.kind) {
      case JsonNumber::Kind::unsigned_integer:
        // The unsigned kind also carries values too large for the target: 9223372036854775807 is
        // stored, and 9223372036854775808 is refused as an invalid value.
        if (number.unsigned_integer > static_cast<std::uint64_t>(INT64_MAX)) {
          return m_in.fail("invalid value: " + describe_json_number(number) + ", expected i64");
        }
        out = static_cast<std::int64_t>(number.unsigned_integer);
        return true;
      case JsonNumber::Kind::signed_integer:
        out = number.signed_integer;
        return true;
      // Any number of the floating kind is a type error, even if its value is whole; nothing is
      // rounded.
      case JsonNumber::Kind::floating:
        break;
    }
    return m_in.fail("invalid type: " + describe_json_number(number) + ", expected i64");
  }

  bool read_u64(std::uint64_t& out) {
    JsonNumber number;
    if (!read_number("u64", number)) {
      return false;
    }
    switch (number.kind) {
      case JsonNumber::Kind::unsigned_integer:
        out = number.unsigned_integer;
        return true;
      // Refused by kind alone, without looking at the value. It is reported as an invalid value,
      // where the floating kind is an invalid type.
      case JsonNumber::Kind::signed_integer:
        return m_in.fail("invalid value: " + describe_json_number(number) + ", expected u64");
      case JsonNumber::Kind::floating:
        break;
    }
    return m_in.fail("invalid type: " + describe_json_number(number) + ", expected u64");
  }

  bool read_bool(bool& out) {
    char c = 0;
    if (!peek_value(c)) {
      return false;
    }
    if (c != 't' && c != 'f') {
      return m_in.fail_invalid_type("a boolean");
    }
    // The first byte decides the value, and parse_literal then verifies the rest of the word.
    // `out` may already be set when that fails, which does no harm because the caller stops.
    out = c == 't';
    return m_in.parse_literal(c);
  }

  bool read_category_name(Category& out) {
    // The opening quote must have been consumed by the caller.
    std::string name;
    if (!m_in.parse_string(name)) {
      return false;
    }
    if (const std::optional<Category> category = parse_category(name)) {
      out = *category;
      return true;
    }
    std::string message = "unknown variant `" + quoted_input(name) + "`, expected one of ";
    // The accepted names come from kAllCategories, so the message follows that list. The
    // comparison with the first entry puts a comma before each name but the first.
    for (const Category category : kAllCategories) {
      if (category != kAllCategories.front()) {
        message += ", ";
      }
      message += '`';
      message += category_name(category);
      message += '`';
    }
    return m_in.fail(message);
  }

  // A category is a name, or an object with the name as its one member and
  // null as its value (the tagged form of a unit variant).
  bool read_category(Category& out) {
    char c = 0;
    if (!peek_value(c)) {
      return false;
    }
    if (c == '"') {
      m_in.advance();
      return read_category_name(out);
    }
    if (c != '{') {
      return m_in.fail_at_next("expected value");
    }
    // From here on the object form is read by hand instead of through read_record, since the
    // member's name is itself the data.
    if (!m_in.open_nested() || !peek_value(c)) {
      return false;
    }
    if (c != '"') {
      return m_in.fail_invalid_type("variant identifier");
    }
    m_in.advance();
    if (!read_category_name(out) || !m_in.parse_object_colon() || !peek_value(c)) {
      return false;
    }
    if (c != 'n') {
      return m_in.fail_invalid_type("unit");
    }
    if (!m_in.parse_literal(c)) {
      return false;
    }
    // The closing brace has to come directly after the null. A comma, and with it a second member,
    // is refused.
    const std::optional<char> close = m_in.peek_token();
    if (!close) {
      return m_in.fail("EOF while parsing an object");
    }
    if (*close != '}') {
      return m_in.fail("expected value");
    }
    m_in.close_nested();
    return true;
  }

  // The fields of a record read into `members`, in the order of the shape's
  // fields.
  template <typename Record, typename... Members>
  bool read_members(const RecordShape& shape, Record& out, Members Record::*... members) {
    // The type of each member picks the read_value overload, so the pointers must stand in the
    // order of the shape's table; otherwise a value would land in the wrong member.
    return read_record(shape, [&](std::size_t field) {
      // With three members and field 1, the first compares 0 and then index 1 with 3, so it is
      // passed over; the second compares 1 with 1 and is read. The `true` after the read ends the
      // chain even when the read failed, and `read` alone carries the outcome.
      std::size_t index = 0;
      bool read = false;
      // The last member takes what no other does, as the default of a switch.
      (void)(((index++ == field || index == sizeof...(members))
                  ? (read = read_value(out.*members), true)
                  : false) ||
             ...);
      return read;
    });
  }

  // These overloads are what read_members can store. A record member of another type needs its own
  // overload here.
  bool read_value(std::string& out) { return read_string(out); }
  bool read_value(std::uint64_t& out) { return read_u64(out); }
  // The optional is filled as soon as the field is present, and a number is demanded, so `null`
  // does not stand for an absent value.
  bool read_value(std::optional<std::int64_t>& out) { return read_i64(out.emplace()); }
  bool read_value(bool& out) { return read_bool(out); }
  bool read_value(Category& out) { return read_category(out); }
  bool read_value(std::map<std::string, std::string>& out) {
    return read_map(out, [&](std::string& text) { return read_string(text); });
  }

  bool read_partition(PartitionUsage& out) {
    return read_members(kPartitionUsage, out, &PartitionUsage::mount, &PartitionUsage::device,
                        &PartitionUsage::fstype, &PartitionUsage::total, &PartitionUsage::used,
                        &PartitionUsage::available, &PartitionUsage::dev_id, &PartitionUsage::root,
                        &PartitionUsage::scoped);
  }

  bool read_category_usage(CategoryUsage& out) {
    return read_members(kCategoryUsage, out, &CategoryUsage::name, &CategoryUsage::physical_bytes,
                        &CategoryUsage::logical_bytes);
  }

  bool read_category_list(std::vector<CategoryUsage>& out) {
    return read_list(out, [&](CategoryUsage& usage) { return read_category_usage(usage); });
  }

  bool read_top_dir(TopDir& out) {
    return read_members(kTopDir, out, &TopDir::path, &TopDir::category, &TopDir::mount,
                        &TopDir::physical_bytes, &TopDir::logical_bytes);
  }

  bool read_top_dir_list(std::vector<TopDir>& out) {
    return read_list(out, [&](TopDir& dir) { return read_top_dir(dir); });
  }

  bool read_recommendation(Recommendation& out) {
    return read_members(kRecommendation, out, &Recommendation::level, &Recommendation::title,
                        &Recommendation::message, &Recommendation::evidence);
  }

  // The name is checked after the whole record is read, because in an object it may come after the
  // other members.
  bool read_tree_file(TreeFile& out) {
    return read_members(kTreeFile, out, &TreeFile::name, &TreeFile::physical_bytes,
                        &TreeFile::logical_bytes, &TreeFile::newest_mtime) &&
           check_entry_name(out.name);
  }

  // A root node (`shape` kTreeRoot, named by its path) or a directory below
  // one. The nesting limit bounds this recursion.
  bool read_tree_dir(TreeDir& out, const RecordShape& shape) {
    // Compares addresses, not contents, so callers must pass kTreeRoot or kTreeDir themselves.
    const bool is_root = &shape == &kTreeRoot;
    return read_record(shape,
                       [&](std::size_t field) {
                         switch (field) {
                           case 0:
                             return read_string(out.name);
                           case 1:
                             return read_u64(out.physical_bytes);
                           case 2:
                             return read_u64(out.logical_bytes);
                           case 3:
                             return read_u64(out.files);
                           case 4:
                             // Children are read with kTreeDir, so a `path` member in one is
                             // skipped as unknown and does not replace `name`. Each child passes
                             // its own checks before the next is read.
                             return read_list(out.dirs, [&](TreeDir& dir) {
                               return read_tree_dir(dir, kTreeDir);
                             });
                           case 5:
                             return read_list(out.large_files,
                                              [&](TreeFile& file) { return read_tree_file(file); });
                           default:
                             return read_i64(out.newest_mtime.emplace());
                         }
                       }) &&
           (is_root ? check_root_path(out.name) : check_entry_name(out.name)) &&
           check_tree_children(out);
  }

  bool check_entry_name(const std::string& name) {
    // The explicit length 2 keeps the NUL in the set; built from the plain literal, the view would
    // end before it. With these rules a name is exactly one path component, which lets
    // check_tree_cut join names into paths.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return m_in.fail("invalid value: string `" + quoted_input(name) +
                       "`, expected an entry name (not empty, `.` or `..`, without `/` or NUL)");
    }
    return true;
  }

  bool check_root_path(const std::string& path) {
    if (!path.starts_with('/')) {
      return m_in.fail("invalid value: string `" + quoted_input(path) +
                       "`, expected an absolute path");
    }
    return true;
  }

  // A root given twice would count its bytes twice wherever the tree is added up.
  bool check_roots_once(const std::vector<TreeDir>& roots) {
    if (const std::string* repeated = repeated_name(roots)) {
      return m_in.fail("invalid value: `tree` holds the root `" + quoted_input(*repeated) +
                       "` twice, expected each root once");
    }
    return true;
  }

  // What the tree promises about a node's children: each list in tree order,
  // each name once in it, and together no more bytes or files than the node
  // counts below itself.
  bool check_tree_children(const TreeDir& node) {
    const auto out_of_order = [&](std::string_view list) {
      return m_in.fail("invalid value: `" + std::string(list) + "` of `" + quoted_input(node.name) +
                       "` out of order, expected the most physical_bytes first, then names in "
                       "byte order");
    };
    // Equal neighbours count as sorted, so two entries with the same size and name pass here and
    // are left to the search for repeated names below.
    if (!std::is_sorted(node.dirs.begin(), node.dirs.end(), tree_order_less<TreeDir>)) {
      return out_of_order("dirs");
    }
    if (!std::is_sorted(node.large_files.begin(), node.large_files.end(),
                        tree_order_less<TreeFile>)) {
      return out_of_order("large_files");
    }
    const auto twice = [&](std::string_view list, const std::string& name) {
      return m_in.fail("invalid value: `" + std::string(list) + "` of `" + quoted_input(node.name) +
                       "` hold `" + quoted_input(name) + "` twice, expected each name once");
    };
    if (const std::string* repeated = repeated_name(node.dirs)) {
      return twice("dirs", *repeated);
    }
    if (const std::string* repeated = repeated_name(node.large_files)) {
      return twice("large_files", *repeated);
    }
    std::uint64_t physical = 0;
    std::uint64_t logical = 0;
    std::uint64_t files = 0;
    const auto add = [](std::uint64_t& sum, std::uint64_t value) {
      // Holds the sum at UINT64_MAX instead of wrapping, since a wrapped sum could look small
      // enough to pass. With the sum 5 short of the maximum, adding 10 gives the maximum.
      sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
    };
    for (const TreeDir& dir : node.dirs) {
      add(physical, dir.physical_bytes);
      add(logical, dir.logical_bytes);
      add(files, dir.files);
    }
    for (const TreeFile& file : node.large_files) {
      add(physical, file.physical_bytes);
      add(logical, file.logical_bytes);
      // A listed file counts as one file, while a directory adds its own total.
      add(files, 1);
    }
    const auto exceeded = [&](std::string_view field) {
      return m_in.fail("invalid value: the entries of `" + quoted_input(node.name) +
                       "` hold more " + std::string(field) + " than it counts below itself");
    };
    // Less is allowed, only more is refused: under a node of 100 bytes, entries of 60 and 30 pass,
    // and 60 and 50 fail.
    if (physical > node.physical_bytes) {
      return exceeded("physical_bytes");
    }
    if (logical > node.logical_bytes) {
      return exceeded("logical_bytes");
    }
    if (files > node.files) {
      return exceeded("files");
    }
    return true;
  }

  // Checked once the whole document is read, since `meta` may follow `tree`:
  // the tree comes with its cut, and every node below a root reaches it.
  bool check_tree_cut(const ScanResult& result) {
    // Without a tree the cut is not looked at, so `meta` may lack it.
    if (!result.tree) {
      return true;
    }
    const std::optional<std::uint64_t> cut = tree_cut_bytes(result.meta);
    if (!cut) {
      return m_in.fail("invalid value: a `tree` without its cut, expected `meta." +
                       std::string(kTreeMinMibKey) + "` from 1 to " +
                       std::to_string(kTreeMinMibMax));
    }
    // An explicit stack of nodes still to visit, each with its full path for the error text. The
    // pointers stay valid because `result` is not changed during the walk.
    std::vector<std::pair<const TreeDir*, std::string>> pending;
    // Roots are only starting points: their own size is never compared with the cut.
    for (const TreeDir& root : *result.tree) {
      pending.emplace_back(&root, root.name);
    }
    const auto below_cut = [&](const std::string& path, std::uint64_t bytes) {
      return m_in.fail("invalid value: `" + quoted_input(path) + "` holds " +
                       std::to_string(bytes) + " physical_bytes, below the tree's cut of " +
                       std::to_string(*cut) + " bytes");
    };
    while (!pending.empty()) {
      // The pair is moved into a new object before the pop, so `path` survives the removal and
      // later growth of the stack.
      const auto [node, path] = std::move(pending.back());
      pending.pop_back();
      for (const TreeFile& file : node->large_files) {
        // A size equal to the cut passes. With a cut of 1 MiB, 1048576 bytes are accepted and
        // 1048575 are refused.
        if (file.physical_bytes < *cut) {
          return below_cut(tree_child_path(path, file.name), file.physical_bytes);
        }
      }
      for (const TreeDir& dir : node->dirs) {
        std::string dir_path = tree_child_path(path, dir.name);
        if (dir.physical_bytes < *cut) {
          return below_cut(dir_path, dir.physical_bytes);
        }
        pending.emplace_back(&dir, std::move(dir_path));
      }
    }
    return true;
  }

  // Holds the position in the text and the recorded error for all the readers above.
  JsonPullReader& m_in;
  // The buffer for key names in read_record, shared by records at every depth. A nested record
  // overwrites it, which is fine because the key has been turned into a field index before its
  // value is read.
  std::string m_key;
};

}  // namespace

Result<ScanResult> parse_scan_result(std::string_view text) {
  JsonPullReader in(text);
  ScanResult result;
  // The order matters: UTF-8 is checked over the text first, then the document is read, and last
  // the text must end. The first step to fail skips the rest and leaves its message in `in`, and
  // the partly filled result is dropped.
  if (!in.require_utf8() || !DocumentReader(in).read_scan_result(result) || !in.end()) {
    return make_error(in.error_message());
  }
  return result;
}

}  // namespace koru
