// Finding and running the capture helper, the one program that holds the right to capture.
#pragma once

#include <string>

namespace lt {

// The helper's path: LT_CAPTURE_HELPER when set, else linnavo-trace-capture in the folder of the
// running program, else the first one on PATH; "" when there is none.
std::string FindCaptureHelper();

// Where the helper would be looked for first: next to the running program.
std::string HelperNextToProgram();

// Whether an error text says the right to capture is missing.
bool LacksCaptureRight(const std::string& text);

// The lines that tell how to give the helper at `helperPath` the right to capture.
std::string CaptureRightHint(const std::string& helperPath);

}  // namespace lt
