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
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::test {

// A list that a worker thread may add to while the test reads it: every call takes the lock, and
// reads give copies.
template <typename Container> class LockedList {
public:
    using value_type = typename Container::value_type;

    void push_back(value_type item) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    // The first item, taken out of the list; none when it is empty.
    std::optional<value_type> TakeFront() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        value_type item = std::move(m_items.front());
        m_items.erase(m_items.begin());
        return item;
    }
    Container Items() const {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    bool empty() const { return Items().empty(); }
    std::size_t size() const { return Items().size(); }
    value_type operator[](std::size_t i) const { return Items().at(i); }
    value_type back() const { return Items().back(); }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

    friend bool operator==(const LockedList& list, const Container& items) {
        return list.Items() == items;
    }
    friend void PrintTo(const LockedList& list, std::ostream* out) {
        *out << ::testing::PrintToString(list.Items());
    }

private:
    mutable std::mutex m_mutex;
    Container m_items;
};

// Answers the program's questions from a script. A transfer's worker calls it as well as the
// test's thread, so everything it keeps is locked.
class ScriptedPrompter : public Prompter {
public:
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return yesNoAnswer;
    }
    // The user leaves the check boxes as `ticks` say (the rest as shown) and answers `askAccept`.
    QuestionAnswer Ask(const Question& question) override {
        asked.push_back(question);
        QuestionAnswer answer;
        answer.choice = choices.TakeFront().value_or(askAccept ? QuestionAnswer::Choice::Accept
                                                               : QuestionAnswer::Choice::Reject);
        answer.accepted = answer.choice == QuestionAnswer::Choice::Accept;
        const std::vector<bool> states = ticks.Items();
        for (std::size_t i = 0; i < question.checkBoxes.size(); ++i)
            answer.checked.push_back(i < states.size() ? states[i]
                                                       : question.checkBoxes[i].checked);
        return answer;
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
    // Answered from `answers`, as the file dialogs are.
    std::optional<std::string> AskText(const std::string& label,
                                       const std::string& initial) override {
        textQuestions.push_back(label + "|" + initial);
        return Next();
    }

    LockedList<std::vector<std::string>> warnings;
    // What each request for a line of text showed: "LABEL|INITIAL".
    LockedList<std::vector<std::string>> textQuestions;
    LockedList<std::vector<std::string>> questions;
    LockedList<std::vector<std::string>> directoryStarts;
    // What each file dialog was opened with, in order.
    LockedList<std::vector<FileDialogOptions>> fileDialogs;
    std::atomic<bool> yesNoAnswer{false};
    // The questions with their own buttons (the one before a send), in order. Accepted unless
    // the test says otherwise, so that a Send goes ahead as a user's "Send" would.
    LockedList<std::vector<Question>> asked;
    std::atomic<bool> askAccept{true};
    // The buttons chosen for the next questions, in order; once used up, askAccept answers.
    LockedList<std::deque<QuestionAnswer::Choice>> choices;
    LockedList<std::vector<bool>> ticks;
    // Answers of the file and folder dialogs and the text requests in order; none is a cancel.
    LockedList<std::deque<std::optional<std::string>>> answers;

private:
    std::optional<std::string> Next() { return answers.TakeFront().value_or(std::nullopt); }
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
    std::string StartupError() const override { return startupError; }
    instrument::InstrumentDriver& Instrument() { return m_instrument; }

    // Tells of device changes only while `notifies` is set, as a system's driver does while it
    // can; the notice is called on a thread of its own.
    void SetDeviceNotice(std::function<void()> notice) override;
    bool NotifiesDeviceChanges() const override { return notifies; }
    void NotifyFromAnotherThread();
    bool HasDeviceNotice();
    // The device names listed after the instrument's own.
    void SetExtraNames(std::vector<std::string> names);
    std::atomic<bool> notifies{false};

    std::string startupError; // what the driver reports of its start
    int outputOpens = 0;
    int outputResets = 0;
    std::vector<std::size_t> openedOutputIndexes;

private:
    std::vector<std::string> ExtraNames();

    instrument::InstrumentDriver m_instrument;
    std::mutex m_mutex;
    std::vector<std::string> m_extraNames;
    std::function<void()> m_notice;
};

// Runs `action` on the modal dialog that the next call opens, once it is shown.
void OnNextModalDialog(std::function<void(QWidget*)> action);

// Double-clicks row `row` of `list` with the mouse, as the user does: the row is scrolled into
// view, clicked (which selects it) and double-clicked. Waits for the list's window to be exposed.
void DoubleClickRow(QListWidget* list, int row);
// The same on a row of a list view with columns (a top-level item of `view`).
void DoubleClickRow(QTreeWidget* view, int row);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings file of the program directory, written before the window opens.
    void WriteSetting(const std::string& section, const std::string& key, const std::string& value);
    std::string ReadSettingsFile() const;
    // Writes PathDef so that the window lists `library`.
    void UseLibrary();
    // The library, and the in-process instrument as output and input at timing 8 (no pauses).
    void UseLibraryAndInstrument();
    instrument::Jd990Model& Model() { return driver->Instrument().Model(); }
    // Waits for the preview's first Note On at the instrument, stops the preview and returns the
    // messages the instrument received before that note.
    std::vector<protocol::Bytes> MessagesBeforeFirstNote();
    void InstallDriver(std::vector<std::string> extraNames = {});

    // Builds and shows the main window: OnInitDialog runs.
    ui::CLibrarianDlg& Open();

    template <typename T> T* Control(int id) const { return ui::FindControl<T>(window.get(), id); }
    // The rows of a list box; of a list view with columns, each row's columns joined by a TAB (of
    // the Find results: File, Patch and Name).
    std::vector<std::string> Items(int listId) const;

    TempDir programDir;
    TempDir library;
    ScriptedPrompter prompter;
    std::shared_ptr<CountingDriver> driver;
    std::unique_ptr<ui::CLibrarianDlg> window;
};

} // namespace tessaloom::test
