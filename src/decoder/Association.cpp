// Association tracking: the A-ASSOCIATE, A-RELEASE and A-ABORT PDUs and the association summary.
#include "decoder/DicomDecoder.h"

#include <span>

#include "packet/Packet.h"
#include "decoder/Identifiers.h"
#include "pdu/AAbortRQ.h"
#include "pdu/AAssociate.h"
#include "pdu/AAssociateRJ.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"
#include "vocabulary/WireText.h"

namespace lt {

namespace {

// Empties the PDU buffer when the handling of one PDU ends, also by an exception.
struct PduBufGuard {
    MemBuffer& buf;
    ~PduBufGuard() { buf.Clear(); }
};

// Whether `name` is one of the ", "-joined names of `list`.
bool ListHasName(const std::string& list, const std::string& name) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(", ", start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, name) == 0) return true;
        start = end + 2;
    }
    return false;
}

std::string RightAligned(std::uint32_t n, std::size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

}  // namespace

void DicomDecoder::HandleAssocPdu(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    const std::uint8_t type = r.frame.pduBytes.empty() ? 0 : r.frame.pduBytes[0];
    pduBuf.Load(std::span<const std::uint8_t>(r.frame.pduBytes.data(), r.frame.pduBytes.size()));
    PduBufGuard guard{pduBuf};

    switch (type) {
    case 1: {
        AAssociateRQ rq;
        rq.Read(pduBuf);
        d.rqSeen = true;
        d.rqTime = t;
        d.callingAe = WireText(rq.CallingApTitle);
        d.calledAe = WireText(rq.CalledApTitle);
        d.pcs.clear();
        ++assocCount;
        d.appContext = WireText(rq.AppContext.UID);
        d.maxPdu[0] = rq.UserInfo.MaxSubLength.MaximumLength;
        d.implClassUid[0] = WireText(rq.UserInfo.ImpClass.UID);
        d.implVersion[0] = WireText(rq.UserInfo.ImpVersion.UID);
        d.userIdentity.clear();
        const UserIdent& ui = rq.UserInfo.UserIdentity;
        if (ui.Length != 0) {
            d.userIdentity = "type " + std::to_string(ui.UserIdentityType);
            if (ui.UserIdentityType == 1 || ui.UserIdentityType == 2)
                d.userIdentity += ", user \"" + WireText(ui.PrimaryField) + "\"";
        }
        for (const PresentationContext& pc : rq.PresContexts) {
            PcInfo& info = d.pcs[pc.PresentationContextID];
            info.abstractSyntax = WireText(pc.AbsSyntax.UID);
            info.acceptedTs.clear();
            info.result = -1;
            info.proposedTs.clear();
            for (const UIDitem& ts : pc.TrnSyntax) {
                if (!info.proposedTs.empty()) info.proposedTs += ", ";
                info.proposedTs += UidName(WireText(ts.UID));
            }
            info.proposedCount = static_cast<std::int32_t>(pc.TrnSyntax.size());
        }
        break;
    }

    case 2: {
        AAssociateAC ac;
        ac.Read(pduBuf);
        if (!d.rqSeen) {
            d.callingAe = WireText(ac.CallingApTitle);
            d.calledAe = WireText(ac.CalledApTitle);
            d.rqTime = t;
        }
        d.acSeen = true;
        d.maxPdu[1] = ac.UserInfo.MaxSubLength.MaximumLength;
        d.implClassUid[1] = WireText(ac.UserInfo.ImpClass.UID);
        d.implVersion[1] = WireText(ac.UserInfo.ImpVersion.UID);
        std::int32_t accepted = 0;
        std::string classes;
        for (const PresentationContextAccept& pc : ac.PresContexts) {
            PcInfo& info = d.pcs[pc.PresentationContextID];
            info.result = pc.Result;
            if (pc.Result != 0) continue;
            info.acceptedTs = WireText(pc.TrnSyntax.UID);
            ++accepted;
            const std::string name = UidName(info.abstractSyntax);
            if (!name.empty() && !ListHasName(classes, name)) {
                if (!classes.empty()) classes += ", ";
                classes += name;
            }
        }
        d.pcAnswered = static_cast<std::int32_t>(ac.PresContexts.size());
        d.pcAccepted = accepted;
        const std::string status = "Accepted, " + std::to_string(accepted) + " of " + std::to_string(d.pcAnswered) +
                                   " contexts";
        auto row = NewRow(EventKind::AssociationAccepted,
                          c, d, 0, d.rqTime, "A-ASSOCIATE", status, accepted == 0 ? RowKind::Error : RowKind::Info,
                          AssociationSummary(c, d, status));
        row->cols[ColSopClass] = classes;
        // Without the request there is no time to measure from: the row carries the answer's time.
        if (d.rqSeen) row->cols[ColDuration] = DurationText(t - d.rqTime);
        AddRow(std::move(row));
        if (!d.associationOpen) {
            d.associationOpen = true;
            if (events_) RaiseAssociationEstablished(c, d, t);
        }
        break;
    }

    case 3: {
        AAssociateRJ rj;
        rj.Read(pduBuf);
        d.rjSeen = true;
        const std::string status = RejectText(rj.Result, rj.Source, rj.Reason);
        const std::string outcome = status + "  (result " + std::to_string(rj.Result) + ", source " +
                                    std::to_string(rj.Source) + ", reason " + std::to_string(rj.Reason) + ")";
        auto row = NewRow(EventKind::AssociationRejected,
                          c, d, 0, d.rqSeen ? d.rqTime : t, "A-ASSOCIATE-RJ", status, RowKind::Error,
                          AssociationSummary(c, d, outcome));
        if (d.rqSeen) row->cols[ColDuration] = DurationText(t - d.rqTime);
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
        break;
    }

    case 5:
        if (d.releaseRpSeen) {
            // Some peers send their release request twice: the association is over, so this one
            // is a protocol error, and its answer is no second release.
            AddRow(NewRow(EventKind::ReleaseAfterRelease,
                          c, d, s, t, "A-RELEASE-RQ", "A-RELEASE-RQ after the association was released",
                          RowKind::Error,
                          "A-RELEASE-RQ from " + EndpointText(c, d, s) +
                              " after the association had been released by an A-RELEASE-RP.\r\nA released "
                              "association takes no more PDUs: the sender does not follow the protocol. The "
                              "association itself had ended normally."));
            break;
        }
        // A request repeated, or one of the other side crossing it, before the answer: the first
        // request times the release.
        if (d.releaseRqSeen) break;
        d.releaseRqSeen = true;
        d.releaseRqSide = s;
        d.releaseRqTime = t;
        break;

    case 6: {
        // The answer to a request repeated after the release, or a second answer: the release
        // row was made at the first one.
        if (d.releaseRpSeen) break;
        d.releaseRpSeen = true;
        ReportPending(c, d, t, "the association was released");
        const int rq = d.releaseRqSeen ? d.releaseRqSide : 1 - s;
        const std::string details = "A-RELEASE-RQ from " + EndpointText(c, d, rq) + ", A-RELEASE-RP from " +
                                    EndpointText(c, d, 1 - rq) + "." + TrafficSummary(c, d);
        auto row = NewRow(EventKind::AssociationReleased,
                          c, d, rq, d.releaseRqSeen ? d.releaseRqTime : t, "A-RELEASE", "Released", RowKind::Info,
                          details);
        if (d.releaseRqSeen) row->cols[ColDuration] = DurationText(t - d.releaseRqTime);
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
        RaiseAssociationEnded(c, d, t, AssociationOutcome::Released);
        break;
    }

    case 7: {
        AAbortRQ ab;
        ab.Read(pduBuf);
        d.abortSeen = true;
        EndOfAssociationMessages(c, d);
        ReportPending(c, d, t, "the association was aborted");
        const std::string status = AbortText(ab.Source, ab.Reason);
        const std::string details = "A-ABORT from " + EndpointText(c, d, s) + "\r\n  " + status + "\r\n  Source " +
                                    std::to_string(ab.Source) + ", reason " + std::to_string(ab.Reason) + "\r\n" +
                                    TrafficSummary(c, d);
        auto row = NewRow(EventKind::AssociationAborted, c, d, s, t, "A-ABORT", status, RowKind::Error, details);
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
        RaiseAssociationEnded(c, d, t, AssociationOutcome::Aborted);
        break;
    }

    default: break;
    }
}

void DicomDecoder::RaiseAssociationEstablished(const TcpConn& c, const ConnDec& d, double t) {
    AssociationFacts facts;
    facts.callingAe = d.callingAe;
    facts.calledAe = d.calledAe;
    facts.contexts.reserve(d.pcs.size());
    for (const auto& [id, pc] : d.pcs)
        facts.contexts.push_back(ContextFacts{static_cast<std::uint8_t>(id), pc.abstractSyntax, pc.result, pc.acceptedTs});
    events_->AssociationEstablished(c, t, facts);
}

void DicomDecoder::RaiseAssociationEnded(const TcpConn& c, ConnDec& d, double t, AssociationOutcome outcome) {
    if (!d.associationOpen) return;
    d.associationOpen = false;
    if (events_) events_->AssociationEnded(c, t, outcome);
}

std::string DicomDecoder::AssociationSummary(const TcpConn& c, const ConnDec& d, std::string_view outcome) {
    std::string s;
    s += "Association #" + std::to_string(c.id) + "   " + c.clientIp.TextWithPort(c.clientPort) + "  ->  " +
         c.serverIp.TextWithPort(c.serverPort) + "\r\n";
    s += "Outcome: ";
    s += outcome;
    s += "\r\n\r\n";
    s += std::string(24, ' ') + Pad("Requestor (A-ASSOCIATE-RQ)", 36) +
         (d.acSeen ? "Acceptor (A-ASSOCIATE-AC)" : "Acceptor") + "\r\n";
    s += "  " + Pad("AE title", 22) + Pad(d.callingAe, 36) + d.calledAe + "\r\n";
    if (d.rqSeen || d.acSeen) {
        s += "  " + Pad("Max PDU length", 22) + Pad(d.rqSeen ? CountText(d.maxPdu[0]) : std::string(), 36) +
             (d.acSeen ? CountText(d.maxPdu[1]) : std::string()) + "\r\n";
        s += "  " + Pad("Implementation UID", 22) + Pad(d.implClassUid[0], 36) + d.implClassUid[1] + "\r\n";
        s += "  " + Pad("Implementation name", 22) + Pad(d.implVersion[0], 36) + d.implVersion[1] + "\r\n";
    }
    if (!d.appContext.empty()) s += "  " + Pad("Application context", 22) + UidName(d.appContext) + "\r\n";
    if (!d.userIdentity.empty()) s += "  " + Pad("User identity", 22) + d.userIdentity + "\r\n";
    if (!d.pcs.empty()) {
        s += "\r\nPresentation contexts: " + std::to_string(d.pcs.size()) + " proposed";
        if (d.acSeen) s += ", " + std::to_string(d.pcAccepted) + " accepted";
        s += "\r\n";
        s += "   ID  " + Pad("Abstract syntax", 46) + Pad("Result", 44) + "Transfer syntax\r\n";
        for (const auto& [id, pc] : d.pcs) {
            std::string result;
            if (pc.result >= 0)
                result = PcResultText(static_cast<std::uint8_t>(pc.result));
            else if (d.acSeen)
                result = "no answer";
            s += RightAligned(id, 5) + "  " + Pad(UidName(pc.abstractSyntax), 46) + Pad(result, 44) +
                 (pc.result == 0 ? UidName(pc.acceptedTs) : std::string("-")) + "\r\n";
            if (!pc.proposedTs.empty() && (pc.proposedCount > 1 || pc.result != 0))
                s += "        proposed: " + pc.proposedTs + "\r\n";
        }
    }
    return s;
}

void DicomDecoder::EndOfAssociationMessages(TcpConn& c, ConnDec& d) {
    for (int side = 0; side < 2; ++side) {
        const DirDec& r = d.dirs[side];
        if (r.assembly.msgOpen && r.assembly.cmdDone) EmitMessage(c, d, side, "the association ended in the middle");
    }
    // The rest of a PDV in progress belongs to the forgotten message.
    for (DirDec& r : d.dirs) {
        r.assembly.msgOpen = false;
        r.assembly.cmdDone = false;
        r.assembly.pdvSkip = true;
    }
}

}  // namespace lt
