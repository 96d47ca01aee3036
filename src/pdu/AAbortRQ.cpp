#include "pdu/AAbortRQ.h"

namespace lt {

bool AAbortRQ::Read(MemBuffer& buf) {
    return buf.Read8(ItemType) && buf.Read8(Reserved1) && buf.Read32(Length) && buf.Read8(Reserved2) &&
           buf.Read8(Reserved3) && buf.Read8(Source) && buf.Read8(Reason);
}

}  // namespace lt
