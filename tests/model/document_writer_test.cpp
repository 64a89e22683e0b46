/*
 * Pins down the exact text that serialize_scan_result produces for a ScanResult, in pretty form
 * (second argument true) and compact form (false). Two builders supply the input: a sparse result
 * that individual tests extend with the one field they examine, and a populated one used where the
 * whole layout matters. Expected text is compared byte for byte or searched for as a fragment, so
 * member order, number formatting and escaping all count. One test parses the output back to look
 * at the order of top-level members alone.
 */
#include "model/document_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

// Sets the timestamp and leaves the other fields at their defaults, so whatever else shows up in
// the output was added by the test itself.
ScanResult minimal_result() {
  ScanResult result;
  result.timestamp = "2025-03-01T10:20:30+08:00";
  return result;
}

// A document with every kind of field, including working fields that must not
// be written and meta objects whose members were inserted out of order.
ScanResult full_result() {
  ScanResult result;
  result.timestamp = "2025-03-01T10:20:30.123+08:00";
  // The total is 2^64 - 1, which would come out changed if it passed through a signed 64-bit
  // integer or a double. The last three values, "8:2", "/" and true, have no counterpart in the
  // expected text.
  result.partitions.push_back(
      PartitionUsage{"/", "/dev/sda2", "ext4", 18446744073709551615ull, 0, 5, "8:2", "/", true});
  result.categories = {{Category::system_deploy, 1, 2}, {Category::other, 0, 0}};
  // "/persistent" is inserted before "/", yet the expected output lists "/" first because keys are
  // written in sorted order. The empty list for "/" must survive as [] and not be dropped.
  result.partition_by_category["/persistent"] = {{Category::home, 3, 4}};
  result.partition_by_category["/"] = {};
  result.other_top_dirs.push_back(TopDir{"/x y", Category::other, "/", 9, 8});
  result.recommendations.push_back(Recommendation{"safe", "T", "M\nline", {{"k", "v"}}});
  // An empty title and message are still written as "", while empty evidence removes its member
  // altogether.
  result.recommendations.push_back(Recommendation{"deny", "", "", {}});
  result.meta["scan_roots"] = {"/home"};
  result.meta["scan_mode"] = "full";
  result.meta["scan_root_aliases"] = Meta::array(
      {Meta::object({{"skipped", "/b"}, {"reason", "same-filesystem-object"}, {"kept", "/a"}})});
  // 1250.0 has to keep its ".0" in the output so that it still reads as a floating-point value,
  // and the empty object has to stay {}.
  result.meta["timing"] = Meta::object({{"started_at", "s"},
                                        {"elapsed_ms", 5},
                                        {"files_per_second", 1250.0},
                                        {"empty", Meta::object()}});
  result.meta["scanned_files"] = -3;
  return result;
}

// Empty containers stay on one line as [] or {}, and no newline follows the final brace. Meta's
// own members keep insertion order (scan_roots, scan_mode, and so on), while objects nested inside
// it are sorted by key.
TEST(DocumentWriter, PrettyFormIsByteExact) {
  EXPECT_EQ(serialize_scan_result(full_result(), true), R"({
  "timestamp": "2025-03-01T10:20:30.123+08:00",
  "partitions": [
    {
      "mount": "/",
      "device": "/dev/sda2",
      "fstype": "ext4",
      "total": 18446744073709551615,
      "used": 0,
      "available": 5
    }
  ],
  "categories": [
    {
      "name": "system_deploy",
      "physical_bytes": 1,
      "logical_bytes": 2
    },
    {
      "name": "other",
      "physical_bytes": 0,
      "logical_bytes": 0
    }
  ],
  "partition_by_category": {
    "/": [],
    "/persistent": [
      {
        "name": "home",
        "physical_bytes": 3,
        "logical_bytes": 4
      }
    ]
  },
  "top_dirs": [],
  "other_top_dirs": [
    {
      "path": "/x y",
      "category": "other",
      "mount": "/",
      "physical_bytes": 9,
      "logical_bytes": 8
    }
  ],
  "recommendations": [
    {
      "level": "safe",
      "title": "T",
      "message": "M\nline",
      "evidence": {
        "k": "v"
      }
    },
    {
      "level": "deny",
      "title": "",
      "message": ""
    }
  ],
  "meta": {
    "scan_roots": [
      "/home"
    ],
    "scan_mode": "full",
    "scan_root_aliases": [
      {
        "kept": "/a",
        "reason": "same-filesystem-object",
        "skipped": "/b"
      }
    ],
    "timing": {
      "elapsed_ms": 5,
      "empty": {},
      "files_per_second": 1250.0,
      "started_at": "s"
    },
    "scanned_files": -3
  }
})");
}

// Same input as the pretty test, so a change to full_result or to the member order must be made in
// both expected texts. The adjacent raw literals join into a single string.
TEST(DocumentWriter, CompactFormIsByteExact) {
  EXPECT_EQ(
      serialize_scan_result(full_result(), false),
      R"({"timestamp":"2025-03-01T10:20:30.123+08:00","partitions":[{"mount":"/","device":"/dev/sda2","fstype":"ext4","total":18446744073709551615,"used":0,"available":5}],)"
      R"("categories":[{"name":"system_deploy","physical_bytes":1,"logical_bytes":2},{"name":"other","physical_bytes":0,"logical_bytes":0}],)"
      R"("partition_by_category":{"/":[],"/persistent":[{"name":"home","physical_bytes":3,"logical_bytes":4}]},"top_dirs":[],)"
      R"("other_top_dirs":[{"path":"/x y","category":"other","mount":"/","physical_bytes":9,"logical_bytes":8}],)"
      R"("recommendations":[{"level":"safe","title":"T","message":"M\nline","evidence":{"k":"v"}},{"level":"deny","title":"","message":""}],)"
      R"("meta":{"scan_roots":["/home"],"scan_mode":"full","scan_root_aliases":[{"kept":"/a","reason":"same-filesystem-object","skipped":"/b"}],)"
      R"("timing":{"elapsed_ms":5,"empty":{},"files_per_second":1250.0,"started_at":"s"},"scanned_files":-3}})");
}

TEST(DocumentWriter, EmptyOptionalFieldsAreLeftOutAndEmptyListsKept) {
  EXPECT_EQ(serialize_scan_result(minimal_result(), true), R"({
  "timestamp": "2025-03-01T10:20:30+08:00",
  "partitions": [],
  "categories": [],
  "partition_by_category": {},
  "top_dirs": [],
  "recommendations": []
})");
  EXPECT_EQ(serialize_scan_result(minimal_result(), false),
            R"({"timestamp":"2025-03-01T10:20:30+08:00","partitions":[],"categories":[],)"
            R"("partition_by_category":{},"top_dirs":[],"recommendations":[]})");
}

// Relies on Meta keeping members in the order they were parsed. With a container that sorts its
// keys, the comparisons against the expected lists would fail, since those lists are not
// alphabetical.
std::vector<std::string> top_level_keys(const ScanResult& result) {
  std::vector<std::string> keys;
  const Meta document = Meta::parse(serialize_scan_result(result, false));
  for (const auto& [key, value] : document.items()) {
    keys.push_back(key);
  }
  return keys;
}

TEST(DocumentWriter, OtherTopDirsAndMetaAppearOnlyWhenNonEmpty) {
  const std::vector<std::string> always = {"timestamp",  "partitions",
                                           "categories", "partition_by_category",
                                           "top_dirs",   "recommendations"};
  ScanResult result = minimal_result();
  result.meta = Meta();  // null counts as empty too
  EXPECT_EQ(top_level_keys(result), always);

  ScanResult with_dir = minimal_result();
  with_dir.other_top_dirs.push_back(TopDir{"/o", Category::other, "/", 1, 1});
  std::vector<std::string> expected = always;
  // Index 5 is the position of "recommendations", so the new key lands between "top_dirs" and it.
  expected.insert(expected.begin() + 5, "other_top_dirs");
  EXPECT_EQ(top_level_keys(with_dir), expected);

  ScanResult with_meta = minimal_result();
  with_meta.meta["scan_mode"] = "full";
  // Starts again from the base list, because expected still holds "other_top_dirs" from the
  // previous case.
  expected = always;
  expected.push_back("meta");
  EXPECT_EQ(top_level_keys(with_meta), expected);

  ScanResult with_evidence = minimal_result();
  with_evidence.recommendations.push_back(Recommendation{"safe", "t", "m", {}});
  with_evidence.recommendations.push_back(Recommendation{"safe", "t", "m", {{"k", "v"}}});
  // The fragment spans both recommendations, so the closing brace directly after the first message
  // proves that no evidence member was written there.
  EXPECT_NE(serialize_scan_result(with_evidence, false)
                .find(R"([{"level":"safe","title":"t","message":"m"},)"
                      R"({"level":"safe","title":"t","message":"m","evidence":{"k":"v"}}])"),
            std::string::npos);
}

TEST(DocumentWriter, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  ScanResult result = minimal_result();
  // The explicit length 11 counts the characters after escape processing. The NUL is appended as a
  // one-character std::string because appending a C string would stop at it. Two-, three- and
  // four-byte UTF-8 sequences follow, then 0xFF, which is never valid in UTF-8.
  result.timestamp = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11) + std::string(1, '\0') +
                     "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + "\xFF";
  const std::string text = serialize_scan_result(result, false);
  EXPECT_NE(text.find(R"("timestamp":"\"\\/\b\f\n\r\t\u0001\u001f)"
                      "\x7f"
                      R"(\u0000)"
                      "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF\","),
            std::string::npos)
      << text;
}

TEST(DocumentWriter, CompactFormHasNoWhiteSpaceOutsideStrings) {
  ScanResult result = full_result();
  // full_result leaves top_dirs empty, so an entry is added to cover that list's separators as
  // well.
  result.top_dirs.push_back(TopDir{"/with space", Category::home, "/home", 1, 2});
  const std::string text = serialize_scan_result(result, false);
  std::string outside;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the character after a backslash, so an escaped quote does not end the string. For \\"
    // the second backslash is skipped and the quote then closes the string correctly.
    if (in_string && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      in_string = !in_string;
    } else if (!in_string) {
      outside += text[i];
    }
  }
  EXPECT_EQ(outside.find_first_of(" \t\n\r"), std::string::npos) << outside;
}

TEST(DocumentWriter, NestedMetaObjectsAreSortedAtEveryDepth) {
  ScanResult result = minimal_result();
  result.meta["z"] = Meta::object({{"b", Meta::array({Meta::object({{"y", 1}, {"x", 2}})})},
                                   {"a", Meta::object({{"\xC3\xA9", 1}, {"Z", 2}, {"a", 3}})}});
  result.meta["a"] = 1.5;
  // Keys sort by unsigned byte value: "Z" (0x5A), "a" (0x61), then "é" (first byte 0xC3). Sorting
  // also reaches objects inside arrays, but meta's own "z" stays ahead of "a" as inserted. The
  // literal é requires this source to be read as UTF-8.
  EXPECT_NE(serialize_scan_result(result, false)
                .find(R"("meta":{"z":{"a":{"Z":2,"a":3,"é":1},"b":[{"x":2,"y":1}]},"a":1.5}})"),
            std::string::npos);
}

TEST(DocumentWriter, TreeComesLastWithRootsByPathAndEntriesByName) {
  ScanResult result = minimal_result();
  result.meta["tree_min_mib"] = 1;
  // The first string of a TreeDir is written as "path" for a root and as "name" for a directory
  // below it. Here "li" sits in the dirs of "/home" and carries one large file, while "/opt" shows
  // that zeros and empty lists are still written.
  result.tree = std::vector<TreeDir>{
      {"/home", 30, 31, 3, {{"li", 20, 21, 2, {}, {{"a.iso", 10, 11}}}}, {}},
      {"/opt", 0, 0, 0, {}, {}},
  };
  EXPECT_EQ(serialize_scan_result(result, true), R"({
  "timestamp": "2025-03-01T10:20:30+08:00",
  "partitions": [],
  "categories": [],
  "partition_by_category": {},
  "top_dirs": [],
  "recommendations": [],
  "meta": {
    "tree_min_mib": 1
  },
  "tree": [
    {
      "path": "/home",
      "physical_bytes": 30,
      "logical_bytes": 31,
      "files": 3,
      "dirs": [
        {
          "name": "li",
          "physical_bytes": 20,
          "logical_bytes": 21,
          "files": 2,
          "dirs": [],
          "large_files": [
            {
              "name": "a.iso",
              "physical_bytes": 10,
              "logical_bytes": 11
            }
          ]
        }
      ],
      "large_files": []
    },
    {
      "path": "/opt",
      "physical_bytes": 0,
      "logical_bytes": 0,
      "files": 0,
      "dirs": [],
      "large_files": []
    }
  ]
})");
  // An empty tree is written as such; no tree writes no member at all.
  result.tree->clear();
  // clear() empties the list but leaves the optional engaged, which gives "tree":[]; the reset()
  // below disengages it.
  EXPECT_NE(serialize_scan_result(result, false).find(R"("meta":{"tree_min_mib":1},"tree":[]})"),
            std::string::npos);
  result.tree.reset();
  // The needle includes the closing quote and colon because meta still contains "tree_min_mib",
  // which a search for plain "tree" would match.
  EXPECT_EQ(serialize_scan_result(result, false).find("tree\":"), std::string::npos);
}

}  // namespace
}  // namespace koru
