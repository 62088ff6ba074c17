// The bank builder in the window: the tree, Clear with its question, Set, the "Change Name"
// dialog, the slot audition, Load... and Save..., undo and redo of every edit, against the
// in-process instrument.

#include "app_test_support.h"

#include "app/end_signals.h"
#include "app/recovered_banks.h"
#include "audition/preview_settings.h"
#include "bank/bank.h"
#include "bank/bank_file.h"
#include "bank/ui/bank_builder.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/program_paths.h"
#include "file_failures.h"
#include "midi/midi_ports.h"
#include "protocol/patch_file_reader.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>

#include <csignal>
#include <cstring>

namespace tessaloom::test {
namespace {

using protocol::Byte;
using protocol::Bytes;
using protocol::PatchBody;

// Upper bound for WaitForTransfer's polling, 30 s in all: a send or receive still running after it
// makes the wait return false, so the test fails instead of hanging.
constexpr int kTransferTimeoutMs = 30000;

// Each test opens its own window after writing files and settings. The helpers read the bank tree,
// press the bank builder's buttons, and collect what reached the in-process instrument.
class BankWindowTest : public WindowTest {
protected:
    // The base set-up runs first, then the library and instrument are attached, then the setting
    // is written. Open() is left to each test, so library files can be written before the window
    // lists them.
    void SetUp() override {
        WindowTest::SetUp();
        UseLibraryAndInstrument();
        // Auto-preview would add the preview's notes to what the instrument receives.
        WriteSetting("config", "par_TestSel", "0");
    }

    // Looked up on each call rather than kept, so it still finds the tree after a test closes the
    // window and opens a new one.
    QTreeWidget* Tree() { return Control<QTreeWidget>(ids::kBankTree); }
    // Slot s is child s % 8 of group s / 8. For example, slot 20 is child 4 of group 2, and the
    // tree shows it as "35".
    QTreeWidgetItem* SlotItem(int s) { return Tree()->topLevelItem(s / 8)->child(s % 8); }
    // The first column's text: the shown number and the name, such as "18-Second" for slot 7.
    std::string Label(int s) { return SlotItem(s)->text(0).toStdString(); }
    // The slot index kept in the selected item's data, or -100 when nothing is selected. That
    // sentinel cannot be confused with a slot (0 to 63) or with a group, whose data is -1 as the
    // start-up test checks.
    int SelectedSlot() {
        const auto selected = Tree()->selectedItems();
        if (selected.isEmpty())
            return -100;
        // With several items selected, only the first counts. A selected group yields -1.
        return selected.first()->data(0, Qt::UserRole).toInt();
    }
    // Read from the bank builder itself, not from the window title or any control.
    bool Modified() { return window->Bank().IsModified(); }
    // QPushButton::click emits its signals before returning, so the button's effect can be checked
    // on the next line.
    void Click(int id) { Control<QPushButton>(id)->click(); }

    // A user's click on a slot.
    void SelectSlot(int s) { Tree()->setCurrentItem(SlotItem(s)); }

    // A user's choice of a file and a patch in the library view. The patch's own audition is
    // taken off the instrument's log.
    void ChoosePatch(const std::string& file, int patch) {
        // Files are found by their exact listed name. A name missing from the list, or listed
        // twice, fails here.
        auto* files = Control<QListWidget>(ids::kFileList);
        const auto found = files->findItems(QString::fromStdString(file), Qt::MatchExactly);
        // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
        ASSERT_EQ(found.size(), 1) << file;
        files->setCurrentItem(found.first());
        Control<QListWidget>(ids::kPatchList)->setCurrentRow(patch);
        // The reply is dropped on purpose. This empties the log of the patch's own audition, so
        // the caller's next reading starts clean.
        TemporaryAreaMessages();
    }

    // The Data Sets to the temporary patch area that reached the instrument since the last call.
    std::vector<Bytes> TemporaryAreaMessages() {
        // The audition worker writes on its own thread.
        EXPECT_TRUE(window->Audition().Worker().WaitIdle(std::chrono::seconds(5)));
        // The worker may have handed its messages over while the instrument is still taking them,
        // so both waits are needed before the log is complete.
        EXPECT_TRUE(driver->Instrument().WaitUntilIdle(std::chrono::seconds(5)));
        // Only exclusive messages longer than five bytes, with 0x03 at index 5, are kept. The
        // length test keeps that index in range, and every other message, notes included, is
        // skipped.
        std::vector<Bytes> messages;
        for (const auto& logged : Model().Log()) {
            if (logged.bytes.size() > 5 && logged.bytes[0] == 0xF0 && logged.bytes[5] == 0x03)
                messages.push_back(logged.bytes);
        }
        // The whole log is cleared, not just the kept messages. Whatever was skipped is gone too.
        Model().ClearLog();
        return messages;
    }

    // Waits for the window's transfer to finish and the instrument to go idle; returns false on
    // either timeout.
    bool WaitForTransfer() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
        // Events are processed while waiting, since the transfer reports its end through the
        // window's event loop. Each turn blocks for at most 10 ms.
        while (window->Transfers().IsRunning()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        // One more turn after IsRunning turns false delivers what the end of the transfer queued
        // for the window.
        QCoreApplication::processEvents();
        return driver->Instrument().WaitUntilIdle(std::chrono::seconds(5));
    }

    // Runs the "Change Name" dialog on the selected slot: `inDialog` acts on it and closes it.
    void Rename(std::function<void(QDialog*, QLineEdit*)> inDialog) {
        // Armed before the click, because the dialog opens during it. The callback receives
        // whatever modal widget appears and fails when that widget is not a QDialog.
        OnNextModalDialog([inDialog](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The line edit is found in the dialog by its control number, 1030.
            inDialog(dialog, ui::FindControl<QLineEdit>(dialog, 1030));
        });
        Click(ids::kRenameSlotButton);
    }

    // Writes the bodies as one dump file into the library. Written before Open(), it is listed at
    // start-up; written after, it replaces what the window listed earlier.
    void WriteLibraryFile(const std::string& name, const std::vector<PatchBody>& bodies) {
        WriteBytes(library / name, MakeDump(bodies));
    }

    // The tree's 64 slot labels.
    std::vector<std::string> Labels() {
        // All 64 in slot order, for comparison with LabelsOf.
        std::vector<std::string> labels;
        for (int s = 0; s < 64; ++s)
            labels.push_back(Label(s));
        return labels;
    }
    // The labels the tree shows for `bank`.
    static std::vector<std::string> LabelsOf(const Bank& bank) {
        // The labels the tree should show for a bank, built by the same BankSlotLabel call the
        // bank builder uses. Converting from Latin-1 matches the tree's own conversion.
        std::vector<std::string> labels;
        for (int s = 0; s < 64; ++s)
            labels.push_back(QString::fromLatin1(bank::BankSlotLabel(bank, s)).toStdString());
        return labels;
    }
    // The bank builder's own stack, so edits made through the buttons and pushes made by the tests
    // meet on the same stack.
    QUndoStack* Stack() { return window->Bank().UndoStack(); }
    // The status lines the bank builder gave since the window opened (its other hooks stay).
    void RecordStatus() {
        // The hooks are copied, only showStatus is replaced, and the copy is set back. Its other
        // hooks keep working as the window set them.
        bank::BankBuilderHooks hooks = window->Bank().Hooks();
        hooks.showStatus = [this](const std::string& line) { statusLines.push_back(line); };
        window->Bank().SetHooks(std::move(hooks));
    }
    // Filled by the hook installed in RecordStatus; stays empty until that is called.
    std::vector<std::string> statusLines;
};

// The tree's numbering is two digits: group number, then position. Slot 0 is "11" and slot 63 is
// "88".
TEST_F(BankWindowTest, StartUpShowsSixtyFourEmptySlotsInEightGroupsWithSlot11Selected) {
    Open();
    ASSERT_EQ(Tree()->topLevelItemCount(), 8);
    for (int g = 0; g < 8; ++g) {
        QTreeWidgetItem* group = Tree()->topLevelItem(g);
        const std::string digit = std::to_string(g + 1);
        // For example, group 2 reads "Group 21-28".
        EXPECT_EQ(group->text(0).toStdString(), "Group " + digit + "1-" + digit + "8");
        EXPECT_EQ(group->data(0, Qt::UserRole).toInt(), -1);
        // Only the first group opens at start-up.
        EXPECT_EQ(group->isExpanded(), g == 0) << "group " << g + 1;
        ASSERT_EQ(group->childCount(), 8);
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(group->child(n)->text(0).toStdString(),
                      digit + std::to_string(n + 1) + "-<None>");
            EXPECT_EQ(group->child(n)->data(0, Qt::UserRole).toInt(), g * 8 + n);
        }
    }
    // Slot 0, shown as 11, is the start-up selection.
    EXPECT_EQ(SelectedSlot(), 0);
    EXPECT_FALSE(Modified());
    for (const PatchBody& slot : window->Bank().Contents().slots)
        ASSERT_EQ(slot, protocol::EmptyPatchBody());
    // Selecting the empty start-up slot sends nothing to the temporary area.
    EXPECT_TRUE(TemporaryAreaMessages().empty());
    EXPECT_TRUE(prompter.questions.empty());
}

TEST_F(BankWindowTest, SetCopiesTheChosenPatchAndMovesToTheNextSlot) {
    WriteLibraryFile("a.syx", {MakeBody("First", 1), MakeBody("Second", 2), MakeBody("Third", 3)});
    Open();
    // Row 1 is "Second". ChoosePatch has already drained its audition; the ClearLog below also
    // drops its notes.
    ChoosePatch("a.syx", 1);
    Model().ClearLog();

    // Slot 7 is the last child of group 1, so Set must carry the selection into the next group.
    SelectSlot(7);
    Click(ids::kSetSlotButton);
    EXPECT_EQ(window->Bank().Contents().slots[7], MakeBody("Second", 2));
    EXPECT_EQ(Label(7), "18-Second");
    EXPECT_TRUE(Modified());
    // Slot 8 (shown as 21) is selected and its group opened; being empty, it is not auditioned.
    EXPECT_EQ(SelectedSlot(), 8);
    EXPECT_TRUE(Tree()->topLevelItem(1)->isExpanded());
    EXPECT_TRUE(TemporaryAreaMessages().empty());

    // Set once more with slot 18 selected: the next slot, now filled, is auditioned.
    ChoosePatch("a.syx", 2);
    // Slot 6 is "17". After the Set, the selection moves to slot 7, which holds "Second" from the
    // first Set, so the audition must carry "Second", not the patch just set.
    SelectSlot(6);
    // Drains anything left from selecting slot 6, so the next reading holds only what the Set
    // causes.
    TemporaryAreaMessages();
    Click(ids::kSetSlotButton);
    EXPECT_EQ(Label(6), "17-Third");
    EXPECT_EQ(SelectedSlot(), 7);
    const std::vector<Bytes> audition = TemporaryAreaMessages();
    ASSERT_EQ(audition.size(), 3u);
    // Each expected part is built for the factory device byte, the temporary patch area and offset
    // 0, numbered 1 to 3 in the order they must arrive.
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(audition[static_cast<std::size_t>(part - 1)],
                  protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                         protocol::kTemporaryPatchArea, 0, part,
                                         MakeBody("Second", 2)));

    // The last slot stays selected.
    SelectSlot(63);
    // Slot 63 has no next slot, so the selection stays.
    Click(ids::kSetSlotButton);
    EXPECT_EQ(Label(63), "88-Third");
    EXPECT_EQ(SelectedSlot(), 63);
}

TEST_F(BankWindowTest, SetDoesNothingForAGroupOrWithoutAChosenPatch) {
    WriteLibraryFile("a.syx", {MakeBody("First", 1)});
    Open();
    // The start-up selects the first file but no patch.
    Click(ids::kSetSlotButton);
    EXPECT_FALSE(Modified());
    // A Set that does nothing leaves the selection where it was.
    EXPECT_EQ(SelectedSlot(), 0);

    ChoosePatch("a.syx", 0);
    // A group is selected, here group 3 ("Group 31-38"), so there is no slot to fill.
    Tree()->setCurrentItem(Tree()->topLevelItem(2));
    Click(ids::kSetSlotButton);
    EXPECT_FALSE(Modified());
    for (const PatchBody& slot : window->Bank().Contents().slots)
        ASSERT_EQ(slot, protocol::EmptyPatchBody());
}

TEST_F(BankWindowTest, SelectingAFilledSlotSendsExactlyItsThreeMessagesToTheTemporaryArea) {
    WriteLibraryFile("a.syx", {MakeBody("Filled", 5)});
    Open();
    ChoosePatch("a.syx", 0);
    SelectSlot(20);
    Click(ids::kSetSlotButton);
    // Set moved the selection to slot 21. The drain leaves the log empty, so reselecting slot 20
    // below is a change the tree reports.
    TemporaryAreaMessages();

    SelectSlot(20);
    const std::vector<Bytes> sent = TemporaryAreaMessages();
    // Three Data Sets of 129, 267 and 123 bytes, 519 bytes for a whole patch. The file sizes
    // checked below rest on this.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 129u);
    EXPECT_EQ(sent[1].size(), 267u);
    EXPECT_EQ(sent[2].size(), 123u);
    EXPECT_EQ(Model().TemporaryPatch(), MakeBody("Filled", 5));

    // A group, an empty slot, and a slot renamed "<None>" send nothing, even with auto-preview.
    g_previewSettings.autoPreview = 1;
    Tree()->setCurrentItem(Tree()->topLevelItem(3));
    // Slot 21 is empty. The group selected just before it sends nothing either.
    SelectSlot(21);
    EXPECT_TRUE(TemporaryAreaMessages().empty());
    SelectSlot(20);
    // The rename leaves the parameters. The slot is still filled, but its name now reads "<None>".
    Rename([](QDialog* dialog, QLineEdit* edit) {
        edit->setText("<None>");
        dialog->accept();
    });
    TemporaryAreaMessages();
    // Moving away and back makes slot 20 a fresh selection.
    SelectSlot(19);
    SelectSlot(20);
    // The whole log is checked, not only the Data Sets, so auto-preview played no note either.
    EXPECT_TRUE(Model().Log().empty());
}

TEST_F(BankWindowTest, AutoPreviewPlaysAFilledSlotRightAfterItsThreeMessages) {
    WriteLibraryFile("a.syx", {MakeBody("Filled", 5)});
    Open();
    ChoosePatch("a.syx", 0);
    SelectSlot(20);
    Click(ids::kSetSlotButton);
    // Moves off slot 20 so that selecting it again below is a change; the drain drops slot 19's
    // traffic.
    SelectSlot(19);
    TemporaryAreaMessages();

    g_previewSettings.autoPreview = 1;
    SelectSlot(20);
    const std::vector<Bytes> before = MessagesBeforeFirstNote();
    // Three messages before the first note, each with 0x03 at index 5, the same mark
    // TemporaryAreaMessages filters on. The patch is in place before the preview plays.
    ASSERT_EQ(before.size(), 3u);
    for (const Bytes& m : before)
        EXPECT_EQ(m[5], 0x03);
}

TEST_F(BankWindowTest, ClearAsksAboutAModifiedBankAndNoKeepsEverything) {
    WriteLibraryFile("a.syx", {MakeBody("Keep Me", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    SelectSlot(3);
    Click(ids::kSetSlotButton);
    // Set moved the selection to slot 4; this brings it back so the checks after No can see that
    // the selection was kept.
    SelectSlot(3);
    ASSERT_TRUE(Modified());

    // No to the discard question: Clear must leave the slots, the labels, the selection and the
    // mark as they were.
    prompter.yesNoAnswer = false;
    Click(ids::kClearBankButton);
    ASSERT_EQ(prompter.questions,
              std::vector<std::string>{
                  "Bank Builder is modified, do you want to continue without save it ?"});
    EXPECT_EQ(Label(3), "14-Keep Me");
    EXPECT_EQ(window->Bank().Contents().slots[3], MakeBody("Keep Me", 1));
    EXPECT_EQ(SelectedSlot(), 3);
    EXPECT_TRUE(Modified());

    prompter.yesNoAnswer = true;
    Click(ids::kClearBankButton);
    EXPECT_EQ(prompter.questions.size(), 2u);
    EXPECT_EQ(Label(3), "14-<None>");
    EXPECT_EQ(window->Bank().Contents().slots[3], protocol::EmptyPatchBody());
    // After Yes, the cleared bank is no longer marked, and the selection returns to slot 0.
    EXPECT_EQ(SelectedSlot(), 0);
    EXPECT_FALSE(Modified());

    // A clean bank is cleared without a question.
    Click(ids::kClearBankButton);
    EXPECT_EQ(prompter.questions.size(), 2u);
}

TEST_F(BankWindowTest, RenameStoresSixteenBytesPaddedWithSpacesWithinSevenBits) {
    Open();
    // One rename: what is typed, the 16 name bytes the slot must hold, and the label the tree then
    // shows.
    struct Case {
        const char* what;
        QString typed;
        std::string stored;
        std::string label;
    };
    // Every stored name is padded with spaces to 16 bytes, while the label drops the trailing
    // padding: an empty name is shown as "11-". The character outside Latin-1 is stored as a
    // space, and the label keeps the resulting leading spaces.
    const Case cases[] = {
        {"empty", "", std::string(16, ' '), "11-"},
        {"short", "Pad", "Pad             ", "11-Pad"},
        {"exactly 16", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", "11-ABCDEFGHIJKLMNOP"},
        // Letters with marks keep their base letters: the instrument shows no marks.
        {"accented", QString::fromUtf8("Caf\u00e9 \u00c9t\u00e9 \u00dcber"), "Cafe Ete Uber   ",
         "11-Cafe Ete Uber"},
        {"beyond Latin-1", QString::fromUtf8("\u20ac Pad"), "  Pad           ", "11-  Pad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rename([&c](QDialog*, QLineEdit* edit) {
            edit->setText(c.typed);
            QTest::keyClick(edit, Qt::Key_Return); // Enter is OK
        });
        // Only the first 16 bytes of a slot are its name.
        EXPECT_EQ(std::string(window->Bank().Contents().slots[0].begin(),
                              window->Bank().Contents().slots[0].begin() + 16),
                  c.stored);
        EXPECT_EQ(Label(0), c.label);
        EXPECT_TRUE(Modified());
    }
    // The parameters are untouched by a rename.
    EXPECT_TRUE(std::all_of(window->Bank().Contents().slots[0].begin() + 16,
                            window->Bank().Contents().slots[0].end(),
                            [](Byte b) { return b == 0; }));
}

TEST_F(BankWindowTest, ChangeNameDialogStartsFromTheNameLimitsItAndCancelWritesNothing) {
    Open();
    QString shownAtStart;
    // The first run finds an empty slot, shown as "<None>". It stores an empty name, which is 16
    // spaces.
    Rename([&](QDialog*, QLineEdit* edit) {
        shownAtStart = edit->text();
        edit->setText("");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(shownAtStart, "<None>");

    QString shownAgain;
    QString afterAutoCaps;
    // A name of spaces opens as an empty edit, not as "<None>".
    Rename([&](QDialog* dialog, QLineEdit* edit) {
        shownAgain = edit->text();
        EXPECT_EQ(dialog->windowTitle(), "Change Name");
        // The edit is the dialog's focus; whether the window is active yet is the platform's.
        EXPECT_EQ(dialog->focusWidget(), edit);
        QTest::keyClicks(edit, "fat BASS-2 and more letters");
        // Typing stops at 16 characters: "fat BASS-2 and m" is exactly 16.
        EXPECT_EQ(edit->text(), "fat BASS-2 and m");
        // The dialog button with control number 1000, as the next check shows, leaves each word
        // with its first letter upper case and the rest lower: "Fat Bass-2 And M".
        ui::FindControl<QPushButton>(dialog, 1000)->click();
        afterAutoCaps = edit->text();
        // Escape closes the dialog without writing; the 16 spaces checked below stay.
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    EXPECT_EQ(shownAgain, "");
    EXPECT_EQ(afterAutoCaps, "Fat Bass-2 And M");
    EXPECT_EQ(std::string(window->Bank().Contents().slots[0].begin(),
                          window->Bank().Contents().slots[0].begin() + 16),
              std::string(16, ' '));

    // OK without a change still marks the bank.
    window->Bank().ClearModified();
    Rename([](QDialog* dialog, QLineEdit*) {
        ui::FindControl<QPushButton>(dialog, ids::kOk)->click();
    });
    EXPECT_TRUE(Modified());
    // Cancel leaves the flag as it was.
    window->Bank().ClearModified();
    Rename([](QDialog* dialog, QLineEdit* edit) {
        edit->setText("other");
        ui::FindControl<QPushButton>(dialog, ids::kCancel)->click();
    });
    EXPECT_FALSE(Modified());
    // The Cancel above wrote nothing, so the tree still shows the name of spaces as "11-".
    EXPECT_EQ(Label(0), "11-");
}

TEST_F(BankWindowTest, SaveRightAfterStartUpWrites64EmptyRecordsThatTheLibraryLists) {
    Open();
    const auto path = library / "bank.syx";
    prompter.answers.push_back(path.string());
    // The file name comes from the prompter's queued answer; no real file dialog opens.
    Click(ids::kSaveBankButton);

    const Bytes file = ReadBytes(path);
    // 64 records of 519 bytes each: 64 × 519 = 33216.
    ASSERT_EQ(file.size(), 33216u);
    // Byte for byte, the file equals that of a cleared bank with the factory device byte.
    EXPECT_EQ(file, bank::BankFileBytes(
                        [] {
                            Bank empty;
                            bank::ClearBankSlots(empty);
                            return empty;
                        }(),
                        protocol::kFactoryDeviceByte));
    // The saved file shows up in the library view at once, with its 64 empty records in the patch
    // list.
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"bank.syx"});
    const std::vector<std::string> patches = Items(ids::kPatchList);
    ASSERT_EQ(patches.size(), 64u);
    // The patch list pads each name to a fixed width, unlike the tree's label.
    EXPECT_EQ(patches[0], "11- <None>          ");
    EXPECT_EQ(patches[63], "88- <None>          ");
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    // The Save dialog opens in the library directory, suggests "bank.syx", and asks before
    // overwriting.
    EXPECT_EQ(prompter.fileDialogs[0].initialDir, g_libraryDir);
    EXPECT_EQ(prompter.fileDialogs[0].defaultName, "bank.syx");
    EXPECT_EQ(prompter.fileDialogs[0].defaultExtension, "syx");
    EXPECT_TRUE(prompter.fileDialogs[0].confirmOverwrite);
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(BankWindowTest, SaveThenLoadRestoresEverySlotAndLabelWithTheDeviceByteOfTheSave) {
    std::vector<PatchBody> bodies;
    for (int i = 0; i < 5; ++i)
        bodies.push_back(MakeBody("Patch " + std::to_string(i), 40 + i));
    WriteLibraryFile("src.syx", bodies);
    Open();
    for (int i = 0; i < 5; ++i) {
        // The slots filled are 0, 13, 26, 39 and 52. The selection is set before each choice, so
        // the Set goes to the chosen slot.
        SelectSlot(i * 13);
        ChoosePatch("src.syx", i);
        Click(ids::kSetSlotButton);
    }
    const Bank built = window->Bank().Contents();
    std::vector<std::string> labels;
    for (int s = 0; s < 64; ++s)
        labels.push_back(Label(s));

    // The setting at the moment of the save goes into the file; a later change does not matter.
    g_deviceId = 3;
    const auto path = library / "saved.syx";
    prompter.answers.push_back(path.string());
    Click(ids::kSaveBankButton);
    // Changed right after the save; the file checked below still has to carry the byte for 3.
    g_deviceId = 17;
    EXPECT_FALSE(Modified());
    const Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), 33216u);
    // The byte two places after each exclusive start is the one for device ID 3, the setting at
    // the moment of the save.
    for (std::size_t at = 0; at < file.size(); ++at)
        if (file[at] == 0xF0) {
            ASSERT_EQ(file[at + 2], 0x02);
        }
    EXPECT_EQ(file, bank::BankFileBytes(built, protocol::DeviceByteForId(3)));

    // Just saved and not marked, so Clear asks no question.
    Click(ids::kClearBankButton);
    ASSERT_EQ(Label(0), "11-<None>");
    SelectSlot(13);
    // Slot 13 is empty after the Clear; the drain leaves a log that only the load could add to.
    TemporaryAreaMessages();
    prompter.answers.push_back(path.string());
    Click(ids::kLoadBankButton);
    for (int s = 0; s < 64; ++s) {
        ASSERT_EQ(window->Bank().Contents().slots[static_cast<std::size_t>(s)],
                  built.slots[static_cast<std::size_t>(s)])
            << "slot " << s;
        EXPECT_EQ(Label(s), labels[static_cast<std::size_t>(s)]);
    }
    EXPECT_FALSE(Modified());
    // The load keeps the selection and does not audition it again.
    EXPECT_EQ(SelectedSlot(), 13);
    EXPECT_TRUE(TemporaryAreaMessages().empty());
    ASSERT_EQ(prompter.fileDialogs.size(), 2u);
    EXPECT_EQ(prompter.fileDialogs[1].initialDir, g_libraryDir);
    // Unlike Save, the Load dialog suggests no file name.
    EXPECT_EQ(prompter.fileDialogs[1].defaultName, "");
    // Set back to 17, as the save path left it, since the global outlives this test.
    g_deviceId = 17;
}

TEST_F(BankWindowTest, LoadOfAModifiedBankAsksFirstAndNoLoadsNothing) {
    WriteLibraryFile("a.syx", {MakeBody("Mine", 1)});
    WriteLibraryFile("other.syx", {MakeBody("Other", 2)});
    Open();
    ChoosePatch("a.syx", 0);
    // The Set goes to slot 0, the start-up selection, and marks the bank.
    Click(ids::kSetSlotButton);

    // No to the question: the queued file name must stay unused.
    prompter.yesNoAnswer = false;
    prompter.answers.push_back((library / "other.syx").string());
    Click(ids::kLoadBankButton);
    EXPECT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.answers.size(), 1u); // no file dialog
    EXPECT_EQ(window->Bank().Contents().slots[0], MakeBody("Mine", 1));
    EXPECT_TRUE(Modified());
}

// After the Yes to the discard question, a Load that does not replace the bank leaves it marked,
// so that the next Clear or Quit still asks before the bank is lost.
TEST_F(BankWindowTest, ALoadThatDoesNotReplaceTheBankKeepsItMarkedAsModified) {
    WriteLibraryFile("a.syx", {MakeBody("Mine", 1)});
    // Four bytes that hold no patch, for the case of a file without patches.
    WriteBytes(library / "text.syx", Bytes{'n', 'o', 'n', 'e'});
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);
    const std::string label = Label(0);
    struct Case {
        const char* what;
        // Each case answers Yes to the question and then fails to replace the bank. The number of
        // warnings differs: none when the dialog is cancelled, one when the file yields no
        // patches.
        std::optional<std::string> chosen; // none: the file dialog is cancelled
        std::size_t warnings;
    };
    const Case cases[] = {
        {"file dialog cancelled", std::nullopt, 0},
        {"file without patches", (library / "text.syx").string(), 1},
        {"file that cannot be read", (library / "missing.syx").string(), 1},
    };
    prompter.yesNoAnswer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.questions.clear();
        prompter.warnings.clear();
        // An empty optional queued as the answer stands for a cancelled file dialog.
        prompter.answers.push_back(c.chosen);
        Click(ids::kLoadBankButton);
        EXPECT_EQ(prompter.questions.size(), 1u);
        EXPECT_EQ(prompter.warnings.size(), c.warnings);
        EXPECT_EQ(window->Bank().Contents().slots[0], MakeBody("Mine", 1));
        EXPECT_EQ(Label(0), label);
        EXPECT_TRUE(Modified());
    }
    // After the three failed loads, a No to Clear must still find the bank marked and keep slot 0.
    prompter.questions.clear();
    prompter.yesNoAnswer = false;
    Click(ids::kClearBankButton);
    EXPECT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(window->Bank().Contents().slots[0], MakeBody("Mine", 1));
}

// Each edit is one step named for it, as the Edit menu shows it; undo gives the bank and the tree
// back as they were and selects the slot it changed, redo makes the edit again. Neither plays
// the slot it selects, though every slot here holds a patch that a user's selection would play.
TEST_F(BankWindowTest, EveryBankEditIsUndoneAndRedoneWithoutAuditioning) {
    std::vector<PatchBody> baseBodies;
    for (int s = 0; s < 64; ++s)
        baseBodies.push_back(MakeBody("Base " + std::to_string(s), 100 + s));
    WriteLibraryFile("base.syx", baseBodies);
    WriteLibraryFile("pads.syx", {MakeBody("Warm Pad", 1), MakeBody("Bright Bell", 2)});
    Open();
    // Qt's undo and redo actions carry the stack's command texts with "Undo " and "Redo " in
    // front, which the checks below compare.
    QAction* undo = Stack()->createUndoAction(window.get());
    QAction* redo = Stack()->createRedoAction(window.get());
    // Start-up leaves nothing to undo.
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    prompter.yesNoAnswer = true;
    auto* patches = Control<QListWidget>(ids::kPatchList);

    // One edit: the text it must give the stack, how it is made, which slot undo and redo select,
    // and what it does to a copy of the bank.
    struct Case {
        std::string text;
        std::function<void()> edit;
        int selects; // the slot undo and redo select; -1: they leave the selection
        std::function<void(Bank&)> change;
    };
    // The texts use the tree's numbering: slot 10 is "23", 20 is "35", 30 is "47" and 44 is "65".
    // The cases run in order, each on the bank the one before left.
    const Case cases[] = {
        {"Load base.syx",
         [&] {
             prompter.answers.push_back((library / "base.syx").string());
             Click(ids::kLoadBankButton);
         },
         -1,
         [&](Bank& b) {
             for (std::size_t s = 0; s < 64; ++s)
                 b.slots[s] = baseBodies[s];
         }},
        {"Set slot 23",
         [&] {
             ChoosePatch("pads.syx", 0);
             SelectSlot(10);
             Click(ids::kSetSlotButton);
         },
         10, [](Bank& b) { b.slots[10] = MakeBody("Warm Pad", 1); }},
        {"Set slot 35",
         [&] {
             ChoosePatch("pads.syx", 1);
             SelectSlot(20);
             // A double-click on a patch row is a Set as well, with the same step text as the
             // button.
             DoubleClickRow(patches, 1);
         },
         20, [](Bank& b) { b.slots[20] = MakeBody("Bright Bell", 2); }},
        {"Rename slot 47",
         [&] {
             SelectSlot(30);
             Rename([](QDialog* dialog, QLineEdit* edit) {
                 edit->setText("Renamed");
                 dialog->accept();
             });
         },
         30, [](Bank& b) { bank::SetSlotName(b.slots[30], bank::StoredName(U"Renamed")); }},
        {"Clear slot 65",
         [&] {
             SelectSlot(44);
             // Called directly rather than through a control. It is still an undoable step.
             window->Bank().ClearSelectedSlot();
         },
         44, [](Bank& b) { b.slots[44] = protocol::EmptyPatchBody(); }},
        {"Clear bank", [&] { Click(ids::kClearBankButton); }, -1,
         [](Bank& b) { bank::ClearBankSlots(b); }},
    };
    // The slot the user looks at between the steps.
    constexpr int kElsewhere = 5;
    // Slot 5 holds a base patch after the load, so selecting it auditions. The drain removes that,
    // so whatever undo or redo then sends shows up on its own.
    const auto lookElsewhere = [&] {
        SelectSlot(kElsewhere);
        TemporaryAreaMessages();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Bank before = window->Bank().Contents();
        Bank after = before;
        c.change(after);
        // Each case has to change the bank; otherwise undo and redo could not be told apart from
        // doing nothing.
        ASSERT_NE(before.slots, after.slots);

        c.edit();
        ASSERT_EQ(window->Bank().Contents().slots, after.slots);
        EXPECT_EQ(Labels(), LabelsOf(after));
        EXPECT_EQ(undo->text().toStdString(), "Undo " + c.text);

        lookElsewhere();
        undo->trigger();
        EXPECT_EQ(window->Bank().Contents().slots, before.slots);
        EXPECT_EQ(Labels(), LabelsOf(before));
        // Undo selects the slot it changed, or leaves slot 5 selected for a whole-bank step.
        EXPECT_EQ(SelectedSlot(), c.selects < 0 ? kElsewhere : c.selects);
        EXPECT_TRUE(TemporaryAreaMessages().empty());
        EXPECT_EQ(redo->text().toStdString(), "Redo " + c.text);

        lookElsewhere();
        redo->trigger();
        EXPECT_EQ(window->Bank().Contents().slots, after.slots);
        EXPECT_EQ(Labels(), LabelsOf(after));
        EXPECT_EQ(SelectedSlot(), c.selects < 0 ? kElsewhere : c.selects);
        EXPECT_TRUE(TemporaryAreaMessages().empty());
        // Redo of the newest step leaves nothing more to redo.
        EXPECT_FALSE(redo->isEnabled());
    }

    // Back through every step to the empty bank of the start, and forward again to the end.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        undo->trigger();
    EXPECT_FALSE(undo->isEnabled());
    for (const PatchBody& slot : window->Bank().Contents().slots)
        ASSERT_EQ(slot, protocol::EmptyPatchBody());
    // Redo everything ends on "Clear bank", so the bank is empty again.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        redo->trigger();
    for (const PatchBody& slot : window->Bank().Contents().slots)
        ASSERT_EQ(slot, protocol::EmptyPatchBody());
    EXPECT_EQ(undo->text().toStdString(), "Undo Clear bank");
    EXPECT_TRUE(prompter.warnings.empty());
}

// The bank is modified exactly while the undo stack stands away from the last save or load:
// undoing back to the saved bank asks nothing before the bank is thrown away, redoing away from it
// does. A bank of empty slots has nothing to lose.
TEST_F(BankWindowTest, TheModifiedMarkFollowsTheUndoStackFromTheLastSaveOrLoad) {
    WriteLibraryFile("pads.syx", {MakeBody("One", 1), MakeBody("Two", 2), MakeBody("Three", 3)});
    Open();
    // Chooses the patch first and then the slot. This order leaves the selection on the slot that
    // Set fills.
    const auto set = [&](int slot, int patch) {
        ChoosePatch("pads.syx", patch);
        SelectSlot(slot);
        Click(ids::kSetSlotButton);
    };
    // An action and whether the bank must be marked after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool modified;
    };
    // "clear the bank" leaves the bank unmarked because empty slots have nothing to lose. A rename
    // accepted without a change still counts as an edit. setIndex(0) returns to the empty start.
    const Step steps[] = {
        {"start", [] {}, false},
        {"set 11", [&] { set(0, 0); }, true},
        {"set 12", [&] { set(1, 1); }, true},
        {"save",
         [&] {
             prompter.answers.push_back((library / "saved.syx").string());
             EXPECT_TRUE(window->Bank().SaveBank());
         },
         false},
        {"set 13", [&] { set(2, 2); }, true},
        {"undo back to the save", [&] { Stack()->undo(); }, false},
        {"undo to before the save", [&] { Stack()->undo(); }, true},
        {"redo to the save", [&] { Stack()->redo(); }, false},
        {"redo away from it", [&] { Stack()->redo(); }, true},
        {"clear the bank", [&] { Click(ids::kClearBankButton); }, false},
        {"undo the clear", [&] { Stack()->undo(); }, true},
        {"load the saved bank",
         [&] {
             prompter.answers.push_back((library / "saved.syx").string());
             Click(ids::kLoadBankButton);
         },
         false},
        {"rename after the load",
         [&] { Rename([](QDialog* dialog, QLineEdit*) { dialog->accept(); }); }, true},
        {"undo the rename", [&] { Stack()->undo(); }, false},
        {"undo the load", [&] { Stack()->undo(); }, true},
        {"undo to the start", [&] { Stack()->setIndex(0); }, false},
    };
    // Yes, so that the Clear and the Load among the steps go ahead after their question.
    prompter.yesNoAnswer = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Modified(), step.modified);
        // The discard question is asked exactly when the bank is modified.
        prompter.questions.clear();
        // With Yes it returns true whether or not it asked; only the question count shows whether
        // the bank was marked.
        EXPECT_TRUE(window->Bank().ConfirmDiscardBank());
        EXPECT_EQ(prompter.questions.size(), step.modified ? 1u : 0u);
    }
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(BankWindowTest, SaveBankIsTrueOnlyWhenTheFileWasWritten) {
    WriteLibraryFile("a.syx", {MakeBody("Unsaved", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);
    // Only the last case writes the file. The check that it exists depends on this order.
    struct Case {
        const char* what;
        std::optional<std::string> chosen; // none: the file dialog is cancelled
        bool readOnly;
        bool saved;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, false, false},
        {"read-only directory", (library / "bank.syx").string(), true, false},
        {"written", (library / "bank.syx").string(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.answers.push_back(c.chosen);
        // Held in an optional so the directory is writable again before the checks, whichever case
        // ran.
        std::optional<ReadOnlyDirectory> readOnly;
        if (c.readOnly)
            readOnly.emplace(library.Path());
        EXPECT_EQ(window->Bank().SaveBank(), c.saved);
        readOnly.reset();
        // The earlier cases must leave no file behind, or the last case could not prove it wrote
        // one.
        EXPECT_EQ(std::filesystem::exists(library / "bank.syx"), c.saved);
        EXPECT_EQ(Modified(), !c.saved);
    }
}

// A Set, by double-click or button, says on the status line what the slot now holds, numbered as
// the tree numbers it; a patch that cannot be read any more changes nothing, leaves nothing to
// undo, and the line says so.
TEST_F(BankWindowTest, ASetSaysOnTheStatusLineWhatTheSlotNowHolds) {
    WriteLibraryFile("pads.syx", {MakeBody("Warm Pad", 1), MakeBody("Bright Bell", 2)});
    WriteLibraryFile("gone.syx", {MakeBody("Gone", 3)});
    WriteLibraryFile("short.syx", {MakeBody("Kept", 4), MakeBody("Cut", 5)});
    WriteLibraryFile("unnamed.syx", {MakeBody("", 6)});
    Open();
    RecordStatus();
    auto* patches = Control<QListWidget>(ids::kPatchList);
    struct Case {
        const char* what;
        std::string file;
        int patch;
        std::function<void()> beforeSet; // changes the file after it was listed
        bool doubleClick;
        std::string status;
        bool changed;
    };
    // Every case fills slot 10, shown as "23". The last two change the file after it was listed,
    // so the listed patch can no longer be read.
    const Case cases[] = {
        {"double-click", "pads.syx", 0, [] {}, true, "Slot 23 now holds Warm Pad of pads.syx",
         true},
        {"button", "pads.syx", 1, [] {}, false, "Slot 23 now holds Bright Bell of pads.syx", true},
        {"a patch without a name", "unnamed.syx", 0, [] {}, true,
         "Slot 23 now holds an unnamed patch of unnamed.syx", true},
        {"file removed since it was listed", "gone.syx", 0,
         [&] { std::filesystem::remove(library / "gone.syx"); }, true,
         "Slot 23 is unchanged: gone.syx could not be read. List the library again to see the "
         "file as it is now.",
         false},
        {"file cut since it was listed", "short.syx", 1,
         [&] { WriteLibraryFile("short.syx", {MakeBody("Kept", 4)}); }, true,
         "Slot 23 is unchanged: short.syx no longer holds that patch. List the library again to "
         "see the file as it is now.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChoosePatch(c.file, c.patch);
        SelectSlot(10);
        // Runs after the choice and the selection, so the window still shows the file as it was
        // listed.
        c.beforeSet();
        const Bank before = window->Bank().Contents();
        const int steps = Stack()->count();
        statusLines.clear();
        if (c.doubleClick)
            DoubleClickRow(patches, c.patch);
        else
            Click(ids::kSetSlotButton);
        EXPECT_EQ(statusLines, std::vector<std::string>{c.status});
        EXPECT_EQ(window->Bank().Contents().slots != before.slots, c.changed);
        // A refused Set adds no step to the stack.
        EXPECT_EQ(Stack()->count(), steps + (c.changed ? 1 : 0));
        // Set moves on to the next slot only when it filled one.
        EXPECT_EQ(SelectedSlot(), c.changed ? 11 : 10);
    }
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(BankWindowTest, ClearSlotLeavesGroupsAndEmptySlotsAloneAndNothingToUndo) {
    WriteLibraryFile("a.syx", {MakeBody("Filled", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    SelectSlot(3);
    Click(ids::kSetSlotButton);
    // The number of steps after the one Set, to show that the clears below add none.
    const int steps = Stack()->count();

    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    window->Bank().ClearSelectedSlot();
    // Slot 4 is empty, so clearing it is no edit, like clearing the group just before.
    SelectSlot(4);
    window->Bank().ClearSelectedSlot();
    EXPECT_EQ(Stack()->count(), steps);
    EXPECT_EQ(window->Bank().Contents().slots[3], MakeBody("Filled", 1));

    // A slot renamed "<None>" still holds its parameters: clearing it is an edit.
    SelectSlot(3);
    Rename([](QDialog* dialog, QLineEdit* edit) {
        edit->setText("<None>");
        dialog->accept();
    });
    window->Bank().ClearSelectedSlot();
    EXPECT_EQ(window->Bank().Contents().slots[3], protocol::EmptyPatchBody());
    EXPECT_EQ(Label(3), "14-<None>");
    // Slot 3 is shown as "14".
    EXPECT_EQ(Stack()->undoText().toStdString(), "Clear slot 14");
    EXPECT_EQ(SelectedSlot(), 3);
}

// The recovered banks in the program's directory, oldest first.
std::vector<std::filesystem::path> RecoveredBanks(const std::filesystem::path& directory) {
    // Pairs of write time and path. Sorting compares the time first, and the path only breaks
    // ties.
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().starts_with("recovered-bank-"))
            found.emplace_back(entry.last_write_time(), entry.path());
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> banks;
    for (const auto& bank : found)
        banks.push_back(bank.second);
    return banks;
}

// A session that ends (SIGTERM) does not wait for an answer about the bank: the bank is saved
// beside custom.dat under a name of its own, with the date and time, never over an earlier one;
// every start names each one until it is loaded.
TEST_F(BankWindowTest, AnEndRequestSavesAModifiedBankUnaskedAndEveryStartNamesItUntilLoaded) {
    WriteLibraryFile("a.syx", {MakeBody("Mine", 1), MakeBody("Second", 2)});
    // The signal is raised while the handler object is in scope. The wait then serves events until
    // the window has hidden itself.
    const auto endBySignal = [&] {
        ui::EndSignalHandler endSignals;
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    };
    // Warnings are cleared before Open, so the list holds only what the new window's start-up
    // reports.
    const auto reopen = [&] {
        window.reset();
        CloseMidiPorts();
        prompter.warnings.clear();
        Open();
    };
    // Two ends, each with changes, before any recovered bank was loaded: two files.
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);
    endBySignal();
    EXPECT_TRUE(prompter.questions.empty());
    ASSERT_EQ(RecoveredBanks(programDir.Path()).size(), 1u);
    const std::filesystem::path first = RecoveredBanks(programDir.Path())[0];
    // Saved in the same directory as custom.dat.
    EXPECT_EQ(first.parent_path(), ProgramFilePath("custom.dat").parent_path());
    // recovered-bank-YYYY-MM-DD-HHMMSS.syx
    EXPECT_GE(first.filename().string().size(), std::string("recovered-bank-.syx").size() + 17);
    // Kept to show that the second end leaves the first file's bytes as they were.
    const protocol::Bytes firstBytes = ReadBytes(first);

    reopen();
    ChoosePatch("a.syx", 1);
    Click(ids::kSetSlotButton);
    endBySignal();
    const std::vector<std::filesystem::path> banks = RecoveredBanks(programDir.Path());
    ASSERT_EQ(banks.size(), 2u);
    EXPECT_EQ(banks[0], first);
    EXPECT_EQ(ReadBytes(first), firstBytes);
    for (std::size_t i = 0; i < banks.size(); ++i) {
        Bank loaded;
        ASSERT_EQ(bank::LoadBankFile(loaded, banks[i]).status,
                  bank::BankLoadResult::Status::Loaded);
        // Each session opened on an empty bank and filled only slot 0: "Mine" in the first,
        // "Second" in the second.
        EXPECT_EQ(loaded.slots[0], i == 0 ? MakeBody("Mine", 1) : MakeBody("Second", 2));
        EXPECT_EQ(loaded.slots[1], protocol::EmptyPatchBody());
    }

    // Every start names both, until one is loaded; then only the other.
    for (int start = 0; start < 2; ++start) {
        reopen();
        ASSERT_EQ(prompter.warnings.size(), 1u);
        for (const auto& bank : banks)
            EXPECT_NE(prompter.warnings[0].find(bank.string()), std::string::npos);
    }
    // Yes in case the Load asks first. The bank after a reopen is unmarked, so no question is
    // expected.
    prompter.yesNoAnswer = true;
    prompter.answers.push_back(banks[1].string());
    Click(ids::kLoadBankButton);
    EXPECT_EQ(window->Bank().Contents().slots[0], MakeBody("Second", 2));
    reopen();
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find(banks[0].string()), std::string::npos);
    EXPECT_EQ(prompter.warnings[0].find(banks[1].string()), std::string::npos);
    // A recovered bank deleted by the user is not named any more.
    std::filesystem::remove(banks[0]);
    // The recovered bank that was loaded stays unnamed as well, so no warning is left.
    reopen();
    EXPECT_TRUE(prompter.warnings.empty());

    // An unmodified bank is not saved.
    endBySignal();
    // The window opened by the last reopen was never edited, so the second end adds no file.
    EXPECT_EQ(RecoveredBanks(programDir.Path()), std::vector<std::filesystem::path>{banks[1]});
}

// A bank recovered by an earlier version, under its one fixed name, is named at a start as well
// until it is loaded.
TEST_F(BankWindowTest, ABankRecoveredByAnEarlierVersionIsNamedUntilLoaded) {
    // The single fixed name, beside the program's other files.
    const std::filesystem::path earlier = ProgramFilePath("recovered-bank.syx");
    WriteBytes(earlier, MakeDump({MakeBody("Earlier", 3)}));
    // The first pass expects it named and loads it. The second reopens, expects no warning, and
    // stops.
    for (const bool loaded : {false, true}) {
        window.reset();
        CloseMidiPorts();
        prompter.warnings.clear();
        Open();
        if (loaded) {
            EXPECT_TRUE(prompter.warnings.empty());
            break;
        }
        ASSERT_EQ(prompter.warnings.size(), 1u);
        EXPECT_NE(prompter.warnings[0].find(earlier.string()), std::string::npos);
        prompter.answers.push_back(earlier.string());
        Click(ids::kLoadBankButton);
        EXPECT_EQ(window->Bank().Contents().slots[0], MakeBody("Earlier", 3));
    }
}

// Recovered banks saved within the same second each get a name of their own; none is written
// over.
TEST(RecoveredBanks, SavesWithinOneSecondGetNamesOfTheirOwn) {
    TempDir dir;
    // One time point for all three saves, so the three names start from the same second.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> names;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        // Four bytes, all equal to i, so each file's content shows which save wrote it.
        const protocol::Bytes bytes(4, i);
        const ui::RecoveredBankSave saved = ui::SaveRecoveredBank(dir.Path(), bytes, now);
        ASSERT_TRUE(saved.saved) << saved.error;
        EXPECT_EQ(saved.path.parent_path(), dir.Path());
        names.push_back(saved.path.filename().string());
    }
    ASSERT_TRUE(names[0].starts_with("recovered-bank-") && names[0].ends_with(".syx"));
    // The first name without its four-character ".syx", so the later names can be built from it.
    const std::string stem = names[0].substr(0, names[0].size() - 4);
    EXPECT_EQ(names[1], stem + "-2.syx");
    EXPECT_EQ(names[2], stem + "-3.syx");
    for (std::uint8_t i = 1; i <= 3; ++i)
        EXPECT_EQ(ReadBytes(dir / names[i - 1u]), protocol::Bytes(4, i));
}

TEST_F(BankWindowTest, ALoadThatFindsNoPatchesSaysSoAndLeavesTheBank) {
    WriteBytes(library / "text.syx", Bytes{'n', 'o', 'n', 'e'});
    Open();
    // One file that holds no patch and one that does not exist. Each must give a single warning
    // that names the path and leaves the bank.
    for (const char* name : {"text.syx", "missing.syx"}) {
        SCOPED_TRACE(name);
        prompter.warnings.clear();
        prompter.answers.push_back((library / name).string());
        Click(ids::kLoadBankButton);
        ASSERT_EQ(prompter.warnings.size(), 1u);
        EXPECT_NE(prompter.warnings[0].find((library / name).string()), std::string::npos);
        EXPECT_NE(prompter.warnings[0].find("The bank is unchanged"), std::string::npos);
        EXPECT_EQ(window->Bank().Contents().slots[0], protocol::EmptyPatchBody());
        EXPECT_EQ(Label(0), "11-<None>");
    }
    // The warnings were cleared in each pass, so this one is from missing.syx and carries the
    // system's text for a missing file.
    EXPECT_NE(prompter.warnings[0].find(std::strerror(ENOENT)), std::string::npos);
}

// A download cut short: Load takes its 38 whole patches; the cut one and the slots the file does
// not fill stay "<None>", and the note says which patch was left out.
TEST_F(BankWindowTest, ALoadOfADumpCutShortTakesOnlyWholePatchesAndSaysSo) {
    std::vector<protocol::PatchBody> bodies;
    for (int s = 0; s < 64; ++s)
        bodies.push_back(MakeBody("CUT " + std::to_string(s), 50 + s));
    Bytes cut = MakeDump(bodies);
    // At 519 bytes a patch, 38 patches take 19722 bytes and 39 would take 20241, so 20000 bytes
    // hold 38 whole patches. Slot 38, shown as "57", is the one cut.
    cut.resize(20000);
    WriteBytes(library / "cut.syx", cut);
    Open();
    prompter.answers.push_back((library / "cut.syx").string());
    Click(ids::kLoadBankButton);
    for (int s = 0; s < 38; ++s)
        ASSERT_EQ(window->Bank().Contents().slots[static_cast<std::size_t>(s)],
                  bodies[static_cast<std::size_t>(s)])
            << s;
    EXPECT_EQ(Label(38), "57-<None>");
    EXPECT_EQ(Label(63), "88-<None>");
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_EQ(prompter.warnings[0],
              "cut.syx ends inside patch 57: 38 whole patches. Its patch 57 is not whole and was "
              "not taken: slots 57-88 stay empty.");
}

TEST_F(BankWindowTest, AFailedSaveShowsTheReasonKeepsTheOldFileAndTheBankModified) {
    WriteLibraryFile("a.syx", {MakeBody("Unsaved", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);
    // The old bytes; a failed save must leave them as they were.
    const Bytes old = ReadBytes(library / "a.syx");

    struct Case {
        const char* what;
        // Each fault is an object that holds its condition for as long as it lives. The block ends
        // it after the click, so the file can be read and checked afterwards.
        std::function<std::shared_ptr<void>()> fault;
        std::string reason;
    };
    const Case cases[] = {
        {"read-only directory",
         [this] { return std::make_shared<ReadOnlyDirectory>(library.Path()); },
         std::strerror(EACCES)},
        {"full device", [] { return std::make_shared<FileSizeLimit>(10000); },
         std::strerror(EFBIG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.warnings.clear();
        prompter.answers.push_back((library / "a.syx").string());
        {
            const auto fault = c.fault();
            Click(ids::kSaveBankButton);
        }
        ASSERT_EQ(prompter.warnings.size(), 1u);
        EXPECT_NE(prompter.warnings[0].find(c.reason), std::string::npos) << prompter.warnings[0];
        EXPECT_NE(prompter.warnings[0].find((library / "a.syx").string()), std::string::npos);
        EXPECT_EQ(ReadBytes(library / "a.syx"), old);
        EXPECT_TRUE(Modified());
        // A failed save adds nothing to the library list.
        EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"a.syx"});
    }
    // A later Clear still asks.
    prompter.yesNoAnswer = false;
    Click(ids::kClearBankButton);
    EXPECT_EQ(prompter.questions.size(), 1u);
}

TEST_F(BankWindowTest, CancellingTheSaveDialogLeavesTheBankModified) {
    WriteLibraryFile("a.syx", {MakeBody("Unsaved", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);
    // No answer is queued, so the file dialog yields nothing.
    Click(ids::kSaveBankButton); // no answer: cancelled
    EXPECT_TRUE(Modified());
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"a.syx"});
}

TEST_F(BankWindowTest, ClosingTheWindowWithAModifiedBankAsksAndCancelKeepsItOpen) {
    WriteLibraryFile("a.syx", {MakeBody("Unsaved", 1)});
    Open();
    ChoosePatch("a.syx", 0);
    Click(ids::kSetSlotButton);

    // The first close gets Cancel and the window stays open.
    prompter.askAccept = false; // Cancel
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter.asked.size(), 1u);
    Click(ids::kOk); // Quit
    EXPECT_TRUE(window->isVisible());
    // The output port stays open while the window does.
    EXPECT_TRUE(g_midiOut.IsOpen());
    // Escape asks nothing and ends nothing.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter.asked.size(), 2u);

    // A Discard choice lets the close go through without another yes/no question.
    prompter.choices.push_back(QuestionAnswer::Choice::Alternate); // Discard
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prompter.asked.size(), 3u);
    EXPECT_TRUE(prompter.questions.empty());
    // The output port is closed once the window has closed.
    EXPECT_FALSE(g_midiOut.IsOpen());
}

TEST_F(BankWindowTest, AReceivedDumpLoadsWithPatchSInSlotS) {
    Model().FillRandomMemory(64); // every byte different: one taken from the wrong place shows
    Open();
    const auto path = library / "received.syx";
    prompter.answers.push_back(path.string());
    // The received dump is written to the queued path.
    Click(ids::kReceiveButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(window->Transfers().LastResult().completed);

    prompter.answers.push_back(path.string());
    Click(ids::kLoadBankButton);
    // Slot s must hold the instrument's internal patch s. With every byte different, a patch
    // placed at the wrong offset would show here.
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(window->Bank().Contents().slots[static_cast<std::size_t>(s)],
                  Model().InternalPatch(s))
            << s;
    EXPECT_EQ(Label(0),
              QString::fromLatin1(bank::BankSlotLabel(window->Bank().Contents(), 0)).toStdString());
}

TEST_F(BankWindowTest, SaveIsRefusedWhileADumpIsBeingReceived) {
    Open();
    // Held done notices keep the receive running, so the save is attempted while the transfer is
    // still under way.
    driver->Instrument().SetHoldDoneNotices(true);
    prompter.answers.push_back((library / "incoming.syx").string());
    Click(ids::kReceiveButton);
    ASSERT_TRUE(window->Transfers().IsRunning());

    prompter.answers.push_back((library / "bank.syx").string());
    Click(ids::kSaveBankButton);
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{bank::kSaveDuringTransferText});
    EXPECT_EQ(prompter.answers.size(), 1u); // no file dialog
    EXPECT_FALSE(std::filesystem::exists(library / "bank.syx"));
    // SaveBank refuses too when called directly, not only from the button.
    EXPECT_FALSE(window->Bank().SaveBank());

    // The transfer is stopped and joined first, and only then are the notices released, so the
    // window ends with no transfer still running.
    window->Transfers().StopAndJoin(std::chrono::seconds(5));
    driver->Instrument().SetHoldDoneNotices(false);
}

// A bank assembled from three files, saved, loaded, sent to the instrument and received back.
TEST_F(BankWindowTest, ABankFromThreeFilesSurvivesSaveLoadSendAndReceive) {
    std::map<std::string, std::vector<PatchBody>> files;
    for (const char* name : {"alpha.syx", "beta.syx", "gamma.syx"}) {
        // files[name] adds the entry before files.size() is read, so seeds run from 64 for alpha,
        // 128 for beta and 192 for gamma. No two patches are alike.
        for (int i = 0; i < 64; ++i)
            files[name].push_back(
                MakeBody(std::string(name).substr(0, 1) + " patch " + std::to_string(i),
                         static_cast<int>(files.size()) * 64 + i));
        WriteLibraryFile(name, files[name]);
    }
    Open();
    // Double-clicks in the patch list fill slot after slot.
    auto* patches = Control<QListWidget>(ids::kPatchList);
    Bank expected;
    bank::ClearBankSlots(expected);
    for (int s = 0; s < 64; ++s) {
        const std::string file = s % 3 == 0 ? "alpha.syx" : s % 3 == 1 ? "beta.syx" : "gamma.syx";
        // 7 and 64 share no factor, so s × 7 mod 64 takes each row once. For example, slot 10
        // takes row 6 of beta.
        const int patch = (s * 7) % 64;
        ChoosePatch(file, patch);
        // Each double-click fills the selected slot and moves to the next, starting from slot 0.
        DoubleClickRow(patches, patch);
        expected.slots[static_cast<std::size_t>(s)] = files[file][static_cast<std::size_t>(patch)];
    }
    ASSERT_EQ(SelectedSlot(), 63);
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(window->Bank().Contents().slots[static_cast<std::size_t>(s)],
                  expected.slots[static_cast<std::size_t>(s)])
            << s;

    const auto saved = library / "built.syx";
    prompter.answers.push_back(saved.string());
    Click(ids::kSaveBankButton);
    Click(ids::kClearBankButton);
    prompter.answers.push_back(saved.string());
    Click(ids::kLoadBankButton);
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(window->Bank().Contents().slots[static_cast<std::size_t>(s)],
                  expected.slots[static_cast<std::size_t>(s)])
            << s;

    // Choosing the saved file makes it the one the Send button sends.
    ChoosePatch("built.syx", 0);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(window->Transfers().LastResult().completed);
    const auto received = library / "received.syx";
    prompter.answers.push_back(received.string());
    Click(ids::kReceiveButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(window->Transfers().LastResult().completed);
    // What came back from the instrument equals the saved file byte for byte.
    EXPECT_EQ(ReadBytes(received), ReadBytes(saved));
    EXPECT_TRUE(prompter.warnings.empty());
}

} // namespace
} // namespace tessaloom::test
