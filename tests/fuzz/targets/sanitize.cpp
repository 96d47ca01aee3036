/*
 * Passes libFuzzer's bytes to FuzzSanitize, which the replay test also runs.
 */
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lt::fuzz::FuzzSanitize(data, size);
    return 0;
}
