#include "export/export_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/recording_sink.h"

namespace koru {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = SinkEvent::Kind;

SinkEvent begin(std::string name, std::uint64_t dev = 0) {
  SinkEvent event;
  event.kind = Kind::begin;
  event.name = std::move(name);
  event.entry_kind = EntryKind::directory;
  event.dev = dev;
  return event;
}
SinkEvent file(std::string name, std::uint64_t asize, std::uint64_t dsize, std::uint64_t dev = 0) {
  SinkEvent event;
  event.name = std::move(name);
  event.asize = asize;
  event.dsize = dsize;
  event.dev = dev;
  return event;
}
const SinkEvent kEnd = SinkEvent::end_event();

// What an export written by `ncdu -o` looks like: "dev" only where it
// changes, sizes left out when zero, "ino" only on hard links, the names'
// bytes as they are (here an invalid \xff), excluded and unreadable
// directories as arrays, and members this reader does not know.
TEST(ReadExport, ReadsWhatOtherToolsWrite) {
  const std::string text =
      "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1797417419},\n"
      "[{\"name\":\"/tmp/t\",\"asize\":4096,\"dsize\":4096,\"dev\":65024},\n"
      "[{\"name\":\"sub\",\"asize\":4096,\"dsize\":4096},\n"
      "{\"name\":\"a2\",\"asize\":5,\"dsize\":4096,\"ino\":77,\"hlnkc\":true,\"nlink\":2}],\n"
      "{\"name\":\"nl\\nname\",\"asize\":1,\"dsize\":4096},\n"
      "{\"name\":\"bad\xffname\",\"asize\":1,\"dsize\":4096,\"uid\":0,\"mode\":33188,"
      "\"ext\":{\"a\":[1,-2.5e3,null,true,\"x\"],\"b\":{}}},\n"
      "{\"name\":\"link\",\"asize\":1,\"notreg\":true},\n"
      "{\"name\":\"old\",\"asize\":9,\"hlnkc\":true},\n"
      "[{\"name\":\"mnt\",\"dev\":40,\"excluded\":\"othfs\"}],\n"
      "[{\"name\":\"unr\",\"read_error\":true}],\n"
      "{\"name\":\"\\u00e9\\ud83d\\ude00\\\"\",\"excluded\":\"pattern\"}]]\n";
  RecordingSink sink;
  Result<ExportHeader> header = read_export_text(text, sink);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(*header, (ExportHeader{1, 2, "ncdu", "1.18", 1797417419}));

  SinkEvent top = begin("/tmp/t", 65024);
  top.asize = top.dsize = 4096;
  SinkEvent sub = begin("sub", 65024);
  sub.asize = sub.dsize = 4096;
  SinkEvent a2 = file("a2", 5, 4096, 65024);
  a2.ino = 77;
  a2.nlink = 2;
  SinkEvent link = file("link", 1, 0, 65024);
  link.entry_kind = EntryKind::other;
  SinkEvent old = file("old", 9, 0, 65024);
  old.nlink = 2;  // a hard link whose count the writer did not give
  SinkEvent mnt = begin("mnt", 40);
  mnt.excluded = Exclusion::other_filesystem;
  SinkEvent unr = begin("unr", 65024);
  unr.read_error = true;
  SinkEvent odd = file("\xc3\xa9\xf0\x9f\x98\x80\"", 0, 0, 65024);
  odd.excluded = Exclusion::pattern;
  EXPECT_THAT(sink.events, ElementsAre(top, sub, a2, kEnd, file("nl\nname", 1, 4096, 65024),
                                       file("bad\xffname", 1, 4096, 65024), link, old, mnt, kEnd,
                                       unr, kEnd, odd, kEnd));
}

// The name check is for entries below the top only: the top is a path.
TEST(ReadExport, SlashInANameIsRefusedOnlyBelowTheTop) {
  RecordingSink sink;
  ASSERT_TRUE(read_export_text(R"([1,0,{},[{"name":"/a/b"},[{"name":"c"}]]])", sink));
  EXPECT_THAT(sink.events, ElementsAre(begin("/a/b"), begin("c"), kEnd, kEnd));
}

struct BadFile {
  std::string text;
  std::string message;  // what the error must contain, position included
};

TEST(ReadExport, RejectsMalformedFilesWithThePosition) {
  const std::string big_name(kMaxExportNameBytes + 1, 'x');
  const std::vector<BadFile> cases = {
      {"", "the file is empty at line 1 column 1"},
      {"  \n ", "the file is empty at line 2 column 2"},
      {"{}", "expected '[' at the start of an export file at line 1 column 1"},
      {"[2,0,{},[{\"name\":\"/\"}]]",
       "unsupported format major version 2 (1 is known) at line 1 "
       "column 2"},
      {"[1,2,[{\"name\":\"/\"}]]", "expected the metadata object at line 1 column 6"},
      {"[1,2,{},{\"name\":\"/\"}]", "expected the top directory (an array) at line 1 column 9"},
      {"[1,2,{},[{\"name\":\"/\"}]] x", "unexpected data after the end at line 1 column 25"},
      {"[1,2,{},[{\"name\":\"/\"}],[]]",
       "expected ']' after the top directory at line 1 column 23"},
      {"[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\",\"asize\":-1}]]",
       "expected a non-negative whole number at line 2 column 21"},
      {"[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\",\"asize\":1.5}]]",
       "expected a non-negative whole number at line 2 column 21"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"dsize\":18446744073709551616}]]",
       "number too large for 64 bits"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"ino\":012}]]", "may not start with 0"},
      {"[1,2,{},[{\"name\":\"/\"},{\"asize\":1}]]", "entry without a name at line 1 column 23"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"\"}]]", "a name must be non-empty"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"..\"}]]", "a name must be non-empty"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"a\\u0000b\"}]]", "hold neither '/' nor NUL"},
      {"[1,2,{},[{\"name\":\"\"}]]", "the top directory's name must be a non-empty path"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"a\tb\"}]]",
       "control byte inside a string at line 1 column 33"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"a\\qb\"}]]", "invalid escape at line 1 column 34"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"\\ud800x\"}]]", "unpaired surrogate escape"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"\\udc00\"}]]", "unpaired surrogate escape"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"" + big_name + "\"}]]",
       "string longer than 65535 bytes at line 1 column 31"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"hlnkc\":1}]]", "expected true or false"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"x\":[1,]}]]", "expected a value"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"x\":tru}]]", "invalid literal"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\" \"x\":1}]]", "expected ',' or '}'"},
      {"[1,2,{},[{\"name\":\"/\"} {\"name\":\"f\"}]]", "expected ',' or ']' at line 1 column 23"},
      {"[1,2,{},[{\"name\":\"/\"},1]]", "expected an entry (an object) or a directory (an array)"},
      {"[1,2,{},[{\"name\":\"/\"},[]]]", "expected the directory's info object"},
      {"[1,2,{},[{\"name\":\"/\"},[{\"name\":\"d\"}]",
       "unterminated directory at line 1 column 37"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f", "unterminated string at line 1 column 33"},
      {"[1,2,{},[{\"name\":\"/\"},{\"name\":\"f\",\"x\":" + std::string(600, '[') + "]}]]",
       "nesting too deep"},
  };
  for (const BadFile& bad : cases) {
    RecordingSink sink;
    Result<ExportHeader> header = read_export_text(bad.text, sink);
    ASSERT_FALSE(header) << bad.text;
    EXPECT_THAT(header.error().message, HasSubstr(bad.message)) << bad.text;
    EXPECT_THAT(header.error().message, ::testing::StartsWith("invalid export file: "));
  }
}

// A file cut anywhere is an error, never a tree taken for whole; and the
// directories the sink was given are never left unbalanced by more ends than
// beginnings.
TEST(ReadExport, EveryTruncationFails) {
  const std::string text =
      "[1,2,{\"progname\":\"x\",\"timestamp\":5},\n[{\"name\":\"/r\",\"dev\":1},\n"
      "[{\"name\":\"d\"},{\"name\":\"f\",\"asize\":10,\"x\":[{\"y\":\"\\u00e9\"}]}],\n"
      "{\"name\":\"g\\\"\"}]]";
  ASSERT_TRUE([&] {
    RecordingSink sink;
    return read_export_text(text, sink).ok();
  }());
  for (std::size_t length = 0; length + 1 < text.size(); ++length) {
    RecordingSink sink;
    Result<ExportHeader> header = read_export_text(text.substr(0, length), sink);
    ASSERT_FALSE(header) << length;
    EXPECT_THAT(header.error().message, HasSubstr(" at line ")) << length;
    int open = 0;
    for (const SinkEvent& event : sink.events) {
      open += event.kind == Kind::begin ? 1 : event.kind == Kind::end ? -1 : 0;
      ASSERT_GE(open, 0) << length;
    }
  }
}

// The input arriving a byte at a time (buffer refills at every boundary)
// reads exactly as the whole text.
TEST(ReadExport, ChunkBoundariesDoNotMatter) {
  const std::string text =
      "[1,2,{},\n[{\"name\":\"/r\"},{\"name\":\"\\ud83d\\ude00 x\",\"asize\":123456789012},"
      "[{\"name\":\"d\"}]]]";
  RecordingSink whole;
  ASSERT_TRUE(read_export_text(text, whole));
  RecordingSink trickle;
  std::size_t at = 0;
  const ByteSource one_byte = [&](char* buffer, std::size_t) -> Result<std::size_t> {
    if (at == text.size()) {
      return std::size_t{0};
    }
    buffer[0] = text[at++];
    return std::size_t{1};
  };
  ASSERT_TRUE(read_export(one_byte, trickle));
  EXPECT_EQ(trickle.events, whole.events);
}

TEST(ReadExport, StopsAtTheFirstFailureOfTheSinkOrTheSource) {
  const std::string text = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\"},{\"name\":\"b\"}]]";
  RecordingSink sink(2);
  Result<ExportHeader> header = read_export_text(text, sink);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message, "the sink is full");
  EXPECT_EQ(sink.events.size(), 1u);

  RecordingSink other;
  const ByteSource broken = [](char*, std::size_t) -> Result<std::size_t> {
    return make_error("Input/output error (os error 5)");
  };
  header = read_export(broken, other);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message, "Input/output error (os error 5)");
}

}  // namespace
}  // namespace koru
