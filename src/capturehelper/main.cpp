/*
 * Starts the capture helper and returns its status as the program's.
 */
#include "capturehelper/HelperRun.h"

int main(int argc, char** argv) { return lt::RunCaptureHelper(argc, argv); }
