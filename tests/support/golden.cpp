/*
 * Checks a test's output byte for byte against a stored file, with one helper building the path
 * for both reading and writing; an update ends in the same comparison as a plain run.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace koru::testing {
namespace {

std::string data_path(const std::string& path) {
  return std::string(KORU_TEST_DATA_DIR) + "/" + path;
}

}  // namespace

std::string read_test_data(const std::string& path) {
  std::ifstream in(data_path(path), std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot read " << data_path(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void expect_golden(const std::string& actual, const std::string& path) {
  const char* update = std::getenv("KORU_UPDATE_GOLDENS");
  if (update != nullptr && std::string_view(update) == "1") {
    // The stream's scope ends with this block, so it is flushed and closed before the file is read
    // back below.
    std::ofstream out(data_path(path), std::ios::binary | std::ios::trunc);
    out << actual;
    EXPECT_TRUE(out.good()) << "cannot write " << data_path(path);
  }
  EXPECT_EQ(actual, read_test_data(path)) << "golden " << path;
}

}  // namespace koru::testing
