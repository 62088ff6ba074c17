#include "app/qt_prompter.h"

#include "app/end_signals.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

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

} // namespace tessaloom::ui
