#include "export/roots_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/recording_sink.h"
#include "export/export_reader.h"

namespace koru {
namespace {

using Kind = SinkEvent::Kind;

// One root as the walk would give it: its path and the names of the files
// directly in it (none: the root is itself a file).
struct Root {
  std::string path;
  std::vector<std::string> files;
  bool is_file = false;
};

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  return text;
}

// The export of `roots` walked in the given order, as an indented outline:
// "name/" for directories, "name" for files, two spaces per level.
std::string outline_of(const std::vector<Root>& roots) {
  std::FILE* out = std::tmpfile();
  std::FILE* spool = std::tmpfile();
  RootsExport export_file(fileno(out), fileno(spool), ExportHeader{1, 2, "t", "1", 7},
                          roots.size());
  for (const Root& root : roots) {
    TreeSink& sink = export_file.begin_root(root.path);
    EntryInfo info;
    info.name = "ignored";
    if (root.is_file) {
      info.asize = 1;
      sink.entry(info);
    } else {
      info.kind = EntryKind::directory;
      sink.begin_directory(info);
      for (const std::string& name : root.files) {
        EntryInfo file;
        file.name = name;
        sink.entry(file);
      }
      sink.end_directory();
    }
    Result<void> ended = export_file.end_root();
    EXPECT_TRUE(ended) << ended.error().message;
  }
  Result<void> finished = export_file.finish();
  EXPECT_TRUE(finished) << finished.error().message;
  const std::string text = read_all(out);
  std::fclose(out);
  std::fclose(spool);

  RecordingSink sink;
  Result<ExportHeader> header = read_export_text(text, sink);
  EXPECT_TRUE(header) << (header ? "" : header.error().message) << "\n" << text;
  std::string outline;
  int depth = 0;
  for (const SinkEvent& event : sink.events) {
    if (event.kind == Kind::end) {
      --depth;
      continue;
    }
    outline += std::string(static_cast<std::size_t>(depth) * 2, ' ') + event.name +
               (event.kind == Kind::begin ? "/" : "") + "\n";
    depth += event.kind == Kind::begin ? 1 : 0;
  }
  return outline;
}

TEST(RootsExport, OneRootIsTheTopUnderItsPath) {
  EXPECT_EQ(outline_of({{"/home", {"a"}}}), "/home/\n  a\n");
  EXPECT_EQ(outline_of({{"/", {"a"}}}), "//\n  a\n");
}

// Roots in walk order, not path order: those that share a parent end up in
// one directory; a root within another root is already in its tree.
TEST(RootsExport, SeveralRootsHangBelowSlashAsATree) {
  const std::vector<Root> roots = {
      {"/sysroot/ostree/deploy/zenlar/deploy", {"s"}},
      {"/persistent/ostree/data", {"d"}},
      {"/persistent/overlay/data", {"o"}},
      {"/persistent/ostree/snapshot", {"n"}},
      {"/home", {"h"}},
      {"/home/li/.quillfen", {"q"}},
      {"/persistent/file", {}, true},
      {"/persistent/ostree/data", {"again"}},
  };
  EXPECT_EQ(outline_of(roots),
            "//\n"
            "  home/\n"
            "    h\n"
            "  persistent/\n"
            "    file\n"
            "    ostree/\n"
            "      data/\n"
            "        d\n"
            "      snapshot/\n"
            "        n\n"
            "    overlay/\n"
            "      data/\n"
            "        o\n"
            "  sysroot/\n"
            "    ostree/\n"
            "      deploy/\n"
            "        zenlar/\n"
            "          deploy/\n"
            "            s\n");
}

TEST(RootsExport, TheRootSlashAmongOthersHoldsThemAll) {
  EXPECT_EQ(outline_of({{"/home", {"h"}}, {"/", {"top"}}}), "//\n  top\n");
}

}  // namespace
}  // namespace koru
