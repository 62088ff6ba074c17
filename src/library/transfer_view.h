#pragma once

// What a send or a receive needs of the main window. The transfer's worker thread calls these; the
// window's implementation carries each call over to the main window's thread (blocking where an
// answer is needed), so no worker ever touches a widget.

#include <string>

namespace tessaloom::library {

class TransferView {
public:
    virtual ~TransferView() = default;
    // The caption of group box 1008: the full path of the listed file, or "<None>".
    virtual std::string ListedFilePath() = 0;
    // Progress bar 1007.
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // Selects entry 0 of patch list 1002 without auditioning it.
    virtual void SelectFirstPatch() = 0;
    // g_lastSentFile becomes path; "DerPath" is written and label 1023 shows it.
    virtual void SetLastSentFile(const std::string& path) = 0;
    // RefreshFileList, then SelectLastSentFile.
    virtual void RefreshLibrary() = 0;
};

} // namespace tessaloom::library
