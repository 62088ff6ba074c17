// The frame of the main window: what Escape, Quit and the close box do, the menus and their keys,
// the status bar, and the layouts with their splitters.

#include "app_test_support.h"

#include "app/main_layout.h"
#include "bank/ui/bank_builder.h"
#include "base/library_paths.h"
#include "base/settings_keys.h"
#include "base/ui/browsing_note.h"
#include "file_failures.h"
#include "midi/midi_ports.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <cerrno>
#include <cstring>

namespace tessaloom::test {

// Takes the URLs the program asks the desktop to open, in place of the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Holds every URL handed to Open, in arrival order; the menu test expects exactly one after
    // Show in File Manager.
    std::vector<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices::setUrlHandler calls this slot by the name "Open" with the QUrl, so the
    // name and the const QUrl& parameter must stay as they are; the slot also needs Q_OBJECT and
    // the moc include at the end of the file.
    void Open(const QUrl& url) { opened.push_back(url); }
};

namespace {

// Each test starts with a library holding two identical 64-patch dumps, a.syx and b.syx, with
// auto-preview off.
class MainFrameTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibraryAndInstrument();
        // Auto-preview would sound every selection.
        WriteSetting("config", "par_TestSel", "0");
        // Sixty-four bodies named "Patch Name 0" to "Patch Name 63". Both files get the same dump,
        // so moving the selection between them keeps the same patch names.
        std::vector<protocol::PatchBody> bodies;
        for (int i = 0; i < 64; ++i)
            bodies.push_back(MakeBody("Patch Name " + std::to_string(i), i));
        WriteBytes(library / "a.syx", MakeDump(bodies));
        WriteBytes(library / "b.syx", MakeDump(bodies));
    }

    // Looks the action up by its object name; it can be null, which is why the tests assert
    // non-null before triggering where they can.
    QAction* Action(const char* name) { return window->Menus().Action(name); }
    bool Modified() { return window->Bank().IsModified(); }
    // A patch of a.syx in the bank's first slot: the bank is modified.
    void ModifyBank() {
        // Places patch 3 of a.syx in the bank, which is one undoable step. A fatal ASSERT here
        // only returns from this helper, so the calling test carries on after a failure.
        window->Bank().SetBankSlot(library::PatchPlace{library / "a.syx", 3});
        ASSERT_TRUE(Modified());
    }
};

// The first Escape comes before any change. The second comes with a modified bank. Neither may ask
// a question, hide the window or close MIDI output, so Escape never takes the quit path.
TEST_F(MainFrameTest, EscapeStopsARunningTransferAndOtherwiseLeavesTheWindowOpen) {
    WriteSetting("device", "MidiTiming", "6"); // 60 ms after every message: a send of seconds
    Open();
    window->activateWindow();
    // Keys go through QTest to the active window; without waiting for activation, shortcuts may
    // not be delivered.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ModifyBank();
    QTest::keyClick(Control<QWidget>(ids::kPatchList), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(g_midiOut.IsOpen());
    EXPECT_TRUE(prompter.asked.empty());

    // The slow MidiTiming setting makes sending a whole 64-patch file take seconds, so the
    // transfer is still running when Escape arrives.
    Control<QListWidget>(ids::kFileList)->setCurrentRow(0);
    Control<QPushButton>(ids::kSendButton)->click();
    // If the send had already ended, the following Escape would show nothing about stopping.
    ASSERT_TRUE(window->Transfers().IsRunning());
    QTest::keyClick(Control<QWidget>(ids::kPatchList), Qt::Key_Escape);
    // Waits up to 20 s for the transfer to wind down after the stop request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 20000));
    // stopped tells a transfer ended by Escape apart from one that ran to completion.
    EXPECT_TRUE(window->Transfers().LastResult().stopped);
    EXPECT_TRUE(window->isVisible());
}

// Quit, the close box and Ctrl+Q with a modified bank ask whether to save it: Save writes it
// and ends, Discard ends, Cancel stays; a save that is cancelled or fails stays too.
TEST_F(MainFrameTest, QuittingWithAModifiedBankOffersSaveDiscardAndCancel) {
    using Choice = QuestionAnswer::Choice;
    // None means no file-dialog answer is needed. To and Fails queue the path kept.syx. Cancelled
    // queues no answer, and the case relies on the empty answer queue for the cancelled save
    // dialog.
    enum class Save { None, To, Cancelled, Fails };
    struct Case {
        const char* what;
        // One of the three ways to end: the Quit button (kOk), the close box or the Quit action.
        std::function<void(ui::CLibrarianDlg&)> quit;
        Choice choice;
        Save save;
        // Whether the window should close and MIDI output be released.
        bool ends;
    };
    const auto quitButton = [](ui::CLibrarianDlg& w) {
        ui::FindControl<QPushButton>(&w, ids::kOk)->click();
    };
    const auto closeBox = [](ui::CLibrarianDlg& w) { w.close(); };
    const auto ctrlQ = [](ui::CLibrarianDlg& w) { w.Menus().Action("actionQuit")->trigger(); };
    const Case cases[] = {
        {"Save", quitButton, Choice::Accept, Save::To, true},
        {"Discard", closeBox, Choice::Alternate, Save::None, true},
        {"Cancel", ctrlQ, Choice::Reject, Save::None, false},
        {"Save, file dialog cancelled", closeBox, Choice::Accept, Save::Cancelled, false},
        {"Save fails", quitButton, Choice::Accept, Save::Fails, false},
    };
    // One path serves every case. It is removed at the start of each loop, so exists() reflects
    // only the current case.
    const auto saved = library / "kept.syx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(saved);
        // The records are cleared per case so that the size checks below can expect exactly one
        // question and one warning.
        prompter.asked.clear();
        prompter.warnings.clear();
        Open();
        ModifyBank();
        // The queued choice answers the save-before-quitting question.
        prompter.choices.push_back(c.choice);
        if (c.save == Save::To || c.save == Save::Fails)
            prompter.answers.push_back(saved.string());
        {
            // The inner block destroys the read-only guard right after the quit call, before the
            // checks, the reset and the next case's removal and save.
            std::unique_ptr<ReadOnlyDirectory> readOnly;
            if (c.save == Save::Fails)
                readOnly = std::make_unique<ReadOnlyDirectory>(library.Path());
            c.quit(*window);
        }
        // Every case, Discard and Cancel included, asks exactly one question.
        ASSERT_EQ(prompter.asked.size(), 1u);
        const Question question = prompter.asked[0];
        // Only the first line is compared; the question text may continue after a newline.
        EXPECT_EQ(question.text.substr(0, question.text.find('\n')),
                  "Save the bank before quitting?");
        EXPECT_EQ(question.acceptText, "Save");
        EXPECT_EQ(question.alternateText, "Discard");
        EXPECT_EQ(question.rejectText, "Cancel");
        // Visibility and the open MIDI port both invert ends: ending the window also closes MIDI
        // output.
        EXPECT_EQ(window->isVisible(), !c.ends);
        EXPECT_EQ(g_midiOut.IsOpen(), !c.ends);
        EXPECT_EQ(std::filesystem::exists(saved), c.save == Save::To);
        // Only a successful save clears the modified flag. Discard ends with the bank still
        // modified, and a cancelled or failed save leaves it modified.
        EXPECT_EQ(Modified(), c.save != Save::To);
        if (c.save == Save::Fails) {
            ASSERT_EQ(prompter.warnings.size(), 1u);
            // The warning must carry the system's permission-denied message from strerror(EACCES),
            // raised by the read-only library folder.
            EXPECT_NE(prompter.warnings[0].find(std::strerror(EACCES)), std::string::npos);
        }
        // A fresh window and closed ports for the next case, whose Open starts over.
        window.reset();
        CloseMidiPorts();
    }
}

// An unmodified bank asks nothing: the window ends at once.
TEST_F(MainFrameTest, QuittingWithASavedBankAsksNothing) {
    Open();
    // The bank is never modified here, so Quit must end at once.
    Action("actionQuit")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(prompter.asked.empty());
    // asked and questions are separate prompter records; neither may grow.
    EXPECT_TRUE(prompter.questions.empty());
}

TEST_F(MainFrameTest, EveryMenuEntryReachesItsCommandWithItsKey) {
    UrlRecorder urls;
    // Routes QDesktopServices::openUrl for file: URLs to urls.Open instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "Open");
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    auto* patches = Control<QListWidget>(ids::kPatchList);
    QString modalTitle;
    QStringList modalKeys;
    // Notes the title of the modal dialog the entry opens (and the keys of a table in it), and
    // closes it.
    const auto closeNextModal = [&] {
        modalTitle.clear();
        modalKeys.clear();
        // The hook records the dialog's title and the first-column texts of its first table. It
        // then queues reject, which runs once the modal dialog's event loop processes events, so
        // exec returns and trigger() comes back.
        OnNextModalDialog([&](QWidget* dialog) {
            modalTitle = dialog->windowTitle();
            if (auto* table = dialog->findChild<QTableWidget*>())
                for (int row = 0; row < table->rowCount(); ++row)
                    modalKeys << table->item(row, 0)->text();
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
    };
    // Receive, Load Bank and Save Bank each add one file dialog. Their checks expect +1, +2 and
    // +3, so they depend on the order of entries below.
    const std::size_t fileDialogsAtStart = prompter.fileDialogs.size();

    // key is the expected shortcut, empty for none; before prepares the state and check runs after
    // trigger().
    struct Entry {
        const char* name;
        QKeySequence key;
        std::function<void()> before;
        std::function<void()> check;
    };
    // Entries run in this order on one window, so the state one entry leaves is what the next one
    // starts from.
    const Entry entries[] = {
        {"actionLibraryFolder", {}, [] {}, [&] { EXPECT_EQ(prompter.directoryStarts.size(), 1u); }},
        {"actionRefresh", QKeySequence(Qt::Key_F5),
         [&] {
             // Selects b.syx at row 1 and patch 5. A new file that sorts first then pushes b.syx
             // to row 2. Refresh must keep the selection on b.syx patch 5 and not on row 1.
             files->setCurrentRow(1);
             patches->setCurrentRow(5);
             WriteBytes(library / "0 first.syx", MakeNamedDump(2));
         },
         [&] {
             EXPECT_EQ(Items(ids::kFileList),
                       (std::vector<std::string>{"0 first.syx", "a.syx", "b.syx"}));
             EXPECT_EQ(window->Library().SelectedPlace(),
                       (library::PatchPlace{library / "b.syx", 5}));
         }},
        {"actionShowInFileManager",
         {},
         [] {},
         [&] {
             ASSERT_EQ(urls.opened.size(), 1u);
             // Show in File Manager opens the library folder as a local file URL.
             EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(QString::fromStdString(g_libraryDir)));
         }},
        {"actionFind", QKeySequence(Qt::CTRL | Qt::Key_F),
         [&] {
             // Focus is moved away and the box holds text, so the check can show that Ctrl+F moves
             // focus back and selects the existing "PAD" for replacement.
             Control<QLineEdit>(ids::kFindEdit)->setText("PAD");
             patches->setFocus();
         },
         [&] {
             auto* edit = Control<QLineEdit>(ids::kFindEdit);
             EXPECT_EQ(window->focusWidget(), edit);
             EXPECT_EQ(edit->selectedText(), "PAD");
         }},
        {"actionRename", QKeySequence(Qt::Key_F2), closeNextModal,
         [&] { EXPECT_EQ(modalTitle, "Change Name"); }},
        {"actionSend",
         {},
         [&] {
             // The send question is answered no, so no transfer starts. After the refresh, row 0
             // is "0 first.syx".
             prompter.askAccept = false;
             files->setCurrentRow(0);
         },
         [&] {
             ASSERT_EQ(prompter.asked.size(), 1u);
             EXPECT_NE(prompter.asked[0].text.find("Send "), std::string::npos);
             EXPECT_FALSE(window->Transfers().IsRunning());
         }},
        {"actionReceive",
         {},
         [] {},
         [&] {
             // The file dialog for the received dump, cancelled: nothing runs.
             ASSERT_EQ(prompter.fileDialogs.size(), fileDialogsAtStart + 1);
             // No answer is queued, so the receive dialog is cancelled and nothing runs.
             EXPECT_EQ(prompter.fileDialogs.back().defaultName, "dump.syx");
             EXPECT_FALSE(window->Transfers().IsRunning());
         }},
        {"actionStop", QKeySequence(Qt::Key_Escape), [] {},
         [&] { EXPECT_TRUE(window->isVisible()); }},
        {"actionMidiSettings", {}, closeNextModal, [&] { EXPECT_EQ(modalTitle, "MIDI Settings"); }},
        {"actionLoadBank",
         {},
         [] {},
         [&] {
             ASSERT_EQ(prompter.fileDialogs.size(), fileDialogsAtStart + 2);
             // Loading opens a file for reading, so that dialog asks no overwrite confirmation.
             EXPECT_FALSE(prompter.fileDialogs.back().confirmOverwrite);
         }},
        {"actionSaveBank", QKeySequence(Qt::CTRL | Qt::Key_S), [] {},
         [&] {
             ASSERT_EQ(prompter.fileDialogs.size(), fileDialogsAtStart + 3);
             EXPECT_EQ(prompter.fileDialogs.back().defaultName, "bank.syx");
         }},
        {"actionPatchSheet", QKeySequence(Qt::CTRL | Qt::Key_I), [] {},
         [&] {
             // Patch Sheet must have a window, and it must be shown.
             ASSERT_NE(window->Sheet().Window(), nullptr);
             EXPECT_TRUE(window->Sheet().Window()->isVisible());
         }},
        {"actionKeyboardShortcuts",
         {},
         closeNextModal,
         [&] {
             EXPECT_EQ(modalTitle, "Keyboard Shortcuts");
             // The shortcut table lists keys in QKeySequence's text form, such as "Esc" and "Del".
             for (const char* key : {"Ctrl+Q", "F5", "Ctrl+F", "F2", "Esc", "Ctrl+S", "Ctrl+I",
                                     "Ctrl+Z", "Ctrl+Shift+Z", "Del"})
                 EXPECT_TRUE(modalKeys.contains(QString::fromLatin1(key))) << key;
         }},
        {"actionAbout", {}, closeNextModal, [&] { EXPECT_EQ(modalTitle, "Tessaloom"); }},
        // Last: it ends the window.
        {"actionQuit", QKeySequence(Qt::CTRL | Qt::Key_Q), [] {},
         [&] { EXPECT_FALSE(window->isVisible()); }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        QAction* action = Action(e.name);
        ASSERT_NE(action, nullptr);
        // trigger() does not press the key. This checks only the bound shortcut; key delivery is
        // tested further on.
        EXPECT_EQ(action->shortcut(), e.key);
        EXPECT_TRUE(action->isEnabled());
        e.before();
        action->trigger();
        e.check();
    }
}

// Clear Slot, Undo and Redo reach the bank through their keys, and the Edit menu names the step.
TEST_F(MainFrameTest, ClearSlotUndoAndRedoReachTheBankByTheirKeys) {
    Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::pair<const char*, QKeySequence> keys[] = {
        {"actionUndo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"actionRedo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"actionClearSlot", QKeySequence(Qt::Key_Delete)},
    };
    for (const auto& [name, key] : keys) {
        ASSERT_NE(Action(name), nullptr) << name;
        EXPECT_EQ(Action(name)->shortcut(), key) << name;
    }
    // Undo starts disabled with an empty history.
    EXPECT_FALSE(Action("actionUndo")->isEnabled());

    ModifyBank();
    // A copy of the placed body, compared after the clear, undo and redo.
    const protocol::PatchBody filled = window->Bank().Contents().slots[0];
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    // The first child of the first group is slots[0], the slot that ModifyBank filled.
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    tree->setFocus();
    // The key goes to the window while the tree has focus, so the Delete shortcut must reach the
    // action from there.
    QTest::keySequence(window.get(), QKeySequence(Qt::Key_Delete));
    EXPECT_NE(window->Bank().Contents().slots[0], filled);
    // The Undo text names the step and the slot; the test expects "11" for slots[0], and "&" marks
    // the mnemonic.
    EXPECT_EQ(Action("actionUndo")->text(), "&Undo Clear slot 11");

    // The first Ctrl+Z undoes the clear, and the second undoes ModifyBank's placement. The
    // modified flag follows the undo position, so it goes false.
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(window->Bank().Contents().slots[0], filled);
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_FALSE(Modified());
    // One redo replays only the placement, bringing back the filled slot and the modified flag,
    // not the clear.
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(window->Bank().Contents().slots[0], filled);
    EXPECT_TRUE(Modified());
}

// The keys work wherever the focus is in the window, not only through the open menu.
TEST_F(MainFrameTest, AKeyPressedInTheWindowReachesItsEntry) {
    Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Control<QWidget>(ids::kBankTree)->setFocus();
    // Ctrl+F from the bank tree must move the application focus into the find box.
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(QApplication::focusWidget(), Control<QLineEdit>(ids::kFindEdit));
    Control<QWidget>(ids::kPatchList)->setFocus();
    // Ctrl+Q from the patch list ends the window at once, because the bank is unmodified.
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainFrameTest, VerifyAfterSendingIsACheckItemOnTheSetting) {
    // The setting starts at 0, so the check item must start unchecked.
    WriteSetting("config", "SendVerify", "0");
    Open();
    QAction* verify = Action("actionVerifyAfterSend");
    ASSERT_TRUE(verify->isCheckable());
    EXPECT_FALSE(verify->isChecked());
    // Each trigger flips the check state and writes 1 or 0 to the setting at once.
    verify->trigger();
    EXPECT_TRUE(verify->isChecked());
    EXPECT_EQ(settings::Read(settings::kVerifyAfterSend), 1);
    verify->trigger();
    EXPECT_EQ(settings::Read(settings::kVerifyAfterSend), 0);

    // Changed elsewhere (the question before a send): the menu shows it when it opens.
    settings::Write(settings::kVerifyAfterSend, 1);
    // The menu holding the item is its parent. Emitting aboutToShow by hand stands for opening it,
    // which is when the item re-reads the setting.
    QMenu* menu = qobject_cast<QMenu*>(verify->parent());
    ASSERT_NE(menu, nullptr);
    Q_EMIT menu->aboutToShow();
    EXPECT_TRUE(verify->isChecked());
}

// A note goes to the status bar whole: one that is longer than the bar ends in "..." and its
// tooltip holds all of it. The progress bar shows no text of its own.
TEST_F(MainFrameTest, TheStatusBarShowsNotesWholeAndTheProgressBarOnlyProgress) {
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ui::NoteBar& bar = window->Notes();
    auto* progress = Control<QProgressBar>(ids::kProgress);
    // The progress bar's own text stays off before and after any note.
    EXPECT_FALSE(progress->isTextVisible());

    const QString shortNote = QStringLiteral("d.syx holds no JD-990 patch");
    ui::ShowBrowsingNote(window.get(), shortNote);
    EXPECT_EQ(bar.ShownText(), shortNote);
    // A note that fits gets no tooltip; only an elided note gets one.
    EXPECT_TRUE(bar.ShownToolTip().isEmpty());
    EXPECT_FALSE(progress->isTextVisible());
    // The note must not be shown through the progress bar's format string.
    EXPECT_NE(progress->format(), shortNote);

    QString longNote = QStringLiteral("A very long note:");
    // The note is grown to at least three bar widths, so it must be elided. The trailing " THE
    // END" would be cut from the display, so Note() equal to longNote proves the note is stored
    // whole.
    while (bar.fontMetrics().horizontalAdvance(longNote) < 3 * bar.width())
        longNote += QStringLiteral(" and more");
    longNote += QStringLiteral(" THE END");
    // The transfer panel is a second source of notes; the newest one is shown over the browsing
    // note.
    window->TransferPanel().ShowStatus(longNote.toStdString());
    EXPECT_EQ(bar.Note(), longNote);
    // U+2026 is the single-character ellipsis that eliding appends.
    EXPECT_TRUE(bar.ShownText().endsWith(QChar(0x2026))) << bar.ShownText().toStdString();
    EXPECT_EQ(bar.ShownToolTip(), longNote);
    // The note never widens the window.
    EXPECT_LE(window->minimumSizeHint().width(), window->width());

    // The newest note is shown; when it goes, the other shows again.
    window->TransferPanel().ClearStatus();
    EXPECT_EQ(bar.Note(), shortNote);
    ui::ClearBrowsingNote(window.get());
    EXPECT_TRUE(bar.Note().isEmpty());
    EXPECT_TRUE(bar.ShownText().isEmpty());
}

// At the smallest size of the window the patch list shows all 64 names of a dump, 4 columns of
// 16, without scrolling; a larger window gives the lists the room.
TEST_F(MainFrameTest, AtItsSmallestTheWindowShowsAll64NamesAndGrowingGrowsTheLists) {
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The resize takes effect only after processEvents; the size check confirms that the window
    // accepts its minimum.
    window->resize(window->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), window->minimumSize());
    auto* patches = Control<QListWidget>(ids::kPatchList);
    ASSERT_EQ(patches->count(), 64);
    EXPECT_FALSE(patches->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(patches->verticalScrollBar()->isVisible());
    // The column of a row is the x of its item rectangle. row / 16 * 16 is the first row of that
    // column, e.g. row 37 gives 32. Equal x for all 16 rows means items flow top to bottom in 4
    // columns of 16.
    const auto column = [&](int row) { return patches->visualItemRect(patches->item(row)).x(); };
    for (int row = 0; row < 64; ++row) {
        EXPECT_EQ(column(row), column(row / 16 * 16)) << row;
        // Each item rectangle must lie fully inside the viewport, so no name is clipped.
        EXPECT_TRUE(
            patches->viewport()->rect().contains(patches->visualItemRect(patches->item(row))))
            << row;
    }
    // Every control inside the window and within its group.
    for (QWidget* c : window->findChildren<QWidget*>()) {
        // Only visible widgets carrying a ctrlId property are checked.
        if (!c->property("ctrlId").isValid() || !c->isVisible())
            continue;
        // mapTo gives the control's top-left corner in window coordinates, so its whole rectangle
        // can be tested against the window's.
        const QRect r(c->mapTo(window.get(), QPoint(0, 0)), c->size());
        EXPECT_TRUE(window->rect().contains(r)) << c->property("ctrlId").toInt();
    }

    const int lists[] = {ids::kFileList, ids::kPatchList, ids::kBankTree, ids::kFindResults};
    std::vector<QSize> before;
    for (int id : lists)
        before.push_back(Control<QWidget>(id)->size());
    const QSize buttonBefore = Control<QWidget>(ids::kSetSlotButton)->size();
    // The window grows by 400 by 300. Each of the four lists must gain both width and height,
    // while the Set Slot button keeps its size.
    window->resize(window->size() + QSize(400, 300));
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        const QSize now = Control<QWidget>(lists[i])->size();
        EXPECT_GT(now.width(), before[i].width()) << lists[i];
        EXPECT_GT(now.height(), before[i].height()) << lists[i];
    }
    // Buttons keep their size: the room goes to the lists, not to gaps.
    EXPECT_EQ(Control<QWidget>(ids::kSetSlotButton)->size(), buttonBefore);
}

TEST_F(MainFrameTest, SplittersHoldTheLibraryThePatchListAndTheBankRow) {
    Open();
    const ui::MainLayout& layout = window->Layout();
    for (const char* name : {"sheetSplitter", "librarySplitter", "bankSplitter"})
        EXPECT_NE(window->findChild<QSplitter*>(QString::fromLatin1(name)), nullptr) << name;
    // The sheet splitter lays its parts side by side, and the bank splitter stacks its parts
    // vertically.
    EXPECT_EQ(layout.sheetSplitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(layout.bankSplitter->orientation(), Qt::Vertical);
    EXPECT_TRUE(layout.sheetSplitter->isAncestorOf(layout.librarySplitter));
    // The library splitter's first pane is the "SYSEX Files" group holding the file list, and its
    // second pane is the bank splitter.
    auto* libraryGroup = qobject_cast<QGroupBox*>(layout.librarySplitter->widget(0));
    ASSERT_NE(libraryGroup, nullptr);
    EXPECT_EQ(libraryGroup->title(), "SYSEX Files");
    EXPECT_TRUE(libraryGroup->isAncestorOf(Control<QWidget>(ids::kFileList)));
    EXPECT_EQ(layout.librarySplitter->widget(1), layout.bankSplitter);
    EXPECT_EQ(layout.bankSplitter->widget(0), Control<QWidget>(ids::kFileGroup));
    // The bank splitter's second pane holds both the bank tree and the find results.
    EXPECT_TRUE(layout.bankSplitter->widget(1)->isAncestorOf(Control<QWidget>(ids::kBankTree)));
    EXPECT_TRUE(layout.bankSplitter->widget(1)->isAncestorOf(Control<QWidget>(ids::kFindResults)));

    // Moving a splitter gives the patch list its room: its columns follow.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Extra width gives the splitter handle room to move.
    window->resize(window->minimumSize() + QSize(400, 0));
    QCoreApplication::processEvents();
    auto* patches = Control<QListWidget>(ids::kPatchList);
    // The grid width stands for the patch list's column width.
    const int gridBefore = patches->gridSize().width();
    const QList<int> sizes = layout.librarySplitter->sizes();
    // The library as narrow as it may be; the rest takes the width.
    layout.librarySplitter->setSizes({0, sizes[0] + sizes[1]});
    QCoreApplication::processEvents();
    ASSERT_LT(layout.librarySplitter->sizes()[0], sizes[0]);
    EXPECT_GT(patches->gridSize().width(), gridBefore);
}

// The bank tree opens every group when all 72 rows fit, and keeps only the first open when not.
TEST_F(MainFrameTest, TheBankTreeOpensItsGroupsWhenThereIsRoom) {
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    // Counts the expanded top-level groups.
    const auto openGroups = [&] {
        int open = 0;
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            open += tree->topLevelItem(g)->isExpanded() ? 1 : 0;
        return open;
    };
    window->resize(window->minimumSize());
    QCoreApplication::processEvents();
    // This is a precondition: at the minimum size, the viewport must be shorter than all
    // bank::kBankTreeRows rows, or the one-open-group check would prove nothing.
    ASSERT_LT(tree->viewport()->height(), bank::kBankTreeRows * tree->sizeHintForRow(0));
    EXPECT_EQ(openGroups(), 1);

    // The window gets twice the height the rows need above its minimum, a margin for the other
    // widgets that share the height.
    window->resize(window->width(),
                   window->minimumHeight() + 2 * bank::kBankTreeRows * tree->sizeHintForRow(0));
    QCoreApplication::processEvents();
    // Here all rows fit, so all 8 groups must be open.
    ASSERT_GE(tree->viewport()->height(), bank::kBankTreeRows * tree->sizeHintForRow(0));
    EXPECT_EQ(openGroups(), 8);

    // A bank cleared while there is room opens all its groups again.
    window->Bank().ClearBank();
    QCoreApplication::processEvents();
    EXPECT_EQ(openGroups(), 8);
}

} // namespace
} // namespace tessaloom::test

#include "main_frame_test.moc"
