// Hearing patches from the window, against the in-process instrument: the patch list auditions,
// the Preview group drives the player, Record records.

#include "app_test_support.h"

#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/library_paths.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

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

    // Opens the window on a library of one dump file, with the instrument's log emptied.
    void OpenWithDump(std::vector<protocol::PatchBody>& bodies) {
        for (int i = 0; i < 8; ++i)
            bodies.push_back(MakeBody("AUDITION " + std::to_string(i), 40 + i));
        WriteBytes(library / "bank.syx", MakeDump(bodies));
        Open();
        ASSERT_TRUE(audition::WaitForPreviewEnd(5s));
        ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
        Model().ClearLog();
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
    WriteSetting("config", "DerPath", (library / "bank.syx").string());
    Open();
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    Model().ClearLog();
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(5);
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    const auto log = Model().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, (Bytes{0xC0, 0x05}));
}

TEST_F(AuditionWindowTest, ACustomTypeLocksTheTrackBarsAndOpensRecord) {
    std::vector<protocol::PatchBody> bodies;
    OpenWithDump(bodies);
    auto* type = Control<QComboBox>(ids::kPreviewType);
    type->setCurrentIndex(4); // Custom 3
    EXPECT_EQ(g_previewType, 4);
    for (int id : {ids::kRangeSlider, ids::kVelocitySlider, ids::kTempoSlider})
        EXPECT_FALSE(Control<QSlider>(id)->isEnabled()) << id;
    for (int id : {ids::kRangeLabel, ids::kVelocityLabel, ids::kTempoLabel})
        EXPECT_FALSE(Control<QLabel>(id)->isEnabled()) << id;
    auto* record = Control<QPushButton>(ids::kRecordButton);
    EXPECT_TRUE(record->isEnabled());
    // With auto-preview on, the empty motif 2 plays: its closing controllers alone.
    ASSERT_TRUE(audition::WaitForPreviewEnd(5s));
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
    EXPECT_EQ(g_previewVelocity, 77);
    EXPECT_EQ(Control<QLabel>(ids::kVelocityLabel)->text(), "V&elocity (77)");
    EXPECT_FALSE(audition::PreviewPlaying()); // a track bar starts nothing
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(5s));
    Model().ClearLog();
    Control<QPushButton>(ids::kPreviewButton)->click();
    ASSERT_TRUE(WaitForLog(HasNoteOn));
    EXPECT_EQ(Model().Log()[0].bytes, (Bytes{0x90, 60, 77}));
}

} // namespace
} // namespace tessaloom::test
