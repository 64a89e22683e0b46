/*
 * Looks ahead in the text. peek_token moves past whitespace but leaves the token unread;
 * check_nesting_ahead scans with its own index and leaves m_index alone.
 */
#include "model/json_pull_reader.h"

// The reader's look-ahead: the next token, and the nesting still to come.

namespace koru {

std::optional<char> JsonPullReader::peek_token() {
  while (m_index < m_text.size()) {
    const char c = m_text[m_index];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      return c;
    }
    ++m_index;
  }
  return std::nullopt;
}

bool JsonPullReader::check_nesting_ahead() {
  // Counts down the depth still allowed: with 3 left, two open brackets pass and a third fails.
  int remaining = m_remaining_depth;
  bool in_string = false;
  for (std::size_t i = m_index; i < m_text.size(); ++i) {
    const char b = m_text[i];
    if (in_string) {
      if (b == '\\') {
        // Steps over the escaped byte, so \" does not end the string.
        ++i;
      } else if (b == '"') {
        in_string = false;
      }
    } else if (b == '"') {
      in_string = true;
    } else if (b == '[' || b == '{') {
      if (--remaining == 0) {
        return fail_at(i + 1, "recursion limit exceeded");
      }
    } else if (b == ']' || b == '}') {
      if (++remaining == m_remaining_depth) {
        return true;
      }
    }
  }
  return true;
}

}  // namespace koru
