#pragma once

// UniqueFd lives with the other shared helpers now.
#include "util/unique_fd.h"
