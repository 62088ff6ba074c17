#include "app/qt_prompter.h"

#include "app/end_signals.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <vector>

#include <cstdio>
#include <mutex>

namespace tessaloom::ui {

namespace {

QString Caption() {
    return QString::fromLatin1(kProgramTitle);
}

} // namespace

template <typename F> auto QtPrompter::OnGuiThread(F f) -> decltype(f()) {
    if (QThread::currentThread() == thread())
        return f();
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
    } else {
        // Qt wakes this thread with a semaphore of its own once the call has run, which
        // ThreadSanitizer cannot see; so the answer is made, stored and read under a lock too.
        std::mutex handOver;
        std::unique_lock lock(handOver);
        Result result{};
        lock.unlock();
        QMetaObject::invokeMethod(
            this,
            [f, &handOver, &result] {
                Result answer = f();
                std::lock_guard stored(handOver);
                result = std::move(answer);
            },
            Qt::BlockingQueuedConnection);
        lock.lock();
        return result;
    }
}

void QtPrompter::ShowWarning(const std::string& text) {
    OnGuiThread([this, text] {
        // The program is ending (the session is closing): nobody is left to answer a message
        // box, which would keep it from ending.
        if (EndRequested()) {
            std::fprintf(stderr, "%s: %s\n", kProgramTitle, text.c_str());
            return;
        }
        QMessageBox::warning(m_parent, Caption(), QString::fromStdString(text), QMessageBox::Ok);
    });
}

bool QtPrompter::AskYesNo(const std::string& text) {
    return OnGuiThread([this, text] {
        return QMessageBox::question(m_parent, Caption(), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

QuestionAnswer QtPrompter::Ask(const Question& question) {
    return OnGuiThread([this, question] {
        QuestionAnswer answer;
        // Nobody is left to answer once the program is ending: what is asked is not done.
        if (EndRequested()) {
            for (const CheckBoxChoice& box : question.checkBoxes)
                answer.checked.push_back(box.checked);
            return answer;
        }
        // A message box with the question's own buttons and any number of check boxes under the
        // text, each on its own line.
        QDialog dialog(m_parent);
        dialog.setWindowTitle(Caption());
        auto* layout = new QVBoxLayout(&dialog);
        auto* top = new QHBoxLayout;
        auto* icon = new QLabel(&dialog);
        const int iconSize = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        icon->setPixmap(
            dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(iconSize));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
        auto* text = new QLabel(QString::fromStdString(question.text), &dialog);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setMinimumWidth(320);
        top->addWidget(text, 1);
        layout->addLayout(top);
        std::vector<QCheckBox*> boxes;
        for (const CheckBoxChoice& choice : question.checkBoxes) {
            auto* box = new QCheckBox(QString::fromStdString(choice.text), &dialog);
            box->setChecked(choice.checked);
            layout->addWidget(box);
            boxes.push_back(box);
        }
        auto* buttons = new QDialogButtonBox(&dialog);
        QPushButton* accept = buttons->addButton(QString::fromStdString(question.acceptText),
                                                 QDialogButtonBox::AcceptRole);
        QPushButton* alternate = nullptr;
        if (!question.alternateText.empty())
            alternate = buttons->addButton(QString::fromStdString(question.alternateText),
                                           QDialogButtonBox::DestructiveRole);
        buttons->addButton(QString::fromStdString(question.rejectText),
                           QDialogButtonBox::RejectRole);
        accept->setDefault(true);
        // Escape and the close box are the reject button's answer.
        QuestionAnswer::Choice choice = QuestionAnswer::Choice::Reject;
        QObject::connect(
            buttons, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton* button) {
                if (button == accept)
                    choice = QuestionAnswer::Choice::Accept;
                else if (alternate && button == alternate)
                    choice = QuestionAnswer::Choice::Alternate;
                else
                    choice = QuestionAnswer::Choice::Reject;
                dialog.done(choice == QuestionAnswer::Choice::Reject ? QDialog::Rejected
                                                                     : QDialog::Accepted);
            });
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            choice = QuestionAnswer::Choice::Reject;
        answer.choice = choice;
        answer.accepted = choice == QuestionAnswer::Choice::Accept;
        for (QCheckBox* box : boxes)
            answer.checked.push_back(box->isChecked());
        return answer;
    });
}

std::optional<std::string> QtPrompter::OpenFile(const FileDialogOptions& options) {
    return OnGuiThread([this, options]() -> std::optional<std::string> {
        QFileDialog dialog(m_parent, QString(), QString::fromStdString(options.initialDir),
                           QString::fromStdString(options.filter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // As in the save dialogs, a name typed without an extension gets the default one: "bank"
        // opens "bank.syx" instead of being refused as a file that does not exist.
        dialog.setDefaultSuffix(QString::fromStdString(options.defaultExtension));
        if (!options.defaultName.empty())
            dialog.selectFile(QString::fromStdString(options.defaultName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    });
}

std::optional<std::string> QtPrompter::SaveFile(const FileDialogOptions& options) {
    return OnGuiThread([this, options]() -> std::optional<std::string> {
        QFileDialog dialog(m_parent, QString(), QString::fromStdString(options.initialDir),
                           QString::fromStdString(options.filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The dialog adds the extension before it asks about overwriting, so the question is
        // about the file that will really be written.
        dialog.setDefaultSuffix(QString::fromStdString(options.defaultExtension));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
        if (!options.defaultName.empty())
            dialog.selectFile(QString::fromStdString(options.defaultName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    });
}

std::optional<std::string> QtPrompter::ChooseDirectory(const std::string& startDir) {
    return OnGuiThread([this, startDir]() -> std::optional<std::string> {
        const QString chosen = QFileDialog::getExistingDirectory(
            m_parent, QString(), QString::fromStdString(startDir), QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen.toStdString();
    });
}

std::optional<std::string> QtPrompter::AskText(const std::string& label,
                                               const std::string& initial) {
    return OnGuiThread([this, label, initial]() -> std::optional<std::string> {
        if (EndRequested())
            return std::nullopt;
        bool accepted = false;
        const QString text =
            QInputDialog::getText(m_parent, Caption(), QString::fromStdString(label),
                                  QLineEdit::Normal, QString::fromStdString(initial), &accepted);
        if (!accepted)
            return std::nullopt;
        return text.toStdString();
    });
}

} // namespace tessaloom::ui
