#pragma once

// Components of the main window whose features are built later. The window already routes their
// events and start-up and shutdown steps here; each operation keeps its final name and does
// nothing until its feature arrives.

#include <cstdint>

namespace tessaloom::ui {

// Loading one patch of a dump file into the instrument.
class PatchAudition {
public:
    void OnPatchSelected() {}
};

// Searching patch names across the library.
class PatchSearch {
public:
    void FindPatches() {}
    void OnFindResultSelected() {}
};

// The bank of 64 patches and its tree.
class BankBuilder {
public:
    bool m_bankModified = false;

    void ClearBank() {}
    void SetBankSlot() {}
    void RenameBankSlot() {}
    void LoadBank() {}
    void SaveBank() {}
    void AuditionBankSlot() {}
};

// Recording custom motifs from a MIDI keyboard, and the motif file.
class MotifRecorder {
public:
    bool m_recording = false;

    void LoadCustomMotifs() {}
    void OnRecordClicked() {}
    void StopRecording() {}
    void RecordShortMessage(std::uint32_t) {}
};

} // namespace tessaloom::ui
