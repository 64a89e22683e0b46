/*
 * Writes bytes to a temporary file, reads them back through LineReader and compares the sequence
 * of statuses and texts. After a line, or one that is too long, reading goes on; the end of input,
 * invalid UTF-8 and a read error are final. The tests centre on cuts between buffers, on the
 * length limit and on what is trimmed before it applies.
 */
#include "report/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

using Status = LineReader::Status;

// Reads every line of `content` until the first non-line status.
std::vector<std::pair<Status, std::string>> read_all(const std::string& content,
                                                     std::size_t max_line = 64) {
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/koru-line-reader.XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::unlink(path);
  // The file has lost its name but lives on until the descriptor is closed, so nothing is left
  // behind. Writing leaves the offset at the end, hence the seek back to the start before reading.
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::lseek(fd, 0, SEEK_SET);
  LineReader reader(fd, max_line);
  std::vector<std::pair<Status, std::string>> out;
  std::string line;
  for (;;) {
    const Status status = reader.next(line);
    // Text is kept only for whole lines, so the tests do not depend on what the reader leaves in
    // the string otherwise.
    out.emplace_back(status, status == Status::line ? line : std::string());
    if (status != Status::line && status != Status::too_long) {
      break;
    }
  }
  ::close(fd);
  return out;
}

TEST(LineReader, SplitsLinesDroppingCarriageReturnBeforeFeed) {
  // A carriage return is dropped only right before a line feed, so "b\rc" keeps its own. The last
  // line counts without a line feed, and no empty line follows it.
  const auto lines = read_all("a\r\n\nb\rc\nlast");
  const std::vector<std::pair<Status, std::string>> expected = {
      {Status::line, "a"},    {Status::line, ""}, {Status::line, "b\rc"},
      {Status::line, "last"}, {Status::end, ""},
  };
  EXPECT_EQ(lines, expected);
}

TEST(LineReader, EmptyInputHasNoLines) {
  EXPECT_EQ(read_all(""), (std::vector<std::pair<Status, std::string>>{{Status::end, ""}}));
}

TEST(LineReader, LinesSpanningManyBuffersAreWhole) {
  const std::string long_line(3 * LineReader::kBufferSize + 17, 'x');
  const auto lines = read_all(long_line + "\nend\n", 4 * LineReader::kBufferSize);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, long_line);
  EXPECT_EQ(lines[1].second, "end");
}

TEST(LineReader, OverlongLinesAreSkippedButStillValidated) {
  // A multi-byte character straddling every possible cut is still valid.
  std::string valid;
  while (valid.size() < 3 * LineReader::kBufferSize) {
    valid +=
        "\xE4\xB8\xAD\xF0\x9F\x98\x80"
        "a";
  }
  auto lines = read_all(valid + "\nnext\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, Status::too_long);
  EXPECT_EQ(lines[1], std::make_pair(Status::line, std::string("next")));

  std::string invalid = valid;
  // The bad byte lies far past the 64-byte limit, so the line is already known to be too long.
  // Invalid UTF-8 still takes precedence, and it ends the reading: "next" is never returned.
  invalid[2 * LineReader::kBufferSize] = '\xFF';
  lines = read_all(invalid + "\nnext\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, Status::invalid_utf8);
}

TEST(LineReader, LimitCountsTheLineWithoutItsCarriageReturn) {
  const std::string full(64, 'x');
  // The first line has 65 bytes before its feed but fits, as the carriage return is not counted.
  // One more letter is too long, with or without a line ending.
  const auto lines = read_all(full + "\r\n" + full + "y\r\n" + full + "\r" + "\n" + full + "y");
  const std::vector<std::pair<Status, std::string>> expected = {
      {Status::line, full},   {Status::too_long, ""}, {Status::line, full},
      {Status::too_long, ""}, {Status::end, ""},
  };
  EXPECT_EQ(lines, expected);
}

TEST(LineReader, TrimsWhiteSpaceBeforeTheLimitApplies) {
  // U+3000 and U+00A0 are white space; repeated, they straddle every cut of
  // the buffer. The limit is 64 bytes of trimmed text.
  const std::string ideographic = "\xE3\x80\x80";
  std::string wide;
  while (wide.size() < 3 * LineReader::kBufferSize) {
    wide += ideographic + "\xC2\xA0 \t";
  }
  const std::string spaces(17000, ' ');
  const std::string full(64, 'x');
  // White space inside a line counts, while at either end it does not. After 64 bytes of text
  // followed by spaces the reader cannot decide yet: a line end makes the line fit, a further "y"
  // makes it too long.
  const auto lines = read_all(spaces + "/usr/bin/tool\n" +         // leading run
                              "/usr/bin/tool" + spaces + "\r\n" +  // trailing run
                              wide + full + wide + "\n" +          // both, at the limit
                              spaces + "a" + spaces + "b\n" +      // inner run too long
                              full + spaces + "y\n" +              // white space, then more
                              wide + full + "y" + wide + "\n" +    // over by one
                              spaces + ideographic + "\n" +        // only white space
                              spaces + "last" + wide);             // no line feed
  const std::vector<std::pair<Status, std::string>> expected = {
      {Status::line, "/usr/bin/tool"},
      {Status::line, "/usr/bin/tool"},
      {Status::line, full},
      {Status::too_long, ""},
      {Status::too_long, ""},
      {Status::too_long, ""},
      {Status::line, ""},
      {Status::line, "last"},
      {Status::end, ""},
  };
  EXPECT_EQ(lines, expected);
}

TEST(LineReader, WhiteSpaceRunsAreStillValidated) {
  const std::string spaces(17000, ' ');
  // The broken bytes stand after leading white space, inside a trailing run, and as a character
  // cut off by the end of the input. Skipping white space must not skip the validation.
  for (const std::string& bad :
       {spaces + "\xFF" + spaces + "x\nnext\n", "x" + spaces + "\xE3\x80" + spaces + "\nnext\n",
        spaces + "x" + spaces + "\xE3\x80"}) {
    const auto lines = read_all(bad);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, Status::invalid_utf8);
  }
}

TEST(LineReader, InvalidUtf8LineIsReported) {
  // 0xC3 needs a continuation byte, which "(" is not. The line before it is still delivered, the
  // one after it is not.
  const auto lines = read_all("ok\nbad\xC3(\nnever\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, Status::invalid_utf8);
}

TEST(LineReader, ReadFailureIsReported) {
  // A directory can be opened for reading, but read fails on it with EISDIR, which gives a
  // dependable read error.
  const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string line;
  EXPECT_EQ(reader.next(line), Status::read_error);
  EXPECT_EQ(reader.error_number(), EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace koru
