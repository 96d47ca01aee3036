#include "FuzzTargets.h"

#include <span>

#include "pdu/AAbortRQ.h"
#include "pdu/AAssociate.h"
#include "pdu/AAssociateRJ.h"
#include "pdu/Buffer.h"

namespace lt::fuzz {

// Input: one PDU from its type byte, read as each record in turn.
void FuzzPdu(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> pdu(data, size);
    MemBuffer buf;

    buf.Load(pdu);
    AAssociateRQ rq;
    const bool rqRead = rq.Read(buf);
    if (buf.Available() > size) Fail("MemBuffer holds more than was loaded");

    buf.Load(pdu);
    AAssociateAC ac;
    ac.Read(buf);

    buf.Load(pdu);
    AAssociateRJ rj;
    rj.Read(buf);

    buf.Load(pdu);
    AAbortRQ abort;
    abort.Read(buf);

    // The same bytes queued in two chunks, the way a read crosses a chunk boundary.
    buf.Clear();
    buf.AppendView(pdu.first(size / 2));
    buf.Append(pdu.subspan(size / 2));
    AAssociateRQ split;
    if (split.Read(buf) != rqRead || split.CalledApTitle != rq.CalledApTitle ||
        split.CallingApTitle != rq.CallingApTitle || split.PresContexts.size() != rq.PresContexts.size()) {
        Fail("A-ASSOCIATE-RQ read over two chunks differs from the read over one");
    }
    buf.Clear();
}

}  // namespace lt::fuzz
