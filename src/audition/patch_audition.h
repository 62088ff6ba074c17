#pragma once

// Hearing one patch: what an audition writes and how it ended. The writing itself is the audition
// worker's (audition_worker.h), off the window's thread.

#include "base/library_paths.h"
#include "protocol/sysex_layout.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace tessaloom::audition {

struct AuditionResult {
    enum class Outcome {
        Loaded,        // the three messages went out
        ProgramChange, // the file is the last-sent one: one Program Change went out
        NoSelection,   // nothing selected: nothing happened
        CannotOpen,    // the file cannot be read: nothing went out
        NoRecord,      // the file holds no patch record: nothing went out
        FileEnded,     // the file ends within the patch: the messages before went out
        DamagedData,   // a data byte above 7F: the messages before went out
        BufferHeld,    // a dump transfer holds the SysEx buffer
        SendFailed,    // the driver refused, or the output never reported the message done
        Replaced,      // a newer selection came: the messages before went out, with their pauses
        Stopped,       // the worker was told to stop (a transfer begins, the program ends)
    };
    Outcome outcome = Outcome::NoSelection;
    int messagesSent = 0;
    // For SendFailed: the driver's text or the not-responding message, for the window to show.
    std::string error;
};

// Whether `path` is the file the instrument holds: the same path, byte for byte (a name in other
// letters or a longer name is another file), and the file still as it was sent, the same size
// and time stamp. Without a stamp nothing is known of the file's bytes, and it is not.
bool IsLastSentFile(const std::filesystem::path& path, const LastSentFile& lastSent);

} // namespace tessaloom::audition
