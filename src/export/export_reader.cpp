#include "export/export_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/os_error.h"
#include "util/utf8.h"

namespace koru {
namespace {

// Blocks as large as this are read at once.
constexpr std::size_t kBufferSize = 1 << 18;
// Nesting allowed inside a member the format does not define.
constexpr std::size_t kMaxUnknownNesting = 512;
// The longest key looked up; a longer one is read only to be skipped.
constexpr std::size_t kMaxKeyBytes = 64;

// Where a byte is: 1-based line and column (in bytes).
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Members of one info object as read.
struct InfoFields {
  std::string name;
  bool has_name = false;
  std::uint64_t asize = 0;
  std::uint64_t dsize = 0;
  std::optional<std::uint64_t> dev;
  std::uint64_t ino = 0;
  std::uint64_t mtime = 0;
  std::optional<std::uint64_t> nlink;
  bool hlnkc = false;
  bool notreg = false;
  bool read_error = false;
  Exclusion excluded = Exclusion::none;
};

// The members the reader looks at, in info objects and in the metadata.
enum class Key {
  other,
  name,
  asize,
  dsize,
  dev,
  ino,
  nlink,
  mtime,
  hlnkc,
  notreg,
  read_error,
  excluded,
  progname,
  progver,
  timestamp,
};

Key key_of(std::string_view text) {
  switch (text.size()) {
    case 3:
      return text == "dev" ? Key::dev : text == "ino" ? Key::ino : Key::other;
    case 4:
      return text == "name" ? Key::name : Key::other;
    case 5:
      return text == "asize"   ? Key::asize
             : text == "dsize" ? Key::dsize
             : text == "nlink" ? Key::nlink
             : text == "mtime" ? Key::mtime
             : text == "hlnkc" ? Key::hlnkc
                               : Key::other;
    case 6:
      return text == "notreg" ? Key::notreg : Key::other;
    case 7:
      return text == "progver" ? Key::progver : Key::other;
    case 8:
      return text == "excluded" ? Key::excluded : text == "progname" ? Key::progname : Key::other;
    case 9:
      return text == "timestamp" ? Key::timestamp : Key::other;
    case 10:
      return text == "read_error" ? Key::read_error : Key::other;
    default:
      return Key::other;
  }
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A byte that stands for itself inside a string: not the closing quote, not
// the start of an escape, not a control byte.
bool is_plain(char c) {
  return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
}

// Nonzero when any of the eight bytes of `word` is not plain.
std::uint64_t not_plain_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
          ((word - kOnes * 0x20) & ~word)) &
         kHighs;
}

// The number of plain bytes at the start of [from, to), eight at a time.
std::size_t plain_run(const char* from, const char* to) {
  const char* at = from;
  while (to - at >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if (not_plain_bytes(word) != 0) {
      break;
    }
    at += 8;
  }
  while (at < to && is_plain(*at)) {
    ++at;
  }
  return static_cast<std::size_t>(at - from);
}

// Reads the file in blocks. Tokens are scanned within the block in tight
// loops; a token that reaches the end of the block, and anything rare
// (escapes, members the format does not define), goes a byte at a time
// through peek() and get(), which read the next block. Positions are kept as
// offsets in the file and the start of the current line, and turned into a
// line and column only for a message.
class Parser {
 public:
  Parser(const ByteSource& source, TreeSink& sink)
      : m_source(source), m_sink(sink), m_buffer(new char[kBufferSize]) {
    m_at = m_end = m_buffer.get();
  }

  Result<ExportHeader> run() {
    // The general message is a fallback for a step that returned false without recording an error.
    if (!parse_document() && !m_error) {
      m_error = make_error("invalid export file");
    }
    if (m_error) {
      return *m_error;
    }
    return m_header;
  }

 private:
  // The offset in the file of the next byte.
  std::uint64_t next_offset() const {
    return m_base + static_cast<std::uint64_t>(m_at - m_buffer.get());
  }

  // The position of the byte at `offset`, on the current line or the end of
  // the one before.
  Position position_of(std::uint64_t offset) const {
    if (offset < m_line_start) {
      return {m_line - 1, offset - m_previous_line_start + 1};
    }
    return {m_line, offset - m_line_start + 1};
  }
  Position next_position() const { return position_of(next_offset()); }
  // The position of the byte consumed last (the first byte before any is).
  Position last_position() const {
    const std::uint64_t next = next_offset();
    return next == 0 ? Position{} : position_of(next - 1);
  }

  // The newline at `offset` was consumed.
  void new_line(std::uint64_t offset) {
    ++m_line;
    m_previous_line_start = m_line_start;
    m_line_start = offset + 1;
  }

  // Reads the next block once the current one is used up; false at the end
  // (or after a read failure, which is then recorded).
  bool refill() {
    if (m_eof || m_error) {
      return false;
    }
    Result<std::size_t> got = m_source(m_buffer.get(), kBufferSize);
    if (!got) {
      m_error = std::move(got).error();
      return false;
    }
    if (*got == 0) {
      m_eof = true;
      return false;
    }
    m_base = next_offset();
    m_at = m_buffer.get();
    m_end = m_at + *got;
    return true;
  }

  // The next byte without consuming it, or -1 at the end (or after a read
  // failure, which is then recorded).
  int peek() {
    if (m_at == m_end && !refill()) {
      return -1;
    }
    return static_cast<unsigned char>(*m_at);
  }

  // Consumes and returns the next byte, or -1 at the end.
  int get() {
    const int c = peek();
    if (c < 0) {
      return c;
    }
    if (c == '\n') {
      new_line(next_offset());
    }
    ++m_at;
    return c;
  }

  void skip_space() {
    for (;;) {
      while (m_at != m_end) {
        const char c = *m_at;
        if (c == '\n') {
          new_line(next_offset());
        } else if (c != ' ' && c != '\t' && c != '\r') {
          return;
        }
        ++m_at;
      }
      if (!refill()) {
        return;
      }
    }
  }

  bool fail_at(Position where, std::string_view message) {
    if (!m_error) {
      std::string text = "invalid export file: ";
      text += message;
      text += " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
      m_error = make_error(std::move(text));
    }
    return false;
  }
  // A failure at the byte just consumed.
  bool fail(std::string_view message) { return fail_at(last_position(), message); }
  // A failure at the next byte (or at the end).
  bool fail_next(std::string_view message) {
    if (peek() < 0 && m_error) {
      return false;
    }
    return fail_at(next_position(), message);
  }

  bool expect(char wanted, std::string_view message) {
    skip_space();
    if (peek() != static_cast<unsigned char>(wanted)) {
      return fail_next(message);
    }
    ++m_at;
    return true;
  }

  bool parse_literal(std::string_view rest) {
    if (static_cast<std::size_t>(m_end - m_at) >= rest.size() &&
        std::memcmp(m_at, rest.data(), rest.size()) == 0) {
      m_at += rest.size();
      return true;
    }
    for (const char wanted : rest) {
      if (get() != static_cast<unsigned char>(wanted)) {
        return fail("invalid literal");
      }
    }
    return true;
  }

  bool parse_bool(bool& value) {
    skip_space();
    const int c = peek();
    if (c == 't' || c == 'f') {
      ++m_at;
      value = c == 't';
      return parse_literal(c == 't' ? "rue" : "alse");
    }
    return fail_next("expected true or false");
  }

  // A whole number, read as below, for a field that may be left out.
  bool parse_unsigned(std::optional<std::uint64_t>& value) {
    return parse_unsigned(value.emplace());
  }

  // A non-negative whole number that fits 64 bits.
  bool parse_unsigned(std::uint64_t& value) {
    skip_space();
    int c = peek();
    if (!is_digit(c)) {
      return fail_next("expected a non-negative whole number");
    }
    const Position start = next_position();
    value = 0;
    const char* digits_end = m_at;
    while (digits_end != m_end && is_digit(*digits_end)) {
      ++digits_end;
    }
    if (digits_end != m_end) {
      // The whole number is in the block.
      if (*m_at == '0' && digits_end - m_at > 1) {
        return fail_at(start, "a number may not start with 0");
      }
      for (const char* at = m_at; at != digits_end; ++at) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        if (value > (UINT64_MAX - digit) / 10) {
          return fail_at(start, "number too large for 64 bits");
        }
        value = value * 10 + digit;
      }
      m_at = digits_end;
      c = static_cast<unsigned char>(*m_at);
    } else {
      bool first = true;
      bool leading_zero = false;
      while (is_digit(c)) {
        get();
        if (!first && leading_zero) {
          return fail_at(start, "a number may not start with 0");
        }
        leading_zero = first && c == '0';
        first = false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
          return fail_at(start, "number too large for 64 bits");
        }
        value = value * 10 + digit;
        c = peek();
      }
    }
    if (c == '.' || c == 'e' || c == 'E') {
      return fail_at(start, "expected a non-negative whole number");
    }
    return true;
  }

  bool parse_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = get();
      // Each digit moves the earlier ones up by four bits: "00e9" ends as 0xe9.
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return c < 0 ? fail_next("unterminated string") : fail("expected four hex digits");
      }
    }
    return true;
  }

  // An escape whose backslash was consumed, appended to `out` when given.
  bool parse_escape(std::string* out) {
    const int escape = get();
    std::uint32_t code = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        code = static_cast<std::uint32_t>(escape);
        break;
      case 'b':
        code = '\b';
        break;
      case 'f':
        code = '\f';
        break;
      case 'n':
        code = '\n';
        break;
      case 'r':
        code = '\r';
        break;
      case 't':
        code = '\t';
        break;
      case 'u': {
        if (!parse_hex4(code)) {
          return false;
        }
        if (code >= 0xdc00 && code <= 0xdfff) {
          return fail("unpaired surrogate escape");
        }
        if (code >= 0xd800 && code <= 0xdbff) {
          std::uint32_t low = 0;
          if (get() != '\\' || get() != 'u' || !parse_hex4(low) || low < 0xdc00 || low > 0xdfff) {
            return fail("unpaired surrogate escape");
          }
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        break;
      }
      default:
        return escape < 0 ? fail_next("unterminated string") : fail("invalid escape");
    }
    if (out) {
      append_utf8(*out, static_cast<char32_t>(code));
    }
    return true;
  }

  // The rest of a string whose opening quote was consumed, into `out` when
  // given (at most `limit` bytes), else only checked. Bytes other than
  // quote, backslash and control bytes are kept as they are.
  bool parse_string_body(std::string* out, std::size_t limit) {
    const Position start = last_position();
    for (;;) {
      const std::size_t run = plain_run(m_at, m_end);
      if (run != 0) {
        if (out) {
          out->append(m_at, run);
        }
        m_at += run;
      }
      if (out && out->size() > limit) {
        return fail_at(start, "string longer than " + std::to_string(limit) + " bytes");
      }
      const int c = get();
      if (c < 0) {
        return fail_next("unterminated string");
      }
      if (c == '"') {
        return true;
      }
      if (c < 0x20) {
        return fail("control byte inside a string");
      }
      if (c != '\\') {
        // A plain byte met at the start of a new block.
        if (out) {
          out->push_back(static_cast<char>(c));
        }
      } else if (!parse_escape(out)) {
        return false;
      }
      if (out && out->size() > limit) {
        return fail_at(start, "string longer than " + std::to_string(limit) + " bytes");
      }
    }
  }

  bool parse_string(std::string* out, std::size_t limit) {
    skip_space();
    if (peek() != '"') {
      return fail_next("expected a string");
    }
    ++m_at;
    if (out) {
      out->clear();
    }
    return parse_string_body(out, limit);
  }

  // A member's key and the ':' after it. A key that lies whole in the block
  // without escapes is looked up where it lies.
  bool parse_key(Key& key) {
    skip_space();
    if (m_at != m_end && *m_at == '"') {
      const char* text = m_at + 1;
      const std::size_t run = plain_run(text, m_end);
      if (run <= kMaxKeyBytes && text + run != m_end && text[run] == '"') {
        key = key_of(std::string_view(text, run));
        m_at = text + run + 1;
        return expect(':', "expected ':'");
      }
    }
    if (!parse_string(&m_key, kMaxKeyBytes)) {
      return false;
    }
    key = key_of(m_key);
    return expect(':', "expected ':'");
  }

  // Skips any JSON value, checking its syntax; nesting is counted in a
  // bounded stack of bits (object or array).
  bool skip_value() {
    std::vector<bool> in_object;
    for (;;) {
      skip_space();
      int c = get();
      switch (c) {
        case '"':
          if (!parse_string_body(nullptr, 0)) {
            return false;
          }
          break;
        case 't':
          if (!parse_literal("rue")) {
            return false;
          }
          break;
        case 'f':
          if (!parse_literal("alse")) {
            return false;
          }
          break;
        case 'n':
          if (!parse_literal("ull")) {
            return false;
          }
          break;
        case '[':
        case '{':
          if (in_object.size() >= kMaxUnknownNesting) {
            return fail("nesting too deep");
          }
          in_object.push_back(c == '{');
          skip_space();
          if (peek() == (c == '{' ? '}' : ']')) {
            get();
            in_object.pop_back();
            break;
          }
          if (c == '{' && !skip_key()) {
            return false;
          }
          continue;
        default:
          if (c == '-' || is_digit(c)) {
            if (!skip_number(c)) {
              return false;
            }
            break;
          }
          return c < 0 ? fail_next("expected a value") : fail("expected a value");
      }
      // After a complete value: close containers or go on to the next item.
      for (;;) {
        if (in_object.empty()) {
          return true;
        }
        skip_space();
        c = get();
        const bool object = in_object.back();
        if (c == (object ? '}' : ']')) {
          in_object.pop_back();
          continue;
        }
        if (c != ',') {
          return c < 0 ? fail_next("unterminated value")
                       : fail("expected ',' or a closing bracket");
        }
        if (object && !skip_key()) {
          return false;
        }
        break;
      }
    }
  }

  bool skip_key() { return parse_string(nullptr, 0) && expect(':', "expected ':'"); }

  // Skips the digits that come next; how many there were.
  std::uint64_t skip_digits() {
    std::uint64_t count = 0;
    for (;;) {
      const char* at = m_at;
      while (at != m_end && is_digit(*at)) {
        ++at;
      }
      count += static_cast<std::uint64_t>(at - m_at);
      m_at = at;
      if (m_at != m_end || !refill()) {
        return count;
      }
    }
  }

  // The rest of a number whose first byte `c` was consumed, in JSON's syntax.
  bool skip_number(int c) {
    if (c == '-') {
      c = get();
      if (!is_digit(c)) {
        return fail("invalid number");
      }
    }
    if (c != '0') {
      skip_digits();
    }
    if (peek() == '.') {
      get();
      if (skip_digits() == 0) {
        return fail_next("invalid number");
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      get();
      if (peek() == '+' || peek() == '-') {
        get();
      }
      if (skip_digits() == 0) {
        return fail_next("invalid number");
      }
    }
    return true;
  }

  // The members of an info object whose '{' was consumed.
  bool parse_info(InfoFields& fields) {
    fields.has_name = false;
    fields.asize = fields.dsize = fields.ino = fields.mtime = 0;
    fields.dev.reset();
    fields.nlink.reset();
    fields.hlnkc = fields.notreg = fields.read_error = false;
    fields.excluded = Exclusion::none;
    m_object_start = last_position();
    skip_space();
    if (peek() == '}') {
      ++m_at;
      return true;
    }
    for (;;) {
      Key key = Key::other;
      if (!parse_key(key)) {
        return false;
      }
      bool ok = true;
      switch (key) {
        case Key::name:
          ok = parse_string(&fields.name, kMaxExportNameBytes);
          fields.has_name = true;
          break;
        case Key::asize:
          ok = parse_unsigned(fields.asize);
          break;
        case Key::dsize:
          ok = parse_unsigned(fields.dsize);
          break;
        case Key::dev:
          ok = parse_unsigned(fields.dev);
          break;
        case Key::ino:
          ok = parse_unsigned(fields.ino);
          break;
        case Key::nlink:
          ok = parse_unsigned(fields.nlink);
          break;
        case Key::mtime:
          ok = parse_unsigned(fields.mtime);
          break;
        case Key::hlnkc:
          ok = parse_bool(fields.hlnkc);
          break;
        case Key::notreg:
          ok = parse_bool(fields.notreg);
          break;
        case Key::read_error:
          ok = parse_bool(fields.read_error);
          break;
        case Key::excluded:
          ok = parse_string(&m_value, 64);
          if (ok) {
            fields.excluded = m_value == "othfs" || m_value == "otherfs"
                                  ? Exclusion::other_filesystem
                              : m_value == "kernfs"  ? Exclusion::kernel_filesystem
                              : m_value == "frmlink" ? Exclusion::firmlink
                                                     : Exclusion::pattern;
          }
          break;
        default:
          ok = skip_value();
          break;
      }
      if (!ok) {
        return false;
      }
      skip_space();
      const int c = get();
      if (c == '}') {
        return true;
      }
      if (c != ',') {
        return c < 0 ? fail_next("unterminated object") : fail("expected ',' or '}'");
      }
    }
  }

  // The EntryInfo of `fields` for an entry at the current depth (0: the
  // top directory), checked.
  bool make_info(const InfoFields& fields, bool directory, EntryInfo& info) {
    if (!fields.has_name) {
      return fail_at(m_object_start, "entry without a name");
    }
    const std::string_view name = fields.name;
    const bool top = m_devices.empty();
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        (!top && (name.find('/') != std::string_view::npos || name == "." || name == ".."))) {
      return fail_at(m_object_start, top ? "the top directory's name must be a non-empty path"
                                         : "a name must be non-empty, not . or .., and "
                                           "hold neither '/' nor NUL");
    }
    info = EntryInfo{};
    info.name = name;
    info.kind = directory       ? EntryKind::directory
                : fields.notreg ? EntryKind::other
                                : EntryKind::regular;
    info.asize = fields.asize;
    info.dsize = fields.dsize;
    info.dev = fields.dev ? *fields.dev : (top ? 0 : m_devices.back());
    info.ino = fields.ino;
    info.mtime = fields.mtime;
    // Links count for files only: "hlnkc" and "nlink" on a directory mean nothing.
    if (!directory && fields.hlnkc) {
      info.nlink = std::max<std::uint64_t>(fields.nlink.value_or(2), 2);
    }
    info.read_error = fields.read_error;
    info.excluded = fields.excluded;
    return true;
  }

  // Asked after each call to the sink, so that a failure there ends the parse instead of feeding
  // it more entries.
  bool sink_ok() {
    if (m_sink.failure()) {
      if (!m_error) {
        m_error = *m_sink.failure();
      }
      return false;
    }
    return true;
  }

  // A directory whose '[' was consumed: its info object, then handed to the sink.
  bool open_directory() {
    if (!expect('{', "expected the directory's info object")) {
      return false;
    }
    EntryInfo info;
    if (!parse_info(m_fields) || !make_info(m_fields, true, info)) {
      return false;
    }
    m_sink.begin_directory(info);
    // Pushed only after the info is built: a directory without "dev" inherits from its parent, and
    // its own children then inherit from it.
    m_devices.push_back(info.dev);
    return sink_ok();
  }

  bool parse_tree() {
    if (!open_directory()) {
      return false;
    }
    // Directories are followed with `m_devices` instead of recursion, so a deep tree costs one
    // number per level and not a stack frame. A directory holding a file and an empty subdirectory
    // gives begin, entry, begin, end, end.
    while (!m_devices.empty()) {
      skip_space();
      int c = get();
      if (c == ']') {
        m_devices.pop_back();
        m_sink.end_directory();
        if (!sink_ok()) {
          return false;
        }
        continue;
      }
      // A directory's info object always comes first in its array, so each later element needs a
      // comma before it.
      if (c != ',') {
        return c < 0 ? fail_next("unterminated directory") : fail("expected ',' or ']'");
      }
      skip_space();
      c = get();
      if (c == '[') {
        if (!open_directory()) {
          return false;
        }
      } else if (c == '{') {
        EntryInfo info;
        if (!parse_info(m_fields) || !make_info(m_fields, false, info)) {
          return false;
        }
        m_sink.entry(info);
        if (!sink_ok()) {
          return false;
        }
      } else {
        return c < 0 ? fail_next("unterminated directory")
                     : fail("expected an entry (an object) or a directory (an array)");
      }
    }
    return true;
  }

  bool parse_metadata() {
    if (!expect('{', "expected the metadata object")) {
      return false;
    }
    skip_space();
    if (peek() == '}') {
      ++m_at;
      return true;
    }
    for (;;) {
      Key key = Key::other;
      if (!parse_key(key)) {
        return false;
      }
      bool ok = true;
      if (key == Key::progname) {
        ok = parse_string(&m_header.progname, 256);
      } else if (key == Key::progver) {
        ok = parse_string(&m_header.progver, 256);
      } else if (key == Key::timestamp) {
        std::uint64_t timestamp = 0;
        ok = parse_unsigned(timestamp);
        m_header.timestamp = timestamp;
      } else {
        ok = skip_value();
      }
      if (!ok) {
        return false;
      }
      skip_space();
      const int c = get();
      if (c == '}') {
        return true;
      }
      if (c != ',') {
        return c < 0 ? fail_next("unterminated object") : fail("expected ',' or '}'");
      }
    }
  }

  bool parse_document() {
    skip_space();
    if (peek() < 0 && !m_error) {
      return fail_next("the file is empty");
    }
    if (!expect('[', "expected '[' at the start of an export file")) {
      return false;
    }
    skip_space();
    const Position version_at = next_position();
    if (!parse_unsigned(m_header.major_version)) {
      return false;
    }
    if (m_header.major_version != 1) {
      return fail_at(version_at, "unsupported format major version " +
                                     std::to_string(m_header.major_version) + " (1 is known)");
    }
    if (!expect(',', "expected ','") || !parse_unsigned(m_header.minor_version) ||
        !expect(',', "expected ','") || !parse_metadata() || !expect(',', "expected ','") ||
        !expect('[', "expected the top directory (an array)") || !parse_tree() ||
        !expect(']', "expected ']' after the top directory")) {
      return false;
    }
    skip_space();
    if (peek() >= 0) {
      return fail_next("unexpected data after the end");
    }
    return !m_error;
  }

  const ByteSource& m_source;
  TreeSink& m_sink;
  std::unique_ptr<char[]> m_buffer;
  const char* m_at = nullptr;   // the next byte in the block
  const char* m_end = nullptr;  // the end of the block
  std::uint64_t m_base = 0;     // the offset in the file of the block's first byte
  bool m_eof = false;
  std::uint64_t m_line = 1;
  std::uint64_t m_line_start = 0;  // the offset of the current line's first byte
  std::uint64_t m_previous_line_start = 0;
  Position m_object_start;
  std::optional<Error> m_error;
  ExportHeader m_header;
  InfoFields m_fields;
  std::string m_key;
  std::string m_value;
  std::vector<std::uint64_t> m_devices;  // of the open directories
};

}  // namespace

Result<ExportHeader> read_export(const ByteSource& source, TreeSink& sink) {
  return Parser(source, sink).run();
}

Result<ExportHeader> read_export_text(std::string_view text, TreeSink& sink) {
  // Captures the parameter by reference, so each call shortens the same view. Once it is empty the
  // count is 0, which the parser takes as the end.
  const ByteSource source = [&text](char* buffer, std::size_t size) -> Result<std::size_t> {
    const std::size_t count = std::min(size, text.size());
    std::copy_n(text.data(), count, buffer);
    text.remove_prefix(count);
    return count;
  };
  return read_export(source, sink);
}

Result<ExportHeader> read_export_fd(int fd, TreeSink& sink) {
  const ByteSource source = [fd](char* buffer, std::size_t size) -> Result<std::size_t> {
    // A read interrupted by a signal is tried again; other failures go back as errors. The
    // descriptor is read from its current offset and stays open.
    for (;;) {
      const ssize_t got = read(fd, buffer, size);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        return os_error(errno);
      }
    }
  };
  return read_export(source, sink);
}

}  // namespace koru
