// The program's prompter: message boxes and dialogs shown on the GUI thread, also when a worker
// thread asks.

#include "app_test_support.h"

#include "app/qt_prompter.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace tessaloom::test {
namespace {

// Runs `ask` on a worker thread while this thread serves events, and returns its answer.
template <typename F> auto AskFromWorker(F ask) {
    // The answer is value-initialised so its type needs only a default constructor. Only the
    // worker writes it, and this thread reads it after join, so it needs no lock.
    decltype(ask()) answer{};
    // This is atomic because this thread polls it while the worker sets it. The later join orders
    // the worker's write of answer before the read.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        answer = ask();
        finished = true;
    });
    // Serving events here, for at most 10 ms per call, lets the dialog the worker asks for open on
    // this thread. A plain join in its place would leave the worker waiting on a dialog that never
    // appears.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return answer;
}

TEST(QtPrompterTest, QuestionFromAWorkerIsAskedOnTheGuiThread) {
    ui::QtPrompter prompter;
    // Both answers are run so that Yes and No each come back unchanged through the worker.
    for (bool yes : {true, false}) {
        QString caption;
        QString text;
        bool onGuiThread = false;
        OnNextModalDialog([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            // This compares the box's thread with the application's main thread, where widgets
            // must live.
            onGuiThread = box->thread() == QCoreApplication::instance()->thread();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // AskYesNo runs on the worker, and the box is shown, read and answered by the callback
        // before the result returns.
        EXPECT_EQ(AskFromWorker([&] { return prompter.AskYesNo("Discard the bank?"); }), yes);
        EXPECT_EQ(caption, "tessaloom");
        EXPECT_EQ(text, "Discard the bank?");
        EXPECT_TRUE(onGuiThread);
    }
}

// The question before a send: its own buttons, and every check box's state comes back, also
// when a worker asks.
TEST(QtPrompterTest, QuestionWithCheckBoxesGivesTheButtonAndTheBoxesAsLeft) {
    ui::QtPrompter prompter;
    Question question;
    question.text = "Send bank.syx to the JD-990? Its 64 internal patches will be replaced.";
    question.acceptText = "Send";
    question.rejectText = "Cancel";
    // The boxes start unticked and ticked. The callback clicks each one once, so the expected
    // answer {true, false} is the inverse of these initial states.
    question.checkBoxes = {{"Do not ask again", false}, {"Verify after sending", true}};
    for (const bool send : {true, false}) {
        QStringList buttons;
        QStringList boxes;
        QString text;
        OnNextModalDialog([&](QWidget* dialog) {
            // Every non-empty label is visited and the last one wins, so empty labels such as an
            // icon holder do not hide the question text.
            for (auto* label : dialog->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    text = label->text();
            const auto checks = dialog->findChildren<QCheckBox*>();
            for (QCheckBox* box : checks)
                boxes << box->text() + (box->isChecked() ? "+" : "-");
            // These indexes rely on findChildren listing the boxes in the order they were given in
            // question.checkBoxes.
            checks[0]->click(); // tick "Do not ask again"
            checks[1]->click(); // untick "Verify after sending"
            QPushButton* chosen = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                buttons << button->text();
                if (button->text() == (send ? "Send" : "Cancel"))
                    chosen = button;
            }
            ASSERT_NE(chosen, nullptr);
            chosen->click();
        });
        const QuestionAnswer answer = AskFromWorker([&] { return prompter.Ask(question); });
        EXPECT_EQ(answer.accepted, send);
        EXPECT_EQ(answer.checked, (std::vector<bool>{true, false}));
        EXPECT_EQ(text.toStdString(), question.text);
        EXPECT_EQ(boxes, (QStringList{"Do not ask again-", "Verify after sending+"}));
        // The buttons are sorted first, so only the set of button texts is checked and not their
        // layout order.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Send"}));
    }
}

// A question with a third button: each button, and Escape, gives its own answer.
TEST(QtPrompterTest, QuestionWithAThirdButtonTellsWhichWasChosen) {
    ui::QtPrompter prompter;
    Question question;
    question.text = "Save the bank before quitting?";
    question.acceptText = "Save";
    question.alternateText = "Discard";
    question.rejectText = "Cancel";
    using Choice = QuestionAnswer::Choice;
    struct Case {
        // A null press stands for pressing Escape instead of clicking a button.
        const char* press; // a button's text; none: Escape
        Choice choice;
    };
    const Case cases[] = {{"Save", Choice::Accept},
                          {"Discard", Choice::Alternate},
                          {"Cancel", Choice::Reject},
                          {nullptr, Choice::Reject}};
    // Escape is expected to give Reject, the same as Cancel.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press ? c.press : "Escape");
        QStringList buttons;
        OnNextModalDialog([&](QWidget* dialog) {
            QPushButton* chosen = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                buttons << button->text();
                if (c.press && button->text() == c.press)
                    chosen = button;
            }
            if (chosen)
                chosen->click();
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        const QuestionAnswer answer = AskFromWorker([&] { return prompter.Ask(question); });
        EXPECT_EQ(answer.choice, c.choice);
        // Only Accept sets accepted. Alternate ("Discard") leaves accepted false, like Reject.
        EXPECT_EQ(answer.accepted, c.choice == Choice::Accept);
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Discard", "Save"}));
    }
}

TEST(QtPrompterTest, WarningHasOkAndTheExclamationIcon) {
    ui::QtPrompter prompter;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasOk = false;
    OnNextModalDialog([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        // Whether Ok exists is recorded before it is clicked, so the check after the call sees the
        // box's state.
        hasOk = box->button(QMessageBox::Ok) != nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    // ShowWarning is called on this thread directly, with no worker, and returns nothing to check.
    prompter.ShowWarning("No MIDI output.");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(hasOk);
}

TEST(QtPrompterTest, FolderBrowserOpensOnTheGivenDirectoryAndCancelGivesNothing) {
    TempDir start;
    ui::QtPrompter prompter;
    QString opened;
    OnNextModalDialog([&](QWidget* dialog) {
        auto* browser = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(browser, nullptr);
        // The directory is read as an absolute path so that it can be compared with the TempDir
        // path passed in.
        opened = browser->directory().absolutePath();
        // Rejecting the browser is the cancel case, which must give std::nullopt.
        browser->reject();
    });
    EXPECT_EQ(AskFromWorker([&] { return prompter.ChooseDirectory(start.Path().string()); }),
              std::nullopt);
    EXPECT_EQ(opened.toStdString(), start.Path().string());
}

// A new name: the field shows the old one, OK gives what was typed, Cancel gives nothing.
TEST(QtPrompterTest, TextQuestionShowsTheInitialTextAndGivesWhatWasTyped) {
    ui::QtPrompter prompter;
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        QString shown;
        OnNextModalDialog([&](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            shown = edit->text();
            // The typed name has a non-ASCII character, which checks that it comes back unchanged
            // in the std::string.
            edit->setText("pads é.syx");
            // The callback receives a QWidget, so it is cast to QDialog to reach accept() and
            // reject().
            accept ? static_cast<QDialog*>(dialog)->accept()
                   : static_cast<QDialog*>(dialog)->reject();
        });
        const std::optional<std::string> answer =
            AskFromWorker([&] { return prompter.AskText("New name:", "a.syx"); });
        EXPECT_EQ(shown, "a.syx");
        // The initial text is shown in both cases, but only OK returns the typed text.
        EXPECT_EQ(answer, accept ? std::optional<std::string>("pads é.syx") : std::nullopt);
    }
}

// The open dialog adds the default extension to a name typed without one, as the save dialogs do:
// "bank" opens the library's "bank.syx".
TEST(QtPrompterTest, OpenDialogAddsTheDefaultExtensionToATypedName) {
    TempDir dir;
    // The file exists so that "bank" can resolve to a real file once the extension is added.
    WriteBytes(dir / "bank.syx", MakeNamedDump(64));
    ui::QtPrompter prompter;
    FileDialogOptions options;
    options.initialDir = dir.Path().string();
    options.defaultExtension = "syx";
    options.filter = "Sysex file (*.syx);;All files (*)";
    options.confirmOverwrite = false;
    for (const char* typed : {"bank", "bank.syx"}) {
        SCOPED_TRACE(typed);
        std::string refused;
        OnNextModalDialog([&](QWidget* dialog) {
            // The name field is looked up by its object name, because the dialog holds other line
            // edits.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromLatin1(typed));
            // A refusal ("file not found") is a message box over the dialog: noted and closed,
            // and the dialog cancelled, so that the test ends.
            QTimer::singleShot(2000, dialog, [&refused, dialog] {
                // A message box as the active modal widget means the typed name was refused. Its
                // text is kept for the failure message.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    refused = box->text().toStdString();
                    box->accept();
                }
                // The reject is queued so that it runs after the box has closed, ending the
                // dialog's event loop even on a refusal.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            });
            // Return submits the typed name, where "bank" is expected to become "bank.syx".
            QTest::keyClick(edit, Qt::Key_Return);
        });
        // OpenFile is called directly on this thread. Any refusal text is printed with a failed
        // comparison to show why the file was not returned.
        EXPECT_EQ(prompter.OpenFile(options), (dir / "bank.syx").string()) << refused;
    }
}

} // namespace
} // namespace tessaloom::test
