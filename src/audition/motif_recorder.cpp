#include "audition/motif_recorder.h"

#include "audition/custom_motif_file.h"
#include "audition/preview_settings.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "midi/midi_ports.h"

namespace tessaloom::audition {

MotifRecorder::MotifRecorder(RecorderView* view, midi::MidiListener* inputListener)
    : m_view(view), m_inputListener(inputListener) {}

void MotifRecorder::OnRecordClicked() {
    if (m_recording)
        StopRecording();
    else
        StartRecording();
}

void MotifRecorder::StartRecording() {
    const int type = g_previewSettings.TypeInUse();
    if (type < 2)
        return;
    // The input has one user at a time: a receive keeps it until it ends.
    if (const InputLease lease = TakeMidiInput(InputUser::Recording, m_inputListener); !lease) {
        if (g_prompter)
            g_prompter->ShowWarning(lease.refusal);
        return;
    }
    m_recording = true;
    m_recordCount = 0;
    m_recordMotif = type - 2;
    if (m_view) {
        m_view->SetRecordCaption(kStopCaption);
        m_view->EnablePreviewType(false);
    }
    // The motif is not cleared: until the first message arrives the old one stays whole.
}

void MotifRecorder::StopRecording() {
    if (m_recording) {
        m_recording = false;
        SaveCustomMotifs();
    }
    FinishRecording();
}

MotifFileResult MotifRecorder::FinishRecording() {
    MotifFileResult result{true, {}};
    if (m_recording) {
        m_recording = false;
        result = SaveCustomMotifsQuietly();
    }
    if (m_view) {
        m_view->SetRecordCaption(kRecordCaption);
        m_view->EnablePreviewType(true);
    }
    ReleaseMidiInput(InputUser::Recording);
    return result;
}

void MotifRecorder::AbandonRecording() {
    m_recording = false;
    FinishRecording();
}

void MotifRecorder::RecordShortMessage(std::uint32_t packed) {
    RecordShortMessage(packed, PreviewClock::now());
}

void MotifRecorder::RecordShortMessage(std::uint32_t packed, PreviewClock::time_point at) {
    if (!m_recording || m_recordCount + 1 > kMaxRecordedMessages)
        return;
    // Clock, active sensing and the other system messages are not part of a phrase.
    packed &= 0x00FFFFFF;
    if (!PlayableMotifEvent(static_cast<std::int32_t>(packed)))
        return;
    const auto motif = static_cast<std::size_t>(m_recordMotif);
    const auto k = static_cast<std::size_t>(m_recordCount);
    // A player may be reading this motif: the new terminator goes in first, then the message,
    // then its time over the old terminator, so every entry before a terminator is whole.
    g_customTimes[motif][k + 1].store(-1);
    g_customEvents[motif][k].store(static_cast<std::int32_t>(packed));
    std::int32_t time = 0;
    if (k == 0) {
        m_recordStartTick = at;
    } else {
        time = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at - m_recordStartTick).count());
    }
    g_customTimes[motif][k].store(time);
    m_recordCount = static_cast<int>(k) + 1;
}

std::filesystem::path MotifRecorder::MotifFilePath() {
    return ProgramFilePath(kCustomMotifFileName);
}

void MotifRecorder::LoadCustomMotifs() {
    LoadCustomMotifFile(MotifFilePath());
}

MotifFileResult MotifRecorder::SaveCustomMotifsQuietly() {
    return SaveCustomMotifFile(MotifFilePath());
}

bool MotifRecorder::SaveCustomMotifs() {
    const MotifFileResult result = SaveCustomMotifsQuietly();
    if (result.ok) {
        m_saveFailureShown = false;
        return true;
    }
    if (!m_saveFailureShown && g_prompter) {
        m_saveFailureShown = true;
        g_prompter->ShowWarning("The custom motifs could not be saved to \"" +
                                MotifFilePath().string() + "\": " + result.error +
                                ".\n\nThe recording stays available until the program ends. "
                                "Make room on the disk or make the folder writable, then "
                                "record again to save it.");
    }
    return false;
}

} // namespace tessaloom::audition
