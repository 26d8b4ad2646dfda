#pragma once

// Result checks for benchmark loops. A call that fails inside the timed loop
// would otherwise be timed as a cheap success and end up in the figures.

#include <benchmark/benchmark.h>

namespace bvbench {

// Answers ok; when it is false, the benchmark stops with `what` as its
// error. The library only ends the loop at the next iteration, so the caller
// leaves it at once: `if (!bvbench::check(state, ..., "...")) break;`.
inline bool check(benchmark::State& state, bool ok, char const* what)
{
    if (!ok && !state.error_occurred())
        state.SkipWithError(what);
    return ok;
}

}  // namespace bvbench
