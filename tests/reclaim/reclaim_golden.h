/*
 * Loads an expected-output file whole and in binary mode; one that can't be opened gives an empty
 * string.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace koru::testing {

// The content of tests/data/reclaim/<name>.
inline std::string reclaim_golden(const std::string& name) {
  std::ifstream file(std::string(KORU_TEST_DATA_DIR) + "/reclaim/" + name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace koru::testing
