#pragma once

// The Prompter of the running program: Qt message boxes and file dialogs, modal on the main
// window. A call from a worker thread is carried over to the main window's thread, and the worker
// waits there for the answer.

#include "base/prompter.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessaloom::ui {

// The caption of every message box: the program's title, its executable's name.
inline constexpr const char* kProgramTitle = "tessaloom";

class QtPrompter : public QObject, public Prompter {
public:
    // Lives on the thread that creates it, which must be the GUI thread.
    QtPrompter() = default;
    // Dialogs open modal on this window (none: application-modal without a parent).
    void SetParentWindow(QWidget* window) { m_parent = window; }

    void ShowWarning(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    QuestionAnswer Ask(const Question& question) override;
    std::optional<std::string> OpenFile(const FileDialogOptions& options) override;
    std::optional<std::string> SaveFile(const FileDialogOptions& options) override;
    std::optional<std::string> ChooseDirectory(const std::string& startDir) override;
    std::optional<std::string> AskText(const std::string& label,
                                       const std::string& initial) override;

private:
    template <typename F> auto OnGuiThread(F f) -> decltype(f());

    QPointer<QWidget> m_parent;
};

} // namespace tessaloom::ui
