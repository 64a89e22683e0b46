#include "report/line_reader.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "util/utf8.h"

namespace koru {
namespace {

// Validates all of `pending` except a trailing sequence that may still be
// completed by the next bytes, which is kept in `pending`. False when the
// validated part is not UTF-8.
bool validate_complete_prefix(std::string& pending) {
  std::size_t start = pending.size();
  std::size_t continuation = 0;
  while (start > 0 && continuation < 3 &&
         (static_cast<unsigned char>(pending[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  std::size_t cut = pending.size();
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(pending[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > continuation + 1) {
      cut = start - 1;
    }
  }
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
    // One byte of slack: a carriage return ending the line is not part of it.
    if (!overlong && line.size() > m_max_line + 1) {
      overlong = true;
    }
    // An overlong line is only validated, a piece at a time, so that memory
    // stays bounded while the rest of it is skipped.
    if (overlong && !validate_complete_prefix(line)) {
      return Status::invalid_utf8;
    }
    if (feed != nullptr) {
      if (!overlong && !line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      break;
    }
  }
  if (!is_valid_utf8(line)) {
    return Status::invalid_utf8;
  }
  if (overlong || line.size() > m_max_line) {
    line.clear();
    return Status::too_long;
  }
  return Status::line;
}

}  // namespace koru
