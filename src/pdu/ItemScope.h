// Bounded reading of nested PDU items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdu/Buffer.h"

namespace lt {

// How an item read ended.
enum class ReadStatus {
    Ok,        // read whole; its lengths agreed
    Mismatch,  // its header was read and the stream stands at its end (cut at the end of the
               // enclosing item), but a length inside it disagreed or its content did not fit;
               // a presentation context or user information item read this way is kept with
               // what was read, a sub-item is not kept
    Truncated  // its header or fixed fields could not be read: nothing of it is kept, and the
               // loop that reads the enclosing item's content ends there
};

// The stretch of a MemBuffer that one item may occupy: from the read position to the item's
// declared end, cut at the end of the enclosing item and at the end of the buffer. Reads
// through a scope never cross its end, so an item that lies about its length cannot make
// its enclosing item's later fields be read from the wrong place.
class ItemScope {
public:
    // The next `length` bytes of the buffer (or all of them when fewer are queued).
    ItemScope(MemBuffer& buf, std::uint64_t length);
    // The next `length` bytes, cut at the end of `outer`.
    ItemScope(const ItemScope& outer, std::uint64_t length);

    // Bytes left before the scope's end.
    std::size_t Left() const;
    // True when the scope's end was cut short of its declared length.
    bool Cut() const { return cut; }

    // Reads that would cross the scope's end fail and consume nothing. When the scope ends
    // at the buffer's end the buffer's own failure (with its diagnostic lines) is reported.
    bool Read(std::uint8_t* dst, std::size_t n);
    bool Read8(std::uint8_t& value);
    bool Read16(std::uint16_t& value);
    bool Read32(std::uint32_t& value);
    bool Skip(std::size_t n);
    // Consumes the rest of the scope (what is there of it).
    void SkipRest();
    // Consumes n bytes of text and keeps at most the first `keep` of them, up to the first
    // NUL. Fails, changing nothing, when n bytes do not fit in the scope.
    bool ReadText(std::size_t n, std::string& text, std::size_t keep);

private:
    MemBuffer& buf;
    std::size_t endLeft;  // bytes of the buffer that lie after the scope's end
    bool cut = false;
};

}  // namespace lt
