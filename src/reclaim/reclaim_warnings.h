#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"

namespace koru {

// The warnings of a `reclaim` run for standard error, one line each, empty
// when there are none: every walk that skipped entries (with the first path
// and its error), every unit left out, and why it is unknown which units are
// in use. Paths are escaped (see escaped_text).
std::string reclaim_warnings(const ReclaimResult& result);

}  // namespace koru
