#pragma once

// What a send or a receive needs of the main window. The transfer's worker thread calls these (but
// ListedFilePath, which the command asks on the main window's thread); the window's implementation
// carries each call over to its own thread, so no worker ever touches a widget.

#include <chrono>
#include <filesystem>
#include <string>

namespace tessaloom::transfer {

struct TransferResult;

class TransferView {
public:
    virtual ~TransferView() = default;
    // The file whose patches the library view lists (caption of group box 1008); empty when
    // none is, the caption then reading "<None>".
    virtual std::filesystem::path ListedFilePath() = 0;
    // Progress bar 1007.
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // Selects entry 0 of patch list 1002 without auditioning it.
    virtual void SelectFirstPatch() = 0;
    // g_lastSentFile becomes path ("" when no file is known to be in the instrument); "DerPath"
    // is written and label 1023 shows it.
    virtual void SetLastSentFile(const std::string& path) = 0;
    // RefreshFileList, then SelectLastSentFile.
    virtual void RefreshLibrary() = 0;
    // The worker's last call into the view, with the outcome: after every other call of the
    // transfer, before it counts as ended.
    virtual void TransferEnded(const TransferResult&) {}
    // A send's messages are out and its patches are now read back: the progress that follows
    // counts the parts read.
    virtual void BeginVerify() {}
    // While a transfer is being ended, on the window's thread: serves, for at most `slice`, the
    // calls the worker carried over to this thread (a message box it waits for), but no user
    // input, so that no new command starts meanwhile. Nothing to do for a view that carries no
    // calls over.
    virtual void ServeCarriedCalls(std::chrono::milliseconds /*slice*/) {}
};

} // namespace tessaloom::transfer
