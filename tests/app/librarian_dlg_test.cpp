// The main window: start-up with and without settings, shutdown, layout and keys.

#include "app_test_support.h"

#include "app/librarian_app.h"
#include "audition/preview_settings.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "midi/done_notice.h"
#include "midi/midi_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

namespace tessaloom::test {
namespace {

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, FirstRunWithoutSettingsFileUsesTheDefaults) {
    // The temporary program folder holds no settings file, so every value below comes from the
    // defaults.
    ASSERT_FALSE(std::filesystem::exists(programDir / "tessaloom.ini"));
    Open();

    EXPECT_EQ(g_midiOutName, "<none>");
    EXPECT_EQ(g_midiInName, "<none>");
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_EQ(driver->outputOpens, 0);
    EXPECT_EQ(g_midiChannel, 1);
    EXPECT_EQ(g_deviceId, 17);
    EXPECT_EQ(g_midiTiming, 2);
    // A MidiTiming of 2 gives 180 ms here. Further down, a stored 7 gives 30 ms.
    EXPECT_EQ(SysexDelayMs(), 180);
    // Without a stored folder, the library is the program's own folder.
    EXPECT_EQ(g_libraryDir, programDir.Path().string());
    EXPECT_EQ(g_previewSettings.range, 4);
    EXPECT_EQ(g_previewSettings.velocity, 100);
    EXPECT_EQ(g_previewSettings.tempo, 140);
    EXPECT_EQ(g_previewSettings.type, 0);
    EXPECT_EQ(g_previewSettings.autoPreview, 1);
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_TRUE(prompter.warnings.empty());

    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text(), "");
    EXPECT_EQ(Control<QGroupBox>(ids::kFileGroup)->title(), "<None>");
    auto* type = Control<QComboBox>(ids::kPreviewType);
    // Two fixed preview types are followed by Custom 1 to Custom 8.
    ASSERT_EQ(type->count(), 10);
    EXPECT_EQ(type->itemText(0), "One note");
    EXPECT_EQ(type->itemText(1), "Arpege");
    EXPECT_EQ(type->itemText(2), "Custom 1");
    EXPECT_EQ(type->itemText(9), "Custom 8");
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_TRUE(Control<QCheckBox>(ids::kAutoPreview)->isChecked());
    // Each label shows its slider's value in parentheses; the & marks the mnemonic letter.
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (4)");
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (100)");
    EXPECT_EQ(Control<QLabel>(ids::kTempoLabel)->text(), "Temp&o (140)");
    // With type 0 ("One note") the Record button is disabled. Choosing type 4 in a later test
    // enables it.
    EXPECT_FALSE(Control<QPushButton>(ids::kRecordButton)->isEnabled());
    for (std::size_t motif = 0; motif < g_customTimes.size(); ++motif)
        EXPECT_EQ(g_customTimes[motif][0], -1);

    // Closing the window writes the preview settings. par_TestSel=1 stands for the ticked auto
    // preview.
    window->close();
    const std::string ini = ReadSettingsFile();
    EXPECT_NE(ini.find("[config]"), std::string::npos);
    for (const char* line :
         {"par_Range=4", "par_Velo=100", "par_Tempo=140", "par_Motif=0", "par_TestSel=1"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    // Start-up writes nothing of its own: the device keys belong to the settings dialog.
    EXPECT_EQ(ini.find("[device]"), std::string::npos);
}

TEST_F(MainWindowTest, PreviewValuesOutsideTheirRangesAreKeptAsRead) {
    WriteSetting("config", "par_Range", "9");
    WriteSetting("config", "par_Velo", "20");
    WriteSetting("config", "par_Tempo", "300");
    WriteSetting("config", "par_Motif", "12");
    WriteSetting("config", "par_TestSel", "0");
    Open();

    // Each slider clamps the value it is given to its own range: 9 shows as 6, 20 as 40 and 300 as
    // 200. The stored values and the labels keep what was read.
    EXPECT_EQ(Control<QSlider>(ids::kRangeSlider)->value(), 6);
    EXPECT_EQ(Control<QSlider>(ids::kVelocitySlider)->value(), 40);
    EXPECT_EQ(Control<QSlider>(ids::kTempoSlider)->value(), 200);
    EXPECT_EQ(g_previewSettings.range, 9);
    EXPECT_EQ(g_previewSettings.velocity, 20);
    EXPECT_EQ(g_previewSettings.tempo, 300);
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (9)");
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (20)");
    EXPECT_EQ(Control<QLabel>(ids::kTempoLabel)->text(), "Temp&o (300)");
    // Motif 12 is beyond the ten entries, so no entry is current, while the stored type stays 12.
    EXPECT_EQ(Control<QComboBox>(ids::kPreviewType)->currentIndex(), -1);
    EXPECT_EQ(g_previewSettings.type, 12);
    // par_TestSel=0 leaves auto preview unticked.
    EXPECT_FALSE(Control<QCheckBox>(ids::kAutoPreview)->isChecked());

    // The values are written back unchanged, not as clamped by the sliders.
    window->close();
    const std::string ini = ReadSettingsFile();
    EXPECT_NE(ini.find("par_Range=9"), std::string::npos);
    EXPECT_NE(ini.find("par_Motif=12"), std::string::npos);
    EXPECT_NE(ini.find("par_TestSel=0"), std::string::npos);
}

TEST_F(MainWindowTest, PreviewControlsStoreWhatTheUserSets) {
    Open();
    // setValue emits the slider's change, so the stored value and the label follow as if the user
    // had dragged it.
    Control<QSlider>(ids::kRangeSlider)->setValue(2);
    EXPECT_EQ(g_previewSettings.range, 2);
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (2)");
    // Index 4 is a custom motif ("Custom 3"). It enables Record and disables the tempo slider.
    Control<QComboBox>(ids::kPreviewType)->setCurrentIndex(4);
    EXPECT_EQ(g_previewSettings.type, 4);
    EXPECT_TRUE(Control<QPushButton>(ids::kRecordButton)->isEnabled());
    EXPECT_FALSE(Control<QSlider>(ids::kTempoSlider)->isEnabled());
    // The click toggles the ticked box, and closing the window then writes par_TestSel=0.
    QTest::mouseClick(Control<QCheckBox>(ids::kAutoPreview), Qt::LeftButton);
    EXPECT_EQ(g_previewSettings.autoPreview, 0);

    window->close();
    const std::string ini = ReadSettingsFile();
    EXPECT_NE(ini.find("par_Range=2"), std::string::npos);
    EXPECT_NE(ini.find("par_Motif=4"), std::string::npos);
    EXPECT_NE(ini.find("par_TestSel=0"), std::string::npos);
}

TEST_F(MainWindowTest, StartupOpensTheStoredOutputAndShutdownClosesIt) {
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    // MidiTiming 7 gives a delay of 30 ms, as checked below.
    WriteSetting("device", "MidiTiming", "7");
    Open();
    EXPECT_TRUE(g_midiOut.IsOpen());
    EXPECT_EQ(driver->outputOpens, 1);
    // Opening the output resets it at least once.
    EXPECT_GE(driver->outputResets, 1);
    EXPECT_EQ(SysexDelayMs(), 30);

    window->close();
    EXPECT_FALSE(g_midiOut.IsOpen());
}

// A stored output that is not there opens nothing, least of all the built-in instrument (whose
// demo patches a receive would save as the user's): start-up names the missing device once, and a
// send asked for meanwhile names it again and sends nothing.
TEST_F(MainWindowTest, MissingStoredOutputOpensNothingAndIsNamed) {
    UseLibrary();
    WriteBytes(library / "bank.syx", MakeDump({MakeBody("NOT SENT", 1)}));
    WriteSetting("device", "MidiOut", "Gone Interface");
    Open();
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_EQ(driver->outputOpens, 0);
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find("\"Gone Interface\""), std::string::npos);
    // A second check finds the device still missing and adds no warning.
    window->CheckMidiDevices(); // still missing: nothing more to tell
    EXPECT_EQ(prompter.warnings.size(), 1u);

    window->Transfers().SendDumpFile();
    // The send runs as a transfer; the test waits up to ten seconds for it to end before reading
    // the warnings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 10000));
    ASSERT_GE(prompter.warnings.size(), 2u);
    EXPECT_NE(prompter.warnings[1].find("\"Gone Interface\""), std::string::npos);
    // The built-in instrument's log stays empty: nothing was sent to it in place of the missing
    // device.
    EXPECT_TRUE(driver->Instrument().Model().Log().empty());
}

// Where the driver tells of device changes (JACK), the window follows them without a timer: a
// stored output that appears is opened as soon as the driver says so, and its loss is named. A
// driver that can no longer tell (its JACK server ended) is looked at every second instead.
TEST_F(MainWindowTest, DevicesAreFollowedThroughTheDriversNoticeWithoutPolling) {
    // With notifies set, the driver offers a device notice and the window does not poll.
    driver->notifies = true;
    WriteSetting("device", "MidiOut", "Late Interface");
    Open();
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_FALSE(window->PollsMidiDevices());
    ASSERT_TRUE(driver->HasDeviceNotice());

    // The missing name appears, and the notice comes from another thread. The wait lets the
    // window's thread serve it.
    driver->SetExtraNames({"Late Interface"});
    driver->NotifyFromAnotherThread();
    ASSERT_TRUE(QTest::qWaitFor([] { return g_midiOut.IsOpen(); }, 10000));
    EXPECT_EQ(driver->openedOutputIndexes.back(), 1u); // after the instrument's own

    // From here the driver no longer notifies, so the window must fall back to polling.
    driver->notifies = false;
    driver->SetExtraNames({});
    const std::size_t warnings = prompter.warnings.size();
    driver->NotifyFromAnotherThread();
    ASSERT_TRUE(QTest::qWaitFor([] { return !g_midiOut.IsOpen(); }, 10000));
    // The loss gives exactly one warning, which names the device.
    ASSERT_EQ(prompter.warnings.size(), warnings + 1);
    EXPECT_NE(prompter.warnings.back().find("\"Late Interface\" has gone away"), std::string::npos);
    EXPECT_TRUE(window->PollsMidiDevices());

    // The window takes its notice back when it closes.
    window->close();
    EXPECT_FALSE(driver->HasDeviceNotice());
}

// The driver's start-up error matters only to stored ports that need a MIDI system.
TEST_F(MainWindowTest, NoMidiSystemIsToldOnceAndOnlyWhenTheStoredPortsNeedOne) {
    struct Case {
        const char* what;
        const char* output; // none: not stored (a first run)
        const char* input;
        bool told;
    };
    const Case cases[] = {
        {"first run", nullptr, nullptr, false},
        {"both <none>", "<none>", "<none>", false},
        {"the built-in instrument", instrument::kInProcessInstrumentName,
         instrument::kInProcessInstrumentName, false},
        {"a system output", "USB MIDI Interface", "<none>", true},
        {"a system input beside the instrument", instrument::kInProcessInstrumentName,
         "USB MIDI Interface", true},
    };
    // The same start-up error holds for every case; only the stored ports differ.
    driver->startupError = "No MIDI system is running. Start JACK, then open \"Midi Settings\".";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a settings file holding only its own ports.
        std::filesystem::remove(programDir / "tessaloom.ini");
        g_profile.SetPath(programDir / "tessaloom.ini");
        if (c.output)
            WriteSetting("device", "MidiOut", c.output);
        if (c.input)
            WriteSetting("device", "MidiIn", c.input);
        prompter.warnings.clear();
        Open();
        // A check after start-up must not repeat the message: the count below stays at one where
        // it is told at all.
        window->CheckMidiDevices();
        const auto warnings = prompter.warnings.Items();
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), driver->startupError),
                  c.told ? 1 : 0)
            << ::testing::PrintToString(warnings);
        // Closing, dropping the window and closing the ports let the next case open everything
        // afresh.
        window->close();
        window.reset();
        CloseMidiPorts();
    }
}

struct CloseCase {
    const char* name;
    // Ends the window the way the case names; result is the dialog result it must leave.
    std::function<void(ui::CLibrarianDlg&)> close;
    int result;
};

// Escape is not among them: it never ends the program (main_frame_test.cpp).
TEST_F(MainWindowTest, QuitCtrlQAndCloseBoxEndTheWindowAndShutDownOnce) {
    // The close box rejects the dialog, while Quit and Ctrl+Q accept it.
    const CloseCase cases[] = {
        {"close box", [](ui::CLibrarianDlg& w) { w.close(); }, QDialog::Rejected},
        {"Ctrl+Q", [](ui::CLibrarianDlg& w) { w.Menus().Action("actionQuit")->trigger(); },
         QDialog::Accepted},
        {"Quit",
         [](ui::CLibrarianDlg& w) {
             QTest::mouseClick(ui::FindControl<QPushButton>(&w, ids::kOk), Qt::LeftButton);
         },
         QDialog::Accepted},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores the built-in instrument as output, so there is an open port for the
        // shutdown to close.
        std::filesystem::remove(programDir / "tessaloom.ini");
        WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
        Open();
        ASSERT_TRUE(g_midiOut.IsOpen());
        c.close(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), c.result);
        EXPECT_FALSE(g_midiOut.IsOpen());
        // The first close ran the shutdown, which wrote the default range of 4.
        EXPECT_NE(ReadSettingsFile().find("par_Range=4"), std::string::npos);

        // A second close, and the window's end, do not run the shutdown again.
        g_previewSettings.range = 5;
        window->close();
        window.reset();
        EXPECT_EQ(ReadSettingsFile().find("par_Range=5"), std::string::npos);
        // Neither close asked any question.
        EXPECT_TRUE(prompter.questions.empty());
    }
}

TEST_F(MainWindowTest, EnterInTheSearchEditRunsFindAndElsewhereStartsThePreview) {
    UseLibrary();
    WriteBytes(library / "keys.syx",
               MakeDump({MakeBody("Piano 1", 1), MakeBody("Organ", 2), MakeBody("E.Piano 1", 3)}));
    Open();
    int previews = 0;
    int finds = 0;
    // The counters record clicks of Preview and Find, whatever started them.
    QObject::connect(Control<QPushButton>(ids::kPreviewButton), &QPushButton::clicked,
                     [&] { ++previews; });
    QObject::connect(Control<QPushButton>(ids::kFindButton), &QPushButton::clicked,
                     [&] { ++finds; });
    auto* edit = Control<QLineEdit>(ids::kFindEdit);
    window->activateWindow();
    edit->setFocus();
    QTest::keyClicks(edit, "piano 1");
    EXPECT_EQ(edit->text(), "piano 1");
    // Return and the keypad's Enter are both tried. The results are cleared before each key, so
    // each key must fill them again.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        Control<QTreeWidget>(ids::kFindResults)->clear();
        QTest::keyClick(edit, key);
        // "piano 1" matches "Piano 1" and "E.Piano 1" but not "Organ": the search ignores case and
        // matches inside names. The hits show as the first and third patches, numbered 11 and 13,
        // with names padded to sixteen characters.
        EXPECT_EQ(Items(ids::kFindResults),
                  (std::vector<std::string>{"keys.syx\t11\tPiano 1         ",
                                            "keys.syx\t13\tE.Piano 1       "}));
    }
    // Enter in the edit neither presses Preview nor ends the window.
    EXPECT_EQ(previews, 0);
    EXPECT_TRUE(window->isVisible());

    // Enter elsewhere presses the default button, Preview, as before.
    Control<QListWidget>(ids::kPatchList)->setFocus();
    QTest::keyClick(Control<QListWidget>(ids::kPatchList), Qt::Key_Return);
    EXPECT_EQ(previews, 1);

    // With the focus on another push button, Enter presses that one.
    auto* find = Control<QPushButton>(ids::kFindButton);
    find->setFocus();
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(previews, 1);
}

TEST_F(MainWindowTest, ControlsKeepTheirTemplateIdsTextsStylesAndTabOrder) {
    Open();
    EXPECT_EQ(window->windowTitle(), "Tessaloom");
    // The window opens at least at the template's size; its lists never get smaller than there.
    EXPECT_GE(window->width(), window->Units().X(500));
    EXPECT_GE(window->height(), window->Units().Y(281));
    // At the smallest size, the file list must still be at least its template width.
    window->resize(window->minimumSize());
    EXPECT_GE(Control<QListWidget>(ids::kFileList)->width(), window->Units().X(92));
    EXPECT_EQ(Control<QPushButton>(ids::kSetDirectoryButton)->text(), "Set &Directory...");
    EXPECT_EQ(Control<QPushButton>(ids::kMidiSettingsButton)->text(), "&Midi Settings...");
    // Preview, not Quit, is the default button, so Enter does not end the program.
    EXPECT_TRUE(Control<QPushButton>(ids::kPreviewButton)->isDefault());
    EXPECT_FALSE(Control<QPushButton>(ids::kOk)->isDefault());
    EXPECT_EQ(Control<QPushButton>(ids::kOk)->text(), "&Quit");
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->flow(), QListView::TopToBottom);
    EXPECT_TRUE(Control<QListWidget>(ids::kPatchList)->isWrapping());
    EXPECT_FALSE(Control<QLabel>(ids::kLogo)->pixmap().isNull());
    EXPECT_EQ(Control<QLabel>(ids::kLogo)->pixmap().size(), QSize(102, 33));
    EXPECT_FALSE(window->windowIcon().isNull());

    const std::vector<int> tabOrder = {ids::kFileList,
                                       ids::kSetDirectoryButton,
                                       ids::kSendButton,
                                       ids::kReceiveButton,
                                       ids::kPatchList,
                                       ids::kBankTree,
                                       ids::kSetSlotButton,
                                       ids::kRenameSlotButton,
                                       ids::kClearBankButton,
                                       ids::kLoadBankButton,
                                       ids::kSaveBankButton,
                                       ids::kFindEdit,
                                       ids::kFindButton,
                                       ids::kFindResults,
                                       ids::kPreviewButton,
                                       ids::kAutoPreview,
                                       ids::kPreviewType,
                                       ids::kRangeSlider,
                                       ids::kVelocitySlider,
                                       ids::kTempoSlider,
                                       ids::kAboutButton,
                                       ids::kMidiSettingsButton,
                                       ids::kOk,
                                       ids::kRecordButton};
    // The walk follows the focus chain from the file list. It skips every widget that takes no Tab
    // focus or has no ctrlId, so labels and inner children do not count.
    QWidget* w = Control<QWidget>(tabOrder.front());
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || w->property("ctrlId").isNull());
        // The message names the position of the control before the one that is out of place.
        EXPECT_EQ(w->property("ctrlId").toInt(), tabOrder[i]) << "after position " << i - 1;
    }
}

// Every shown control of the window, in whichever group or splitter it sits.
std::vector<QWidget*> TemplateControls(QWidget* window) {
    // Only widgets carrying a ctrlId count. isVisibleTo judges them against the window, so hidden
    // pages are left out even before the window is shown.
    std::vector<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->property("ctrlId").isValid() && child->isVisibleTo(window))
            controls.push_back(child);
    return controls;
}

// A control's place in the window's coordinates.
QRect InWindow(QWidget* control) {
    return {control->mapTo(control->window(), QPoint(0, 0)), control->size()};
}

TEST_F(MainWindowTest, AGrownWindowKeepsEveryControlInsideAndTheListsGrowWithIt) {
    Open();
    const QSize minimum = window->minimumSize();
    window->resize(minimum);
    EXPECT_EQ(window->size(), minimum);
    const std::vector<QWidget*> controls = TemplateControls(window.get());
    // More than 30 controls must be found, so the checks below cannot pass on an empty list.
    ASSERT_GT(controls.size(), 30u);
    std::vector<QRect> atMinimum;
    for (QWidget* c : controls)
        atMinimum.push_back(InWindow(c));
    const int lists[] = {ids::kFileList, ids::kPatchList, ids::kBankTree, ids::kFindResults};
    std::vector<QSize> listSizes;
    for (int id : lists)
        listSizes.push_back(Control<QWidget>(id)->size());
    // Where a bank button and Find sit beside their lists.
    const auto besideTree = [&] {
        const QRect tree = InWindow(Control<QWidget>(ids::kBankTree));
        const QRect set = InWindow(Control<QWidget>(ids::kSetSlotButton));
        return QPoint(set.left() - tree.right(), set.top() - tree.top());
    };
    const auto besideEdit = [&] {
        const QRect edit = InWindow(Control<QWidget>(ids::kFindEdit));
        const QRect find = InWindow(Control<QWidget>(ids::kFindButton));
        return QPoint(find.left() - edit.right(), find.top() - edit.top());
    };
    const QPoint treeOffset = besideTree();
    const QPoint editOffset = besideEdit();

    // Smaller than the template is not possible; larger in one direction, the other, both.
    for (const QSize extra : {QSize(-100, -50), QSize(400, 0), QSize(0, 300), QSize(700, 450)}) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(extra.width(), extra.height())));
        window->resize(minimum + extra);
        const QSize size = window->size();
        EXPECT_GE(size.width(), minimum.width());
        EXPECT_GE(size.height(), minimum.height());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const QRect r = InWindow(controls[i]);
            const int id = controls[i]->property("ctrlId").toInt();
            EXPECT_TRUE(window->rect().contains(r)) << "control " << id << " leaves the window";
            // Controls apart in the template stay apart.
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                // Only pairs apart at the smallest size are checked. Pairs that overlap there,
                // such as a group box and a control inside it, may keep overlapping.
                if (!atMinimum[i].intersects(atMinimum[j])) {
                    EXPECT_FALSE(r.intersects(InWindow(controls[j])))
                        << id << " meets " << controls[j]->property("ctrlId").toInt();
                }
            }
        }
        // No list ever shrinks, and each list must strictly grow in any direction the window grew.
        // For the refused smaller size, equal sizes pass.
        for (std::size_t k = 0; k < std::size(lists); ++k) {
            const QSize now = Control<QWidget>(lists[k])->size();
            EXPECT_GE(now.width(), listSizes[k].width()) << lists[k];
            EXPECT_GE(now.height(), listSizes[k].height()) << lists[k];
            if (extra.width() > 0) {
                EXPECT_GT(now.width(), listSizes[k].width()) << lists[k];
            }
            if (extra.height() > 0) {
                EXPECT_GT(now.height(), listSizes[k].height()) << lists[k];
            }
        }
        EXPECT_EQ(besideTree(), treeOffset);
        EXPECT_EQ(besideEdit(), editOffset);
    }
}

TEST_F(MainWindowTest, AtItsDefaultSizeThePatchListShowsAWholeDumpInFourColumnsOfSixteen) {
    UseLibrary();
    std::vector<protocol::PatchBody> bodies;
    // 64 patches with long names fill a whole dump; b.syx holds the same dump so there is another
    // file to switch to.
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("Patch Name " + std::to_string(i), i));
    WriteBytes(library / "a.syx", MakeDump(bodies));
    WriteBytes(library / "b.syx", MakeDump(bodies));
    Open();
    // Item places are only known once the window is laid out on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* patches = Control<QListWidget>(ids::kPatchList);
    ASSERT_EQ(patches->count(), 64);
    const auto column = [&](int row) { return patches->visualItemRect(patches->item(row)).x(); };
    EXPECT_FALSE(patches->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(patches->verticalScrollBar()->isVisible());
    for (int row = 0; row < 64; ++row) {
        // row / 16 * 16 is the first row of the column a row sits in: row 37 gives 32, so rows 32
        // to 47 share one x.
        EXPECT_EQ(column(row), column(row / 16 * 16)) << row;
        EXPECT_TRUE(
            patches->viewport()->rect().contains(patches->visualItemRect(patches->item(row))))
            << row;
    }
    EXPECT_LT(column(0), column(16));
    EXPECT_LT(column(16), column(32));
    EXPECT_LT(column(32), column(48));

    // At the smallest size the list scrolls sideways; another file starts at patch 11.
    window->resize(window->minimumSize());
    QCoreApplication::processEvents();
    // The list scrolls sideways only if the smallest size is too narrow; otherwise there is
    // nothing to reset, and the check is skipped.
    if (patches->horizontalScrollBar()->maximum() > 0) {
        patches->horizontalScrollBar()->setValue(patches->horizontalScrollBar()->maximum());
        Control<QListWidget>(ids::kFileList)->setCurrentRow(1);
        EXPECT_EQ(patches->horizontalScrollBar()->value(), 0);
    }
    // Switching files scrolls back to patch 11 also from a scrolled list.
    patches->scrollToItem(patches->item(63));
    Control<QListWidget>(ids::kFileList)->setCurrentRow(0);
    EXPECT_EQ(patches->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(patches->viewport()->rect().contains(patches->visualItemRect(patches->item(0))));
}

TEST_F(MainWindowTest, ANewSearchShowsItsFirstHit) {
    UseLibrary();
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("Pad " + std::to_string(i), i));
    WriteBytes(library / "pads.syx", MakeDump(bodies));
    Open();
    auto* results = Control<QTreeWidget>(ids::kFindResults);
    Control<QLineEdit>(ids::kFindEdit)->setText("PAD");
    Control<QPushButton>(ids::kFindButton)->click();
    ASSERT_EQ(results->topLevelItemCount(), 64);
    results->scrollToBottom();
    ASSERT_GT(results->verticalScrollBar()->value(), 0);
    // A new search after scrolling must start again at its first hit.
    Control<QLineEdit>(ids::kFindEdit)->setText("PAD 1");
    Control<QPushButton>(ids::kFindButton)->click();
    EXPECT_EQ(results->verticalScrollBar()->value(), 0);
}

// The hint is drawn over the empty list, never one of its rows: nothing can select or send it.
TEST_F(MainWindowTest, AnEmptyLibraryShowsAHintThatIsNoFile) {
    UseLibrary();
    Open();
    // The hint is a label over the list, not an item, so the list itself has no rows.
    EXPECT_TRUE(window->Library().ShowsEmptyLibraryHint());
    EXPECT_TRUE(Items(ids::kFileList).empty());
    auto* files = Control<QListWidget>(ids::kFileList);
    const auto hints = files->findChildren<QLabel*>();
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0]->text(),
              "No dump files here: Receive from the instrument or Set Directory...");
    EXPECT_TRUE(files->contentsRect().contains(hints[0]->geometry()));
    // With no file, Send starts no transfer and Find asks nothing and warns of nothing.
    Control<QPushButton>(ids::kSendButton)->click();
    Control<QPushButton>(ids::kFindButton)->click();
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_EQ(Control<QGroupBox>(ids::kFileGroup)->title(), "<None>");

    // A file that appears takes the hint's place.
    WriteBytes(library / "new.syx", MakeDump({MakeBody("Arrived", 1)}));
    // No call tells the window of the new file: the list must update by itself within QTest's
    // default wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 1; }));
    EXPECT_FALSE(window->Library().ShowsEmptyLibraryHint());
    // The file that arrived becomes the selected row.
    EXPECT_EQ(ui::CurSel(files), 0);
}

TEST_F(MainWindowTest, MnemonicOfALabelLeadsToTheControlAfterIt) {
    Open();
    window->activateWindow();
    // Mnemonics act only in the active window, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_W, Qt::AltModifier); // "Previe&w type:"
    EXPECT_EQ(QApplication::focusWidget(), Control<QComboBox>(ids::kPreviewType));
    QTest::keyClick(window.get(), Qt::Key_H, Qt::AltModifier); // "Find Patc&h"
    EXPECT_EQ(QApplication::focusWidget(), Control<QLineEdit>(ids::kFindEdit));
}

TEST_F(MainWindowTest, AboutButtonOpensTheAboutBox) {
    Open();
    QString title;
    QString version;
    bool hasPicture = false;
    // The callback runs while the About box is open modally. It reads what it needs and closes the
    // box with Return, so the click below returns with the values set.
    OnNextModalDialog([&](QWidget* about) {
        title = about->windowTitle();
        version = ui::FindControl<QLabel>(about, ids::kVersionLine)->text();
        // The picture may be on any of the box's labels, so all of them are searched for a pixmap.
        for (QLabel* label : about->findChildren<QLabel*>())
            hasPicture = hasPicture || !label->pixmap().isNull();
        QTest::keyClick(about, Qt::Key_Return);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kAboutButton), Qt::LeftButton);
    EXPECT_EQ(title, "Tessaloom");
    // The version line must contain the version the build was given.
    EXPECT_TRUE(version.contains(TESSALOOM_VERSION)) << version.toStdString();
    EXPECT_TRUE(hasPicture);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ApplicationRunsTheWindowModallyAndEndsWhenItCloses) {
    // The window the application runs is closed as soon as it is shown modally.
    OnNextModalDialog([](QWidget* w) { w->close(); });
    ui::CLibrarianApp app(programDir.Path());
    // InitInstance returns false once the window has closed, so the application ends without a
    // further event loop.
    EXPECT_FALSE(app.InitInstance());
    // The settings file is the one in the folder given to the application.
    EXPECT_EQ(g_profile.Path(), programDir / "tessaloom.ini");
    EXPECT_NE(ReadSettingsFile().find("par_Velo=100"), std::string::npos);
}

TEST_F(MainWindowTest, OutputDoneNoticeReachesTheSendersOwnNotice) {
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    Open();
    auto port = g_midiOut.Get();
    ASSERT_NE(port, nullptr);
    midi::DoneNotice notice;
    const std::uint8_t message[] = {0xF0, 0x41, 0x10, 0x57, 0x11, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    // The message is handed over with the notice's ticket. Wait gives Done only if the driver
    // reports the send finished within five seconds.
    ASSERT_TRUE(port->SendLong(message, notice.Ticket()));
    // The notice comes from the driver's thread, through the window's relay, without the window's
    // thread serving any event.
    EXPECT_EQ(notice.Wait(std::chrono::seconds(5)), midi::DoneNotice::Outcome::Done);
}

} // namespace
} // namespace tessaloom::test
