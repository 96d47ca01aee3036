// A hand-made association whose peers put hostile text in the places they control, for the tests
// of what reaches the outputs.
#pragma once

#include "decoder/Builders.h"

namespace lt::test {

// On `wire`: an association whose calling AE title holds CR LF and a fake hint line, the 8-bit
// CSI byte, ESC and DEL, and whose called AE title a right-to-left override and a tab (contexts 1
// for CT stores, 3 for study queries); a store of `store`, answered with a failure whose error
// comment tries to start a line of its own; a query with `keys`; the release.
void SendHostileAssociation(Wire& wire, const Bytes& store, const Bytes& keys);

}  // namespace lt::test
