// Recording the custom motifs and their file: what a recording keeps and leaves out, how a motif
// plays back, and "custom.dat" written whole, read as far as it reaches, and never trusted blindly.

#include "audition_fixture.h"
#include "file_failures.h"

#include "audition/custom_motif_file.h"
#include "audition/motif_recorder.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using audition::MotifRecorder;
using protocol::Bytes;

// Keeps what the recorder last showed; the initial caption differs from both "Record" and "Stop",
// so a test can tell the recorder set it.
class RecordingView : public audition::RecorderView {
public:
    void SetRecordCaption(const char* text) override { caption = text; }
    void EnablePreviewType(bool enable) override { typeEnabled = enable; }
    std::string caption = "R&ecord";
    bool typeEnabled = true;
};

// Reads the recorded times and messages from the globals the recorder and the motif file share.
std::int32_t Time(int motif, int k) {
    return g_customTimes[static_cast<std::size_t>(motif)][static_cast<std::size_t>(k)];
}
std::int32_t Event(int motif, int k) {
    return g_customEvents[static_cast<std::size_t>(motif)][static_cast<std::size_t>(k)];
}

// Reads four bytes at `at` as a signed little-endian 32-bit value, so bytes FF FF FF FF give -1.
std::int32_t LittleEndianAt(const Bytes& bytes, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[at]) |
                                     static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

class MotifRecorderTest : public AuditionTest {
protected:
    void SetUp() override {
        AuditionTest::SetUp();
        // Input short messages coming back through the relay go to the recorder, as they would in
        // the window.
        target.onShort = [this](std::uint32_t packed) { recorder.RecordShortMessage(packed); };
    }
    void TearDown() override {
        // Cleared first, because the base TearDown serves queued notices, and the recorder, a
        // member of this class, would otherwise be reached through the captured `this` during the
        // shutdown.
        target.onShort = nullptr;
        AuditionTest::TearDown();
    }

    // Records `messages` into motif `motif` at the given times (ms after the first).
    void Record(int motif, const std::vector<std::pair<std::uint32_t, int>>& messages) {
        // Preview types 2 to 9 stand for custom motifs 0 to 7, so the recorder records into the
        // motif the type selects.
        g_previewSettings.type = motif + 2;
        recorder.StartRecording();
        const auto start = audition::PreviewClock::now();
        for (const auto& [packed, ms] : messages)
            recorder.RecordShortMessage(packed, start + std::chrono::milliseconds(ms));
        recorder.StopRecording();
    }

    std::filesystem::path MotifFile() const { return programDir / "custom.dat"; }

    RecordingView view;
    MotifRecorder recorder{&view, Listener()};
};

TEST_F(MotifRecorderTest, RecordingKeepsChannelMessagesWithTheirTimesFromTheFirst) {
    // The first message at 700 becomes time 0, so the kept times are 0, 100, 200 and 300.
    Record(2, {{0x00643C94, 700}, // silence before the first message is not kept
               {0x000000F8, 720}, // clock
               {0x00003C84, 800},
               {0x000000FE, 850}, // active sensing
               {0x00004094, 900},
               {0x00004084, 1000}});
    // The clock and active sensing bytes are left out, leaving four of the six messages.
    EXPECT_EQ(recorder.RecordCount(), 4);
    const std::int32_t events[] = {0x00643C94, 0x00003C84, 0x00004094, 0x00004084};
    const std::int32_t times[] = {0, 100, 200, 300, -1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Event(2, k), events[k]) << k;
        EXPECT_EQ(Time(2, k), times[k]) << k;
    }
    EXPECT_EQ(Time(2, 4), -1);
    // The caption goes back to "Record" after Stop, not to the view's initial text.
    EXPECT_EQ(view.caption, "Record");
    EXPECT_TRUE(view.typeEnabled);
}

TEST_F(MotifRecorderTest, ARecordingHoldsAtMost999Messages) {
    std::vector<std::pair<std::uint32_t, int>> messages;
    // 1005 messages 1 ms apart, each differing in its note byte.
    for (int i = 0; i < 1005; ++i)
        messages.push_back({0x00403C90u | (static_cast<std::uint32_t>(i % 100) << 8), i});
    Record(0, messages);
    // Only the first 999 are kept, and the terminator follows in slot 999.
    EXPECT_EQ(recorder.RecordCount(), 999);
    EXPECT_EQ(Time(0, 998), 998);
    EXPECT_EQ(Time(0, 999), -1);
}

TEST_F(MotifRecorderTest, ARecordingThatGetsNothingLeavesTheMotifButStillSaves) {
    Record(1, {{0x00643C90, 0}, {0x00003C80, 50}});
    // The file is removed so the next, empty recording has to write it again.
    std::filesystem::remove(MotifFile());
    Record(1, {});
    // Nothing received keeps the earlier recording of the motif intact.
    EXPECT_EQ(Event(1, 0), 0x00643C90);
    EXPECT_EQ(Time(1, 1), 50);
    EXPECT_EQ(Time(1, 2), -1);
    // The save still happens and writes the file at its full size.
    EXPECT_EQ(std::filesystem::file_size(MotifFile()), audition::kCustomMotifFileSize);
}

TEST_F(MotifRecorderTest, RecordStopShowsItsStateAndLocksThePreviewType) {
    g_previewSettings.type = 4;
    // Clicking toggles the recorder: type 4 makes motif 2 the target, the preview type is locked
    // and the input opens for the length of the recording.
    recorder.OnRecordClicked();
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_EQ(recorder.RecordMotif(), 2);
    EXPECT_EQ(view.caption, "Stop");
    EXPECT_FALSE(view.typeEnabled);
    EXPECT_TRUE(g_midiIn.IsOpen());
    recorder.OnRecordClicked();
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(view.caption, "Record");
    EXPECT_TRUE(view.typeEnabled);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

// Abandoned (the command line's way out when the input did not open), a recording writes no file
// and still ends as Stop would: "Record" shown, the type free again, the input given back.
TEST_F(MotifRecorderTest, AnAbandonedRecordingEndsWithoutWritingTheFile) {
    g_previewSettings.type = 3;
    recorder.StartRecording();
    ASSERT_TRUE(recorder.IsRecording());
    // This call has no explicit time.
    recorder.RecordShortMessage(0x00643C90);
    recorder.AbandonRecording();
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_FALSE(std::filesystem::exists(MotifFile()));
    EXPECT_EQ(view.caption, "Record");
    EXPECT_TRUE(view.typeEnabled);
    EXPECT_FALSE(g_midiIn.IsOpen());
    // A Stop afterwards has nothing left to save.
    recorder.StopRecording();
    EXPECT_FALSE(std::filesystem::exists(MotifFile()));
}

TEST_F(MotifRecorderTest, AMotifFromAKeyboardPlaysOnTheWindowsChannel) {
    // Played on channel 5 into the instrument's input, as a keyboard would.
    g_previewSettings.type = 2;
    recorder.StartRecording();
    ASSERT_TRUE(g_midiIn.IsOpen());
    // Channel 5 status bytes; the clock byte F8 is dropped, which is why four messages are awaited
    // below.
    const Bytes played[] = {B({0x94, 60, 90}), B({0xF8}), B({0x84, 60, 0}), B({0xB4, 1, 64}),
                            B({0xC4, 7})};
    for (const Bytes& message : played)
        Driver().InjectInput(message);
    ASSERT_TRUE(PumpUntil([&] { return recorder.RecordCount() == 4; }, 5s));
    recorder.StopRecording();
    // Packed with the status in the low byte, so 0x005A3C94 reads as 94 3C 5A, the note on of
    // channel 5 with velocity 90.
    EXPECT_EQ(Event(0, 0), 0x005A3C94);

    for (int channel : {1, 16}) {
        SCOPED_TRACE(channel);
        Model().ClearLog();
        g_midiChannel = channel;
        const int ch = channel - 1;
        player.Start();
        // The recorded channel is replaced by the window's. After the four messages the player
        // closes with controllers 7B, 78 and 79 at 0, then 07 at 7F.
        EXPECT_EQ(PlayedMessages(),
                  (std::vector<Bytes>{B({0x90 | ch, 60, 90}), B({0x80 | ch, 60, 0}),
                                      B({0xB0 | ch, 1, 64}), B({0xC0 | ch, 7}),
                                      B({0xB0 | ch, 0x7B, 0}), B({0xB0 | ch, 0x78, 0}),
                                      B({0xB0 | ch, 0x79, 0}), B({0xB0 | ch, 0x07, 0x7F})}));
    }
}

TEST_F(MotifRecorderTest, AMotifPlaysWithItsRecordedSpacing) {
    // Type 7 later plays motif 5; the messages are 150 ms apart.
    Record(5, {{0x00643C90, 0}, {0x00003C80, 150}, {0x00644090, 300}, {0x00004080, 450}});
    g_previewSettings.type = 7;
    ClearLog();
    player.Start();
    ASSERT_TRUE(player.WaitForEnd(5s));
    // The four recorded messages and the four closing controllers.
    ASSERT_EQ(Log().size(), 8u);
    // Each message at its recorded time after the first (simulated time), the closing controllers
    // right after the last.
    const auto at = SentAt();
    ASSERT_EQ(at.size(), 8u);
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_EQ(at[k] - at[0], static_cast<long long>(150 * k)) << k;
    // The closing controllers go out at the same simulated moment as the last recorded message.
    EXPECT_EQ(at[7], at[3]);
}

TEST_F(MotifRecorderTest, TheMotifFileRoundTrips) {
    // Motif 3's messages start at 24000 and its times at 28000; the third time, 500, sits at 28008
    // and the terminator at 28012.
    Record(3, {{0x00643C90, 0}, {0x00003C80, 250}, {0x00404095, 500}});
    const Bytes file = ReadBytes(MotifFile());
    ASSERT_EQ(file.size(), 64000u);
    EXPECT_EQ(LittleEndianAt(file, 24000), 0x00643C90);
    EXPECT_EQ(LittleEndianAt(file, 28000), 0);
    EXPECT_EQ(LittleEndianAt(file, 28004), 250);
    EXPECT_EQ(LittleEndianAt(file, 28008), 500);
    EXPECT_EQ(LittleEndianAt(file, 28012), -1);
    EXPECT_EQ(LittleEndianAt(file, 4000), -1); // motif 0: empty

    // The motifs are emptied in memory, so everything checked below has to come from the file.
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EmptyCustomMotif(motif);
    recorder.LoadCustomMotifs();
    EXPECT_EQ(Event(3, 2), 0x00404095);
    EXPECT_EQ(Time(3, 2), 500);
    EXPECT_EQ(Time(3, 3), -1);
    // Writing the loaded motifs back gives the same bytes the save wrote.
    EXPECT_EQ(audition::CustomMotifBytes(), file);
}

TEST_F(MotifRecorderTest, AShortFileFillsTheMotifsAsFarAsItReaches) {
    // 4000 bytes cover only motif 0's message block; its times and every later motif lie beyond
    // the end.
    Bytes file(4000);
    for (std::size_t i = 0; i < file.size(); i += 4)
        file[i] = 0x90;
    WriteBytes(MotifFile(), file);
    recorder.LoadCustomMotifs();
    EXPECT_EQ(Event(0, 0), 0x90);
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EXPECT_EQ(Time(motif, 0), -1) << motif;

    // No file at all: the motifs stay as they are.
    std::filesystem::remove(MotifFile());
    recorder.LoadCustomMotifs();
    EXPECT_EQ(Time(0, 0), -1);
}

// Each case damages only entry 2, so entries 0 and 1 survive and the motif ends there.
TEST_F(MotifRecorderTest, DamagedEntriesEndTheirMotif) {
    struct Case {
        const char* what;
        std::int32_t event; // entry 2's message
        std::int32_t time;  // entry 2's time
    };
    const Case cases[] = {
        {"a system message", 0x000000F8, 200},
        {"a data byte, not a status", 0x0000003C, 200},
        {"a data byte above 7F", 0x00643C90 | 0x8000, 200},
        {"a top byte that is not zero", 0x01643C90, 200},
        {"a time before the one earlier", 0x00643C90, 50},
        {"a wait of more than a minute", 0x00643C90, 100 + 60001},
        {"the largest time a file holds (24.8 days)", 0x00643C90, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file(64000);
        // Writes `value` as four little-endian bytes at `at`.
        const auto put = [&](std::size_t at, std::int32_t value) {
            for (int i = 0; i < 4; ++i)
                file[at + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
        };
        const std::int32_t events[] = {0x00643C90, 0x00003C80, c.event, 0x00003C80};
        const std::int32_t times[] = {0, 100, c.time, 300, -1};
        for (std::size_t k = 0; k < 4; ++k)
            put(4 * k, events[k]);
        for (std::size_t k = 0; k < 5; ++k)
            put(4000 + 4 * k, times[k]);
        audition::LoadCustomMotifBytes(file);
        EXPECT_EQ(Time(0, 1), 100);
        EXPECT_EQ(Time(0, 2), -1);

        Model().ClearLog();
        g_previewSettings.type = 2;
        player.Start();
        // The two surviving entries plus the four closing controllers.
        EXPECT_EQ(PlayedMessages().size(), 2u + 4u);
    }
}

TEST_F(MotifRecorderTest, AFailedSaveKeepsTheRecordingAndSaysSoOnce) {
    // A directory where the file should be: no file can be written there.
    std::filesystem::create_directory(MotifFile());
    // Both saves fail, yet the second recording still replaces the first in memory.
    Record(0, {{0x00643C90, 0}});
    Record(0, {{0x00643C91, 0}});
    EXPECT_EQ(Event(0, 0), 0x00643C91);
    // Two failed saves in a row give only one warning.
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find("custom.dat"), std::string::npos);
    EXPECT_NE(prompter.Warnings()[0].find(": Is a directory."), std::string::npos)
        << prompter.Warnings()[0];

    // Once it works again, a later failure is told again.
    std::filesystem::remove(MotifFile());
    // A successful save resets the once-only rule, so the next failure warns again.
    Record(0, {{0x00643C92, 0}});
    EXPECT_EQ(std::filesystem::file_size(MotifFile()), 64000u);
    std::filesystem::remove(MotifFile());
    std::filesystem::create_directory(MotifFile());
    Record(0, {{0x00643C93, 0}});
    EXPECT_EQ(prompter.Warnings().size(), 2u);
}

TEST_F(MotifRecorderTest, AFullDiskIsToldWithTheSystemsTextAndLeavesNoTemporaryFile) {
    Record(0, {{0x00643C90, 0}});
    ASSERT_EQ(std::filesystem::file_size(MotifFile()), 64000u);
    {
        // Every file the process writes stops growing at 1000 bytes, as on a full disk.
        FileSizeLimit full(1000);
        // This save fails while the limit holds; it is lifted when `full` leaves scope.
        Record(0, {{0x00643C91, 0}});
    }
    EXPECT_EQ(Event(0, 0), 0x00643C91);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(": File too large."), std::string::npos)
        << prompter.Warnings()[0];
    // The warning says the recording is still available.
    EXPECT_NE(prompter.Warnings()[0].find("stays available"), std::string::npos);
    // No entry whose name begins ".tessaloom-" may be left in the directory after the failed save.
    for (const auto& entry : std::filesystem::directory_iterator(MotifFile().parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".tessaloom-", 0), std::string::npos)
            << entry.path();
}

} // namespace
} // namespace tessaloom::test
