#pragma once

// Hearing one patch: a patch of the file last sent to the instrument is selected there by Program
// Change; a patch of any other file is written into the instrument's temporary patch area with
// three Data Set messages. A preview follows when auto-preview is on.
//
// Runs on the caller's thread and blocks it for the transfer and the pauses after it.

#include "protocol/sysex_layout.h"

#include <cstddef>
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
        SendFailed,    // the driver refused (its message has been shown)
    };
    Outcome outcome = Outcome::NoSelection;
    int messagesSent = 0;
};

// Loads patch `index` (its position in the file, 0 for "11") of the dump file at `path` (a full
// path) into the temporary patch area: stops a playing preview, then sends the three messages,
// pausing SysexDelayMs() after the first two and three times that after the third. The patch is
// read as the patch list reads it. Failures end it quietly.
AuditionResult AuditionFilePatch(const std::string& path, int index);

// The patch list's selection: `path` is the full path of the file list's selected entry and
// `index` the patch list's selected row; an empty path or a negative row is no selection. Then
// the auto-preview.
AuditionResult OnPatchSelected(const std::string& path, int index);

// Whether `path` names g_lastSentFile: the whole path, letters compared without regard to case.
bool IsLastSentFile(const std::string& path);

} // namespace tessaloom::audition
