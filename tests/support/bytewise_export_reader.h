/*
 * Parses an export document from a ByteSource and passes its directories and entries to a TreeSink
 * as they are read, returning the header at the end. Control runs from run() through
 * parse_document() to parse_metadata() and parse_tree(), all of them on top of peek() and get(),
 * which own the buffer and the position. Parsing functions return false on failure and leave the
 * first error in m_error, which run() turns into the result. A stack of device numbers, one for
 * each open directory, stands in for recursion.
 */
#pragma once

// The export reader as it first was: a byte at a time through peek() and
// get(), every byte's line and column kept as it goes. Slow and plain, it is
// the oracle the block reader is checked against, byte for byte, in the
// tests and the differential fuzz target.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/export_reader.h"
#include "util/utf8.h"

namespace koru::bytewise {
namespace detail {

// The most that one call to the source is asked for; a source may give less without changing the
// result.
inline constexpr std::size_t kBufferSize = 1 << 16;
// Nesting allowed inside a member the format does not define.
inline constexpr std::size_t kMaxUnknownNesting = 512;

// Where a byte is: 1-based line and column (in bytes).
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Members of one info object as read.
struct InfoFields {
  std::string name;
  // Tells a missing name from an empty one, which get different messages.
  bool has_name = false;
  std::uint64_t asize = 0;
  std::uint64_t dsize = 0;
  // Optional, because an absent device is taken from the enclosing directory, while a given 0 is
  // kept as 0.
  std::optional<std::uint64_t> dev;
  std::uint64_t ino = 0;
  std::uint64_t mtime = 0;
  std::optional<std::uint64_t> nlink;
  bool hlnkc = false;
  bool notreg = false;
  bool read_error = false;
  Exclusion excluded = Exclusion::none;
};

// Good for one run: the position, end flag, error and header are not reset. The source and the
// sink are held by reference and must outlive the parser.
class Parser {
 public:
  Parser(const ByteSource& source, TreeSink& sink) : m_source(source), m_sink(sink) {
    m_buffer.resize(kBufferSize);
  }

  Result<ExportHeader> run() {
    // A parse that fails without recording a reason still ends in an error, so a half-filled
    // header is never returned as a success.
    if (!parse_document() && !m_error) {
      m_error = make_error("invalid export file");
    }
    if (m_error) {
      return *m_error;
    }
    return m_header;
  }

 private:
  // The next byte without consuming it, or -1 at the end (or after a read
  // failure, which is then recorded).
  int peek() {
    // The source is called again only when the buffer is used up, and not after it has reported
    // the end or an error.
    if (m_at == m_end) {
      if (m_eof || m_error) {
        return -1;
      }
      Result<std::size_t> got = m_source(m_buffer.data(), m_buffer.size());
      if (!got) {
        m_error = std::move(got).error();
        return -1;
      }
      if (*got == 0) {
        m_eof = true;
        return -1;
      }
      m_at = 0;
      m_end = *got;
    }
    // Through unsigned char, so that bytes from 0x80 up stay positive and are not taken for the -1
    // that marks the end.
    return static_cast<unsigned char>(m_buffer[m_at]);
  }

  // Consumes and returns the next byte, or -1 at the end.
  int get() {
    const int c = peek();
    if (c < 0) {
      return c;
    }
    ++m_at;
    m_last = m_next;
    if (c == '\n') {
      ++m_next.line;
      m_next.column = 1;
    } else {
      ++m_next.column;
    }
    return c;
  }

  // Skips JSON's four white space bytes and no others, and stops in front of the next byte without
  // consuming it.
  void skip_space() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) {
      get();
    }
  }

  // Keeps the first error and ignores later ones, so callers may fail again on the way out without
  // hiding the cause. The result is always false, so that it can be returned directly.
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
  bool fail(std::string_view message) { return fail_at(m_last, message); }
  // A failure at the next byte (or at the end).
  bool fail_next(std::string_view message) {
    // The peek may itself run into a read failure; that error then stands, rather than a syntax
    // message about a file that merely broke off.
    if (peek() < 0 && m_error) {
      return false;
    }
    return fail_at(m_next, message);
  }

  // Consumes the byte only if it matches, so a failure points at the offending byte.
  bool expect(char wanted, std::string_view message) {
    skip_space();
    if (peek() != static_cast<unsigned char>(wanted)) {
      return fail_next(message);
    }
    get();
    return true;
  }

  // Takes the letters after the first, which the caller has consumed. What follows the word is not
  // looked at: in "truex" the x is refused by whoever reads the next byte.
  bool parse_literal(std::string_view rest) {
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
      get();
      value = c == 't';
      return parse_literal(c == 't' ? "rue" : "alse");
    }
    return fail_next("expected true or false");
  }

  // A non-negative whole number that fits 64 bits.
  bool parse_unsigned(std::uint64_t& value) {
    skip_space();
    int c = peek();
    if (c < '0' || c > '9') {
      return fail_next("expected a non-negative whole number");
    }
    // Number errors point at the first digit, not at the digit where the trouble shows.
    const Position start = m_next;
    value = 0;
    bool first = true;
    bool leading_zero = false;
    while (c >= '0' && c <= '9') {
      get();
      // A lone 0 is fine; in "07" the second digit is refused.
      if (!first && leading_zero) {
        return fail_at(start, "a number may not start with 0");
      }
      leading_zero = first && c == '0';
      first = false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so nothing wraps. With value 1844674407370955161, digit 5 passes
      // and gives UINT64_MAX; for digit 6 the quotient is one smaller and the number is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return fail_at(start, "number too large for 64 bits");
      }
      value = value * 10 + digit;
      c = peek();
    }
    // A fraction or an exponent is refused even where the value would be whole, as in 1e3.
    if (c == '.' || c == 'e' || c == 'E') {
      return fail_at(start, "expected a non-negative whole number");
    }
    return true;
  }

  // The first digit ends up highest: 20AC gives 0x20ac. The digits are consumed as they are
  // checked.
  bool parse_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = get();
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

  // The rest of a string whose opening quote was consumed, into `out` when
  // given (at most `limit` bytes), else only checked. Bytes other than
  // quote, backslash and control bytes are kept as they are.
  bool parse_string_body(std::string* out, std::size_t limit) {
    // Position of the opening quote, kept so that the length error points at the start of the
    // string.
    const Position start = m_last;
    for (;;) {
      const int c = get();
      if (c < 0) {
        return fail_next("unterminated string");
      }
      if (c == '"') {
        return true;
      }
      // This covers raw newlines and tabs, which have to be written as escapes.
      if (c < 0x20) {
        return fail("control byte inside a string");
      }
      if (c != '\\') {
        if (out) {
          out->push_back(static_cast<char>(c));
        }
      } else {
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
            // A low surrogate may only come second, after a high one; by itself it stands for no
            // character.
            if (code >= 0xdc00 && code <= 0xdfff) {
              return fail("unpaired surrogate escape");
            }
            if (code >= 0xd800 && code <= 0xdbff) {
              std::uint32_t low = 0;
              // Read left to right, stopping at the first mismatch. If parse_hex4 fails, its own
              // error is already recorded and outlives the message below.
              if (get() != '\\' || get() != 'u' || !parse_hex4(low) || low < 0xdc00 ||
                  low > 0xdfff) {
                return fail("unpaired surrogate escape");
              }
              // Ten bits come from each half: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
              // 0x1f600.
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
      }
      if (out && out->size() > limit) {
        return fail_at(start, "string longer than " + std::to_string(limit) + " bytes");
      }
    }
  }

  // A null `out` checks the syntax only, and the limit then has no effect. Otherwise the old
  // content is dropped first, so the strings can be reused.
  bool parse_string(std::string* out, std::size_t limit) {
    skip_space();
    if (peek() != '"') {
      return fail_next("expected a string");
    }
    get();
    if (out) {
      out->clear();
    }
    return parse_string_body(out, limit);
  }

  // Skips any JSON value, checking its syntax; nesting is counted in a
  // bounded stack of bits (object or array).
  bool skip_value() {
    // The outer loop reads the start of a value, the inner one what follows a finished value. In
    // {"a":[1]} the brace and the key are taken, then the bracket, then 1; ']' and '}' each pop a
    // level, and the empty stack ends it with nothing consumed beyond.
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
          // 512 open containers are accepted and the next one is refused, which bounds the stack
          // whatever the input.
          if (in_object.size() >= kMaxUnknownNesting) {
            return fail("nesting too deep");
          }
          in_object.push_back(c == '{');
          skip_space();
          // An empty container has to be closed here, since a closing bracket is no value and the
          // outer loop would refuse it.
          if (peek() == (c == '{' ? '}' : ']')) {
            get();
            in_object.pop_back();
            break;
          }
          // The key goes before the outer loop comes round, because that loop expects a value.
          // Later keys are read after their comma.
          if (c == '{' && !skip_key()) {
            return false;
          }
          continue;
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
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
        // A comma commits to another item: {"a":1,} fails here for want of a key, and [1,] fails
        // in the outer loop for want of a value.
        if (object && !skip_key()) {
          return false;
        }
        break;
      }
    }
  }

  bool skip_key() { return parse_string(nullptr, 0) && expect(':', "expected ':'"); }

  // The rest of a number whose first byte `c` was consumed, in JSON's syntax.
  bool skip_number(int c) {
    const auto digits = [this]() {
      int count = 0;
      while (peek() >= '0' && peek() <= '9') {
        get();
        ++count;
      }
      return count;
    };
    if (c == '-') {
      c = get();
      if (c < '0' || c > '9') {
        return fail("invalid number");
      }
    }
    // After a leading 0 no more integer digits are taken, so in 01 the 1 is left over and the
    // caller refuses it.
    if (c != '0') {
      digits();
    }
    if (peek() == '.') {
      get();
      // A point or an exponent needs at least one digit after it: 1. and 1e+ are both invalid.
      if (digits() == 0) {
        return fail_next("invalid number");
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      get();
      if (peek() == '+' || peek() == '-') {
        get();
      }
      if (digits() == 0) {
        return fail_next("invalid number");
      }
    }
    return true;
  }

  // The members of an info object whose '{' was consumed.
  bool parse_info(InfoFields& fields) {
    // The same InfoFields serves one entry after another, so what the last one set must not show
    // through. The name keeps its old text; has_name is what marks it as absent.
    fields.has_name = false;
    fields.asize = fields.dsize = fields.ino = fields.mtime = 0;
    fields.dev.reset();
    fields.nlink.reset();
    fields.hlnkc = fields.notreg = fields.read_error = false;
    fields.excluded = Exclusion::none;
    // The opening brace, where make_info points when it refuses the entry after the whole object
    // has been read.
    m_object_start = m_last;
    skip_space();
    // An empty object passes here and is refused by make_info for its missing name.
    if (peek() == '}') {
      get();
      return true;
    }
    for (;;) {
      // The limit of 64 bytes holds for unknown keys too. A member given twice is no error: the
      // later value replaces the earlier.
      if (!parse_string(&m_key, 64) || !expect(':', "expected ':'")) {
        return false;
      }
      bool ok = true;
      if (m_key == "name") {
        ok = parse_string(&fields.name, kMaxExportNameBytes);
        fields.has_name = true;
      } else if (m_key == "asize") {
        ok = parse_unsigned(fields.asize);
      } else if (m_key == "dsize") {
        ok = parse_unsigned(fields.dsize);
      } else if (m_key == "dev") {
        std::uint64_t dev = 0;
        ok = parse_unsigned(dev);
        fields.dev = dev;
      } else if (m_key == "ino") {
        ok = parse_unsigned(fields.ino);
      } else if (m_key == "nlink") {
        std::uint64_t nlink = 0;
        ok = parse_unsigned(nlink);
        fields.nlink = nlink;
      } else if (m_key == "mtime") {
        ok = parse_unsigned(fields.mtime);
      } else if (m_key == "hlnkc") {
        ok = parse_bool(fields.hlnkc);
      } else if (m_key == "notreg") {
        ok = parse_bool(fields.notreg);
      } else if (m_key == "read_error") {
        ok = parse_bool(fields.read_error);
      } else if (m_key == "excluded") {
        ok = parse_string(&m_value, 64);
        if (ok) {
          // Any other text, known or not, counts as a pattern.
          fields.excluded = m_value == "othfs" || m_value == "otherfs" ? Exclusion::other_filesystem
                            : m_value == "kernfs"  ? Exclusion::kernel_filesystem
                            : m_value == "frmlink" ? Exclusion::firmlink
                                                   : Exclusion::pattern;
        }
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

  // The EntryInfo of `fields` for an entry at the current depth (0: the
  // top directory), checked.
  bool make_info(const InfoFields& fields, bool directory, EntryInfo& info) {
    if (!fields.has_name) {
      return fail_at(m_object_start, "entry without a name");
    }
    const std::string_view name = fields.name;
    // The stack is still empty while the top directory's own info is made, because open_directory
    // pushes its device afterwards. Pushing earlier would hold the top path to the rules for plain
    // names and refuse its slashes.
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
    // A device left out is that of the innermost open directory, or 0 at the top.
    info.dev = fields.dev ? *fields.dev : (top ? 0 : m_devices.back());
    info.ino = fields.ino;
    info.mtime = fields.mtime;
    // Links count for files only: "hlnkc" and "nlink" on a directory mean nothing.
    if (!directory && fields.hlnkc) {
      // A hard-linked file has at least two links: a missing count or 1 becomes 2, while 5 stays
      // 5. Without "hlnkc" a given "nlink" is ignored.
      info.nlink = std::max<std::uint64_t>(fields.nlink.value_or(2), 2);
    }
    info.read_error = fields.read_error;
    info.excluded = fields.excluded;
    return true;
  }

  // Asked after each call into the sink, so a sink that has failed gets nothing more, not even the
  // end of its open directories.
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
    // The sink hears of a directory before its children. The push then makes it the parent from
    // which they take their device.
    m_sink.begin_directory(info);
    m_devices.push_back(info.dev);
    return sink_ok();
  }

  bool parse_tree() {
    if (!open_directory()) {
      return false;
    }
    // The stack's size is the depth, so nesting uses heap and not the call stack. Popping the top
    // directory's device ends the loop.
    while (!m_devices.empty()) {
      skip_space();
      // After an info object or a finished child there can only be a ']' or a comma with another
      // child behind it.
      int c = get();
      if (c == ']') {
        m_devices.pop_back();
        m_sink.end_directory();
        if (!sink_ok()) {
          return false;
        }
        continue;
      }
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
      get();
      return true;
    }
    for (;;) {
      if (!parse_string(&m_key, 64) || !expect(':', "expected ':'")) {
        return false;
      }
      bool ok = true;
      if (m_key == "progname") {
        ok = parse_string(&m_header.progname, 256);
      } else if (m_key == "progver") {
        ok = parse_string(&m_header.progver, 256);
      } else if (m_key == "timestamp") {
        std::uint64_t timestamp = 0;
        ok = parse_unsigned(timestamp);
        m_header.timestamp = timestamp;
      } else {
        // Unknown metadata is passed over once its syntax has been checked, just as in entries.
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
    // Input with nothing but white space gets this message too. A read failure does not: expect()
    // returns false and leaves its error in place.
    if (peek() < 0 && !m_error) {
      return fail_next("the file is empty");
    }
    if (!expect('[', "expected '[' at the start of an export file")) {
      return false;
    }
    skip_space();
    // Taken after the white space and before parse_unsigned moves on, so that an unsupported
    // version is reported at its number.
    const Position version_at = m_next;
    if (!parse_unsigned(m_header.major_version)) {
      return false;
    }
    if (m_header.major_version != 1) {
      return fail_at(version_at, "unsupported format major version " +
                                     std::to_string(m_header.major_version) + " (1 is known)");
    }
    // The order of the calls is the format itself, and the first failure stops the chain. The
    // shortest form is [1,0,{},[{"name":"/r"}]]. Any minor version is accepted.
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
    // The last peek() may have met a read failure instead of the end; a document complete up to
    // there still counts as failed.
    return !m_error;
  }

  const ByteSource& m_source;
  TreeSink& m_sink;
  std::vector<char> m_buffer;
  std::size_t m_at = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
  // Position of the byte that the next get() returns; at the end of the input it lies just past
  // the last byte.
  Position m_next;
  Position m_last;
  Position m_object_start;
  std::optional<Error> m_error;
  ExportHeader m_header;
  InfoFields m_fields;
  // Scratch for the current member's key, overwritten by each member; it does not hold beyond the
  // one being read.
  std::string m_key;
  std::string m_value;
  std::vector<std::uint64_t> m_devices;  // of the open directories
};

}  // namespace detail

// What read_export gives for `source` and `sink`, read a byte at a time.
inline Result<ExportHeader> read_export(const ByteSource& source, TreeSink& sink) {
  // A new parser for each call, so no state passes from one document to the next.
  return detail::Parser(source, sink).run();
}

}  // namespace koru::bytewise
