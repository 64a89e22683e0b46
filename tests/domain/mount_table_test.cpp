/*
 * Checks how the text of a Linux mountinfo file becomes MountEntry values, one layer at a time:
 * undoing the octal escapes of a field, splitting a line, splitting a whole text, and reading a
 * file. A line that cannot be parsed gives no entry and the lines around it still count, while a
 * file that cannot be opened or read gives an error. The file tests write their input to a
 * temporary tree first; the last test reads the live table of the running process instead.
 */
#include "domain/mount_table.h"
#include "../support/temp_tree.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace koru {
namespace {

// Decoding is a single pass, and a decoded byte is not looked at again: in x\134040 the escape
// \134 gives a backslash, and the 040 behind it stays text instead of turning into a space. Other
// codes such as \041, and escapes cut short by the end such as \04, come through unchanged.
TEST(UnescapeMountField, DecodesTheFourEscapesInOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/media/My\\040Disk", "/media/My Disk"},
      {"a\\134b", "a\\b"},
      {"x\\134040", "x\\040"},
      {"t\\011ab\\012lf", "t\tab\nlf"},
      {"\\040\\040", "  "},
      {"keep\\041\\x", "keep\\041\\x"},
      {"end\\", "end\\"},
      {"end\\04", "end\\04"},
      {"\\134\\134", "\\\\"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(unescape_mount_field(input), expected) << input;
  }
}

TEST(ParseMountLine, KeepsTheFiveFields) {
  // The expected value names the mount point before the root, the reverse of the line, where the
  // root /mnt1 comes first. The per-mount options rw,noatime and the optional field master:1 are
  // not kept; the options stored are those after the separator.
  const auto entry = parse_mount_line(
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry,
            (MountEntry{"/mnt2", "/mnt1", "98:0", "ext3", "/dev/root", "rw,errors=continue"}));

  // Without an optional field the separator stands one place earlier than in the line above.
  const auto plain = parse_mount_line("25 1 8:2 / / rw - ext4 /dev/sda2 rw");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (MountEntry{"/", "/", "8:2", "ext4", "/dev/sda2", "rw"}));
}

TEST(ParseMountLine, DecodesOnlyThePathFields) {
  const auto entry =
      parse_mount_line("40 1 8:3 /a\\040b /media/My\\040Disk rw - fuse\\040x /dev/sd\\040b rw");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->mount_point, "/media/My Disk");
  EXPECT_EQ(entry->root, "/a b");
  EXPECT_EQ(entry->fstype, "fuse\\040x");
  EXPECT_EQ(entry->source, "/dev/sd\\040b");
}

TEST(ParseMountLine, KeepsTheSuperOptionsUndecoded) {
  // \072 is a colon and \054 a comma, the characters that divide lower directories and options.
  // Decoded here, the single directory /a:b would look like two, so whoever splits the string must
  // do so before unescaping it.
  const auto overlay = parse_mount_line(
      "60 1 0:52 / /merged rw - overlay overlay "
      "rw,lowerdir=/a\\072b:/c,upperdir=/u\\054v,workdir=/w");
  ASSERT_TRUE(overlay.has_value());
  EXPECT_EQ(overlay->super_options, "rw,lowerdir=/a\\072b:/c,upperdir=/u\\054v,workdir=/w");
  // A line may end after the source; the options are then empty and the line still counts.
  const auto none = parse_mount_line("61 1 8:1 / /m rw - ext4 /dev/x");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->super_options, "");
}

TEST(ParseMountLine, SplitsAtSpacesAndTabsOnly) {
  // Tabs and repeated blanks separate fields; U+00A0, U+3000 and a vertical
  // tab are bytes of the path, which the kernel leaves unescaped.
  const auto entry =
      parse_mount_line("  1\t2  8:1   /r\xE3\x80\x80x /m\xC2\xA0n\vo rw - ext4\t\t/dev/x  ");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, (MountEntry{"/m\xC2\xA0n\vo", "/r\xE3\x80\x80x", "8:1", "ext4", "/dev/x", ""}));
}

TEST(ParseMountLine, SkipsMalformedLines) {
  const std::string_view cases[] = {
      "",
      "25 1 8:2 / / rw ext4 /dev/sda2 rw",      // no separator
      "25 1 8:2 / / rw - ext4 - /dev/sda2 rw",  // two separators
      "25 1 8:2 / / rw - ext4",                 // one field after
      "25 1 8:2 / - ext4 /dev/sda2 rw",         // four fields before
      "25 1 8:2 / / rw -ext4 /dev/sda2",        // separator lacks its blank
      "25 1 8:2 / / rw - ",                     // nothing after
      " - ",
  };
  // The case with two separators has enough fields on both sides, so it is the second lone dash
  // that refuses it.
  for (const std::string_view line : cases) {
    EXPECT_FALSE(parse_mount_line(line).has_value()) << line;
  }
}

TEST(ParseMountLine, KeepsLinesThatAreNotUtf8AsRawBytes) {
  const auto entry = parse_mount_line("50 1 8:17 / /media/caf\xE9 rw - vfat /dev/sd\xFF rw");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->mount_point, "/media/caf\xE9");
  EXPECT_EQ(entry->source, "/dev/sd\xFF");
  // A lone byte 0xA0 or 0x85 is Latin-1 white space but not UTF-8 white space.
  const auto latin1 = parse_mount_line("50 1 8:17 / /media/a\xA0\x85z rw - vfat /dev/sdb rw");
  ASSERT_TRUE(latin1.has_value());
  EXPECT_EQ(latin1->mount_point, "/media/a\xA0\x85z");
}

TEST(ParseMountLine, SurvivesHostileBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length. As a plain C string it would end at the NUL, and
  // the line would lose its separator.
  const auto with_nul = parse_mount_line("1 2 8:1 / /a\0b rw - ext4 /dev/x rw"s);
  ASSERT_TRUE(with_nul.has_value());
  EXPECT_EQ(with_nul->mount_point, "/a\0b"s);

  const std::string huge = "1 2 8:1 / /" + std::string(1 << 20, 'x') + " rw - ext4 /dev/x rw";
  const auto long_line = parse_mount_line(huge);
  ASSERT_TRUE(long_line.has_value());
  // The mount point is the slash plus 1048576 letters.
  EXPECT_EQ(long_line->mount_point.size(), (1u << 20) + 1);

  // Truncated multi-byte sequences at the very end must not be read past.
  for (const std::string_view tail : {"\xC2", "\xE2\x80", "\xE3", "\xF0\x9F\x98"}) {
    // The tail sticks to ext4, so the separator is followed by one field and the source is
    // missing. That is why each of these lines is refused, whatever its last bytes are.
    EXPECT_FALSE(parse_mount_line("1 2 8:1 / /m rw - ext4" + std::string(tail)).has_value());
  }
  EXPECT_FALSE(parse_mount_line(std::string(1 << 20, '\0')).has_value());
}

TEST(ParseMountTable, SplitsLinesAndDropsCarriageReturns) {
  const std::string content =
      "25 1 8:2 / / rw - ext4 /dev/sda2 rw\r\n"
      "garbage line\n"
      "\n"
      "26 25 8:1 / /boot rw - vfat /dev/sda1 rw\n"
      "27 25 0:5 / /proc rw - proc proc rw";
  const std::vector<MountEntry> entries = parse_mount_table(content);
  // The garbage and the empty line give no entry, and the last line counts without a line feed.
  // The check is an ASSERT because the lines below index into the vector.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].source, "/dev/sda2");
  EXPECT_EQ(entries[1].mount_point, "/boot");
  EXPECT_EQ(entries[2].source, "proc");
  EXPECT_TRUE(parse_mount_table("").empty());
}

class ReadMountTable : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test writes into its own tree.
  std::string write(const std::string& content) {
    m_tree.file("mountinfo", content);
    return m_tree.path("mountinfo");
  }
  testing::TempTree m_tree;
};

TEST_F(ReadMountTable, ReadsLinesAcrossBufferBoundaries) {
  // Lines of varied length so that line ends fall on every side of the
  // 8192-byte reads, plus a final line without a line feed.
  std::string content;
  std::vector<MountEntry> expected;
  for (int i = 0; i < 600; ++i) {
    // The padding runs from 0 to 96 letters and the number keeps each mount point distinct: 98
    // gives /mnt/m98. Every third line ends in a carriage return and line feed, so that pair can
    // be split between reads too.
    const std::string mount =
        "/mnt/" + std::string(static_cast<size_t>(i % 97), 'm') + std::to_string(i);
    content += std::to_string(i) + " 1 8:" + std::to_string(i) + " / " + mount +
               " rw - ext4 /dev/d" + std::to_string(i) + " rw" + (i % 3 == 0 ? "\r\n" : "\n");
    expected.push_back(
        {mount, "/", "8:" + std::to_string(i), "ext4", "/dev/d" + std::to_string(i), "rw"});
  }
  content += "9999 1 9:9 / /last rw - xfs /dev/last rw";
  expected.push_back({"/last", "/", "9:9", "xfs", "/dev/last", "rw"});

  const auto result = read_mount_table(write(content));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, expected);
  // Reading in pieces must agree with parsing the same text in one go.
  EXPECT_EQ(*result, parse_mount_table(content));
}

TEST_F(ReadMountTable, EmptyFileGivesNoEntries) {
  const auto result = read_mount_table(write(""));
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->empty());
}

TEST_F(ReadMountTable, KeepsLinesThatAreNotUtf8) {
  const auto result = read_mount_table(
      write("25 1 8:2 / / rw - ext4 /dev/sda2 rw\n50 25 8:17 / /media/caf\xE9 rw - vfat /dev/sdb "
            "rw\n"));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[1].mount_point, "/media/caf\xE9");
}

TEST_F(ReadMountTable, OpenFailureNamesThePath) {
  const std::string path = m_tree.path("missing");
  const auto result = read_mount_table(path);
  ASSERT_FALSE(result.ok());
  // The message carries the path and the cause carries the system's text, so both have to be
  // checked.
  EXPECT_EQ(result.error().message, "open mountinfo: " + path);
  EXPECT_EQ(result.error().cause, "No such file or directory (os error 2)");
}

TEST_F(ReadMountTable, ReadFailureIsTheSystemError) {
  // On Linux a directory can be opened for reading and fails only at the first read, which reaches
  // the error path behind a successful open.
  const auto result = read_mount_table(m_tree.root());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Is a directory (os error 21)");
}

TEST(ReadMountTableLive, ReadsTheProcessMountTable) {
  const auto result = read_mount_table("/proc/self/mountinfo");
  ASSERT_TRUE(result.ok()) << result.error().message;
  // The entries differ from machine to machine, so only their presence is checked.
  EXPECT_FALSE(result->empty());
}

}  // namespace
}  // namespace koru
