#pragma once

// Recording custom motifs from a MIDI keyboard, and the motif file. The window already routes the
// Record button, start-up and shutdown here; each operation keeps its final name and does nothing
// until the recorder lands.

#include <cstdint>

namespace tessaloom::audition {

class MotifRecorder {
public:
    bool m_recording = false;

    void LoadCustomMotifs() {}
    void OnRecordClicked() {}
    void StopRecording() {}
    void RecordShortMessage(std::uint32_t) {}
};

} // namespace tessaloom::audition
