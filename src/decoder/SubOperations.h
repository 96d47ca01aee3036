// Links the C-STOREs a C-MOVE or C-GET causes (its sub-operations) to that retrieve, from the rows
// as the decoder makes them: each linked store row says which retrieve it belongs to, and the
// retrieve's final response row says what was seen of its sub-operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/IpAddress.h"
#include "decoder/MsgRow.h"

namespace lt {

class SubOperations {
public:
    SubOperations();
    ~SubOperations();
    SubOperations(const SubOperations&) = delete;
    SubOperations& operator=(const SubOperations&) = delete;

    // Called with every row, in the order rows are made, before it is handed out: sets the
    // sub-operation facts and text of a store or a retrieve's final response.
    void OnRow(MsgRow& row);
    void Reset();

    // What is held: retrieves waiting for their final response, and connections with stores
    // waiting for their response or bound to a retrieve.
    std::size_t OpenRetrieves() const { return open_.size(); }
    std::size_t TrackedConnections() const { return conns_.size(); }

    // At most this many retrieves wait at once; the oldest is dropped for a new one.
    static constexpr std::size_t MaxOpenRetrieves = 1024;
    // At most this many stores of one connection wait for their response.
    static constexpr std::size_t MaxWaitingStores = 4096;

    struct Retrieve;

private:
    struct Conn;

    void RetrieveRequest(const MsgRow& row);
    void StoreRequest(MsgRow& row);
    void StoreResponse(MsgRow& row);
    void FinalResponse(MsgRow& row);
    void AssociationAccepted(const MsgRow& row);
    void AssociationEnded(const MsgRow& row);
    // The retrieve a store without Move Originator fields belongs to, or null.
    std::shared_ptr<Retrieve> GuessRetrieve(const MsgRow& row, const Conn* conn, bool& guessed);
    // The waiting C-MOVE to `destination` from the SCP at `scp` that a new sub-association most
    // likely serves: one without sub-association yet before one with, the oldest first.
    std::shared_ptr<Retrieve> MoveFor(const std::string& destination, const IpAddress& scp, double time) const;
    void Drop(const std::shared_ptr<Retrieve>& retrieve);

    std::vector<std::shared_ptr<Retrieve>> open_;  // in the order their requests came
    std::unordered_map<std::int32_t, Conn> conns_;
};

}  // namespace lt
