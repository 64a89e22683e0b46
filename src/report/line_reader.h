#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace koru {

// Reads the lines of an open file through one fixed 8192-byte buffer, each
// with Unicode white space trimmed from both ends. A line ends at a line feed
// (so a carriage return before it is trimmed too); a last line without a line
// feed counts. The length limit applies to the trimmed line, and memory stays
// bounded by about `max_line` bytes however long a line or its white space
// is. Does not own the descriptor.
class LineReader {
 public:
  enum class Status {
    line,          // `line` holds the next line, trimmed, valid UTF-8
    end,           // no more lines
    read_error,    // reading failed; errno() tells why
    invalid_utf8,  // the line is not valid UTF-8
    too_long,      // the line is valid UTF-8 but longer than `max_line` bytes once trimmed
  };

  static constexpr std::size_t kBufferSize = 8192;
  static constexpr std::size_t kDefaultMaxLine = 16384;

  explicit LineReader(int fd, std::size_t max_line = kDefaultMaxLine)
      : m_fd(fd), m_max_line(max_line) {}

  // Reads the next line into `line`. After Status::too_long the reader is
  // already past that line and may go on; after an error or the end it should
  // not be used again.
  Status next(std::string& line);

  // The errno value of the last Status::read_error.
  int error_number() const { return m_errno; }

 private:
  bool fill();

  int m_fd;
  std::size_t m_max_line;
  std::array<char, kBufferSize> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
  int m_errno = 0;
};

}  // namespace koru
