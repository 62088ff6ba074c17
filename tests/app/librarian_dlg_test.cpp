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
#include <QSlider>
#include <QTest>

namespace tessaloom::test {
namespace {

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, FirstRunWithoutSettingsFileUsesTheDefaults) {
    ASSERT_FALSE(std::filesystem::exists(programDir / "tessaloom.ini"));
    Open();

    EXPECT_EQ(g_midiOutName, "<none>");
    EXPECT_EQ(g_midiInName, "<none>");
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_EQ(driver->outputOpens, 0);
    EXPECT_EQ(g_midiChannel, 1);
    EXPECT_EQ(g_deviceId, 17);
    EXPECT_EQ(g_midiTiming, 2);
    EXPECT_EQ(SysexDelayMs(), 180);
    EXPECT_EQ(g_libraryDir, programDir.Path().string());
    EXPECT_EQ(g_previewRange, 4);
    EXPECT_EQ(g_previewVelocity, 100);
    EXPECT_EQ(g_previewTempo, 140);
    EXPECT_EQ(g_previewType, 0);
    EXPECT_EQ(g_autoPreview, 1);
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_TRUE(prompter.warnings.empty());

    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text(), "");
    EXPECT_EQ(Control<QGroupBox>(ids::kFileGroup)->title(), "<None>");
    auto* type = Control<QComboBox>(ids::kPreviewType);
    ASSERT_EQ(type->count(), 10);
    EXPECT_EQ(type->itemText(0), "One note");
    EXPECT_EQ(type->itemText(1), "Arpege");
    EXPECT_EQ(type->itemText(2), "Custom 1");
    EXPECT_EQ(type->itemText(9), "Custom 8");
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_TRUE(Control<QCheckBox>(ids::kAutoPreview)->isChecked());
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (4)");
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (100)");
    EXPECT_EQ(Control<QLabel>(ids::kTempoLabel)->text(), "Temp&o (140)");
    EXPECT_FALSE(Control<QPushButton>(ids::kRecordButton)->isEnabled());
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EXPECT_EQ(g_customTimes[motif][0], -1);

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

    EXPECT_EQ(Control<QSlider>(ids::kRangeSlider)->value(), 6);
    EXPECT_EQ(Control<QSlider>(ids::kVelocitySlider)->value(), 40);
    EXPECT_EQ(Control<QSlider>(ids::kTempoSlider)->value(), 200);
    EXPECT_EQ(g_previewRange, 9);
    EXPECT_EQ(g_previewVelocity, 20);
    EXPECT_EQ(g_previewTempo, 300);
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (9)");
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (20)");
    EXPECT_EQ(Control<QLabel>(ids::kTempoLabel)->text(), "Temp&o (300)");
    EXPECT_EQ(Control<QComboBox>(ids::kPreviewType)->currentIndex(), -1);
    EXPECT_EQ(g_previewType, 12);
    EXPECT_FALSE(Control<QCheckBox>(ids::kAutoPreview)->isChecked());

    window->close();
    const std::string ini = ReadSettingsFile();
    EXPECT_NE(ini.find("par_Range=9"), std::string::npos);
    EXPECT_NE(ini.find("par_Motif=12"), std::string::npos);
    EXPECT_NE(ini.find("par_TestSel=0"), std::string::npos);
}

TEST_F(MainWindowTest, PreviewControlsStoreWhatTheUserSets) {
    Open();
    Control<QSlider>(ids::kRangeSlider)->setValue(2);
    EXPECT_EQ(g_previewRange, 2);
    EXPECT_EQ(Control<QLabel>(ids::kRangeLabel)->text(), "R&ange (2)");
    Control<QComboBox>(ids::kPreviewType)->setCurrentIndex(4);
    EXPECT_EQ(g_previewType, 4);
    EXPECT_TRUE(Control<QPushButton>(ids::kRecordButton)->isEnabled());
    EXPECT_FALSE(Control<QSlider>(ids::kTempoSlider)->isEnabled());
    QTest::mouseClick(Control<QCheckBox>(ids::kAutoPreview), Qt::LeftButton);
    EXPECT_EQ(g_autoPreview, 0);

    window->close();
    const std::string ini = ReadSettingsFile();
    EXPECT_NE(ini.find("par_Range=2"), std::string::npos);
    EXPECT_NE(ini.find("par_Motif=4"), std::string::npos);
    EXPECT_NE(ini.find("par_TestSel=0"), std::string::npos);
}

TEST_F(MainWindowTest, StartupOpensTheStoredOutputAndShutdownClosesIt) {
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    WriteSetting("device", "MidiTiming", "7");
    Open();
    EXPECT_TRUE(g_midiOut.IsOpen());
    EXPECT_EQ(driver->outputOpens, 1);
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
    window->CheckMidiDevices(); // still missing: nothing more to tell
    EXPECT_EQ(prompter.warnings.size(), 1u);

    window->Transfers().SendDumpFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 10000));
    ASSERT_GE(prompter.warnings.size(), 2u);
    EXPECT_NE(prompter.warnings[1].find("\"Gone Interface\""), std::string::npos);
    EXPECT_TRUE(driver->Instrument().Model().Log().empty());
}

// Where the driver tells of device changes (JACK), the window follows them without a timer: a
// stored output that appears is opened as soon as the driver says so, and its loss is named. A
// driver that can no longer tell (its JACK server ended) is looked at every second instead.
TEST_F(MainWindowTest, DevicesAreFollowedThroughTheDriversNoticeWithoutPolling) {
    driver->notifies = true;
    WriteSetting("device", "MidiOut", "Late Interface");
    Open();
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_FALSE(window->PollsMidiDevices());
    ASSERT_TRUE(driver->HasDeviceNotice());

    driver->SetExtraNames({"Late Interface"});
    driver->NotifyFromAnotherThread();
    ASSERT_TRUE(QTest::qWaitFor([] { return g_midiOut.IsOpen(); }, 10000));
    EXPECT_EQ(driver->openedOutputIndexes.back(), 1u); // after the instrument's own

    driver->notifies = false;
    driver->SetExtraNames({});
    const std::size_t warnings = prompter.warnings.size();
    driver->NotifyFromAnotherThread();
    ASSERT_TRUE(QTest::qWaitFor([] { return !g_midiOut.IsOpen(); }, 10000));
    ASSERT_EQ(prompter.warnings.size(), warnings + 1);
    EXPECT_NE(prompter.warnings.back().find("\"Late Interface\" has gone away"), std::string::npos);
    EXPECT_TRUE(window->PollsMidiDevices());

    // The window takes its notice back when it closes.
    window->close();
    EXPECT_FALSE(driver->HasDeviceNotice());
}

TEST_F(MainWindowTest, NoMidiSystemIsToldOnceWithWhatToDo) {
    driver->startupError = "No MIDI system is running. Start JACK, then open \"Midi Settings\".";
    Open();
    window->CheckMidiDevices();
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{driver->startupError});
}

struct CloseCase {
    const char* name;
    std::function<void(ui::CLibrarianDlg&)> close;
    int result;
};

TEST_F(MainWindowTest, QuitEscapeAndCloseBoxEndTheWindowAndShutDownOnce) {
    const CloseCase cases[] = {
        {"Escape", [](ui::CLibrarianDlg& w) { QTest::keyClick(&w, Qt::Key_Escape); },
         QDialog::Rejected},
        {"close box", [](ui::CLibrarianDlg& w) { w.close(); }, QDialog::Rejected},
        {"Quit",
         [](ui::CLibrarianDlg& w) {
             QTest::mouseClick(ui::FindControl<QPushButton>(&w, ids::kOk), Qt::LeftButton);
         },
         QDialog::Accepted},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(programDir / "tessaloom.ini");
        WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
        Open();
        ASSERT_TRUE(g_midiOut.IsOpen());
        c.close(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), c.result);
        EXPECT_FALSE(g_midiOut.IsOpen());
        EXPECT_NE(ReadSettingsFile().find("par_Range=4"), std::string::npos);

        // A second close, and the window's end, do not run the shutdown again.
        g_previewRange = 5;
        window->close();
        window.reset();
        EXPECT_EQ(ReadSettingsFile().find("par_Range=5"), std::string::npos);
        EXPECT_TRUE(prompter.questions.empty());
    }
}

TEST_F(MainWindowTest, EnterStartsThePreviewAlsoFromTheSearchEdit) {
    Open();
    int previews = 0;
    int finds = 0;
    QObject::connect(Control<QPushButton>(ids::kPreviewButton), &QPushButton::clicked,
                     [&] { ++previews; });
    QObject::connect(Control<QPushButton>(ids::kFindButton), &QPushButton::clicked,
                     [&] { ++finds; });
    auto* edit = Control<QLineEdit>(ids::kFindEdit);
    window->activateWindow();
    edit->setFocus();
    QTest::keyClicks(edit, "piano 1");
    EXPECT_EQ(edit->text(), "PIANO 1");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(finds, 0);
    EXPECT_TRUE(window->isVisible());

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
    EXPECT_EQ(window->size(), QSize(window->Units().X(500), window->Units().Y(281)));
    EXPECT_EQ(Control<QListWidget>(ids::kFileList)->geometry(),
              window->Units().ToPixels(QRect(12, 16, 92, 168)));
    EXPECT_EQ(Control<QPushButton>(ids::kSetDirectoryButton)->text(), "Set &Directory...");
    EXPECT_EQ(Control<QPushButton>(ids::kMidiSettingsButton)->text(), "&Midi Settings...");
    EXPECT_TRUE(Control<QPushButton>(ids::kPreviewButton)->isDefault());
    EXPECT_FALSE(Control<QPushButton>(ids::kOk)->isDefault());
    EXPECT_EQ(Control<QPushButton>(ids::kOk)->text(), "&Quit");
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->gridSize().width(), 140);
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
    QWidget* w = Control<QWidget>(tabOrder.front());
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || w->property("ctrlId").isNull());
        EXPECT_EQ(w->property("ctrlId").toInt(), tabOrder[i]) << "after position " << i - 1;
    }
}

TEST_F(MainWindowTest, MnemonicOfALabelLeadsToTheControlAfterIt) {
    Open();
    window->activateWindow();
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
    OnNextModalDialog([&](QWidget* about) {
        title = about->windowTitle();
        version = ui::FindControl<QLabel>(about, ids::kVersionLine)->text();
        for (QLabel* label : about->findChildren<QLabel*>())
            hasPicture = hasPicture || !label->pixmap().isNull();
        QTest::keyClick(about, Qt::Key_Return);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kAboutButton), Qt::LeftButton);
    EXPECT_EQ(title, "Tessaloom");
    EXPECT_TRUE(version.contains(TESSALOOM_VERSION)) << version.toStdString();
    EXPECT_TRUE(hasPicture);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ApplicationRunsTheWindowModallyAndEndsWhenItCloses) {
    OnNextModalDialog([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    ui::CLibrarianApp app(programDir.Path());
    EXPECT_FALSE(app.InitInstance());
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
    ASSERT_TRUE(port->SendLong(message, notice.Ticket()));
    // The notice comes from the driver's thread, through the window's relay, without the window's
    // thread serving any event.
    EXPECT_EQ(notice.Wait(std::chrono::seconds(5)), midi::DoneNotice::Outcome::Done);
}

} // namespace
} // namespace tessaloom::test
