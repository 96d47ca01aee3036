// A trace of the exceptions that are caught and not passed on, so that none vanishes unseen: a
// thread must not end the program, C code must not be unwound, a hostile input must not stop
// the decoding. Each is counted, and told as a diagnostic line when a receiver is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lt {

// Call inside a catch block only. Counts the exception being handled and passes the line
// "ERROR, <where>, <its what(), or "unknown exception">" to the receiver, for the first 100 of
// the process; later ones are only counted. Never throws.
void NoteContained(std::string_view where) noexcept;

// How many exceptions NoteContained has counted in this process.
std::uint64_t ContainedCount();

// Sets the receiver of the lines (the diagnostic line log sets itself); an empty function removes
// it. Called under a lock of its own: it must not call NoteContained.
void SetContainedReceiver(std::function<void(std::string_view line)> receiver);

}  // namespace lt
