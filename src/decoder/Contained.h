// Exceptions a decoding step contains instead of letting them out: counted, and the first ones
// told in the diagnostic log, so that none vanishes without a trace.
#pragma once

#include <cstdint>
#include <string_view>

namespace lt {

// Call inside a catch block; `where` names the step that failed.
void NoteContained(std::string_view where);

// How many exceptions were contained since the program started.
std::uint64_t ContainedCount();

}  // namespace lt
