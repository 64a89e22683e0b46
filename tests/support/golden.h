#pragma once

#include <string>

namespace koru::testing {

// The content of tests/data/<path>; a test failure, and empty, when it cannot
// be read.
std::string read_test_data(const std::string& path);

// Expects `actual` to equal the golden file tests/data/<path>. With
// KORU_UPDATE_GOLDENS=1 in the environment the file is first written with
// `actual`, so that a deliberate change of an output rewrites every golden
// it touches (review them with git diff).
void expect_golden(const std::string& actual, const std::string& path);

}  // namespace koru::testing
