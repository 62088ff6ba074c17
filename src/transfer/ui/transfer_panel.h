#pragma once

// The transfer part of the main window: Send (and a double-click on a file), Receive... with its
// menu of what to receive (the patches, the whole instrument, the memory card), the
// question before a send, Stop, and the line under the progress bar that says how the last
// transfer ended. While a send or receive runs, its own button reads "Stop"; Escape stops it too.

#include "base/ui/newest_wins_worker.h"
#include "library/ui/library_view.h"
#include "transfer/transfers.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <string>

namespace tessaloom::transfer {

// The text of the button of a running transfer.
inline constexpr const char* kStopButtonText = "Stop";
// The object name of the small button beside Receive whose menu offers what to receive, and of
// that menu's entries.
inline constexpr const char* kReceiveChoiceName = "receiveChoiceButton";
inline constexpr const char* kReceivePatchesName = "receivePatches";
inline constexpr const char* kReceiveWholeName = "receiveWholeInstrument";
inline constexpr const char* kReceiveCardName = "receiveMemoryCard";

class TransferPanel {
public:
    TransferPanel(QDialog* window, Transfers& transfers, library::LibraryView& library);
    // Waits for a read for the question under way (bounded by one file's read).
    ~TransferPanel();
    TransferPanel(const TransferPanel&) = delete;
    TransferPanel& operator=(const TransferPanel&) = delete;

    // Button "Send" (or "Stop" while the send runs).
    void OnSendButton();
    // A double-click on a file: sends it after the question; refused while a transfer runs.
    void OnFileDoubleClicked();
    // Button "Receive..." (or "Stop" while the receive runs): the 64 patches.
    void OnReceiveButton();
    // The Receive button's menu and the Instrument menu: asks for a file and receives what
    // `scope` names into it; refused while a transfer runs.
    void Receive(ReceiveScope scope);
    // Escape: stops a running transfer; false when none runs.
    bool StopRunningTransfer();

    // On the window's thread once the transfer's worker is done: the buttons read as before, the
    // outcome line tells what happened, and a stopped send says what the instrument now holds.
    void OnTransferEnded(const TransferResult& result);

    // The outcome line lasts until the user's next action. It also tells of the MIDI system. It
    // is shown on the window's status bar, and kept in text 1040.
    void ShowStatus(const std::string& text);
    void ClearStatus();
    bool ShowsStatus() const { return !m_status->text().isEmpty(); }
    // The window is closing: an end is told on the outcome line only, never in a message box.
    void SetClosing() { m_closing = true; }
    // Whether a large file is being read for the question before its send; the question comes
    // once the read is done.
    bool ReadingForQuestion() const { return m_questionRead.Awaited(); }

private:
    // The question's text for a file, read on the worker; none when the send refuses the file.
    struct QuestionRead {
        std::filesystem::path file;
        std::optional<std::string> text;
    };
    void Send();
    // Asks the question read for `read.file` and sends on Send.
    void AskAndSend(const QuestionRead& read);
    void StartSend();
    void ShowRunning(TransferKind kind);

    QDialog* m_window;
    Transfers& m_transfers;
    library::LibraryView& m_library;
    QPushButton* m_sendButton;
    QPushButton* m_receiveButton;
    QToolButton* m_receiveChoice;
    QLabel* m_status;
    QString m_sendText;
    QString m_receiveText;
    bool m_closing = false;
    // The file whose question is being read, while it is.
    std::filesystem::path m_questionFile;
    // Last: it goes first, before anything its result would reach.
    ui::NewestWinsWorker<QuestionRead> m_questionRead;
};

} // namespace tessaloom::transfer
