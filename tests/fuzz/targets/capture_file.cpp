/*
 * Hands each input libFuzzer makes to FuzzCaptureFile, then accepts it.
 */
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lt::fuzz::FuzzCaptureFile(data, size);
    return 0;
}
