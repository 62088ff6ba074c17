// The MIDI settings dialog, opened from the real window with the in-process instrument.

#include "app_test_support.h"

#include "app/midi_settings_dlg.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "midi/midi_ports.h"
#include "transfer/transfers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <climits>
#include <filesystem>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;

// Fixture for the MIDI settings dialog on the real main window. Its helpers open the dialog
// without blocking, read a combo box's entries in order, and press OK with a real mouse click. The
// click runs the same path as the user's button.
class MidiSettingsTest : public WindowTest {
protected:
    // Opens the dialog on its own (not modal), as the window's button would.
    std::unique_ptr<ui::CMidiSettingsDlg> OpenDialog() {
        // Parented to the main window and shown with show() rather than exec(), so the call
        // returns at once and the test can read and change the controls while the dialog is open;
        // the returned unique_ptr deletes it when the test's variable goes out of scope.
        auto dialog = std::make_unique<ui::CMidiSettingsDlg>(window.get());
        dialog->show();
        return dialog;
    }

    // Collects every entry's text in list order, so a whole device list can be compared with one
    // EXPECT_EQ.
    static std::vector<std::string> ComboItems(QComboBox* combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i).toStdString());
        return items;
    }

    // Finds the OK button by its id and clicks it with the mouse. With show() the dialog's accept
    // path runs synchronously, and with a modal dialog the click ends its event loop.
    static void PressOk(QWidget* dialog) {
        QTest::mouseClick(ui::FindControl<QPushButton>(dialog, ids::kOk), Qt::LeftButton);
    }
};

// "synth" matches both "Synth A" and "Synth B" by prefix, and the first one listed is chosen.
// "VIRTUAL jd" selects the in-process instrument, so the match ignores letter case. Neither stored
// name equals a device exactly, so start-up opens no output.
TEST_F(MidiSettingsTest, ListsTheDevicesAndPreselectsByPrefixIgnoringCase) {
    InstallDriver({"Synth A", "Synth B"});
    WriteSetting("device", "MidiOut", "synth");
    WriteSetting("device", "MidiIn", "VIRTUAL jd");
    WriteSetting("device", "MidiChanel", "10");
    WriteSetting("device", "MidiID", "18");
    // Timing 4 becomes a 120 ms pause. Across these tests each slider step takes 30 ms off 240:
    // 0→240, 2→180, 4→120, 6→60.
    WriteSetting("device", "MidiTiming", "4");
    Open();
    auto dialog = OpenDialog();

    const std::string instrument = instrument::kInProcessInstrumentName;
    auto* out = ui::FindControl<QComboBox>(dialog.get(), ids::kMidiOutList);
    auto* in = ui::FindControl<QComboBox>(dialog.get(), ids::kMidiInList);
    EXPECT_EQ(ComboItems(out),
              (std::vector<std::string>{"<none>", instrument, "Synth A", "Synth B"}));
    EXPECT_EQ(ComboItems(in),
              (std::vector<std::string>{"<none>", instrument, "Synth A", "Synth B"}));
    EXPECT_EQ(out->currentText(), "Synth A");
    EXPECT_EQ(in->currentText().toStdString(), instrument);
    // Opening the port at start-up found no exact match: nothing was opened, and the
    // message named the stored device.
    EXPECT_TRUE(driver->openedOutputIndexes.empty());
    // The only warning comes from the failed open at start-up, and it quotes the stored name, not
    // the device it was matched to.
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find("\"synth\""), std::string::npos);

    auto* channels = ui::FindControl<QComboBox>(dialog.get(), ids::kChannelList);
    // Channels are listed 1 to 16, so list index = channel − 1; the stored 10 selects index 9.
    ASSERT_EQ(channels->count(), 16);
    EXPECT_EQ(channels->itemText(0), "1");
    EXPECT_EQ(channels->itemText(15), "16");
    EXPECT_EQ(channels->currentText(), "10");
    EXPECT_EQ(ui::FindControl<QLineEdit>(dialog.get(), ids::kDeviceIdEdit)->text(), "18");
    auto* timing = ui::FindControl<QSlider>(dialog.get(), ids::kTimingSlider);
    // The slider covers 0..6 only, yet the stored file may hold more; see
    // OkWithoutAChangeKeepsEveryStoredValue.
    EXPECT_EQ(timing->minimum(), 0);
    EXPECT_EQ(timing->maximum(), 6);
    EXPECT_EQ(timing->value(), 4);
    EXPECT_EQ(timing->tickPosition(), QSlider::TicksBothSides);
    // 240 − 30 × 4 = 120 ms.
    EXPECT_EQ(SysexDelayMs(), 120);
}

TEST_F(MidiSettingsTest, UnknownStoredNameSelectsNone) {
    WriteSetting("device", "MidiOut", "Gone Interface");
    Open();
    auto dialog = OpenDialog();
    EXPECT_EQ(ui::FindControl<QComboBox>(dialog.get(), ids::kMidiOutList)->currentIndex(), 0);
    EXPECT_EQ(ui::FindControl<QComboBox>(dialog.get(), ids::kMidiInList)->currentIndex(), 0);
}

TEST_F(MidiSettingsTest, OkWritesTheChangedKeysAndReopensTheOutput) {
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    Open();
    // One open at start-up, because the stored output is the in-process instrument.
    ASSERT_EQ(driver->outputOpens, 1);
    const int resetsBefore = driver->outputResets;
    const std::string before = ReadSettingsFile();

    // Unchanged choices: nothing is written, and the output is reopened and reset.
    OnNextModalDialog([](QWidget* dialog) { PressOk(dialog); });
    QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);

    // Values that did not change are not written: the settings file stays byte for byte the same.
    EXPECT_EQ(ReadSettingsFile(), before);
    // OK reopens the output even when nothing changed, so the open count goes from 1 to 2.
    EXPECT_EQ(driver->outputOpens, 2);
    // The old port is reset as it closes, the new one right after it opens.
    EXPECT_GE(driver->outputResets, resetsBefore + 2);
    EXPECT_TRUE(g_midiOut.IsOpen());

    // Changed choices reach the globals and the file.
    OnNextModalDialog([](QWidget* dialog) {
        ui::FindControl<QComboBox>(dialog, ids::kChannelList)->setCurrentIndex(15);
        ui::FindControl<QComboBox>(dialog, ids::kMidiOutList)->setCurrentIndex(0);
        auto* id = ui::FindControl<QLineEdit>(dialog, ids::kDeviceIdEdit);
        id->clear();
        // Typed key by key into the emptied field. Only the leading digits "17" count; the text
        // after them is ignored, as DeviceIdOutsideOneTo128IsRefusedWithAMessage also shows.
        QTest::keyClicks(id, "17abc");
        // Step 6 gives 240 − 180 = 60 ms, the shortest pause the slider can set.
        ui::FindControl<QSlider>(dialog, ids::kTimingSlider)->setValue(6);
        PressOk(dialog);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);
    EXPECT_EQ(g_midiChannel, 16);
    EXPECT_EQ(g_deviceId, 17);
    EXPECT_EQ(g_midiTiming, 6);
    EXPECT_EQ(SysexDelayMs(), 60);
    EXPECT_EQ(g_midiOutName, "<none>");
    EXPECT_EQ(g_profile.GetString("device", "MidiChanel", "?"), "16");
    EXPECT_EQ(g_profile.GetString("device", "MidiID", "?"), "17");
    EXPECT_EQ(g_profile.GetString("device", "MidiTiming", "?"), "6");
    EXPECT_FALSE(g_midiOut.IsOpen());
    // Closing the output on purpose raises no warning.
    EXPECT_TRUE(prompter.warnings.empty());
}

// A device ID confirmed in the dialog is the device byte of the messages that follow: the next
// audition goes to the instrument with the new ID, and reaches it.
TEST_F(MidiSettingsTest, ANewDeviceIdIsByteTwoOfTheNextAudition) {
    // Sets up a library and the in-process instrument. The second patch is the one auditioned
    // below.
    UseLibraryAndInstrument();
    const std::vector<protocol::PatchBody> bodies = {MakeBody("FIRST", 1), MakeBody("SECOND", 2)};
    WriteBytes(library / "bank.syx", MakeDump(bodies));
    Open();
    // The instrument is switched to device ID 18, so messages built for ID 18 are the ones it
    // accepts.
    auto switches = Model().Switches();
    switches.deviceId = 18;
    Model().SetSwitches(switches);
    OnNextModalDialog([](QWidget* dialog) {
        // The field is set to 18 and confirmed, so the globals take the new ID before the next
        // audition.
        ui::FindControl<QLineEdit>(dialog, ids::kDeviceIdEdit)->setText("18");
        PressOk(dialog);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);
    ASSERT_EQ(g_deviceId, 18);
    // Waits up to 10 s for the audition worker and then up to 5 s for the instrument to finish
    // handling what it was sent.
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Audition().Worker().Busy(); }, 10000));
        ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    };
    settle();
    // The log is cleared after settling, so only the messages of the audition below are counted,
    // not those from start-up or from the settings change.
    Model().ClearLog();

    // Selecting row 1 auditions the second patch, "SECOND".
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(1);
    settle();
    std::vector<protocol::Bytes> sysex;
    // Keeps only the messages that start with the exclusive-start byte, dropping any other traffic
    // in the log.
    for (const auto& message : Model().Log())
        if (!message.bytes.empty() && message.bytes[0] == protocol::kExclusiveStart)
            sysex.push_back(message.bytes);
    // The patch body goes out in three data-set messages, parts 1 to 3, to the temporary patch
    // area. Each one is built with the device byte for ID 18.
    ASSERT_EQ(sysex.size(), 3u);
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(sysex[static_cast<std::size_t>(part - 1)],
                  protocol::BuildDataSet(protocol::DeviceByteForId(18),
                                         protocol::kTemporaryPatchArea, 0, part, bodies[1]));
    // The instrument's temporary patch now equals the body, so the messages with the new device
    // byte were accepted.
    EXPECT_EQ(Model().TemporaryPatch(), bodies[1]);
    // g_deviceId is a global that outlives this test, so it is put back to 17. 17 is the value the
    // other tests find after a plain start, as CancelChangesNothing checks.
    g_deviceId = 17;
}

// OK without a change keeps every stored value as it stands in the file and in memory, also the
// values the controls cannot show as stored.
TEST_F(MidiSettingsTest, OkWithoutAChangeKeepsEveryStoredValue) {
    struct Case {
        const char* what;
        const char* key;
        const char* stored;
    };
    // Each case stores a value the controls cannot show as it stands. Timings 7 and 8 lie beyond
    // the slider's 6. Names match only by prefix, by letter case, or not at all. "18abc" has
    // trailing text, and "05" has a leading zero.
    const Case cases[] = {
        {"the fastest timing, beyond the slider", "MidiTiming", "8"},
        {"a timing of 7", "MidiTiming", "7"},
        {"the slowest timing", "MidiTiming", "0"},
        {"an output shown by a longer name", "MidiOut", "synth"},
        {"an output not plugged in", "MidiOut", "Gone Interface"},
        {"an input in other letters", "MidiIn", "VIRTUAL jd"},
        {"an ID with text after it", "MidiID", "18abc"},
        {"a channel with a leading zero", "MidiChanel", "05"},
    };
    InstallDriver({"Synth A", "Synth B"});
    // Every case starts from scratch: the window is destroyed, the ports are closed, and the
    // settings file is deleted. The file then holds only the case's one key when Open reads it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        CloseMidiPorts();
        std::filesystem::remove(g_profile.Path());
        WriteSetting("device", c.key, c.stored);
        Open();
        // Takes a snapshot of the file and of the values in memory, so OK can be checked against
        // what was loaded and not against defaults.
        const std::string before = ReadSettingsFile();
        const std::string out = g_midiOutName;
        const std::string in = g_midiInName;
        const int channel = g_midiChannel;
        const int id = g_deviceId;
        const int timing = g_midiTiming;
        OnNextModalDialog([](QWidget* dialog) { PressOk(dialog); });
        QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);
        EXPECT_EQ(ReadSettingsFile(), before);
        // The key still holds the exact stored text, for example "05" and not "5", and "18abc" and
        // not "18".
        EXPECT_EQ(g_profile.GetString("device", c.key, "?"), c.stored);
        EXPECT_EQ(g_midiOutName, out);
        EXPECT_EQ(g_midiInName, in);
        EXPECT_EQ(g_midiChannel, channel);
        EXPECT_EQ(g_deviceId, id);
        EXPECT_EQ(g_midiTiming, timing);
    }
}

// Every change of one OK goes into the file in one replacement: a program killed in between
// cannot leave half of the choices stored.
TEST_F(MidiSettingsTest, OkStoresItsChangesInOneWrite) {
    InstallDriver({"Synth A", "Synth B"});
    Open();
    // The watch is non-blocking, so the reading loop below ends when no events remain instead of
    // waiting for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_MOVED_TO fires when a file is renamed into the settings directory. Each event that names
    // the settings file counts as one replacement of it.
    ASSERT_GE(::inotify_add_watch(watch, g_profile.Path().parent_path().c_str(), IN_MOVED_TO), 0);
    OnNextModalDialog([](QWidget* dialog) {
        ui::FindControl<QComboBox>(dialog, ids::kChannelList)->setCurrentIndex(15);
        ui::FindControl<QComboBox>(dialog, ids::kMidiOutList)->setCurrentIndex(2);
        ui::FindControl<QComboBox>(dialog, ids::kMidiInList)->setCurrentIndex(3);
        ui::FindControl<QLineEdit>(dialog, ids::kDeviceIdEdit)->setText("33");
        ui::FindControl<QSlider>(dialog, ids::kTimingSlider)->setValue(5);
        PressOk(dialog);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);

    int replacements = 0;
    // Aligned for inotify_event and large enough for 16 events that each carry the longest name
    // and its terminating NUL.
    alignas(inotify_event) char events[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    // read returns −1 once the non-blocking queue is empty, and that ends the loop; a read can
    // hold several events.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        // Events have variable length: each header is followed by len bytes of name. The cursor
        // therefore moves by header size plus len, not by a fixed stride.
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only events with a name (len > 0) can name the settings file.
            if (event->len > 0 && std::string(event->name) == g_profile.Path().filename())
                ++replacements;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // Five changed settings, and the file was renamed into place exactly once.
    EXPECT_EQ(replacements, 1);
    EXPECT_EQ(g_profile.GetString("device", "MidiOut", "?"), "Synth A");
    EXPECT_EQ(g_profile.GetString("device", "MidiIn", "?"), "Synth B");
    EXPECT_EQ(g_profile.GetInt("device", "MidiChanel", 0), 16);
    EXPECT_EQ(g_profile.GetInt("device", "MidiID", 0), 33);
    EXPECT_EQ(g_profile.GetInt("device", "MidiTiming", 0), 5);
}

TEST_F(MidiSettingsTest, CancelChangesNothing) {
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    Open();
    const std::string before = ReadSettingsFile();
    // Taken after start-up, so any reopen caused by Cancel would show as a higher count.
    const int opens = driver->outputOpens;
    OnNextModalDialog([](QWidget* dialog) {
        ui::FindControl<QComboBox>(dialog, ids::kChannelList)->setCurrentIndex(5);
        ui::FindControl<QComboBox>(dialog, ids::kMidiOutList)->setCurrentIndex(0);
        ui::FindControl<QComboBox>(dialog, ids::kMidiInList)->setCurrentIndex(1);
        ui::FindControl<QLineEdit>(dialog, ids::kDeviceIdEdit)->setText("33");
        ui::FindControl<QSlider>(dialog, ids::kTimingSlider)->setValue(0);
        // Every control was changed before Cancel, so the checks below show that Cancel threw all
        // of them away.
        QTest::mouseClick(ui::FindControl<QPushButton>(dialog, ids::kCancel), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);

    EXPECT_EQ(ReadSettingsFile(), before);
    EXPECT_EQ(driver->outputOpens, opens);
    // The output stays open and is not reopened, as the unchanged open count shows.
    EXPECT_TRUE(g_midiOut.IsOpen());
    EXPECT_EQ(g_midiOutName, instrument::kInProcessInstrumentName);
    EXPECT_EQ(g_midiInName, "<none>");
    // These are the values after a start with only MidiOut in the file: channel 1, ID 17, timing
    // 2, and 2 gives 240 − 60 = 180 ms.
    EXPECT_EQ(g_midiChannel, 1);
    EXPECT_EQ(g_deviceId, 17);
    EXPECT_EQ(g_midiTiming, 2);
    EXPECT_EQ(SysexDelayMs(), 180);
}

TEST_F(MidiSettingsTest, DeviceIdOutsideOneTo128IsRefusedWithAMessage) {
    struct Case {
        const char* typed;
        std::optional<int> stored; // none: refused
    };
    // The valid range 1..128 includes both ends. Leading digits before other text are accepted
    // ("17abc" → 17), and so is a leading space. Empty, non-numeric, negative, 0 and 129 are
    // refused.
    const Case cases[] = {
        {"0", std::nullopt},
        {"129", std::nullopt},
        {"abc", std::nullopt},
        {"-3", std::nullopt},
        {"", std::nullopt},
        {"17abc", 17},
        {" 1", 1},
        {"128", 128},
    };
    Open();
    // All cases share one window. Each case opens a fresh non-modal dialog, which is deleted at
    // the end of the iteration, and clears the warnings first so the count is per case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        prompter.warnings.clear();
        const std::string before = ReadSettingsFile();
        auto dialog = OpenDialog();
        ui::FindControl<QLineEdit>(dialog.get(), ids::kDeviceIdEdit)->setText(c.typed);
        PressOk(dialog.get());
        // An accepted ID closes the dialog with Accepted and reaches both the global and the file.
        // A refused ID leaves the dialog open with one warning that names the range, and leaves
        // the file unchanged.
        if (c.stored) {
            EXPECT_TRUE(prompter.warnings.empty());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(g_deviceId, *c.stored);
            EXPECT_EQ(g_profile.GetInt("device", "MidiID", 0), *c.stored);
        } else {
            ASSERT_EQ(prompter.warnings.size(), 1u);
            EXPECT_NE(prompter.warnings[0].find("1 to 128"), std::string::npos);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(ReadSettingsFile(), before);
        }
    }
}

TEST_F(MidiSettingsTest, StoredChannelOutsideTheListLeavesNoSelectionAndOkIsRefused) {
    // Channel 20 is not among the 16 entries, so the list opens with no selection (index −1).
    WriteSetting("device", "MidiChanel", "20");
    Open();
    const std::string before = ReadSettingsFile();
    auto dialog = OpenDialog();
    auto* channels = ui::FindControl<QComboBox>(dialog.get(), ids::kChannelList);
    EXPECT_EQ(channels->currentIndex(), -1);

    // OK without a selectable channel is refused. The out-of-range 20 stays in memory and in the
    // file until a channel is chosen.
    PressOk(dialog.get());
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find("1 to 16"), std::string::npos);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(ReadSettingsFile(), before);
    EXPECT_EQ(g_midiChannel, 20);

    // Index 2 is channel 3. Once a channel is chosen, the same open dialog accepts.
    channels->setCurrentIndex(2);
    PressOk(dialog.get());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(g_profile.GetInt("device", "MidiChanel", 0), 3);
}

// The device byte and the output must not change in the middle of a dump: while a send or receive
// runs, Midi Settings is refused with the message a second Send gets.
TEST_F(MidiSettingsTest, RefusedWhileATransferRuns) {
    UseLibrary();
    WriteBytes(library / "bank.syx", MakeDump({MakeBody("HELD", 1)}));
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    Open();
    // Holding the done notices keeps the send running, so the settings button is clicked while a
    // transfer is in progress.
    driver->Instrument().SetHoldDoneNotices(true); // the send waits for its first message
    ASSERT_TRUE(window->Transfers().SendDumpFile());
    ASSERT_TRUE(window->Transfers().IsRunning());
    const int opens = driver->outputOpens;

    // Should a settings dialog open, it is cancelled soon, and the test fails below.
    bool dialogOpened = false;
    // A safety net. If the button wrongly opened a modal dialog, click() would block in it. The
    // timer rejects that dialog after 200 ms and records that it appeared, so the test fails
    // instead of hanging.
    QTimer::singleShot(200, window.get(), [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialogOpened = true;
            dialog->reject();
        }
    });
    Control<QPushButton>(ids::kMidiSettingsButton)->click();
    EXPECT_FALSE(dialogOpened);
    // The refusal uses exactly the text a second Send gets, and it is the only warning.
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{transfer::kTransferRunningText});
    EXPECT_EQ(driver->outputOpens, opens);
    // Closing with a transfer running asks whether to stop it. The answer yes lets the window
    // close and end the send.
    prompter.yesNoAnswer = true; // "Stop the send and quit?"
    window->close();
    EXPECT_FALSE(window->Transfers().IsRunning());
}

// The label beside the timing slider says the pause after each message as the slider moves; a
// timing from the file that the slider cannot show is said as it stays in use.
TEST_F(MidiSettingsTest, TheTimingLabelSaysThePauseAsTheSliderMoves) {
    struct Case {
        const char* stored;
        const char* opened;
        int movedTo;
        const char* moved;
    };
    // Expected labels follow 240 − 30 × step (2→180, 6→60, 0→240, 3→150, 5→90). A stored 8 is
    // shown as "0 ms" even though the slider cannot reach 8.
    const Case cases[] = {
        {"2", "180 ms", 6, "60 ms"},
        {"0", "240 ms", 3, "150 ms"},
        {"8", "0 ms", 5, "90 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case reopens the window from the file so the stored timing is read at start. The
        // file is not deleted; each case overwrites the same key.
        window.reset();
        WriteSetting("device", "MidiTiming", c.stored);
        Open();
        auto dialog = OpenDialog();
        auto* slider = ui::FindControl<QSlider>(dialog.get(), ids::kTimingSlider);
        auto* label = ui::FindControl<QLabel>(dialog.get(), ids::kTimingPauseLabel);
        EXPECT_EQ(label->text(), c.opened);
        // The position the slider opened on. For a stored 8 this is some step within 0..6, yet the
        // label said "0 ms".
        const int opened = slider->value();
        slider->setValue(c.movedTo);
        EXPECT_EQ(label->text(), c.moved);
        // Back at the opening position, the label again says the pause actually in use. For stored
        // 8 that is "0 ms", which no slider step gives.
        slider->setValue(opened);
        EXPECT_EQ(label->text(), c.opened);
    }
}

// "Ask before sending" shows the stored "Do not ask again" turned round, and OK stores a change
// of it with the other settings: a send asks again.
TEST_F(MidiSettingsTest, AskBeforeSendingTurnsTheStoredChoiceBack) {
    struct Case {
        const char* what;
        const char* stored; // SendNoAsk; null: not in the file
        bool shown;
        std::optional<bool> ticked; // none: left as shown
        bool ok;
        int storedAfter;
    };
    // The box is checked when SendNoAsk is 0 or absent, and unchecked when it is 1. storedAfter 0
    // means the send asks; a key missing from the file reads as 0 through GetInt's default.
    const Case cases[] = {
        {"asked again after Do not ask again", "1", false, true, true, 0},
        {"no longer asked", "0", true, false, true, 1},
        {"a first start asks", nullptr, true, std::nullopt, true, 0},
        {"left as it was", "1", false, std::nullopt, true, 1},
        {"cancelled", "1", false, true, false, 1},
    };
    // The bank is written once. Each case deletes the settings file and sets up the library and
    // instrument again before optionally storing SendNoAsk.
    UseLibraryAndInstrument();
    WriteBytes(library / "bank.syx", MakeDump({MakeBody("ONE", 1)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        CloseMidiPorts();
        std::filesystem::remove(g_profile.Path());
        UseLibraryAndInstrument();
        if (c.stored)
            WriteSetting("config", "SendNoAsk", c.stored);
        Open();
        const std::string before = ReadSettingsFile();
        bool shown = false;
        // Captures by reference to record what the box showed, tick it if the case says so, and
        // then press OK or Cancel.
        OnNextModalDialog([&](QWidget* dialog) {
            auto* box = ui::FindControl<QCheckBox>(dialog, ids::kAskBeforeSendCheck);
            shown = box->isChecked();
            if (c.ticked)
                box->setChecked(*c.ticked);
            QTest::mouseClick(ui::FindControl<QPushButton>(dialog, c.ok ? ids::kOk : ids::kCancel),
                              Qt::LeftButton);
        });
        QTest::mouseClick(Control<QPushButton>(ids::kMidiSettingsButton), Qt::LeftButton);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(g_profile.GetInt("config", "SendNoAsk", 0), c.storedAfter);
        // The file is compared only when nothing was ticked or the dialog was cancelled. Those
        // cases must leave it exactly as it was.
        if (!c.ticked || !c.ok) {
            EXPECT_EQ(ReadSettingsFile(), before);
        }

        // The send asks, or not, as stored.
        prompter.asked.clear();
        // The question, if asked, is declined, so the test can count it without the answer
        // mattering.
        prompter.askAccept = false;
        QTest::mouseClick(Control<QPushButton>(ids::kSendButton), Qt::LeftButton);
        // One question when the stored choice is 0 (ask), none when it is 1.
        EXPECT_EQ(prompter.asked.size(), c.storedAfter == 0 ? 1u : 0u);
        // Waits for any send the click started to end before the next case destroys the window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 10000));
    }
}

} // namespace
} // namespace tessaloom::test
