#include "walk/directory_reader.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace koru {
namespace {

// Large batches keep the number of getdents64 calls per directory low.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Layout of struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2),
// d_type (1), then the NUL-terminated name.
constexpr std::size_t kReclenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
constexpr std::size_t kNameOffset = 19;

// Stored before each name: the type byte and the name's length.
constexpr std::size_t kHeaderBytes = 3;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

DirectoryReader::DirectoryReader() : m_batch(kBatchBytes) {}

bool DirectoryReader::read(int fd) {
  m_names.clear();
  m_count = 0;
  for (;;) {
    switch (append_batch(fd)) {
      case Batch::entries:
        continue;
      case Batch::end:
        return true;
      case Batch::failed:
        return false;  // keep what was read
    }
  }
}

DirectoryReader::Batch DirectoryReader::read_batch(int fd) {
  m_names.clear();
  m_count = 0;
  return append_batch(fd);
}

DirectoryReader::Batch DirectoryReader::append_batch(int fd) {
  const long bytes = ::syscall(SYS_getdents64, fd, m_batch.data(), m_batch.size());
  if (bytes == 0) {
    return Batch::end;
  }
  if (bytes < 0) {
    return Batch::failed;
  }
  for (long offset = 0; offset < bytes;) {
    const char* record = m_batch.data() + offset;
    unsigned short record_length;
    std::memcpy(&record_length, record + kReclenOffset, sizeof record_length);
    if (record_length == 0) {
      return Batch::failed;  // a malformed batch would otherwise never advance
    }
    offset += record_length;
    const char* name = record + kNameOffset;
    if (is_dot_or_dot_dot(name)) {
      continue;
    }
    // A name is at most 255 bytes (NAME_MAX), so two bytes hold its length.
    const std::uint16_t length =
        static_cast<std::uint16_t>(::strnlen(name, record_length - kNameOffset));
    m_names.push_back(record[kTypeOffset]);
    m_names.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_names.append(name, length);
    m_names.push_back('\0');
    ++m_count;
  }
  return Batch::entries;
}

DirectoryEntry DirectoryReader::Iterator::operator*() const {
  std::uint16_t length;
  std::memcpy(&length, m_at + 1, sizeof length);
  return DirectoryEntry{std::string_view(m_at + kHeaderBytes, length),
                        static_cast<unsigned char>(m_at[0])};
}

DirectoryReader::Iterator& DirectoryReader::Iterator::operator++() {
  std::uint16_t length;
  std::memcpy(&length, m_at + 1, sizeof length);
  m_at += kHeaderBytes + length + 1;
  return *this;
}

}  // namespace koru
