/*
 * Turns a broken invariant into an abort, which a fuzzer reports as a crash.
 */
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace lt::fuzz {

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace lt::fuzz
