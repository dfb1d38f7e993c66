#pragma once
// The Windows test helpers moved to tests/support/win.h; this name stays until
// bench/connect_bench.cpp includes them from there.
#include "tests/support/win.h"
