#include "transfer/ui/transfer_panel.h"

#include "base/control_ids.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "base/ui/note_bar.h"
#include "transfer/ui/send_question.h"

#include <QMenu>

#include <system_error>

namespace tessaloom::transfer {

using ui::FindControl;

TransferPanel::TransferPanel(QDialog* window, Transfers& transfers, library::LibraryView& library)
    : m_window(window), m_transfers(transfers), m_library(library),
      m_sendButton(FindControl<QPushButton>(window, ids::kSendButton)),
      m_receiveButton(FindControl<QPushButton>(window, ids::kReceiveButton)),
      m_receiveChoice(new QToolButton(window)),
      m_status(FindControl<QLabel>(window, ids::kTransferStatus)), m_sendText(m_sendButton->text()),
      m_receiveText(m_receiveButton->text()),
      m_questionRead([this](QuestionRead read) { AskAndSend(read); }) {
    // The button itself keeps receiving the patches with one click; the arrow beside it offers
    // the rest. The window's layout places it beside the button.
    m_receiveChoice->setObjectName(QString::fromLatin1(kReceiveChoiceName));
    m_receiveChoice->setArrowType(Qt::DownArrow);
    m_receiveChoice->setToolTip(
        QStringLiteral("Receive the patches, the whole instrument or the memory card"));
    m_receiveChoice->setAccessibleName(QStringLiteral("What to receive"));
    auto* menu = new QMenu(m_receiveChoice);
    const auto add = [&](const char* name, const char* text, ReceiveScope scope) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, m_receiveChoice,
                         [this, scope] { Receive(scope); });
    };
    add(kReceivePatchesName, "&Patches...", ReceiveScope::Patches);
    add(kReceiveWholeName, "&Whole Instrument...", ReceiveScope::WholeInstrument);
    add(kReceiveCardName, "Memory &Card...", ReceiveScope::Card);
    m_receiveChoice->setMenu(menu);
    m_receiveChoice->setPopupMode(QToolButton::InstantPopup);
}

TransferPanel::~TransferPanel() = default;

void TransferPanel::OnSendButton() {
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
    if (path.empty())
        return;
    if (!SendAsksFirst()) {
        StartSend();
        return;
    }
    if (!g_prompter)
        return;
    // A second press while the question's read runs asks nothing more.
    if (m_questionRead.Awaited() && m_questionFile == path)
        return;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The question names what the file replaces, so the whole file is read first: a dump at
    // once, a large file (up to the reader's 64 MiB) on the worker, the window's thread never
    // waiting for it. A file that cannot be sized is read here: the send says why it fails.
    if (error || size <= library::kForegroundReadSize) {
        m_questionRead.Cancel();
        m_questionFile.clear();
        AskAndSend({path, ReadSendQuestion(path)});
        return;
    }
    m_questionFile = path;
    m_questionRead.Request([path] { return QuestionRead{path, ReadSendQuestion(path)}; });
    ShowStatus("Reading " + path.filename().string() + "...");
}

void TransferPanel::AskAndSend(const QuestionRead& read) {
    m_questionFile.clear();
    if (m_closing)
        return;
    // The user chose another file while this one was read: its question is not asked, and no
    // file is sent that the user has not been asked about.
    if (read.file != m_library.ListedFilePath()) {
        ShowStatus(read.file.filename().string() +
                   " was not sent: another file was chosen while it was read.");
        return;
    }
    if (m_transfers.IsRunning()) {
        ClearStatus();
        m_transfers.SendDumpFile(); // refused, with the message why
        return;
    }
    // A file that cannot be read or holds no patch is refused by the send itself, with why.
    if (read.text && !AskSendQuestion(*read.text)) {
        ClearStatus();
        return;
    }
    StartSend();
}

void TransferPanel::StartSend() {
    ClearStatus();
    // The sender reads the file again: what it sends is the file as it is then.
    if (m_transfers.SendDumpFile(settings::Read(settings::kVerifyAfterSend) == 1))
        ShowRunning(TransferKind::Send);
}

void TransferPanel::OnReceiveButton() {
    if (m_transfers.Running() == TransferKind::Receive) {
        m_transfers.RequestStop();
        return;
    }
    Receive(ReceiveScope::Patches);
}

void TransferPanel::Receive(ReceiveScope scope) {
    if (m_transfers.IsRunning()) {
        m_transfers.ReceiveDump(scope); // refused, with the message why
        return;
    }
    ClearStatus();
    if (m_transfers.ReceiveDump(scope))
        ShowRunning(TransferKind::Receive);
}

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
    if (ui::NoteBar* bar = ui::FindNoteBar(m_window))
        bar->SetNote(ui::NoteSource::Transfer, shown);
}

void TransferPanel::ClearStatus() {
    m_status->clear();
    m_status->setToolTip(QString());
    if (ui::NoteBar* bar = ui::FindNoteBar(m_window))
        bar->SetNote(ui::NoteSource::Transfer, QString());
}

} // namespace tessaloom::transfer
