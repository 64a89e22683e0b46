#pragma once

// Names a hostile user can give a file, and the check that an output meant
// for a terminal carries none of them as they are.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru::testing {

// A hostile name and how a terminal output shows it.
struct HostileName {
  std::string_view bytes;
  std::string_view shown;
  bool valid_utf8 = true;  // false: a document cannot hold it, only a disk
};

inline const std::vector<HostileName>& hostile_names() {
  static const std::vector<HostileName> names = {
      {"\x1b[31mRED\x1b[0m\abell", "\\x1b[31mRED\\x1b[0m\\x07bell"},
      {"\x1b]0;PWNED\a\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"line\nbreak", "line\\nbreak"},
      {"tab\tcr\r", "tab\\tcr\\r"},
      {std::string_view("nul\0", 4), "nul\\x00"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
      {"evil\u202egpj.exe", "evil\\u202egpj.exe"},
      {"\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"},
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
      {"bad\xff\xfe", "bad\\xff\\xfe", false},
      {"cut\xe6\x95", "cut\\xe6\\x95", false},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf", false},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80", false},
  };
  return names;
}

// Each hostile name alone, and mixed with CJK on both sides.
inline std::vector<HostileName> hostile_names_with_cjk() {
  static std::vector<std::string> storage;  // keeps the views valid
  if (storage.empty()) {
    for (const HostileName& name : hostile_names()) {
      storage.push_back("照片" + std::string(name.bytes) + "文件");
      storage.push_back("照片" + std::string(name.shown) + "文件");
    }
  }
  std::vector<HostileName> out = hostile_names();
  for (std::size_t i = 0; i < hostile_names().size(); ++i) {
    out.push_back({storage[2 * i], storage[2 * i + 1], hostile_names()[i].valid_utf8});
  }
  return out;
}

// What is wrong with `output` as text for a terminal: the first byte below
// 0x20 other than a line feed, DEL, a byte that is not UTF-8, or a raw
// terminal control (C1, separator, bidirectional); empty when there is none.
inline std::string terminal_output_problem(std::string_view output) {
  for (std::size_t i = 0; i < output.size();) {
    const Utf8Char c = decode_utf8(output.substr(i));
    if (!c.valid) {
      return "a byte that is not UTF-8 at " + std::to_string(i);
    }
    if (c.code != '\n' && is_terminal_control(c.code)) {
      return "character " + std::to_string(c.code) + " at " + std::to_string(i);
    }
    i += c.length;
  }
  return {};
}

}  // namespace koru::testing
