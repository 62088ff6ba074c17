/*
 * Drives the Send and Receive buttons: each starts its transfer or, while that very transfer runs,
 * asks it to stop, and shows the stop text as its label meanwhile. Transfers does the work; the
 * panel swaps labels, fills the status line and its note-bar copy, and restores both labels when
 * OnTransferEnded arrives. The normal labels are captured in the constructor, so the buttons must
 * hold them when the panel is built.
 */
#include "library/ui/transfer_panel.h"

#include "base/control_ids.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "base/ui/note_bar.h"
#include "library/ui/send_question.h"

namespace tessaloom::library {

using ui::FindControl;

TransferPanel::TransferPanel(QDialog* window, Transfers& transfers, LibraryView& library)
    : m_window(window), m_transfers(transfers), m_library(library),
      m_sendButton(FindControl<QPushButton>(window, ids::kSendButton)),
      m_receiveButton(FindControl<QPushButton>(window, ids::kReceiveButton)),
      m_status(FindControl<QLabel>(window, ids::kTransferStatus)), m_sendText(m_sendButton->text()),
      m_receiveText(m_receiveButton->text()) {}

void TransferPanel::OnSendButton() {
    // The Send button doubles as Stop only for a running send; during a receive it goes on to
    // Send, which lets Transfers refuse.
    if (m_transfers.Running() == TransferKind::Send) {
        m_transfers.RequestStop();
        return;
    }
    Send();
}

void TransferPanel::OnFileDoubleClicked() {
    Send();
}

void TransferPanel::Send() {
    if (m_transfers.IsRunning()) {
        m_transfers.SendDumpFile(); // refused, with the message why
        return;
    }
    const std::filesystem::path path = m_library.ListedFilePath();
    // No file listed means nothing to send, and nothing is said.
    if (path.empty())
        return;
    if (!ConfirmSend(path))
        return;
    ClearStatus();
    // Verification is asked for only when the setting reads exactly 1; the label switches only
    // when the send actually started.
    if (m_transfers.SendDumpFile(settings::Read(settings::kVerifyAfterSend) == 1))
        ShowRunning(TransferKind::Send);
}

void TransferPanel::OnReceiveButton() {
    if (m_transfers.Running() == TransferKind::Receive) {
        m_transfers.RequestStop();
        return;
    }
    ClearStatus();
    if (m_transfers.ReceiveDump())
        ShowRunning(TransferKind::Receive);
}

// True only when a transfer was running and has been asked to stop; the stop is not waited for
// here.
bool TransferPanel::StopRunningTransfer() {
    if (!m_transfers.IsRunning())
        return false;
    m_transfers.RequestStop();
    return true;
}

void TransferPanel::ShowRunning(TransferKind kind) {
    QPushButton* button = kind == TransferKind::Send ? m_sendButton : m_receiveButton;
    button->setText(QString::fromLatin1(kStopButtonText));
}

void TransferPanel::OnTransferEnded(const TransferResult& result) {
    // Both labels are restored since only one of them can have been switched.
    m_sendButton->setText(m_sendText);
    m_receiveButton->setText(m_receiveText);
    ShowStatus(TransferEndLine(result));
    // What a stopped send leaves in the instrument matters beyond this moment: it is said where
    // it is read to the end.
    if (result.stopped && result.kind == TransferKind::Send && !m_closing && g_prompter)
        g_prompter->ShowWarning(SendStoppedText(result));
}

void TransferPanel::ShowStatus(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    m_status->setText(shown);
    m_status->setToolTip(shown);
    // Without a note bar only the label shows the status.
    if (ui::NoteBar* bar = ui::FindNoteBar(m_window))
        bar->SetNote(ui::NoteSource::Transfer, shown);
}

void TransferPanel::ClearStatus() {
    m_status->clear();
    m_status->setToolTip(QString());
    if (ui::NoteBar* bar = ui::FindNoteBar(m_window))
        bar->SetNote(ui::NoteSource::Transfer, QString());
}

} // namespace tessaloom::library
