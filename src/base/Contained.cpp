#include "base/Contained.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace lt {
namespace {

// Hostile traffic can fail every segment: only the first ones are told, all are counted.
constexpr std::uint64_t MaxTold = 100;
std::atomic<std::uint64_t> containedCount{0};
std::mutex receiverMutex;
std::function<void(std::string_view)> receiver;

std::string CurrentWhat() {
    try {
        throw;
    } catch (const std::exception& e) {
        return (e.what() != nullptr && *e.what() != '\0') ? e.what() : "unknown exception";
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void NoteContained(std::string_view where) noexcept {
    const std::uint64_t n = containedCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n > MaxTold) return;
    try {
        std::lock_guard<std::mutex> guard(receiverMutex);
        if (!receiver) return;
        std::string line = "ERROR, ";
        line.append(where);
        line += ", ";
        line += CurrentWhat();
        if (n == MaxTold) line += " (further ones are only counted)";
        receiver(line);
    } catch (...) {
        // Out of memory, or the receiver failed: the count stays.
    }
}

std::uint64_t ContainedCount() { return containedCount.load(std::memory_order_relaxed); }

void SetContainedReceiver(std::function<void(std::string_view line)> r) {
    std::lock_guard<std::mutex> guard(receiverMutex);
    receiver = std::move(r);
}

}  // namespace lt
