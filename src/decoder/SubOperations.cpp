#include "decoder/SubOperations.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "vocabulary/CommandFields.h"
#include "vocabulary/DimseTexts.h"

namespace lt {

namespace {

// The command elements read here, from a command set as received (implicit VR little endian).
struct CommandValues {
    std::string moveDestination;                 // (0000,0600)
    std::string originatorAe;                    // (0000,1030)
    std::optional<std::uint16_t> originatorId;   // (0000,1031)
    std::optional<std::uint16_t> remaining;      // (0000,1020)
    std::optional<std::uint16_t> completed;      // (0000,1021)
    std::optional<std::uint16_t> failed;         // (0000,1022)
    std::optional<std::uint16_t> warning;        // (0000,1023)
};

std::string TrimmedText(std::span<const std::uint8_t> value) {
    std::string text(value.begin(), value.end());
    const std::size_t end = text.find_last_not_of(std::string_view(" \0", 2));
    text.erase(end == std::string::npos ? 0 : end + 1);
    const std::size_t start = text.find_first_not_of(' ');
    text.erase(0, start == std::string::npos ? text.size() : start);
    return text;
}

std::optional<std::uint16_t> Us(std::span<const std::uint8_t> value) {
    if (value.size() != 2) return std::nullopt;
    return static_cast<std::uint16_t>(value[0] | value[1] << 8);
}

// Reads the group 0 elements it knows; stops at the first header that does not fit.
CommandValues ReadCommand(const std::vector<std::uint8_t>& bytes) {
    CommandValues v;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        const std::uint8_t* p = bytes.data() + at;
        const std::uint16_t group = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        const std::uint16_t element = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        const std::uint32_t length = std::uint32_t{p[4]} | std::uint32_t{p[5]} << 8 | std::uint32_t{p[6]} << 16 |
                                     std::uint32_t{p[7]} << 24;
        at += 8;
        if (group != 0 || length > bytes.size() - at) break;
        const std::span<const std::uint8_t> value(bytes.data() + at, length);
        at += length;
        switch (element) {
            case 0x0600: v.moveDestination = TrimmedText(value); break;
            case 0x1030: v.originatorAe = TrimmedText(value); break;
            case 0x1031: v.originatorId = Us(value); break;
            case 0x1020: v.remaining = Us(value); break;
            case 0x1021: v.completed = Us(value); break;
            case 0x1022: v.failed = Us(value); break;
            case 0x1023: v.warning = Us(value); break;
            default: break;
        }
    }
    return v;
}

// "one store", "2 stores".
std::string Stores(std::uint64_t n) { return (n == 1 ? std::string("one") : std::to_string(n)) + (n == 1 ? " store" : " stores"); }

// The TCP client's and server's endpoints of a row: requestor and acceptor of its association.
const RowEndpoint& Requestor(const MsgRow& row) { return row.side == 1 ? row.destination : row.source; }
const RowEndpoint& Acceptor(const MsgRow& row) { return row.side == 1 ? row.source : row.destination; }

std::string EndpointName(const RowEndpoint& e) { return e.ae.empty() ? e.ip.TextWithPort(e.port) : e.ae; }

bool EndsAssociation(EventKind event) {
    switch (event) {
        case EventKind::AssociationReleased:
        case EventKind::AssociationAborted:
        case EventKind::AssociationCut:
        case EventKind::ReleaseUnanswered:
        case EventKind::AssociationRejected:
        case EventKind::AssociationUnanswered: return true;
        default: return false;
    }
}

}  // namespace

struct SubOperations::Retrieve {
    std::int32_t connection = 0;   // of the request; 0 when it was not captured
    std::uint16_t messageId = 0;
    std::uint16_t field = 0;       // CMoveRq or CGetRq
    double start = 0;
    IpAddress scp;
    std::string originator;        // the retrieve's requestor (calling AE title)
    std::string destination;       // a C-MOVE's Move Destination
    // The associations that carried its stores (a C-GET's own is not among them), in the order
    // they were seen.
    struct Carrier {
        std::int32_t connection = 0;
        std::string names;         // "LT_PACS to LT_VIEWER"
        std::uint32_t stores = 0;
    };
    std::vector<Carrier> carriers;
    std::uint32_t stores = 0;      // store requests linked
    std::uint32_t cut = 0;         // of them, cut before their end
    std::uint32_t answered = 0;
    std::map<std::uint16_t, std::uint32_t> statuses;  // status of the answered ones -> how many
    bool guessed = false;          // a store was linked without naming its retrieve

    const char* Name() const { return field == CGetRq ? "C-GET" : "C-MOVE"; }

    Carrier& CarrierOf(std::int32_t conn, const MsgRow& row) {
        for (Carrier& c : carriers) {
            if (c.connection == conn) return c;
        }
        carriers.push_back({conn, EndpointName(Requestor(row)) + " to " + EndpointName(Acceptor(row)), 0});
        return carriers.back();
    }

    std::string LinkText() const {
        if (connection == 0)
            return std::string("Sub-operation of ") + Name() + " #" + std::to_string(messageId) + " of " + originator +
                   ": the association of that " + Name() + " was not captured";
        return std::string("Sub-operation of ") + Name() + " #" + std::to_string(messageId) + " on association " +
               std::to_string(connection);
    }
};

struct SubOperations::Conn {
    std::shared_ptr<Retrieve> bound;  // the C-MOVE this association carries the stores of
    std::unordered_map<std::uint16_t, std::shared_ptr<Retrieve>> waiting;  // store message ID -> its retrieve
};

SubOperations::SubOperations() = default;
SubOperations::~SubOperations() = default;

void SubOperations::Reset() {
    open_.clear();
    conns_.clear();
}

void SubOperations::OnRow(MsgRow& row) {
    if (row.event == EventKind::DimseRequest) {
        if (row.commandField == CMoveRq || row.commandField == CGetRq) RetrieveRequest(row);
        if (row.commandField == CStoreRq) StoreRequest(row);
    } else if (row.event == EventKind::DimseResponse) {
        if (row.commandField == CStoreRsp) StoreResponse(row);
        if ((row.commandField == CMoveRsp || row.commandField == CGetRsp) && row.finalResponse) FinalResponse(row);
    } else if (row.event == EventKind::AssociationAccepted) {
        AssociationAccepted(row);
    } else if (EndsAssociation(row.event)) {
        AssociationEnded(row);
    }
}

void SubOperations::RetrieveRequest(const MsgRow& row) {
    // A request cut before its end was not acted on; one without Message ID cannot be answered.
    if (row.incomplete || !row.messageId) return;
    auto r = std::make_shared<Retrieve>();
    r->connection = row.connection;
    r->messageId = *row.messageId;
    r->field = row.commandField;
    r->start = row.time;
    r->scp = Acceptor(row).ip;
    r->originator = Requestor(row).ae;
    if (row.commandField == CMoveRq) r->destination = ReadCommand(row.cmdBytes).moveDestination;
    std::erase_if(open_, [&](const std::shared_ptr<Retrieve>& o) {
        return o->connection == r->connection && o->messageId == r->messageId;
    });
    if (open_.size() >= MaxOpenRetrieves) Drop(open_.front());
    open_.push_back(std::move(r));
}

std::shared_ptr<SubOperations::Retrieve> SubOperations::MoveFor(const std::string& destination, const IpAddress& scp,
                                                                double time) const {
    std::shared_ptr<Retrieve> best;
    for (const std::shared_ptr<Retrieve>& r : open_) {
        if (r->field != CMoveRq || r->connection == 0 || r->destination.empty() || r->destination != destination ||
            !(r->scp == scp) || r->start > time)
            continue;
        if (!best || (!best->carriers.empty() && r->carriers.empty())) best = r;
    }
    return best;
}

std::shared_ptr<SubOperations::Retrieve> SubOperations::GuessRetrieve(const MsgRow& row, const Conn* conn, bool& guessed) {
    guessed = false;
    // A C-GET's stores come back on its own association from its SCP, the acceptor; the oldest
    // waiting C-GET there is the one being served.
    if (row.side != 0) {
        std::shared_ptr<Retrieve> first;
        std::size_t gets = 0;
        for (const std::shared_ptr<Retrieve>& r : open_) {
            if (r->field != CGetRq || r->connection != row.connection) continue;
            if (!first) first = r;
            ++gets;
        }
        guessed = gets > 1;
        if (first) return first;
    }
    // A C-MOVE's come on an association the SCP opens to the move destination.
    if (row.side == 1) return nullptr;
    guessed = true;
    if (conn != nullptr && conn->bound && std::find(open_.begin(), open_.end(), conn->bound) != open_.end())
        return conn->bound;
    return MoveFor(Acceptor(row).ae, Requestor(row).ip, row.time);
}

void SubOperations::StoreRequest(MsgRow& row) {
    if (!row.messageId) return;
    const CommandValues v = ReadCommand(row.cmdBytes);
    const auto found = conns_.find(row.connection);
    std::shared_ptr<Retrieve> r;
    bool guessed = false;
    if (v.originatorId && !v.originatorAe.empty()) {
        // The store names its retrieve: the requestor's AE title and the retrieve's Message ID.
        // The store's sender is the retrieve's SCP.
        const IpAddress& scp = row.source.ip;
        for (const std::shared_ptr<Retrieve>& o : open_) {
            if (o->messageId != *v.originatorId || o->originator != v.originatorAe || o->start > row.time) continue;
            if (!r || (o->scp == scp && !(r->scp == scp))) r = o;
        }
        if (!r) {
            // Its retrieve's request was not captured: what is seen is gathered for the final
            // response all the same.
            r = std::make_shared<Retrieve>();
            r->messageId = *v.originatorId;
            r->field = row.side == 1 ? CGetRq : CMoveRq;
            r->start = row.time;
            r->scp = scp;
            r->originator = v.originatorAe;
            if (open_.size() >= MaxOpenRetrieves) Drop(open_.front());
            open_.push_back(r);
        }
    } else {
        r = GuessRetrieve(row, found == conns_.end() ? nullptr : &found->second, guessed);
    }
    if (!r) return;
    Conn& conn = found == conns_.end() ? conns_[row.connection] : found->second;
    if (r->connection != row.connection) {
        // The first store of an association may name another retrieve than the one its opening
        // was bound to: the association is that retrieve's, not the other's.
        if (conn.bound && conn.bound != r) {
            auto& others = conn.bound->carriers;
            std::erase_if(others, [&](const Retrieve::Carrier& c) { return c.connection == row.connection && c.stores == 0; });
        }
        conn.bound = r;
        ++r->CarrierOf(row.connection, row).stores;
    }
    ++r->stores;
    if (row.incomplete) ++r->cut;
    r->guessed = r->guessed || guessed;
    if (!row.incomplete && conn.waiting.size() < MaxWaitingStores) conn.waiting[*row.messageId] = r;
    row.retrieveLinked = true;
    row.retrieveConnection = r->connection;
    row.retrieveMessageId = r->messageId;
    row.subOperationText = r->LinkText();
    if (guessed)
        row.subOperationText += r->field == CGetRq
                                    ? "\r\nMatched by the order of the messages: the store does not name its C-GET, and "
                                      "more than one C-GET was waiting."
                                    : "\r\nMatched by the move destination, the SCP's address and the time: the store "
                                      "does not name its C-MOVE.";
}

void SubOperations::StoreResponse(MsgRow& row) {
    if (!row.respondedId) return;
    const auto c = conns_.find(row.connection);
    if (c == conns_.end()) return;
    const auto w = c->second.waiting.find(*row.respondedId);
    if (w == c->second.waiting.end()) return;
    const std::shared_ptr<Retrieve> r = w->second;
    c->second.waiting.erase(w);
    if (row.hasStatus) {
        ++r->answered;
        ++r->statuses[row.status];
    }
    row.retrieveLinked = true;
    row.retrieveConnection = r->connection;
    row.retrieveMessageId = r->messageId;
    row.subOperationText = r->LinkText();
}

void SubOperations::FinalResponse(MsgRow& row) {
    if (!row.respondedId) return;
    const std::uint16_t id = *row.respondedId;
    const std::uint16_t field = RequestField(row.commandField);
    std::shared_ptr<Retrieve> r;
    for (const std::shared_ptr<Retrieve>& o : open_) {
        if (o->connection == row.connection && o->messageId == id && o->field == field) {
            r = o;
            break;
        }
    }
    if (!r) {
        // A retrieve whose request was not captured but whose stores named it.
        for (const std::shared_ptr<Retrieve>& o : open_) {
            if (o->connection == 0 && o->messageId == id && o->field == field &&
                o->originator == Requestor(row).ae && o->scp == Acceptor(row).ip) {
                r = o;
                break;
            }
        }
    }
    if (!r) return;
    Drop(r);

    const CommandValues v = ReadCommand(row.cmdBytes);
    const bool counted = v.completed || v.failed || v.warning;
    // Whether the SCP says it sent stores, or at least does not say it failed before any.
    const bool storesSent = counted ? v.completed.value_or(0) + v.warning.value_or(0) > 0
                                    : row.statusClass == DimseStatusClass::Success ||
                                          row.statusClass == DimseStatusClass::Warning;
    std::string text = "Sub-operations seen in this capture";
    if (r->field == CMoveRq) {
        for (const Retrieve::Carrier& c : r->carriers) {
            text += "\r\nAssociation " + std::to_string(c.connection) + " (" + c.names + "): " + Stores(c.stores);
        }
        if (r->carriers.empty()) {
            const std::string to = r->destination.empty() ? std::string() : " to " + r->destination;
            text += "\r\nThe sub-association" + to + " was not seen in this capture";
            if (storesSent) text += ": it used a port not in the port list, or it was not captured";
        }
    } else {
        text += "\r\nOn this association: " + Stores(r->stores);
    }

    // What the stores' responses said.
    std::string statuses;
    for (const auto& [status, count] : r->statuses) {
        if (!statuses.empty()) statuses += ", ";
        statuses += std::to_string(count) + " answered " + StatusText(status, CStoreRsp);
    }
    const std::uint32_t unanswered = r->stores - std::min(r->stores, r->answered + r->cut);
    if (r->cut > 0) statuses += (statuses.empty() ? "" : ", ") + std::to_string(r->cut) + " cut before its end";
    if (unanswered > 0) statuses += (statuses.empty() ? "" : ", ") + std::to_string(unanswered) + " without response";
    if (!statuses.empty()) text += "\r\nStores seen: " + statuses;

    // Against the counts the SCP reported.
    const std::uint64_t seen = r->stores;
    if (!counted) {
        text += "\r\nThe SCP reports no counts, " + Stores(seen) + " seen";
    } else {
        const std::uint64_t completed = v.completed.value_or(0);
        const std::uint64_t warning = v.warning.value_or(0);
        const std::uint64_t failed = v.failed.value_or(0);
        const std::uint64_t remaining = v.remaining.value_or(0);
        std::string reported = "SCP reports " + std::to_string(completed) + " completed";
        if (warning > 0) reported += ", " + std::to_string(warning) + " warning";
        if (failed > 0) reported += ", " + std::to_string(failed) + " failed";
        if (remaining > 0) reported += ", " + std::to_string(remaining) + " remaining";
        reported += ", " + std::to_string(seen) + (seen == 1 ? " store seen: " : " stores seen: ");
        // Failed sub-operations may have sent a store or not (an object that could not be read).
        const std::uint64_t sent = completed + warning;
        if (seen < sent)
            reported += Stores(sent - seen) + " not captured or on another port";
        else if (seen <= sent + failed)
            reported += seen == sent ? (failed > 0   ? "the failed ones sent no store that was seen"
                                        : seen > 0 ? "every one seen"
                                                   : "no sub-operation was made")
                                     : "every one seen, failed ones included";
        else
            reported += Stores(seen - sent - failed) + " more than the SCP reports";
        text += "\r\n" + reported;
    }
    if (r->guessed)
        text += r->field == CGetRq ? "\r\nSome stores do not name their C-GET: they were matched by the order of the messages"
                                   : "\r\nSome stores do not name their C-MOVE: they were matched by the move destination, "
                                     "the SCP's address and the time";
    row.subOperationText = std::move(text);
}

void SubOperations::AssociationAccepted(const MsgRow& row) {
    // An association the SCP of a waiting C-MOVE opens to its move destination is most likely
    // that C-MOVE's, until its stores say otherwise.
    const std::shared_ptr<Retrieve> r = MoveFor(Acceptor(row).ae, Requestor(row).ip, row.time);
    if (!r) return;
    Conn& conn = conns_[row.connection];
    conn.bound = r;
    r->CarrierOf(row.connection, row);
}

void SubOperations::AssociationEnded(const MsgRow& row) {
    conns_.erase(row.connection);
    // A retrieve of this association gets no final response any more.
    std::erase_if(open_, [&](const std::shared_ptr<Retrieve>& r) { return r->connection == row.connection; });
}

void SubOperations::Drop(const std::shared_ptr<Retrieve>& retrieve) {
    const auto it = std::find(open_.begin(), open_.end(), retrieve);
    if (it != open_.end()) open_.erase(it);
}

}  // namespace lt
