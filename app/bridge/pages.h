#pragma once
// The page functions the program gives the portal: the one list of their
// names, arities and handlers. The portal kit (portal/zelq.mjs, zelq.d.ts,
// mock.mjs) and the demo portal are checked against it by scripts/check-pages,
// which reads the rows of pages.cpp; keep one row to a line.
#include <span>

#include "core/pagebridge.h"

namespace zelq {

// Every handler answers at once with "started" or a refusal (core/pagebridge.h);
// the outcome comes later as an event.
[[nodiscard]] std::span<const PageFunction> pageFunctions();

}  // namespace zelq
