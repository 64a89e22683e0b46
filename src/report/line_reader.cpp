#include "report/line_reader.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "util/utf8.h"

namespace koru {
namespace {

// The length of a multi-byte sequence at the end of `bytes` that the next
// bytes may still complete.
std::size_t incomplete_tail_length(std::string_view bytes) {
  std::size_t start = bytes.size();
  std::size_t continuation = 0;
  while (start > 0 && continuation < 3 &&
         (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  if (start == 0) {
    return 0;
  }
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > continuation + 1 ? continuation + 1 : 0;
}

// Validates all of `pending` except a trailing sequence that may still be
// completed by the next bytes, which is kept in `pending`. False when the
// validated part is not UTF-8.
bool validate_complete_prefix(std::string& pending) {
  const std::size_t cut = pending.size() - incomplete_tail_length(pending);
  if (!is_valid_utf8(std::string_view(pending).substr(0, cut))) {
    return false;
  }
  pending.erase(0, cut);
  return true;
}

}  // namespace

bool LineReader::fill() {
  m_begin = 0;
  m_end = 0;
  for (;;) {
    const ssize_t count = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (count > 0) {
      m_end = static_cast<std::size_t>(count);
      return true;
    }
    if (count == 0) {
      m_eof = true;
      return false;
    }
    if (errno != EINTR) {
      m_errno = errno;
      return false;
    }
  }
}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool started = false;
  bool overlong = false;
  // Once the line has outgrown the limit with only white space after its
  // first `kept` bytes, that white space is dropped as it comes; any other
  // character after it makes the trimmed line overlong.
  std::size_t kept = std::string::npos;
  for (;;) {
    if (m_begin == m_end) {
      if (m_eof || !fill()) {
        if (m_errno != 0) {
          return Status::read_error;
        }
        if (!started) {
          return Status::end;
        }
        break;
      }
    }
    started = true;
    const char* begin = m_buffer.data() + m_begin;
    const std::size_t available = m_end - m_begin;
    const void* feed = std::memchr(begin, '\n', available);
    const std::size_t length =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin)
                        : available;
    line.append(begin, length);
    m_begin += feed != nullptr ? length + 1 : length;
    if (!overlong) {
      // Leading white space never counts, however much of it there is.
      line.erase(0, line.size() - trim_leading_unicode_whitespace(line).size());
      if (kept != std::string::npos || line.size() > m_max_line) {
        const std::size_t from = kept != std::string::npos ? kept : 0;
        const std::size_t complete = line.size() - incomplete_tail_length(line);
        const std::string_view rest(line.data() + from, complete - from);
        const std::size_t end = from + trim_trailing_unicode_whitespace(rest).size();
        if (end > m_max_line || (kept != std::string::npos && end > kept)) {
          overlong = true;
        } else {
          line.erase(end, complete - end);
          kept = end;
        }
      }
    }
    // An overlong line is only validated, a piece at a time, so that memory
    // stays bounded while the rest of it is skipped.
    if (overlong && !validate_complete_prefix(line)) {
      return Status::invalid_utf8;
    }
    if (feed != nullptr) {
      break;
    }
  }
  if (!is_valid_utf8(line)) {
    return Status::invalid_utf8;
  }
  if (overlong) {
    line.clear();
    return Status::too_long;
  }
  line.resize(trim_trailing_unicode_whitespace(line).size());
  if (line.size() > m_max_line) {
    line.clear();
    return Status::too_long;
  }
  return Status::line;
}

}  // namespace koru
