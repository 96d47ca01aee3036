/*
 * Keeps each distinct text once and stands for it by a 32-bit id. Intern hashes the text and
 * probes slots_, an open-addressed table of ids, while entries_ gives each id its bytes, length
 * and ASCII flag. The bytes live in chunks_ and do not move when the pool grows. Clear ends the
 * life of every stored text, and ids given out before it must not be used afterwards.
 */
#include "ui/TextPool.h"

#include <cstring>

namespace lt {

namespace {

std::uint64_t HashOf(std::string_view text) {
    // FNV-1a over 8-byte words, then a final avalanche: column texts are short.
    std::uint64_t h = 0xcbf29ce484222325ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        h = (h ^ w) * 0x100000001b3ull;
    }
    // The last 0 to 7 bytes are padded with zeros; the length mixed in at the start tells "a" from
    // "a" followed by a zero byte.
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

bool IsAscii(std::string_view text) {
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

}  // namespace

TextPool::TextPool() { Clear(); }

void TextPool::Clear() {
    entries_.clear();
    chunks_.clear();
    fill_ = nullptr;
    fillLeft_ = 0;
    chunkBytes_ = 0;
    // Id 0 is the empty text, which is never put in the table, so 0 in a slot can mean free.
    entries_.push_back(Entry{"", 0, true});
    // The size must stay a power of two, as size - 1 serves as the bit mask.
    slots_.assign(1024, 0);
}

std::size_t TextPool::Bytes() const {
    return chunkBytes_ + entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(std::uint32_t);
}

const char* TextPool::Store(std::string_view text) {
    if (text.size() > ChunkBytes / 4) {  // a large text gets a block of its own
        chunks_.push_back(std::make_unique<char[]>(text.size()));
        chunkBytes_ += text.size();
        std::memcpy(chunks_.back().get(), text.data(), text.size());
        return chunks_.back().get();
    }
    // What is left of the old chunk is given up, always less than a quarter of it.
    if (fillLeft_ < text.size()) {
        chunks_.push_back(std::make_unique<char[]>(ChunkBytes));
        chunkBytes_ += ChunkBytes;
        fill_ = chunks_.back().get();
        fillLeft_ = ChunkBytes;
    }
    char* at = fill_;
    std::memcpy(at, text.data(), text.size());
    fill_ += text.size();
    fillLeft_ -= text.size();
    return at;
}

void TextPool::Grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    // The entries are all different, so finding a free slot is enough and no texts are compared.
    for (std::uint32_t id = 1; id < entries_.size(); ++id) {
        std::size_t s = HashOf(Text(id)) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = id;
    }
    slots_.swap(slots);
}

std::uint32_t TextPool::Intern(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = HashOf(text) & mask;
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        if (Text(slots_[s]) == text) return slots_[s];
    }
    const auto id = static_cast<std::uint32_t>(entries_.size());
    const char* stored = Store(text);
    entries_.push_back(Entry{stored, static_cast<std::uint32_t>(text.size()), IsAscii(text)});
    slots_[s] = id;
    // Growing past half full keeps free slots, which end the probing loops. With 1024 slots this
    // happens at 513 entries.
    if (entries_.size() * 2 > slots_.size()) Grow();
    return id;
}

}  // namespace lt
