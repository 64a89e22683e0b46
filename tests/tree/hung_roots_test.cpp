#include "tree/hung_roots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/recording_sink.h"

namespace koru {
namespace {

using Kind = SinkEvent::Kind;

// What hang_roots feeds for `roots`, as an indented outline: "name/" for the
// directories on the way, "<i name>" where root i is placed, two spaces per
// level.
std::string outline_of(const std::vector<std::string>& roots) {
  RecordingSink sink;
  std::string outline;
  int depth = 0;
  std::size_t seen = 0;
  const auto catch_up = [&] {
    for (; seen < sink.events.size(); ++seen) {
      const SinkEvent& event = sink.events[seen];
      if (event.kind == Kind::end) {
        --depth;
        continue;
      }
      EXPECT_EQ(event.entry_kind, EntryKind::directory);
      EXPECT_EQ(event.asize + event.dsize + event.dev + event.ino, 0u);
      outline += std::string(static_cast<std::size_t>(depth) * 2, ' ') + event.name + "/\n";
      ++depth;
    }
  };
  hang_roots(roots, sink, [&](std::size_t root, std::string_view name) {
    catch_up();
    outline += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "<" + std::to_string(root) +
               " " + std::string(name) + ">\n";
  });
  catch_up();
  EXPECT_EQ(depth, 0);
  return outline;
}

TEST(HungRoots, RootsHangAtTheirPathsInPathOrder) {
  struct Case {
    std::vector<std::string> roots;
    std::string outline;
  };
  const Case cases[] = {
      {{"/home"}, "//\n  <0 home>\n"},
      {{"/persistent/ostree/snapshot", "/home", "/persistent/ostree/data"},
       "//\n"
       "  <1 home>\n"
       "  persistent/\n"
       "    ostree/\n"
       "      <2 data>\n"
       "      <0 snapshot>\n"},
      // A parent's directory is given once, however far apart in the list
      // its roots are; a sibling sorting between them closes it first.
      {{"/a/b/c", "/a/x", "/a/b/d", "/b"},
       "//\n"
       "  a/\n"
       "    b/\n"
       "      <0 c>\n"
       "      <2 d>\n"
       "    <1 x>\n"
       "  <3 b>\n"},
      // By component, not by byte: "/a/b" before "/a.b" although '.' < '/'.
      {{"/a.b/x", "/a/b"}, "//\n  a/\n    <1 b>\n  a.b/\n    <0 x>\n"},
      {{}, "//\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outline_of(c.roots), c.outline) << c.roots.size();
  }
}

TEST(HungRoots, OutermostRootsLeaveOutRootsWithinOthers) {
  struct Case {
    std::vector<std::string> roots;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {{"/home", "/persistent"}, {0, 1}},
      {{"/home/li/.quillfen", "/home", "/homework"}, {1, 2}},
      {{"/persistent/ostree/data", "/persistent/ostree/data", "/var"}, {0, 2}},
      {{"/var", "/", "/home", "/"}, {1}},
      {{"/b", "/a/b", "/a"}, {0, 2}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outermost_roots(c.roots), c.kept) << c.roots.size();
  }
}

}  // namespace
}  // namespace koru
