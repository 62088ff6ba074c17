#pragma once

// What the window tests share: a scripted Prompter, a MIDI driver that counts what the window does
// with its ports, and a fixture that starts the real main window on a temporary program directory
// and library.

#include "app/librarian_dlg.h"
#include "base/control_ids.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "instrument/instrument_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::test {

class ScriptedPrompter : public Prompter {
public:
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return yesNoAnswer;
    }
    std::optional<std::string> OpenFile(const FileDialogOptions& options) override {
        fileDialogs.push_back(options);
        return Next();
    }
    std::optional<std::string> SaveFile(const FileDialogOptions& options) override {
        fileDialogs.push_back(options);
        return Next();
    }
    std::optional<std::string> ChooseDirectory(const std::string& startDir) override {
        directoryStarts.push_back(startDir);
        return Next();
    }

    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    std::vector<std::string> directoryStarts;
    // What each file dialog was opened with, in order.
    std::vector<FileDialogOptions> fileDialogs;
    bool yesNoAnswer = false;
    // Answers of the file and folder dialogs in order; none is a cancel.
    std::deque<std::optional<std::string>> answers;

private:
    std::optional<std::string> Next() {
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The in-process instrument, optionally behind extra device names listed after its own, counting
// output opens and resets. Every device opens the instrument.
class CountingDriver : public midi::MidiDriver {
public:
    explicit CountingDriver(std::vector<std::string> extraNames = {});

    std::vector<std::string> OutputNames() override;
    std::vector<std::string> InputNames() override;
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t index,
                                                   midi::MidiListener* listener) override;
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t index,
                                                 midi::MidiListener* listener) override;
    std::string NotOpenText() const override { return m_instrument.NotOpenText(); }
    instrument::InstrumentDriver& Instrument() { return m_instrument; }

    int outputOpens = 0;
    int outputResets = 0;
    std::vector<std::size_t> openedOutputIndexes;

private:
    instrument::InstrumentDriver m_instrument;
    std::vector<std::string> m_extraNames;
};

// Runs `action` on the modal dialog that the next call opens, once it is shown.
void OnNextModalDialog(std::function<void(QWidget*)> action);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings file of the program directory, written before the window opens.
    void WriteSetting(const std::string& section, const std::string& key, const std::string& value);
    std::string ReadSettingsFile() const;
    // Writes PathDef so that the window lists `library`.
    void UseLibrary();
    void InstallDriver(std::vector<std::string> extraNames = {});

    // Builds and shows the main window: OnInitDialog runs.
    ui::CLibrarianDlg& Open();

    template <typename T> T* Control(int id) const { return ui::FindControl<T>(window.get(), id); }
    std::vector<std::string> Items(int listId) const;

    TempDir programDir;
    TempDir library;
    ScriptedPrompter prompter;
    std::shared_ptr<CountingDriver> driver;
    std::unique_ptr<ui::CLibrarianDlg> window;
};

} // namespace tessaloom::test
