#include "pdu/AAssociate.h"

#include <string>
#include <utility>

#include "dataset/DiagLog.h"

namespace lt {
namespace {

// Bytes of the fixed part after the PDU length field: protocol version, reserved, the two
// AE titles and 32 reserved bytes.
constexpr std::int64_t FixedLength = 68;

template <typename T>
bool ReadFixedPart(MemBuffer& buf, AAssociatePdu<T>& pdu) {
    ItemScope all(buf, buf.Available());
    return all.Read8(pdu.ItemType) && all.Read8(pdu.Reserved1) && all.Read32(pdu.Length) &&
           all.Read16(pdu.ProtocolVersion) && all.Read16(pdu.Reserved2) &&
           all.ReadText(16, pdu.CalledApTitle, 16) && all.ReadText(16, pdu.CallingApTitle, 16) &&
           all.Read(pdu.Reserved3.data(), pdu.Reserved3.size());
}

// Bytes that the PDU length declares but the buffer does not hold. The items' own lengths
// can add up to the PDU length although the last of them was cut; this still makes the read
// fail, reporting the missing bytes as its count.
std::int64_t MissingBytes(const MemBuffer& buf, std::int64_t r) {
    std::int64_t avail = static_cast<std::int64_t>(buf.Available());
    return r > avail ? r - avail : 0;
}

// The application context item (0x10); false when it could not be read.
template <typename T>
bool ReadAppContext(ItemScope& items, AAssociatePdu<T>& pdu, std::int64_t& r) {
    UIDitem context;
    context.ItemType = 0x10;
    if (context.ReadDynamic(items) == ReadStatus::Truncated) return false;
    r -= static_cast<std::int64_t>(context.Size());
    pdu.AppContext = std::move(context);
    return true;
}

// The user information item (0x50); false when it could not be read.
template <typename T>
bool ReadUserInfo(ItemScope& items, AAssociatePdu<T>& pdu, std::int64_t& r) {
    if (pdu.UserInfo.Read(items) == ReadStatus::Truncated) return false;
    r -= static_cast<std::int64_t>(pdu.UserInfo.Size());
    return true;
}

// A presentation context item; false when it could not be read.
template <typename T>
bool ReadPresContext(ItemScope& items, AAssociatePdu<T>& pdu, std::int64_t& r) {
    T pc;
    if (pc.Read(items) == ReadStatus::Truncated) return false;
    r -= static_cast<std::int64_t>(pc.Size());
    pdu.PresContexts.push_back(std::move(pc));
    return true;
}

}  // namespace

bool AAssociateRQ::Read(MemBuffer& buf) {
    if (!ReadFixedPart(buf, *this)) return false;
    std::int64_t r = std::int64_t{Length} - FixedLength;
    ItemScope items(buf, r > 0 ? static_cast<std::uint64_t>(r) : 0);
    const std::int64_t missing = MissingBytes(buf, r);
    while (r > 0) {
        std::uint8_t type = 0;
        if (!items.Read8(type)) break;
        bool read = true;
        if (type == 0x10) {
            read = ReadAppContext(items, *this, r);
        } else if (type == 0x20) {
            read = ReadPresContext(items, *this, r);
        } else if (type == 0x50) {
            read = ReadUserInfo(items, *this, r);
        } else {
            DiagLog("WARNING, AAssociateRQ::Read Unknown Packet");
            r = -1;
        }
        if (!read) break;
    }
    if (r == 0) r = missing;
    if (r != 0) {
        DiagLog("WARNING, AAssociateRQ::Read Count=" + std::to_string(r));
        return false;
    }
    return true;
}

bool AAssociateAC::Read(MemBuffer& buf) {
    if (!ReadFixedPart(buf, *this)) return false;
    std::int64_t r = std::int64_t{Length} - FixedLength;
    ItemScope items(buf, r > 0 ? static_cast<std::uint64_t>(r) : 0);
    const std::int64_t missing = MissingBytes(buf, r);
    while (r > 0) {
        std::uint8_t type = 0;
        if (!items.Read8(type)) break;
        bool read = true;
        if (type == 0x10) {
            read = ReadAppContext(items, *this, r);
        } else if (type == 0x21) {
            read = ReadPresContext(items, *this, r);
        } else if (type == 0x50) {
            read = ReadUserInfo(items, *this, r);
        } else {
            items.SkipRest();
            return false;
        }
        if (!read) break;
    }
    if (r == 0) r = missing;
    if (r != 0) {
        DiagLog("WARNING, AAssociateAC::Read Count=" + std::to_string(r));
        return false;
    }
    return true;
}

}  // namespace lt
