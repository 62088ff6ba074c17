// The preview players against the in-process instrument, in simulated time: the bytes of each
// preview and their moments, the arpeggio's walk, what a stop leaves behind, and the settings a
// playing preview picks up as it goes.

#include "audition_fixture.h"

#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"

#include <thread>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

std::vector<int> NotesOn(const std::vector<Bytes>& messages) {
    std::vector<int> notes;
    for (const Bytes& m : messages)
        if (m.size() == 3 && (m[0] & 0xF0) == 0x90)
            notes.push_back(m[1]);
    return notes;
}

// Every Note On is followed by its Note Off before anything else sounds.
void ExpectEveryNoteEnded(const std::vector<Bytes>& messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if ((messages[i][0] & 0xF0) != 0x90)
            continue;
        ASSERT_LT(i + 1, messages.size());
        EXPECT_EQ(messages[i + 1][0] & 0xF0, 0x80) << "after message " << i;
        EXPECT_EQ(messages[i + 1][1], messages[i][1]) << "after message " << i;
    }
}

bool HasNoteOn(const std::vector<instrument::LoggedMessage>& log, std::size_t count = 1) {
    std::size_t found = 0;
    for (const auto& m : log)
        if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90)
            ++found;
    return found >= count;
}

using PreviewPlayerTest = AuditionTest;

TEST_F(PreviewPlayerTest, OneNoteHoldsItsNoteForOneBeat) {
    struct Case {
        int channel;
        int range;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {1,
         4,
         {B({0x90, 0x3C, 0x64}), B({0x80, 0x3C, 0x64}), B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0})}},
        {10, 1, {B({0x99, 24, 0x64}), B({0x89, 24, 0x64}), B({0xB9, 0x7B, 0}), B({0xB9, 0x78, 0})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        ClearLog();
        g_midiChannel = c.channel;
        g_previewSettings.range = c.range;
        player.Start();
        const auto messages = PlayedMessages();
        EXPECT_EQ(messages, c.expected);
        // 60000 / 140 = 428 ms; the closing controllers at once after the Note Off.
        const auto at = SentAt();
        ASSERT_EQ(at.size(), 4u);
        EXPECT_EQ(at[1] - at[0], 428);
        EXPECT_EQ(at[3], at[1]);
    }
}

TEST_F(PreviewPlayerTest, ArpeggioWalksUpToItsTopNoteAndBackDown) {
    struct Case {
        int range;
        std::vector<int> firstNotes;
        int top;
        std::size_t notes;
    };
    const Case cases[] = {
        {1, {60, 64, 65, 69, 72, 69, 65, 64, 60}, 72, 9},
        {3, {48, 52, 53, 57, 60}, 84, 25},
        {6, {36, 40, 41, 45, 48}, 108, 49},
    };
    g_previewSettings.type = 1;
    g_previewSettings.tempo = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        ClearLog();
        g_previewSettings.range = c.range;
        player.Start();
        const auto messages = PlayedMessages();
        const std::vector<int> notes = NotesOn(messages);
        // Steps of 75 ms, notes of 50 ms, on deadlines from the start: no drift.
        const auto at = SentAt();
        ASSERT_EQ(at.size(), 2 * c.notes + 2);
        for (std::size_t k = 0; k < c.notes; ++k) {
            EXPECT_EQ(at[2 * k] - at[0], static_cast<long long>(75 * k)) << k;
            EXPECT_EQ(at[2 * k + 1] - at[2 * k], 50) << k;
        }
        ASSERT_EQ(notes.size(), c.notes);
        EXPECT_TRUE(std::equal(c.firstNotes.begin(), c.firstNotes.end(), notes.begin()));
        EXPECT_EQ(*std::max_element(notes.begin(), notes.end()), c.top);
        EXPECT_EQ(notes[c.notes / 2], c.top);
        // The same walk down as up.
        EXPECT_TRUE(std::equal(notes.begin(), notes.end(), notes.rbegin()));
        ExpectEveryNoteEnded(messages);
        ASSERT_EQ(messages.size(), 2 * c.notes + 2);
        EXPECT_EQ(messages[2 * c.notes], B({0xB0, 0x7B, 0}));
        EXPECT_EQ(messages[2 * c.notes + 1], B({0xB0, 0x78, 0}));
    }
}

TEST_F(PreviewPlayerTest, StopDuringAnArpeggioNoteEndsThatNoteAndPlaysNothingMore) {
    g_previewSettings.type = 1;
    g_previewSettings.range = 1;
    g_previewSettings.tempo = 40; // steps of 375 ms, notes of 250 ms
    const long long start = waiter.Elapsed().count();
    waiter.At(waiter.Elapsed() + 100ms, [&] { player.RequestStop(); });
    player.Start();
    // Once the player has ended, nothing more can come: no sleep needed to prove it.
    EXPECT_EQ(PlayedMessages(), (std::vector<Bytes>{B({0x90, 60, 100}), B({0x80, 60, 100}),
                                                    B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0})}));
    EXPECT_FALSE(player.Playing());
    // The Note Off at the stop, not at the note's end.
    EXPECT_EQ(SentAt()[1] - start, 100);
}

TEST_F(PreviewPlayerTest, AStopWaitsForThePlayerToEnd) {
    // Real time: the stop is taken at once, the player ends within the wait.
    audition::PreviewPlayer realPlayer(g_previewSettings);
    g_previewSettings.tempo = 40; // a note of 1.5 s
    realPlayer.Start();
    ASSERT_TRUE(WaitForLog([](const auto& log) { return HasNoteOn(log); }));
    const auto before = std::chrono::steady_clock::now();
    realPlayer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    EXPECT_FALSE(realPlayer.Playing());
}

TEST_F(PreviewPlayerTest, TwoQuickStartsLeaveOnePreviewPlaying) {
    g_previewSettings.tempo = 200;
    player.Start();
    player.Start();
    const auto messages = PlayedMessages();
    // The first preview is stopped (or has ended) before the second begins: it ends its note and
    // closes, and only then does the second begin; the second plays its whole note.
    const std::vector<Bytes> onePreview = {B({0x90, 60, 100}), B({0x80, 60, 100}),
                                           B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0})};
    std::vector<Bytes> expected = onePreview;
    expected.insert(expected.end(), onePreview.begin(), onePreview.end());
    EXPECT_EQ(messages, expected);
    const auto at = SentAt();
    ASSERT_EQ(at.size(), 8u);
    EXPECT_EQ(at[5] - at[4], 300);
}

TEST_F(PreviewPlayerTest, StoredValuesOutsideTheirRangesAreBroughtIntoThem) {
    struct Case {
        int range, velocity, tempo;
        Bytes noteOn;
    };
    const Case cases[] = {
        {9, 100, 200, B({0x90, 84, 100})},  // range 6
        {0, 100, 200, B({0x90, 24, 100})},  // range 1
        {4, 300, 200, B({0x90, 60, 127})},  // velocity 127
        {4, 20, 200, B({0x90, 60, 40})},    // velocity 40
        {4, 100, 5000, B({0x90, 60, 100})}, // tempo 200: a note of 300 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " " << c.velocity << " " << c.tempo);
        ClearLog();
        g_previewSettings.range = c.range;
        g_previewSettings.velocity = c.velocity;
        g_previewSettings.tempo = c.tempo;
        player.Start();
        const auto messages = PlayedMessages();
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], c.noteOn);
    }
    // A tempo of 0 would divide by zero; a type past the list plays the last motif (empty here).
    ClearLog();
    g_previewSettings.tempo = 0;
    g_previewSettings.type = 12;
    player.Start();
    EXPECT_EQ(PlayedMessages(), (std::vector<Bytes>{B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0}),
                                                    B({0xB0, 0x79, 0}), B({0xB0, 0x07, 0x7F})}));
}

TEST_F(PreviewPlayerTest, APlayingPreviewPicksUpTheTrackBars) {
    // The velocity is read for every message, a Note Off included.
    g_previewSettings.tempo = 60;
    waiter.At(waiter.Elapsed() + 100ms, [] { g_previewSettings.velocity = 50; });
    player.Start();
    EXPECT_EQ(PlayedMessages()[1], B({0x80, 60, 50}));

    // The range bounds the upward walk at every step: raised during a range-1 walk, the walk goes
    // on to the range-2 top.
    ClearLog();
    g_previewSettings.velocity = 100;
    g_previewSettings.type = 1;
    g_previewSettings.range = 1;
    g_previewSettings.tempo = 120; // steps of 125 ms
    waiter.At(waiter.Elapsed() + 200ms, [] { g_previewSettings.range = 2; });
    player.Start();
    std::vector<int> notes = NotesOn(PlayedMessages());
    ASSERT_EQ(notes.size(), 17u);
    EXPECT_EQ(notes[8], 84);

    // Lowered below the current step, the upward walk ends at the next check and the downward
    // walk begins at the index after the last upward step: range 6 lowered to 1 after step 20
    // plays indices 21 down to 0.
    ClearLog();
    g_previewSettings.range = 6;
    g_previewSettings.tempo = 200; // steps of 75 ms
    waiter.At(waiter.Elapsed() + 20 * 75ms + 10ms, [] { g_previewSettings.range = 1; });
    player.Start();
    notes = NotesOn(PlayedMessages());
    ASSERT_EQ(notes.size(), 21u + 22u);
    EXPECT_EQ(notes[20], 36 + 60); // index 20: 12 * 5
    EXPECT_EQ(notes[21], 36 + 64); // index 21 first on the way down
    EXPECT_EQ(notes.back(), 36);
}

TEST_F(PreviewPlayerTest, WithoutAnOutputThePreviewRunsItsCourseSilently) {
    CloseMidiPorts(); // which silences every channel on its way out
    ASSERT_TRUE(Driver().WaitUntilIdle(5s));
    ClearLog();
    g_previewSettings.tempo = 200;
    player.Start();
    EXPECT_TRUE(player.WaitForEnd(5s));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PreviewPlayerTest, APlayerGoingAwayStopsAndJoinsItsPreview) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        ClearLog();
        g_previewSettings.type = type;
        g_previewSettings.tempo = 40;
        {
            audition::PreviewPlayer realPlayer(g_previewSettings);
            realPlayer.Start();
            ASSERT_TRUE(WaitForLog([](const auto& log) { return HasNoteOn(log); }));
        }
        // The note ended and the controllers closed before the player went.
        const auto messages = ChannelMessages();
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[3], B({0xB0, 0x78, 0}));
    }
}

} // namespace
} // namespace tessaloom::test
