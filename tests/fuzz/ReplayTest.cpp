// Replays every saved fuzz input (seed corpora and regression cases) through the target bodies,
// so a normal build checks them without libFuzzer. Inputs under open-findings/ are not replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

using Body = void (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Body body;
};

const Target Targets[] = {
    {"capture_file", lt::fuzz::FuzzCaptureFile}, {"tcp_tracker", lt::fuzz::FuzzTcpTracker},
    {"dicom_stream", lt::fuzz::FuzzDicomStream}, {"dataset", lt::fuzz::FuzzDataSet},
    {"pdu", lt::fuzz::FuzzPdu},                  {"tls", lt::fuzz::FuzzTls},
    {"kernel_filter", lt::fuzz::FuzzKernelFilter}, {"sanitize", lt::fuzz::FuzzSanitize},
};

std::vector<fs::path> InputsOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(LT_FUZZ_DIR) / folder / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySavedInputRunsCleanly) {
    const Target& target = GetParam();
    const std::vector<fs::path> files = InputsOf(target.name);
    EXPECT_FALSE(files.empty()) << "no saved inputs for " << target.name;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << file;
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An exact-size heap copy, as the fuzzer passes it, so a sanitizer build sees any overread.
        const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
        std::copy(bytes.begin(), bytes.end(), copy.get());
        target.body(copy.get(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(Targets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
