#include "decoder/Contained.h"

#include <atomic>
#include <exception>
#include <string>

#include "dataset/DiagLog.h"

namespace lt {

namespace {

// Hostile traffic can fail every segment: only the first ones are logged, all are counted.
constexpr std::uint64_t MaxLogged = 100;
std::atomic<std::uint64_t> contained{0};

}  // namespace

void NoteContained(std::string_view where) {
    const std::uint64_t n = ++contained;
    if (n > MaxLogged) return;
    std::string what = "unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        if (e.what() != nullptr && *e.what() != '\0') what = e.what();
    } catch (...) {
    }
    std::string line = "WARNING, decoder, ";
    line += where;
    line += ": ";
    line += what;
    if (n == MaxLogged) line += " (further ones are only counted)";
    DiagLog(line);
}

std::uint64_t ContainedCount() { return contained.load(); }

}  // namespace lt
