// The DICOM decoder: frames each TCP direction into Upper Layer PDUs, follows associations and
// DIMSE messages, diagnoses connections and makes the rows of the message list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dataset/SyntaxGuess.h"
#include "decoder/DecoderEvents.h"
#include "decoder/Identifiers.h"
#include "decoder/MsgRow.h"
#include "decoder/SubOperations.h"
#include "pdu/Buffer.h"
#include "tcp/TcpTracker.h"
#include "vocabulary/CommandFields.h"

namespace lt {

class DicomDecoder : public TcpTracker {
public:
    DicomDecoder();
    ~DicomDecoder() override;

    // Tracker events; every one contains the exceptions of its decoding.
    void Reset() override;
    using TcpTracker::PayloadToRecord;
    void PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut, HeldBytes& held) override;
    HeldUse HeldToRecord(const HeldBytes& held, PayloadRanges& leaveOut) override;
    void OnData(TcpConn& c, int dir, const std::uint8_t* data, std::uint32_t len, double time) override;
    void OnGap(TcpConn& c, int dir) override;
    void OnClose(TcpConn& c, double time) override;
    void OnOpen(TcpConn& c) override;
    void OnDiffer(TcpConn& c, int dir, std::uint64_t offset, std::uint64_t count) override;

    // The events of what the decoder follows go to `events` from now on (nullptr: nowhere); the
    // caller holds the lock (TcpTracker::Hold) and keeps the sink alive while it is set.
    void SetEvents(DecoderEvents* events) { events_ = events; }

    // Whether final responses get their timing text (MsgRow::timingText, shown in the details).
    // A front end that shows no details turns it off before reading; on by default.
    void SetTimingTexts(bool on) { timingTexts_ = on; }
    // Whether rows get their searchText (RowPasses tests a search filter against it). A front end
    // that filters no rows by a search turns it off before reading; on by default.
    void SetSearchTexts(bool on) { searchTexts_ = on; }
    // Whether rows keep the command and data set bytes only the details show (MsgRow::cmdBytes,
    // dataBytes). Off, a DIMSE row holds them while it is made and handed to AddRow (the linking
    // of retrieves reads them), then gives them back to the direction's buffers, which keep
    // their room for the next message; on by default.
    void SetDetailBytes(bool on) { detailBytes_ = on; }

    // What a front end takes from the decoder at once, under its lock: optionally the check for
    // unanswered connection requests first, then every row made since the last hand-over,
    // appended to `out`, and the counts as they stand after them.
    struct HandOver {
        bool noAnswerCheck = false;  // run NoAnswerCheck(noAnswerAt, maxRows) first
        double noAnswerAt = 0;
        std::size_t maxRows = std::numeric_limits<std::size_t>::max();
        bool more = false;           // set: the check has more rows due (see NoAnswerCheck)
        std::uint64_t packets = 0;   // segments that passed the filter
        std::int32_t associations = 0;  // AssociationCount()
    };
    // The one way rows leave the decoder; locks for itself.
    void HandOverRows(std::vector<std::unique_ptr<MsgRow>>& out, HandOver& how);
    // HandOverRows without the check.
    void TakeRows(std::vector<std::unique_ptr<MsgRow>>& out) {
        HandOver how;
        HandOverRows(out, how);
    }
    // Rows a front end is done with, back for the next rows to be made in (what their texts
    // hold on the heap is used again; at most MaxSpareRows are kept); `rows` is left empty.
    // Locks for itself.
    void RecycleRows(std::vector<std::unique_ptr<MsgRow>>& rows);
    static constexpr std::size_t MaxSpareRows = 1024;
    // How many rows TakeRows would hand over now, and roughly what they hold on the heap; read
    // without the lock (a reader of a file asks per record when to take a batch).
    std::size_t RowsWaiting() const { return rowsWaiting_.load(std::memory_order_relaxed); }
    std::size_t RowBytesWaiting() const { return rowBytesWaiting_.load(std::memory_order_relaxed); }
    // A-ASSOCIATE-RQ PDUs since the last reset; the caller holds the lock.
    std::int32_t AssociationCount() const { return assocCount; }

    // The periodic / end-of-file check for unanswered connection requests. At most `maxRows`
    // rows are made per call, in connection order; true when more are due (another call with
    // the same time goes on where this one stopped), so that a front end can take the rows of
    // a SYN flood in batches.
    bool NoAnswerCheck(double now, std::size_t maxRows = std::numeric_limits<std::size_t>::max());

private:
    // Tests and benchmarks look inside through this.
    friend struct DecoderProbe;

    // Framing state of one direction.
    enum class FrameState : std::uint8_t {
        AwaitHeader,  // collecting a 6-byte PDU header
        InPData,      // inside a P-DATA-TF
        InPdu,        // collecting the body of another PDU
        Hunting,      // looking for a PDU boundary
    };

    // The command fields of one DIMSE message.
    struct CmdInfo {
        std::uint16_t commandField = 0;
        std::uint16_t messageId = 0;
        std::uint16_t respondedId = 0;        // Message ID Being Responded To
        bool hasMessageId = false;            // the ID elements are there, 2 bytes long
        bool hasRespondedId = false;
        std::uint16_t dataSetType = NoDataSet;
        bool hasStatus = false;
        std::uint16_t status = 0;
        bool statusUnreadable = false;        // a Status element is present but not 2 bytes long
        std::uint32_t statusLength = 0;
        std::string sopClassUid;
        std::string moveDestination;
        std::string errorComment;
        std::string subOpText;
    };

    // One negotiated presentation context.
    struct PcInfo {
        std::string abstractSyntax;  // empty when only the A-ASSOCIATE-AC names the context
        std::string proposedTs;      // names of the proposed transfer syntaxes, ", "-joined
        std::int32_t proposedCount = 0;
        std::string acceptedTs;      // set only when result is 0
        std::int32_t result = -1;    // -1 while no A-ASSOCIATE-AC answered the context
    };

    // A presentation context learnt from the traffic: the SOP class of the first command sent on
    // it, and the transfer syntax guessed from its first data set that could be read.
    struct LearntPc {
        std::string abstractSyntax;
        std::string guessedTs;   // the guess's name; empty while none was made
        bool dataSeen = false;   // a data set was sent on it
    };

    // A request that waits for its final response.
    struct PendingRq {
        double start = 0;
        std::string commandText;
        std::string sopClassText;
        std::uint64_t rowSeq = 0;          // the request's row
        std::uint16_t commandField = 0;
        std::string sopClassUid;
        std::uint64_t dataLength = 0;
        double end = 0;
        std::uint64_t retransmissions = 0;  // of the requesting side while the request was sent
        std::uint64_t segments = 0;
        std::int32_t stalls = 0;            // zero-window episodes the receiver began meanwhile
        double stallTime = 0;
        std::int32_t matches = 0;           // C-FIND pending responses so far
        bool hasDataSet = false;
    };

    // How far a direction is framed into PDUs and PDV items. Lost (replaced by a fresh one)
    // wherever the framing loses or finds a PDU boundary.
    struct Framing {
        FrameState state = FrameState::AwaitHeader;
        std::array<std::uint8_t, 6> hdr{};
        std::uint8_t hdrCount = 0;
        std::uint8_t pduType = 0;
        std::uint32_t pduLeft = 0;
        std::vector<std::uint8_t> pduBytes;     // a whole non-P-DATA PDU, header included
        std::array<std::uint8_t, 6> pdvHdr{};
        std::uint8_t pdvHdrCount = 0;
        std::uint32_t pdvLeft = 0;
        std::vector<std::uint8_t> huntBytes;    // at most the last 11 bytes between two scans
    };

    // Which message the PDV items being framed belong to.
    struct Assembly {
        bool pdvIsCommand = false;
        bool pdvIsLast = false;
        bool pdvSkip = false;
        bool msgOpen = false;
        bool cmdDone = false;                   // the command set is whole: the message has started
        bool cmdDropped = false;                // an oversized command is being skipped to its last fragment
    };

    // What is known of the message being assembled; a new message starts from a fresh one.
    struct Message {
        std::uint64_t dataLength = 0;           // every data set byte received
        bool pixelFound = false;
        std::uint32_t pixelOffset = 0;          // data set offset of the first pixel value byte
        std::uint32_t pixelLength = 0;          // length of the Pixel Data value (0xFFFFFFFF: undefined)
        PixelScan pixelScan;                    // where the pixel data search resumes in dataBuf
        // The encoding the pixel data search reads a data set of an unnegotiated context in,
        // guessed from its first bytes as they arrive; None while they do not tell.
        GuessedSyntax searchGuess = GuessedSyntax::None;
        std::uint8_t pcId = 0;
        double start = 0;
        double end = 0;
        std::uint64_t retransAtStart = 0;
        std::uint64_t segmentsAtStart = 0;
        std::int32_t stallsAtStart = 0;         // the other side's zeroWindowCount at start
        double stallTimeAtStart = 0;            // the other side's stall time at start
        CmdInfo cmd;
    };

    // The bytes of the message being assembled. Emptied, not replaced, between messages, so
    // that their room is allocated once per direction.
    struct MessageBuffers {
        std::vector<std::uint8_t> cmdBuf;       // at most 64 KiB
        std::vector<std::uint8_t> dataBuf;      // the first 1 MiB of the data set
        void Clear() {
            cmdBuf.clear();
            dataBuf.clear();
        }
    };

    // [start, end) of the stream holds only pixel values (set while framing a PDV item).
    struct PixelRange {
        bool set = false;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
    };

    // Decoder state of one direction (index = side: 0 the client, 1 the server). The sub-records
    // are reset as wholes (ResetDir, ClearMessage); the fields below them last the direction's
    // whole stream.
    struct DirDec {
        Framing frame;
        Assembly assembly;
        Message message;
        MessageBuffers buffers;
        PixelRange pixelRange;

        std::uint64_t huntTotal = 0;            // bytes hunted through since the last boundary
        std::uint8_t huntFirst[3] = {};         // the first bytes hunted through, while huntTotal < 3
        // The first three bytes of the direction's stream, held back until all three are there
        // so that the TLS tests see the same bytes however the stream was cut.
        std::uint8_t lead[3] = {};
        std::uint8_t leadCount = 0;
        bool leadDone = false;                  // the tests were made, or can no longer be
        bool gapReported = false;
        std::uint32_t streamEnd = 0;            // sequence number just past the current OnData bytes
        // Bytes of later copies that differed from the first copy, not yet told in a message row,
        // and the stream offset of the first of them.
        std::uint64_t differBytes = 0;
        std::uint64_t differOffset = 0;
    };

    // TLS state of a connection; defined with the TLS analysis.
    struct TlsConn;

    // Decoder state of one connection.
    struct ConnDec {
        ConnDec();
        ~ConnDec();
        ConnDec(const ConnDec&) = delete;
        ConnDec& operator=(const ConnDec&) = delete;

        DirDec dirs[2];
        bool tlsMode = false;
        std::unique_ptr<TlsConn> tls;   // created when the connection turns out to carry TLS
        bool isDicom = false;
        bool stopped = false;           // final: nothing more of this connection is decoded
        bool startLost = false;         // bytes were missed before the connection was known as DICOM

        // Association.
        bool rqSeen = false;
        bool acSeen = false;
        bool rjSeen = false;
        bool abortSeen = false;
        bool releaseRqSeen = false;
        bool releaseRpSeen = false;
        std::int32_t releaseRqSide = 0;
        bool associationOpen = false;   // established (A-ASSOCIATE-AC), not yet released, aborted or cut
        double rqTime = 0;
        double releaseRqTime = 0;
        std::string callingAe;
        std::string calledAe;
        std::string appContext;
        std::string userIdentity;       // never holds a passcode
        std::uint32_t maxPdu[2] = {0, 0};
        std::string implClassUid[2];
        std::string implVersion[2];
        std::int32_t pcAnswered = 0;
        std::int32_t pcAccepted = 0;
        std::map<std::uint32_t, PcInfo> pcs;
        // Contexts whose negotiation was not captured, learnt from the commands sent on them.
        std::map<std::uint32_t, LearntPc> learntPcs;

        // DIMSE statistics.
        std::map<std::uint32_t, PendingRq> pendingRqs;  // key: side << 16 | message ID
        // The entry of the request answered last, kept with its texts' room for the next request.
        std::map<std::uint32_t, PendingRq>::node_type spareRq;
        std::map<std::uint16_t, std::int32_t> cmdCounts;
        std::uint64_t dataSetBytes[2] = {0, 0};
        std::int32_t failedCount = 0;
        std::int32_t incompleteCount = 0;  // requests cut before their end, counted in cmdCounts
        double firstRequestTime = 0;
        double lastAnswerTime = 0;
        double waitTime = 0;            // length of the union of the requests' waiting spans
        // The waiting spans seen so far, merged: disjoint, in ascending order. The oldest are
        // folded away when there are many; a later span is then counted from waitFoldedEnd on.
        std::vector<std::pair<double, double>> waitSpans;
        double waitFoldedEnd = 0;

        // Diagnostics.
        bool noAnswerReported = false;
        bool stallReported[2] = {false, false};
    };

    std::vector<std::unique_ptr<MsgRow>> newRows;  // rows not yet taken; touched only under `lock`
    std::vector<std::unique_ptr<MsgRow>> spareRows_;  // RecycleRows; under `lock`
    std::int32_t assocCount = 0;                    // A-ASSOCIATE-RQ PDUs since the last reset
    std::atomic<std::size_t> rowsWaiting_{0};      // newRows.size(), stored under `lock`
    std::atomic<std::size_t> rowBytesWaiting_{0};  // the heap bytes of newRows, stored under `lock`
    DecoderEvents* events_ = nullptr;
    bool timingTexts_ = true;
    bool searchTexts_ = true;
    bool detailBytes_ = true;
    std::map<const TcpConn*, std::unique_ptr<ConnDec>> connDecs;
    // The entry GetConnDec found last; forgotten before any entry of connDecs is removed.
    const TcpConn* lastConnKey_ = nullptr;
    ConnDec* lastConnDec_ = nullptr;
    void ForgetLastConnDec() {
        lastConnKey_ = nullptr;
        lastConnDec_ = nullptr;
    }
    // Connections opened by a SYN while the port filter was set that have not carried data yet.
    // They get their ConnDec only when they do (a SYN flood would otherwise cost a whole ConnDec
    // per request); until then this is all the no-answer check and the close need: whether the
    // no-answer row was made.
    std::unordered_map<const TcpConn*, bool> synOnly;
    // The connections of synOnly the no-answer check still has to look at, in creation order,
    // with their numbers: the tracker may drop the record of a connection that closed, and an
    // entry whose pointer is found in synOnly under another number belongs to a later one.
    struct QueuedRequest {
        const TcpConn* conn = nullptr;
        std::int32_t id = 0;
    };
    std::vector<QueuedRequest> noAnswerQueue;
    MemBuffer pduBuf;  // each association PDU is parsed from here, one at a time

    // Stream ranges (by sequence number) that a recording without images leaves out, of the bytes
    // the handled segment's direction delivered during its ProcessSegment call (its own bytes and
    // the held-back ones it let through): pixel values, and data set bytes of messages that are
    // not assembled. Past MaxMarks the last mark grows over everything after it.
    struct LeaveOutMarks {
        struct Mark {
            std::uint32_t seq = 0;
            std::uint32_t length = 0;
        };
        static constexpr std::size_t MaxMarks = 65536;
        std::uint64_t packet = 0;  // the tracker's `packets` of the segment they belong to
        std::size_t count = 0;
        bool ordered = true;       // each mark starts at or after the end of the one before
        std::vector<Mark> marks;   // only the first `count` are set; only grows
    };
    LeaveOutMarks leaveOutMarks;
    // Adds the marked bytes of [payloadSeq + from, payloadSeq + to) to `out`, as offsets from
    // payloadSeq, in increasing order.
    void AddMarked(std::uint32_t payloadSeq, std::uint32_t from, std::uint32_t to, PayloadRanges& out) const;
    // Whether bytes of the connection that were not framed with their marks are left out: in a
    // connection that carries (or may carry) DICOM messages, they cannot be told from pixel values.
    bool LeavesOutUnframed(const TcpConn* c) const;
    // Called by the framing for the data set bytes [seq, seq + n) of side s just passed to PdvData.
    void MarkDataBytes(const TcpConn& c, const ConnDec& d, int s, std::uint32_t seq, std::size_t n);
    // Called by the hunt for the bytes [seq, seq + n) of side s it has passed over for good.
    void MarkHunted(const TcpConn& c, const ConnDec& d, int s, std::uint32_t seq, std::size_t n);
    void MarkLeaveOut(std::uint32_t seq, std::uint64_t n);
    // The row text of differing copies for a message of side s that ends now; empty when none.
    static std::string TakeDifferText(const TcpConn& c, DirDec& r, int s);

    // Framing.
    ConnDec& GetConnDec(TcpConn& c);
    static void ResetDir(DirDec& r, FrameState state);
    // Empties the assembly of a side's message (its bytes, pixel data search and command fields).
    static void ClearMessage(DirDec& r);
    static bool LooksLikeTls(const std::uint8_t* b);
    void FeedDirection(TcpConn& c, ConnDec& d, int side, const std::uint8_t* bytes, std::uint32_t n, double t);
    bool CheckPduHeader(TcpConn& c, ConnDec& d, int side, double t);

    // Rows.
    // A row of connection c sent by `side` at time t, with its facts and the texts they make;
    // numbered in the order rows are made.
    std::unique_ptr<MsgRow> NewRow(EventKind event, const TcpConn& c, const ConnDec& d, int side, double t);
    std::unique_ptr<MsgRow> NewRow(EventKind event, const TcpConn& c, const ConnDec& d, int side, double t,
                                   std::string_view command, std::string_view status, RowKind kind,
                                   std::string_view details);
    void AddRow(std::unique_ptr<MsgRow> row);
    static void SetEndpoint(RowEndpoint& e, const TcpConn& c, const ConnDec& d, int side);
    static std::string EndpointText(const RowEndpoint& e);
    static std::string EndpointText(const TcpConn& c, const ConnDec& d, int side);
    std::uint64_t rowSeq = 0;  // the seq of the last row made; never reset, so it tells rows apart
    SubOperations subOperations;  // links the stores of retrieves to them, as rows are added

    // Association tracking; the PDU is in d.dirs[side].frame.pduBytes.
    void HandleAssocPdu(TcpConn& c, ConnDec& d, int side, double t);
    static std::string AssociationSummary(const TcpConn& c, const ConnDec& d, std::string_view outcome);
    void EndOfAssociationMessages(TcpConn& c, ConnDec& d);

    // DIMSE message assembly, called by the framing inside a P-DATA-TF.
    void PdvBegin(TcpConn& c, ConnDec& d, int side, double t);
    // The data set bytes [seq, seq + n) of a side (by sequence number).
    void PdvData(const TcpConn& c, ConnDec& d, int side, const std::uint8_t* bytes, std::size_t n, std::uint32_t seq);
    static void PdvMark(DirDec& r, std::uint32_t nextSeq);
    void PdvEnd(TcpConn& c, ConnDec& d, int side, double t);
    static void LocatePixelData(const ConnDec& d, DirDec& r);
    // The encoding of the data set being assembled, for the pixel data search; false when unknown.
    static bool SearchEncoding(const ConnDec& d, DirDec& r, bool& explicitVR, bool& bigEndian);
    static void ParseCommand(DirDec& r);
    // Contexts whose negotiation was not captured: binds the context of side s's command just
    // read to its SOP class, and guesses the transfer syntax of a row's data set.
    void LearnContext(const TcpConn& c, ConnDec& d, int side, double t);
    static bool GuessesSyntax(const ConnDec& d, std::uint8_t pcId);
    static void GuessDataSet(MsgRow& row, ConnDec& d, const DirDec& r);
    static std::string LearntContextsText(const ConnDec& d);
    // The row of a side's message that ends now, complete when `reason` is empty; each job of it
    // below.
    void EmitMessage(TcpConn& c, ConnDec& d, int side, std::string_view reason);
    static void SetStatusColumn(MsgRow& row, ConnDec& d, int side, std::string_view reason);
    void SetDataSetColumns(MsgRow& row, ConnDec& d, DirDec& r) const;
    // Pairs a response with its request: duration, timing, transfer rate; a final one ends it.
    void AnswerRequest(MsgRow& row, ConnDec& d, int side, bool final) const;
    // Counts a request in the association's statistics; a whole one waits for its response.
    static void CountRequest(const MsgRow& row, const TcpConn& c, ConnDec& d, int side, bool whole);
    // Raises MessageStarted for the command of side s just read.
    void RaiseMessageStarted(const TcpConn& c, const ConnDec& d, int side, double t);
    void RaiseAssociationEstablished(const TcpConn& c, const ConnDec& d, double t);
    void RaiseAssociationEnded(const TcpConn& c, ConnDec& d, double t, AssociationOutcome outcome);
    // Resets the framing of side s after the stream was lost there; a message that had started
    // ends as lost.
    void LoseStream(const TcpConn& c, ConnDec& d, int side, std::string_view reason);

    // Connection diagnostics and timing.
    void CloseDiagnosis(TcpConn& c, ConnDec& d, double t);
    void StallCheck(TcpConn& c, ConnDec& d, double t);
    void ReportPending(TcpConn& c, ConnDec& d, double t, std::string_view closing);
    static std::string TimingText(const PendingRq& q, double responseStart);
    static std::string TrafficSummary(const TcpConn& c, const ConnDec& d);
    // Adds the span [start, end] during which a request waited for its final response to
    // d.waitTime, counting only the time no other request already waited.
    static void AddWaitSpan(ConnDec& d, double start, double end);
    // Zero-window time of side x at time t, an episode in progress included.
    static double StallTime(const TcpConn& c, int x, double t);
    // Sets the connection's TCP totals at time t on a row that ends an association.
    static void SetConnectionTotals(MsgRow& row, const TcpConn& c, double t);

    // TLS hand-offs.
    void StartTls(TcpConn& c, ConnDec& d);
    void TlsData(TcpConn& c, ConnDec& d, int side, const std::uint8_t* bytes, std::uint32_t n, double t);
    void MarkTlsGap(ConnDec& d, int side);
    void TlsClose(TcpConn& c, ConnDec& d, double t);

    // Rows of the TLS analysis.
    struct TlsRowEvents;

    // Frames the held first bytes of a side that end before a gap, without the TLS tests.
    void FlushLead(TcpConn& c, ConnDec& d, int side);
    // The "Connection failed" row of a connection request nobody answered.
    void AddNoAnswerRow(const TcpConn& c, const ConnDec& d, double now);
    // A connection request the tracker gave up unanswered: its row now, its state released.
    void AbandonRequest(TcpConn& c, double t);
    // Scans the hunt carry followed by `n` bytes for a PDU boundary; returns its offset in that
    // concatenation, or -1.
    std::int64_t Hunt(const DirDec& r, const std::uint8_t* bytes, std::size_t n) const;
};

}  // namespace lt
