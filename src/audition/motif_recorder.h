#pragma once

// Recording the custom motifs from a MIDI keyboard, and their file "custom.dat". A recording fills
// the motif that the preview type names (Custom 1 to Custom 8) with the channel messages that
// arrive at the MIDI input and the time of each after the first; ending it saves all eight motifs.

#include "audition/custom_motif_file.h"
#include "audition/preview_player.h"
#include "midi/midi_driver.h"

#include <cstdint>
#include <filesystem>

namespace tessaloom::audition {

// The Record button and the preview type box, as the recorder shows its state.
class RecorderView {
public:
    virtual ~RecorderView() = default;
    virtual void SetRecordCaption(const char* caption) = 0;
    // The preview type cannot change during a recording.
    virtual void EnablePreviewType(bool enable) = 0;
};

inline constexpr const char* kRecordCaption = "Record";
inline constexpr const char* kStopCaption = "Stop";
// A recording holds at most this many messages, so its terminator always fits.
inline constexpr int kMaxRecordedMessages = 999;

class MotifRecorder {
public:
    // The input is opened with `inputListener` (the main window's relay), which must bring its
    // short messages back to RecordShortMessage on this object's thread. The view may be none.
    MotifRecorder(RecorderView* view, midi::MidiListener* inputListener);
    // For a view built after the recorder (the window's Preview group).
    void SetView(RecorderView* view) { m_view = view; }

    // Whether a recording runs (the button shows "Stop").
    bool IsRecording() const { return m_recording; }
    // The motif being recorded or last recorded, 0 for Custom 1.
    int RecordMotif() const { return m_recordMotif; }
    // The messages the recording holds so far.
    int RecordCount() const { return m_recordCount; }

    // The Record/Stop button.
    void OnRecordClicked();
    // Records into the motif of g_previewSettings.type (a custom type; nothing happens for
    // another).
    void StartRecording();
    // Ends a recording and saves the motifs; in any case shows "Record" and gives the input back
    // (closing it) if the recording held it. A failed save is shown (the motifs stay in memory).
    void StopRecording();
    // StopRecording without the message: what became of the save, for a caller that tells it
    // its own way (the command line, where nothing stays in memory). ok when nothing was
    // recording.
    MotifFileResult FinishRecording();
    // Ends a recording without saving it (custom.dat stays as it was; the motif in memory keeps
    // what arrived); shows "Record" and gives the input back, as FinishRecording does.
    void AbandonRecording();
    // A short message from the MIDI input, timed at its handling.
    void RecordShortMessage(std::uint32_t packed);
    void RecordShortMessage(std::uint32_t packed, PreviewClock::time_point at);

    // Reads "custom.dat" of the program's directory into the motif storage, as far as it reaches.
    void LoadCustomMotifs();
    // Writes all eight motifs to "custom.dat". When that fails, the motifs stay in memory and the
    // user is told why, once until a save works again. True when written.
    bool SaveCustomMotifs();
    // The same without the message.
    MotifFileResult SaveCustomMotifsQuietly();

    static std::filesystem::path MotifFilePath();

private:
    bool m_recording = false;
    int m_recordMotif = 0;
    int m_recordCount = 0;
    PreviewClock::time_point m_recordStartTick{};
    RecorderView* m_view;
    midi::MidiListener* m_inputListener;
    bool m_saveFailureShown = false;
};

} // namespace tessaloom::audition
