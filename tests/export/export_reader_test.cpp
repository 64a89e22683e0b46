/*
 * Checks the reader of ncdu's JSON export format, which pulls bytes from a ByteSource and reports
 * a tree to a TreeSink as begin, entry and end calls. A RecordingSink stores these calls as
 * SinkEvent values, so a test can compare the whole sequence. The first tests state the expected
 * calls or error text by hand. The later ones run the same text through a simple byte-at-a-time
 * reader and demand the same outcome from the block reader, wherever the input is cut into pieces.
 */
#include "export/export_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/bytewise_export_reader.h"
#include "../support/recording_sink.h"

namespace koru {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = SinkEvent::Kind;

// Builds the call expected when a directory opens. Sizes and flags keep their defaults, and a test
// sets those it needs afterwards.
SinkEvent begin(std::string name, std::uint64_t dev = 0) {
  SinkEvent event;
  event.kind = Kind::begin;
  event.name = std::move(name);
  event.entry_kind = EntryKind::directory;
  event.dev = dev;
  return event;
}
// Builds the call expected for an entry that is no directory; the kinds stay at the defaults of
// SinkEvent.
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

  // The device is written once at the top and inherited: sub, a2 and the later entries all expect
  // 65024. The directory mnt sets 40 for itself only, and unr after it is back at 65024.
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
  // Each directory needs its own end, even an empty one: mnt and unr are followed by one at once,
  // and the last end closes the top.
  EXPECT_THAT(sink.events, ElementsAre(top, sub, a2, kEnd, file("nl\nname", 1, 4096, 65024),
                                       file("bad\xffname", 1, 4096, 65024), link, old, mnt, kEnd,
                                       unr, kEnd, odd, kEnd));
}

// The name check is for entries below the top only: the top is a path.
TEST(ReadExport, SlashInANameIsRefusedOnlyBelowTheTop) {
  RecordingSink sink;
  // An empty metadata object is enough for a valid file.
  ASSERT_TRUE(read_export_text(R"([1,0,{},[{"name":"/a/b"},[{"name":"c"}]]])", sink));
  EXPECT_THAT(sink.events, ElementsAre(begin("/a/b"), begin("c"), kEnd, kEnd));
}

// A malformed text paired with the part of the error message that identifies it.
struct BadFile {
  std::string text;
  std::string message;  // what the error must contain, position included
};

TEST(ReadExport, RejectsMalformedFilesWithThePosition) {
  // One byte over the limit. The error gives column 31, the opening quote, not the place where the
  // limit was passed.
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
    // A substring match, so a case may leave out the position where only the wording matters.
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
  // The whole text has to be readable first; otherwise the loop below would pass for a text that
  // fails for some other reason.
  ASSERT_TRUE([&] {
    RecordingSink sink;
    return read_export_text(text, sink).ok();
  }());
  for (std::size_t length = 0; length + 1 < text.size(); ++length) {
    RecordingSink sink;
    Result<ExportHeader> header = read_export_text(text.substr(0, length), sink);
    ASSERT_FALSE(header) << length;
    // Every cut must end in a parse error that carries a position.
    EXPECT_THAT(header.error().message, HasSubstr(" at line ")) << length;
    int open = 0;
    // Counts the directories open after each call. It may end above 0, since a cut file leaves
    // directories open, but an end without its beginning would take it below 0.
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
  // Ignores the size offered and gives one byte per call; a count of 0 tells the reader that the
  // input has ended. The position is captured by reference, so it lives in the test and not in the
  // callable.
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

// What a read gave: the calls and the header, or the message.
struct Outcome {
  std::vector<SinkEvent> events;
  std::string result;

  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which then
// show a count in place of every recorded call.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.result << " after " << outcome.events.size() << " calls";
}

// A source that gives `text` in pieces ending at each of `cuts` (offsets
// into it, ascending), then the rest in pieces as large as asked for.
ByteSource cut_source(std::string_view text, std::vector<std::size_t> cuts) {
  return [text, cuts = std::move(cuts), at = std::size_t{0}, next = std::size_t{0}](
             char* buffer, std::size_t size) mutable -> Result<std::size_t> {
    // Passes over cuts already reached, also repeated ones. Stopping at such a cut would give a
    // piece of 0 bytes, which means the end of the input.
    while (next < cuts.size() && cuts[next] <= at) {
      ++next;
    }
    // A cut may lie beyond the text, as the callers' cut + 2 does near the end, so the piece is
    // limited to the text's size.
    const std::size_t end = std::min(next < cuts.size() ? cuts[next] : text.size(), text.size());
    // If the buffer is smaller than the piece, the rest follows in later calls and the cut still
    // holds, because only the position moves on.
    const std::size_t count = std::min(size, end - at);
    std::copy_n(text.data() + at, count, buffer);
    at += count;
    return count;
  };
}

// Runs one reader against a fresh sink and puts the result in a form that can be compared. The
// calls are kept on failure too, so what was reported before an error is part of the outcome.
template <typename Read>
Outcome outcome_of(Read read) {
  Outcome outcome;
  RecordingSink sink;
  Result<ExportHeader> header = read(sink);
  outcome.events = sink.events;
  // On success the header is flattened into one line. A missing timestamp is written as 0, so the
  // comparison cannot tell it from a real 0.
  outcome.result = header ? "ok " + header->progname + " " + header->progver + " " +
                                std::to_string(header->minor_version) + " " +
                                std::to_string(header->timestamp.value_or(0))
                          : header.error().message;
  return outcome;
}

// The reference side: the plain reader over the text without cuts.
Outcome bytewise_outcome(std::string_view text) {
  return outcome_of(
      [&](TreeSink& sink) { return bytewise::read_export(cut_source(text, {}), sink); });
}

// The side under test. The cuts are moved into the source, so the inner callable may run only
// once, which is all outcome_of asks of it.
Outcome block_outcome(std::string_view text, std::vector<std::size_t> cuts) {
  return outcome_of(
      [&](TreeSink& sink) { return read_export(cut_source(text, std::move(cuts)), sink); });
}

std::string entry_named(std::string_view escaped) {
  return "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"" + std::string(escaped) + "\",\"asize\":1}]]";
}

std::string entry_with(std::string_view members) {
  return "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\"," + std::string(members) + "}]]";
}

// The block reader gives the calls, header and messages (positions
// included) of the plain byte-at-a-time reader, wherever the blocks end:
// tokens, escapes and UTF-8 sequences cut at every byte.
TEST(ReadExport, ReadsAsTheByteAtATimeReaderWhereverBlocksEnd) {
  // Valid and broken texts are mixed on purpose: no result is written down here, since the
  // reference reader supplies it. Several come in pairs around a limit, such as
  // 18446744073709551615, the largest 64-bit value, and the number after it, or keys of 64 and 65
  // letters.
  const std::vector<std::string> texts = {
      entry_named("a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t"),
      entry_named("\\u00e9\\u20ac\\ud83d\\ude00\\uD83D\\uDE00x"),
      entry_named("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
      entry_named("bad\xff\xc3\xe2\x82 tail\x80"),
      entry_named("0123456789abcdef0123456789abcdef0123456789"),
      entry_named("\\ud800\\u0041"),
      entry_named("\\ud800"),
      entry_named("\\udc00"),
      entry_named("\\u12g4"),
      entry_named("\\x"),
      entry_named("tab\there"),
      entry_named("line\nbreak"),
      entry_named("a/b"),
      entry_named("\\u0000"),
      entry_named("."),
      entry_named(".."),
      entry_named(""),
      entry_with("\"asize\":18446744073709551615,\"dsize\":0,\"ino\":9,\"dev\":4294967296"),
      entry_with("\"asize\":18446744073709551616"),
      entry_with("\"asize\":99999999999999999999"),
      entry_with("\"asize\":00"),
      entry_with("\"asize\":01"),
      entry_with("\"asize\":0.5"),
      entry_with("\"asize\":10e3"),
      entry_with("\"asize\":10E3"),
      entry_with("\"asize\":-1"),
      entry_with("\"asize\":\"1\""),
      entry_with("\"hlnkc\":true,\"nlink\":7,\"ino\":3,\"mtime\":1700000000"),
      entry_with("\"hlnkc\":tru,\"nlink\":7"),
      entry_with("\"hlnkc\":false,\"notreg\":true,\"read_error\":true"),
      entry_with("\"notreg\":nul"),
      entry_with("\"excluded\":\"othfs\""),
      entry_with("\"excluded\":\"kern\\u0066s\""),
      entry_with("\"na\\u006de\":\"renamed\""),
      entry_with("\"" + std::string(64, 'k') + "\":1"),
      entry_with("\"" + std::string(65, 'k') + "\":1"),
      entry_with("\"x\":[1,-2.5e+3,-0,0.25E-2,null,true,false,\"s\\u00e9\\n\",{\"a\":{}},[]]"),
      entry_with("\"x\":-"),
      entry_with("\"x\":1."),
      entry_with("\"x\":1e"),
      entry_with("\"x\":[1 2]"),
      entry_with("\"x\":{\"a\" 1}"),
      entry_with("\"uid\":0,\"gid\":0,\"mode\":33188"),
      "[1,2,{\"progname\":\"p\\u00e9\",\"progver\":\"1.0\",\"timestamp\":17,\"x\":[{}]},\n"
      "[{\"name\":\"/r\",\"dev\":7},\r\n\t[{\"name\":\"d\",\"dev\":8},{\"name\":\"f\"}],\n"
      "  {\"name\":\"g\"} ]\n]\n",
      "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\",\"asize\":12",
      "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\\u00",
      "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\\",
      "[1,2,{},[{\"name\":\"/\"},\n{\"name\":\"f\"}]]\n\n  x",
      "\n\n[1,\n2,\n{},\n[{\"name\":\"/\"}\n,\n{\"asize\":3}]]",
      "\n[3,0,{},[{\"name\":\"/\"}]]",
      "[1,2,{},[{\"name\":\"/\"},\n[]]]",
  };
  for (const std::string& text : texts) {
    const Outcome expected = bytewise_outcome(text);
    ASSERT_EQ(block_outcome(text, {}), expected) << text;
    // A cut at 0 or at the full length would divide nothing, so the loop covers each position
    // where a cut has an effect.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      ASSERT_EQ(block_outcome(text, {cut}), expected) << text << "\ncut at " << cut;
      ASSERT_EQ(block_outcome(text, {cut, cut + 1, cut + 2}), expected)
          << text << "\ncut at " << cut << ", +1, +2";
    }
  }
}

// Names and strings longer than a block, at and past the limit, with an
// escape or a bad byte where a block ends.
TEST(ReadExport, LongStringsReadAsTheByteAtATimeReader) {
  const std::string fill(kMaxExportNameBytes - 2, 'n');
  const std::string huge(600000, 's');
  const std::vector<std::string> texts = {
      entry_named(fill + "ab"),
      entry_named(fill + "abc"),
      entry_named(fill + "\\u00e9"),
      entry_named(fill + "a\\n"),
      entry_named(fill + "\xff\xfe"),
      entry_named(huge),
      entry_named(huge + "\t"),
      entry_with("\"x\":\"" + huge + "\\u00e9\"," + "\"y\":\"" + huge + "\""),
      entry_with("\"x\":\"" + huge + "\\q\""),
      entry_with("\"x\":" + std::string(300000, '7')),
      entry_with("\"x\":" + std::string(300000, ' ') + "1"),
  };
  for (const std::string& text : texts) {
    const Outcome expected = bytewise_outcome(text);
    ASSERT_EQ(block_outcome(text, {}), expected) << text.substr(0, 80);
    // These texts are too long to cut at every byte, so a few places stand in. In the cases with a
    // long string as member x, offset 40 lies just behind its opening quote and 41 one byte into
    // it; the last two fall in or near the closing part of the text.
    for (const std::size_t cut :
         {std::size_t{40}, std::size_t{41}, text.size() / 2, text.size() - 9, text.size() - 4}) {
      ASSERT_EQ(block_outcome(text, {cut}), expected) << text.substr(0, 80) << "\ncut at " << cut;
    }
  }
}

TEST(ReadExport, StopsAtTheFirstFailureOfTheSinkOrTheSource) {
  const std::string text = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\"},{\"name\":\"b\"}]]";
  // This sink refuses its second call, so one event is recorded before the reader stops.
  RecordingSink sink(2);
  Result<ExportHeader> header = read_export_text(text, sink);
  ASSERT_FALSE(header);
  // The sink's message arrives unchanged, without the prefix and position that malformed input
  // gets. The source's error below is passed on in the same way.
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
