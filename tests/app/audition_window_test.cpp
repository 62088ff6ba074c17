// Hearing patches from the window, against the in-process instrument: the patch list auditions
// without holding up the window (the newest of quick selections wins), auditions wait while a
// send owns the ports, the Preview group drives the player, Record records.

#include "app_test_support.h"

#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "audition/ui/patch_list_audition.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/ui/browsing_note.h"
#include "midi/midi_ports.h"
#include "transfer/transfers.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class AuditionWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibraryAndInstrument();
        WriteSetting("config", "par_Tempo", "200");
    }

    // Serves the window's events until the instrument's log satisfies `done`.
    bool
    WaitForLog(const std::function<bool(const std::vector<instrument::LoggedMessage>&)>& done) {
        return QTest::qWaitFor(
            [&] {
                driver->Instrument().WaitUntilIdle(1s);
                return done(Model().Log());
            },
            10000);
    }

    static bool HasNoteOn(const std::vector<instrument::LoggedMessage>& log) {
        return std::any_of(log.begin(), log.end(), [](const auto& m) {
            return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90;
        });
    }

    audition::PreviewPlayer& Player() { return window->Preview().Player(); }

    // Waits, serving the window's events, until no audition waits or is written and the
    // instrument has taken everything.
    void WaitForAuditions() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Audition().Worker().Busy(); }, 10000));
        ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    }

    // Opens the window on a library of one dump file, with the instrument's log emptied.
    void OpenWithDump(std::vector<protocol::PatchBody>& bodies, int count = 8) {
        for (int i = 0; i < count; ++i)
            bodies.push_back(MakeBody("AUDITION " + std::to_string(i), 40 + i));
        WriteBytes(library / "bank.syx", MakeDump(bodies));
        Open();
        WaitForAuditions();
        ASSERT_TRUE(Player().WaitForEnd(5s));
        ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
        Model().ClearLog();
    }

    // Which patch of `bodies` a Data Set for the temporary area carries, and which part it is.
    static std::optional<std::pair<std::size_t, int>>
    TemporaryPart(const Bytes& message, const std::vector<protocol::PatchBody>& bodies) {
        for (std::size_t patch = 0; patch < bodies.size(); ++patch)
            for (int part = 1; part <= 3; ++part)
                if (message == protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                                      protocol::kTemporaryPatchArea, 0, part,
                                                      bodies[patch]))
                    return std::make_pair(patch, part);
        return std::nullopt;
    }
};

TEST_F(AuditionWindowTest, SelectingAPatchLoadsItAndPlaysThePreview) {
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies);
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(3);
    ASSERT_TRUE(WaitForLog(HasNoteOn));
    EXPECT_EQ(Model().TemporaryPatch(), bodies[3]);
    const auto log = Model().Log();
    ASSERT_GE(log.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(log[i].bytes[0], protocol::kExclusiveStart);
    EXPECT_EQ(log[3].bytes, (Bytes{0x90, 60, 100}));
}

TEST_F(AuditionWindowTest, APatchOfTheLastSentFileIsSelectedByProgramChange) {
    WriteSetting("config", "par_TestSel", "0");
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 8; ++i)
        bodies.push_back(MakeBody("SENT " + std::to_string(i), i));
    WriteBytes(library / "bank.syx", MakeDump(bodies));
    // As a completed send leaves it: the path and the file's stamp.
    StoreLastSentFile({(library / "bank.syx").string(), StampOfFile(library / "bank.syx")});
    Open();
    WaitForAuditions();
    Model().ClearLog();
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(5);
    WaitForAuditions();
    auto log = Model().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, (Bytes{0xC0, 0x05}));

    // A settings file of an older version knows the path only: nothing is known of the file's
    // bytes, and the patch goes in with Data Sets.
    window.reset();
    CloseMidiPorts();
    WriteSetting("config", "DerStamp", "");
    // Nor does the window remember patch 5 as selected: the choice below is a change.
    WriteSetting("Window", "File", "");
    Open();
    WaitForAuditions();
    Model().ClearLog();
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(5);
    WaitForAuditions();
    log = Model().Log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& message : log)
        EXPECT_EQ(message.bytes[0], protocol::kExclusiveStart);
}

// The last-sent file is the file as the send read it: one written again while it was being sent
// holds other bytes than the instrument, and its patches go in with Data Sets; one left as it was
// is heard by Program Change.
TEST_F(AuditionWindowTest, AFileWrittenAgainDuringItsSendIsNotTakenForWhatTheInstrumentHolds) {
    WriteSetting("config", "par_TestSel", "0");
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies);
    const std::string path = (library / "bank.syx").string();
    for (const bool rewritten : {true, false}) {
        SCOPED_TRACE(rewritten ? "written again during the send" : "left as it was");
        WriteSetting("device", "MidiTiming", "6"); // 60 ms pauses: the send takes a while
        g_midiTiming = 6;
        ASSERT_TRUE(window->Transfers().SendDumpFile());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Model().Log().size() >= 3; }, 5000));
        if (rewritten) {
            std::vector<protocol::PatchBody> other;
            for (int i = 0; i < 8; ++i)
                other.push_back(MakeBody("OTHER " + std::to_string(i), 90 + i));
            WriteBytes(library / "bank.syx", MakeDump(other));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 20000));
        ASSERT_TRUE(window->Transfers().LastResult().completed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_lastSentFile == path; }, 5000));
        g_midiTiming = 8;
        WaitForAuditions();
        Model().ClearLog();

        Control<QListWidget>(ids::kPatchList)->setCurrentRow(rewritten ? 2 : 3);
        WaitForAuditions();
        const auto log = Model().Log();
        if (rewritten) {
            ASSERT_EQ(log.size(), 3u);
            for (const auto& message : log)
                EXPECT_EQ(message.bytes[0], protocol::kExclusiveStart);
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].bytes, (Bytes{0xC0, 0x03}));
        }
        Model().ClearLog();
    }
}

// A send or receive owns the ports: it waits for the audition under way, and when that does not
// end (an output that never reports its message done) the transfer does not start and says why.
TEST_F(AuditionWindowTest, ATransferDoesNotStartBesideAnAuditionThatStaysBusy) {
    WriteSetting("config", "par_TestSel", "0");
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies);
    window->Audition().SetQuiesceLimit(100ms);
    driver->Instrument().SetHoldDoneNotices(true);
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(3);
    // The audition's first message is on the wire, its done notice held back: the worker writes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Model().Log().empty(); }, 5000));

    EXPECT_FALSE(window->Transfers().SendDumpFile());
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{ui::kAuditionStillWritingText});

    // Once the audition has ended, the send starts.
    driver->Instrument().SetHoldDoneNotices(false);
    WaitForAuditions();
    prompter.warnings.clear();
    window->Audition().SetQuiesceLimit(3s);
    EXPECT_TRUE(window->Transfers().SendDumpFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 30000));
    EXPECT_TRUE(window->Transfers().LastResult().completed);
}

TEST_F(AuditionWindowTest, ACustomTypeLocksTheTrackBarsAndOpensRecord) {
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies);
    auto* type = Control<QComboBox>(ids::kPreviewType);
    type->setCurrentIndex(4); // Custom 3
    EXPECT_EQ(g_previewSettings.type, 4);
    for (int id : {ids::kRangeSlider, ids::kVelocitySlider, ids::kTempoSlider})
        EXPECT_FALSE(Control<QSlider>(id)->isEnabled()) << id;
    for (int id : {ids::kRangeLabel, ids::kVelocityLabel, ids::kTempoLabel})
        EXPECT_FALSE(Control<QLabel>(id)->isEnabled()) << id;
    auto* record = Control<QPushButton>(ids::kRecordButton);
    EXPECT_TRUE(record->isEnabled());
    // With auto-preview on, the empty motif 2 plays: its closing controllers alone.
    ASSERT_TRUE(Player().WaitForEnd(5s));
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    const auto log = Model().Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].bytes, (Bytes{0xB0, 0x07, 0x7F}));

    type->setCurrentIndex(1);
    EXPECT_FALSE(record->isEnabled());
    EXPECT_TRUE(Control<QSlider>(ids::kTempoSlider)->isEnabled());
}

TEST_F(AuditionWindowTest, RecordShowsStopAndRecordsTheKeyboardIntoTheMotif) {
    WriteSetting("config", "par_Motif", "3"); // Custom 2
    WriteSetting("config", "par_TestSel", "0");
    Open();
    auto* record = Control<QPushButton>(ids::kRecordButton);
    auto* type = Control<QComboBox>(ids::kPreviewType);
    EXPECT_EQ(record->text(), "R&ecord");
    record->click();
    EXPECT_EQ(record->text(), "Stop");
    EXPECT_FALSE(type->isEnabled());

    driver->Instrument().InjectInput(Bytes{0x95, 64, 80});
    driver->Instrument().InjectInput(Bytes{0x85, 64, 0});
    ASSERT_TRUE(QTest::qWaitFor([] { return g_customEvents[1][1] == 0x00004085; }, 5000));

    record->click();
    EXPECT_EQ(record->text(), "Record");
    EXPECT_TRUE(type->isEnabled());
    EXPECT_EQ(g_customEvents[1][0], 0x00504095);
    EXPECT_EQ(g_customTimes[1][2], -1);
    EXPECT_EQ(std::filesystem::file_size(programDir / "custom.dat"), 64000u);
}

TEST_F(AuditionWindowTest, EnterPlaysThePreview) {
    WriteSetting("config", "par_TestSel", "0");
    Open();
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    Model().ClearLog();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(WaitForLog(HasNoteOn));
    EXPECT_EQ(Model().Log()[0].bytes, (Bytes{0x90, 60, 100}));
    // Enter does not close the window.
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AuditionWindowTest, TrackBarsChangeThePreviewAndTheirLabels) {
    WriteSetting("config", "par_TestSel", "0");
    Open();
    Control<QSlider>(ids::kVelocitySlider)->setValue(77);
    EXPECT_EQ(g_previewSettings.velocity, 77);
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (77)");
    EXPECT_FALSE(Player().Playing()); // a track bar starts nothing
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    Model().ClearLog();
    Control<QPushButton>(ids::kPreviewButton)->click();
    ASSERT_TRUE(WaitForLog(HasNoteOn));
    EXPECT_EQ(Model().Log()[0].bytes, (Bytes{0x90, 60, 77}));
}

TEST_F(AuditionWindowTest, TenQuickSelectionsKeepTheWindowTurningAndTheNewestSoundsWhole) {
    WriteSetting("device", "MidiTiming", "0"); // pauses of 240 ms: 1.2 s for a whole patch
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies, 12);
    // A timer of the window's thread, which only fires while its event loop turns.
    std::vector<std::chrono::steady_clock::time_point> ticks;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { ticks.push_back(std::chrono::steady_clock::now()); });
    timer.start();

    auto* patches = Control<QListWidget>(ids::kPatchList);
    qint64 longestSelection = 0;
    for (int row = 0; row < 10; ++row) {
        QElapsedTimer selection;
        selection.start();
        patches->setCurrentRow(row);
        longestSelection = std::max(longestSelection, selection.elapsed());
        QTest::qWait(20);
    }
    ASSERT_TRUE(WaitForLog(HasNoteOn));
    timer.stop();
    // A selection hands its patch over and returns: it never waits for a patch to be written.
    EXPECT_LT(longestSelection, 200);

    const auto log = Model().Log();
    std::vector<std::pair<std::size_t, int>> parts;
    std::size_t firstNote = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].bytes[0] == protocol::kExclusiveStart) {
            const auto part = TemporaryPart(log[i].bytes, bodies);
            ASSERT_TRUE(part) << "message " << i << " is no audition's";
            parts.push_back(*part);
        } else if ((log[i].bytes[0] & 0xF0) == 0x90 && firstNote == log.size()) {
            firstNote = i;
        }
    }
    // The newest patch last and whole, then its preview; before it only patches whose writing
    // a newer selection cut short after the message on the wire, each begun at its first part.
    ASSERT_GE(parts.size(), 4u);
    const std::size_t last = parts.size() - 3;
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(parts[last + static_cast<std::size_t>(part) - 1],
                  std::make_pair(std::size_t{9}, part));
    EXPECT_EQ(firstNote, parts.size());
    EXPECT_EQ(Model().TemporaryPatch(), bodies[9]);
    std::size_t begun = 0;
    for (std::size_t i = 0; i < last; ++i) {
        EXPECT_NE(parts[i].first, 9u);
        if (parts[i].second == 1)
            ++begun;
        else
            EXPECT_EQ(parts[i], std::make_pair(parts[i - 1].first, parts[i - 1].second + 1));
        EXPECT_LT(parts[i].second, 3) << "an outdated patch was written whole";
    }
    // Ten selections, but only the one in flight at each moment and the newest were written.
    EXPECT_LE(begun, 3u);

    // The window's loop kept turning while the patches were written.
    const auto ticked = std::count_if(ticks.begin(), ticks.end(), [&](const auto& t) {
        return t > log.front().at && t < log[firstNote].at;
    });
    EXPECT_GE(ticked, 10);
}

TEST_F(AuditionWindowTest, ASelectionDuringASendIsRefusedAndTheSendKeepsItsPauses) {
    WriteSetting("device", "MidiTiming", "6"); // pauses of 60 ms
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies, 8);
    Control<QListWidget>(ids::kFileList)->setCurrentRow(0);
    WaitForAuditions();
    Model().ClearLog();

    ASSERT_TRUE(window->Transfers().SendDumpFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Model().Log().size() >= 3; }, 5000));
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(4);
    Control<QPushButton>(ids::kPreviewButton)->click();
    // A short note in the window, no message box.
    EXPECT_EQ(ui::BrowsingNote(window.get()), ui::kBusyWithTransferNote);
    EXPECT_TRUE(prompter.warnings.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 20000));
    ASSERT_TRUE(window->Transfers().LastResult().completed);
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));

    // The send's 24 Data Sets and its closing Program Change come first (its selection of the
    // first patch may be heard after them).
    const auto log = Model().Log();
    ASSERT_GE(log.size(), 25u);
    EXPECT_EQ(log[24].bytes, (Bytes{0xC0, 0x00}));
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_FALSE(TemporaryPart(log[i].bytes, bodies)) << i;
        // Each message after the pause of the one before: a loose bound, for the instrument's
        // stamps taken on its own thread (a stale notice cut these pauses to 0-60 ms).
        if (i > 0) {
            EXPECT_GE(log[i].at - log[i - 1].at, 50ms) << i;
        }
    }

    // Once the send is done, a selection is heard again and the note goes.
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(5);
    EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());
    WaitForAuditions();
}

TEST_F(AuditionWindowTest, ASendWaitsForTheAuditionOnTheWireAndDropsTheRest) {
    WriteSetting("device", "MidiTiming", "0");
    WriteSetting("config", "par_TestSel", "0");
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies, 3);
    Control<QListWidget>(ids::kFileList)->setCurrentRow(0);
    WaitForAuditions();
    Model().ClearLog();
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Model().Log().empty(); }, 5000));
    ASSERT_TRUE(window->Transfers().SendDumpFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Transfers().IsRunning(); }, 30000));
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    const auto log = Model().Log();
    // The audition's first message, its whole pause, then the send alone.
    ASSERT_GE(log.size(), 1u + 9u + 1u);
    EXPECT_EQ(TemporaryPart(log[0].bytes, bodies), std::make_pair(std::size_t{2}, 1));
    EXPECT_GE(log[1].at - log[0].at, 239ms);
    EXPECT_EQ(log[10].bytes, (Bytes{0xC0, 0x00}));
    for (std::size_t i = 1; i < 10; ++i)
        EXPECT_FALSE(TemporaryPart(log[i].bytes, bodies)) << i;
}

} // namespace
} // namespace tessaloom::test
