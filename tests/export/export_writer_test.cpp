/*
 * Drives ExportWriter through a file descriptor and checks the text it leaves, the errors it
 * reports, and what read_export_text() makes of the result. Apart from the failing write, the
 * cases run inside written_text(), which hands a callback the descriptor of a temporary file and
 * returns the bytes afterwards, so the writer has to be finished inside that callback. The round
 * trip builds a list of events, replays it into the writer and compares it with what the reader
 * feeds a RecordingSink.
 */
#include "export/export_writer.h"

#include <fcntl.h>
#include <unistd.h>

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

// The bytes written to a pipe-less temporary file by `write`.
template <typename Write>
std::string written_text(Write write) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // A fatal assertion inside `write` leaves just the callback, so the reading and fclose() below
  // still run.
  write(fileno(file));
  std::string text;
  // The writer used the bare descriptor, whose offset the stream shares; without going back to the
  // start, fread() would begin behind the written bytes and return nothing.
  std::rewind(file);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

EntryInfo directory(std::string_view name, std::uint64_t dev = 2049, std::uint64_t ino = 2) {
  EntryInfo info;
  info.name = name;
  info.kind = EntryKind::directory;
  info.asize = info.dsize = 4096;
  info.dev = dev;
  info.ino = ino;
  info.nlink = 3;
  return info;
}

EntryInfo regular(std::string_view name, std::uint64_t asize, std::uint64_t dsize,
                  std::uint64_t ino, std::uint64_t nlink = 1) {
  // The kind keeps its default, which the writer treats as a regular file: the expected line for
  // `a` has no notreg.
  EntryInfo info;
  info.name = name;
  info.asize = asize;
  info.dsize = dsize;
  info.dev = 2049;
  info.ino = ino;
  info.nlink = nlink;
  return info;
}

// The layout other tools expect: the header, then one item per line; hard
// links with hlnkc and nlink, non-regular entries with notreg, directories
// never with either.
TEST(ExportWriter, WritesTheFormatLineByLine) {
  const std::string text = written_text([](int fd) {
    ExportWriter writer(fd, ExportHeader{1, 2, "koru-scanner", "0.1.0", 1765880000});
    writer.begin_directory(directory("/home"));
    writer.entry(regular("a", 5, 4096, 12, 2));
    EntryInfo link = regular("l", 1, 0, 13);
    link.kind = EntryKind::other;
    writer.entry(link);
    EntryInfo unreadable = directory("u", 2049, 14);
    unreadable.read_error = true;
    writer.begin_directory(unreadable);
    writer.end_directory();
    // A skipped directory is handed over with entry(), without begin and end, yet it is written as
    // an array of its own, `[{...}]`, like a directory that was walked.
    EntryInfo mount = directory("m", 40, 1);
    mount.excluded = Exclusion::other_filesystem;
    writer.entry(mount);
    writer.end_directory();
    ASSERT_TRUE(writer.finish());
  });
  // Of the three brackets at the end, the first closes `m`, the second `/home` and the third the
  // array that holds the whole export.
  EXPECT_EQ(text,
            "[1,2,{\"progname\":\"koru-scanner\",\"progver\":\"0.1.0\",\"timestamp\":1765880000},\n"
            "[{\"name\":\"/home\",\"asize\":4096,\"dsize\":4096,\"dev\":2049,\"ino\":2},\n"
            "{\"name\":\"a\",\"asize\":5,\"dsize\":4096,\"dev\":2049,\"ino\":12,\"hlnkc\":true,"
            "\"nlink\":2},\n"
            "{\"name\":\"l\",\"asize\":1,\"dsize\":0,\"dev\":2049,\"ino\":13,\"notreg\":true},\n"
            "[{\"name\":\"u\",\"asize\":4096,\"dsize\":4096,\"dev\":2049,\"ino\":14,"
            "\"read_error\":true}],\n"
            "[{\"name\":\"m\",\"asize\":4096,\"dsize\":4096,\"dev\":40,\"ino\":1,"
            "\"excluded\":\"othfs\"}]]]\n");
}

TEST(ExportWriter, EscapesOnlyWhatJsonAndTerminalsNeed) {
  // The name with a NUL needs its explicit length of 12, or the string would stop after `nul`; its
  // literal is split after \x1b because `d` and `e` would be read as further hex digits. Bytes
  // that are not UTF-8 pass through unchanged.
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"nl\nt\tr\rb\bf\f", "\"nl\\nt\\tr\\rb\\bf\\f\""},
      {std::string("nul\0esc\x1b"
                   "del\x7f",
                   12),
       "\"nul\\u0000esc\\u001bdel\\u007f\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      {"bad\xff\xfe", "\"bad\xff\xfe\""},
  };
  for (const auto& entry : cases) {
    const std::string text = written_text([&entry](int fd) {
      ExportWriter writer(fd, ExportHeader{1, 2, "t", "1", {}});
      writer.begin_directory(directory("/t"));
      writer.entry(regular(entry.name, 1, 0, 3));
      writer.end_directory();
      ASSERT_TRUE(writer.finish());
    });
    // Including the next member in the pattern proves that the name's string ends where expected.
    EXPECT_THAT(text, ::testing::HasSubstr("{\"name\":" + entry.json + ",\"asize\"")) << entry.name;
  }
}

// Whatever a tree holds, the reader gives back exactly what the writer was
// given: names of every byte, sizes up to 2^64 - 1, every flag.
TEST(ExportWriter, ReaderGivesBackWhatWasWritten) {
  std::string all_bytes;
  // NUL and `/` cannot occur in a file name, which leaves 254 byte values, among them the quote,
  // the backslash, control characters and bytes that are not UTF-8.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '/') {
      all_bytes += static_cast<char>(byte);
    }
  }
  const std::string long_name(255, 'n');
  std::vector<SinkEvent> events;
  const auto add = [&events](Kind kind, const EntryInfo& info) {
    events.push_back(SinkEvent::of(kind, info));
  };
  add(Kind::begin, directory("/top dir/with \"quotes\"\n"));
  add(Kind::entry, regular(all_bytes, UINT64_MAX, UINT64_MAX, UINT64_MAX, 7));
  add(Kind::entry, regular(long_name, 0, 0, 0));
  EntryInfo fifo = regular("fifo", 0, 0, 9);
  fifo.kind = EntryKind::other;
  add(Kind::entry, fifo);
  EntryInfo unreadable = directory("unreadable", 2049, 10);
  unreadable.read_error = true;
  add(Kind::begin, unreadable);
  add(Kind::begin, directory("deeper", 2049, 11));
  add(Kind::end, {});
  add(Kind::end, {});
  for (const Exclusion excluded : {Exclusion::other_filesystem, Exclusion::pattern,
                                   Exclusion::kernel_filesystem, Exclusion::firmlink}) {
    const std::string name = "skipped" + std::to_string(static_cast<int>(excluded));
    EntryInfo skipped = directory(name, 77, 1);
    skipped.excluded = excluded;
    add(Kind::begin, skipped);
    add(Kind::end, {});
  }
  add(Kind::end, {});
  // Directories keep their nlink only in memory; the format has none.
  for (SinkEvent& event : events) {
    if (event.kind == Kind::begin) {
      event.nlink = 1;
    }
    if (event.kind == Kind::end) {
      // add() built these from an empty EntryInfo; the plain end event is what the comparison with
      // the reader's events needs.
      event = SinkEvent::end_event();
    }
  }

  const std::string text = written_text([&events](int fd) {
    ExportWriter writer(fd, ExportHeader{1, 2, "p\xff", "v", std::nullopt});
    replay(events, writer);
    ASSERT_TRUE(writer.finish());
  });
  RecordingSink sink;
  Result<ExportHeader> header = read_export_text(text, sink);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(*header, (ExportHeader{1, 2, "p\xff", "v", std::nullopt}));
  EXPECT_EQ(sink.events, events);
}

TEST(ExportWriter, RefusesAShapeThatIsNoTree) {
  const auto failure_of = [](auto feed) {
    // Stays empty if finish() unexpectedly succeeds, since the assertion leaves the callback
    // first; the comparison with the expected text then fails as well.
    std::string message;
    written_text([&](int fd) {
      ExportWriter writer(fd, ExportHeader{});
      feed(writer);
      Result<void> done = writer.finish();
      ASSERT_FALSE(done);
      message = done.error().message;
    });
    return message;
  };
  EXPECT_EQ(failure_of([](ExportWriter& w) { w.entry(regular("f", 1, 1, 1)); }),
            "an export entry must lie inside the top directory");
  EXPECT_EQ(failure_of([](ExportWriter& w) {
              w.begin_directory(directory("/a"));
              w.end_directory();
              w.begin_directory(directory("/b"));
            }),
            "the export has one top directory only");
  EXPECT_EQ(failure_of([](ExportWriter& w) { w.end_directory(); }),
            "an export directory ended that was never begun");
  EXPECT_EQ(failure_of([](ExportWriter& w) { w.begin_directory(directory("/a")); }),
            "the export ended before its top directory was complete");
}

TEST(ExportWriter, ReportsAFailingWrite) {
  // On Linux, opening this device succeeds and writes to it fail with ENOSPC, which is error 28.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ExportWriter writer(full, ExportHeader{});
  writer.begin_directory(directory("/a"));
  // More than the buffer holds, so the failure shows before finish() too.
  const std::string name(200, 'x');
  // The names alone come to 200,000 bytes.
  for (int i = 0; i < 1000; ++i) {
    writer.entry(regular(name, 1, 1, static_cast<std::uint64_t>(i)));
  }
  EXPECT_TRUE(writer.failure());
  writer.end_directory();
  Result<void> done = writer.finish();
  // Closed before the assertion, which would otherwise return early and leak the descriptor.
  close(full);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace koru
