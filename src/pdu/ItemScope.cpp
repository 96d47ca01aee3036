#include "pdu/ItemScope.h"

#include <algorithm>
#include <utility>

namespace lt {

ItemScope::ItemScope(MemBuffer& b, std::uint64_t length) : buf(b) {
    std::size_t avail = buf.Available();
    if (length > avail) {
        endLeft = 0;
        cut = true;
    } else {
        endLeft = avail - static_cast<std::size_t>(length);
    }
}

ItemScope::ItemScope(const ItemScope& outer, std::uint64_t length) : ItemScope(outer.buf, length) {
    if (endLeft < outer.endLeft) {
        endLeft = outer.endLeft;
        cut = true;
    }
    cut = cut || outer.Left() < length;
}

std::size_t ItemScope::Left() const {
    std::size_t avail = buf.Available();
    return avail > endLeft ? avail - endLeft : 0;
}

bool ItemScope::Read(std::uint8_t* dst, std::size_t n) {
    // Within the scope, or a scope that runs to the buffer's end: let the buffer decide (and
    // report its own failure). Otherwise the read would cross into the enclosing item.
    if (n <= Left() || endLeft == 0) return buf.Read(dst, n);
    return false;
}

bool ItemScope::Read8(std::uint8_t& value) {
    return Read(&value, 1);
}

bool ItemScope::Read16(std::uint16_t& value) {
    if (2 > Left() && endLeft != 0) return false;
    return buf.Read16(value);
}

bool ItemScope::Read32(std::uint32_t& value) {
    if (4 > Left() && endLeft != 0) return false;
    return buf.Read32(value);
}

bool ItemScope::Skip(std::size_t n) {
    return Read(nullptr, n);
}

void ItemScope::SkipRest() {
    std::size_t left = Left();
    if (left > 0) buf.Skip(left);
}

bool ItemScope::ReadText(std::size_t n, std::string& text, std::size_t keep) {
    if (n > Left()) {
        // Let the buffer report a read past its end; a cut inside the PDU fails quietly.
        if (endLeft == 0) buf.Skip(n);
        return false;
    }
    std::string kept(std::min(n, keep), '\0');
    buf.Read(reinterpret_cast<std::uint8_t*>(kept.data()), kept.size());
    buf.Skip(n - kept.size());
    kept.resize(std::min(kept.size(), kept.find('\0')));
    text = std::move(kept);
    return true;
}

}  // namespace lt
