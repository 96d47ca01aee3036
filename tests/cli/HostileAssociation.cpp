/*
 * Plays both sides of one association into a Wire, side 0 asking and side 1 answering, in the
 * order a real exchange would have.
 */
#include "cli/HostileAssociation.h"

#include <string>

namespace lt::test {

void SendHostileAssociation(Wire& wire, const Bytes& store, const Bytes& keys) {
    const std::string calling = "A\r\nHint: x\x9B\x1B\x7F";
    const std::string called = "PACS\xE2\x80\xAE\tRX";
    wire.Handshake();
    wire.Send(0, AssociateRq(called, calling, {{1, CtImage, {ExplicitLE}}, {3, StudyFind, {ExplicitLE}}}));
    wire.Send(1, AssociateAc(called, calling, {{1, 0, ExplicitLE}, {3, 0, ExplicitLE}}));
    wire.Send(0, Message(1, StoreRq(9, CtImage, "1.2.3.9"), &store));
    // Element 0000,0120 repeats message ID 9 of the store request above, which ties this failure
    // to that store.
    const Bytes failed = Command(Cat({ElemImplicit(0, 0x0002, UidValue(CtImage)), ElemImplicit(0, 0x0100, US(0x8001)),
                                      ElemImplicit(0, 0x0120, US(9)), ElemImplicit(0, 0x0800, US(0x0101)),
                                      ElemImplicit(0, 0x0900, US(0xA700)),
                                      ElemImplicit(0, 0x0902, Str("No space\nHint: fake\x1B[2J"))}));
    wire.Send(1, Message(1, failed));
    // The query uses context 3, accepted above, and gets no response before the release.
    wire.Send(0, Message(3, FindRq(11, StudyFind), &keys));
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
}

}  // namespace lt::test
