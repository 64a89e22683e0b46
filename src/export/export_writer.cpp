/*
 * Turns a stream of directory and entry calls into JSON text, gathered in m_buffer and written to
 * a descriptor in blocks. Each item goes through write_item, while m_depth counts the open arrays
 * and m_top_done records that the single top item is complete. The first failure is kept and turns
 * later tree calls into no-ops, so a caller may check it only at finish(). That call must come
 * last, because it writes the tail still buffered.
 */
#include "export/export_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "util/json_string.h"
#include "util/os_error.h"

namespace koru {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;

// Names keep their bytes, as the format allows, but DEL is escaped: legal
// raw JSON, escaped it cannot reach a terminal that shows the file.
constexpr JsonDel kNameDel = JsonDel::escaped;

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The leading comma means a member must already stand in the object, and the key is copied
// unescaped, so it has to be plain text.
void append_member(std::string& out, std::string_view key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  append_number(out, value);
}

std::string_view exclusion_text(Exclusion excluded) {
  switch (excluded) {
    case Exclusion::none:
      return {};
    case Exclusion::other_filesystem:
      return "othfs";
    case Exclusion::pattern:
      return "pattern";
    case Exclusion::kernel_filesystem:
      return "kernfs";
    case Exclusion::firmlink:
      return "frmlink";
  }
  return {};
}

}  // namespace

// Leaves the outer array open for finish() to close. Nothing reaches the descriptor yet, so a
// write error shows up only at a later flush.
ExportWriter::ExportWriter(int fd, const ExportHeader& header) : m_fd(fd) {
  m_buffer += '[';
  append_number(m_buffer, header.major_version);
  m_buffer += ',';
  append_number(m_buffer, header.minor_version);
  m_buffer += ",{\"progname\":";
  append_json_string(m_buffer, header.progname, kNameDel);
  m_buffer += ",\"progver\":";
  append_json_string(m_buffer, header.progver, kNameDel);
  if (header.timestamp) {
    m_buffer += ",\"timestamp\":";
    append_number(m_buffer, *header.timestamp);
  }
  m_buffer += '}';
}

ExportWriter ExportWriter::fragment(int fd) {
  return ExportWriter(fd);
}

void ExportWriter::write_item(const EntryInfo& info, bool directory) {
  // The separator comes first, so it fits after the header, a sibling or the parent's own object
  // alike, and no state about earlier items is needed.
  m_buffer += ",\n";
  // This bracket stays open after the item; end_directory() or entry() closes it.
  if (directory) {
    m_buffer += '[';
  }
  m_buffer += "{\"name\":";
  append_json_string(m_buffer, info.name, kNameDel);
  append_member(m_buffer, "asize", info.asize);
  append_member(m_buffer, "dsize", info.dsize);
  append_member(m_buffer, "dev", info.dev);
  append_member(m_buffer, "ino", info.ino);
  if (!directory) {
    if (info.nlink > 1) {
      m_buffer += ",\"hlnkc\":true";
      append_member(m_buffer, "nlink", info.nlink);
    }
    if (info.kind != EntryKind::regular) {
      m_buffer += ",\"notreg\":true";
    }
  }
  if (info.read_error) {
    m_buffer += ",\"read_error\":true";
  }
  if (info.excluded != Exclusion::none) {
    m_buffer += ",\"excluded\":\"";
    m_buffer += exclusion_text(info.excluded);
    m_buffer += '"';
  }
  m_buffer += '}';
  // Checked only between items, so the buffer can pass 65536 bytes by the length of one item.
  if (m_buffer.size() >= kFlushSize) {
    flush();
  }
}

void ExportWriter::begin_directory(const EntryInfo& info) {
  if (failure()) {
    return;
  }
  if (m_top_done) {
    fail(make_error("the export has one top directory only"));
    return;
  }
  write_item(info, true);
  ++m_depth;
}

void ExportWriter::entry(const EntryInfo& info) {
  if (failure()) {
    return;
  }
  // At depth 0 only a fragment may take a plain entry, and only as its one top item.
  if (m_depth == 0 && (!m_fragment || m_top_done)) {
    fail(make_error("an export entry must lie inside the top directory"));
    return;
  }
  write_item(info, info.kind == EntryKind::directory);
  if (info.kind == EntryKind::directory) {
    // A directory given as a plain entry is an empty one.
    m_buffer += ']';
  }
  if (m_depth == 0) {
    m_top_done = true;
  }
}

void ExportWriter::end_directory() {
  if (failure()) {
    return;
  }
  if (m_depth == 0) {
    fail(make_error("an export directory ended that was never begun"));
    return;
  }
  m_buffer += ']';
  if (--m_depth == 0) {
    m_top_done = true;
  }
}

// A write may take only part of the text, so the loop advances by what was accepted and retries
// when interrupted. After a failure the rest is dropped, and m_written counts just the accepted
// bytes.
void ExportWriter::flush() {
  std::string_view text = m_buffer;
  while (!text.empty() && !failure()) {
    const ssize_t written = write(m_fd, text.data(), text.size());
    if (written < 0) {
      if (errno != EINTR) {
        fail(os_error(errno));
      }
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
    m_written += static_cast<std::uint64_t>(written);
  }
  m_buffer.clear();
}

void ExportWriter::splice(int from_fd, std::uint64_t offset, std::uint64_t length) {
  if (failure()) {
    return;
  }
  if (m_depth == 0 && m_top_done) {
    fail(make_error("an export entry must lie inside the top directory"));
    return;
  }
  // Must come before the copy: it keeps the earlier text ahead of the spliced bytes, and the loop
  // below overwrites m_buffer.
  flush();
  std::string chunk(kFlushSize, '\0');
  while (length > 0 && !failure()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFlushSize));
    // Reading by offset leaves the descriptor's file position alone. A length of 150000 is copied
    // as 65536, 65536 and 18928 bytes if no read falls short.
    const ssize_t got = pread(from_fd, chunk.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero bytes here means the file ends before the promised length, which would leave a
    // truncated item in the document.
    if (got <= 0) {
      fail(got < 0 ? os_error(errno) : make_error("the export spool ended early"));
      break;
    }
    m_buffer.assign(chunk.data(), static_cast<std::size_t>(got));
    flush();
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  if (m_depth == 0) {
    m_top_done = true;
  }
}

Result<void> ExportWriter::finish() {
  if (!failure() && !m_top_done) {
    fail(make_error("the export ended before its top directory was complete"));
  }
  if (!failure()) {
    // A fragment never opened the outer array, so it has none to close.
    if (!m_fragment) {
      m_buffer += "]\n";
    }
    flush();
  }
  // Tested again because the flush just above can itself fail.
  if (failure()) {
    return *failure();
  }
  return {};
}

}  // namespace koru
