// Texts kept once however many rows show them: a row's column texts repeat (the same endpoints,
// commands, statuses, patients and times to the millisecond), so rows hold 32-bit ids instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace lt {

class TextPool {
public:
    TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    // The id of `text`, added when new. Id 0 is the empty text.
    std::uint32_t Intern(std::string_view text);
    std::string_view Text(std::uint32_t id) const {
        const Entry& e = entries_[id];
        return {e.text, e.length};
    }
    bool Ascii(std::uint32_t id) const { return entries_[id].ascii; }
    std::size_t Size() const { return entries_.size(); }
    // Every text gone but the empty one.
    void Clear();
    // Memory held, in bytes.
    std::size_t Bytes() const;

private:
    struct Entry {
        const char* text;
        std::uint32_t length;
        bool ascii;
    };
    static constexpr std::size_t ChunkBytes = 256 * 1024;

    const char* Store(std::string_view text);
    void Grow();

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> chunks_;  // texts never move: entries point into these
    char* fill_ = nullptr;             // where the next small text goes
    std::size_t fillLeft_ = 0;
    std::size_t chunkBytes_ = 0;
    std::vector<std::uint32_t> slots_;  // open addressing over entries_; 0 is a free slot (id 0 is never looked up)
};

}  // namespace lt
