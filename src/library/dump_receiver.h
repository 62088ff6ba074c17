#pragma once

// Receiving a bulk dump: the instrument's 64 internal patches are asked for part by part. Each
// answer that is the instrument's Data Set for the part asked for is appended unchanged to a new
// file, which takes the target's place only once all 192 parts are in.

#include "library/dump_writer.h"
#include "library/transfer_control.h"

#include <string>

namespace tessaloom::library {

// Attempts at one part whose answers keep coming back wrong (or, once the instrument has answered
// at all, do not come back).
inline constexpr int kMaxAttemptsPerPart = 10;

// The message shown when a part never came back right; `lastProblem` says how the last attempt
// went wrong.
std::string PartFailedText(int patch, int part, const std::string& lastProblem);

// The receiving thread's work: the 192 requests, the answers written to `file`, and the end steps.
// The MIDI input is open and started (the command opened it); it is closed at the end. Only a
// receive that got every part commits the file and makes it the last-sent file; any other leaves
// the target as it was, clears the last-sent file and says that nothing was saved.
void RunDumpReceiver(TransferControl& control, DumpWriter& file);

} // namespace tessaloom::library
