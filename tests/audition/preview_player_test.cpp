// The preview players against the in-process instrument: the bytes of each preview, the arpeggio's
// walk, what a stop leaves behind, and the settings a playing preview picks up as it goes.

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
        Model().ClearLog();
        g_midiChannel = c.channel;
        g_previewRange = c.range;
        const auto start = std::chrono::steady_clock::now();
        audition::StartPreview();
        const auto messages = PlayedMessages();
        EXPECT_EQ(messages, c.expected);
        const auto log = Log();
        ASSERT_EQ(log.size(), 4u);
        // 60000 / 140 = 428 ms; a loose lower bound only.
        EXPECT_GE(log[1].at - start, 428ms);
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
    g_previewType = 1;
    g_previewTempo = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Model().ClearLog();
        g_previewRange = c.range;
        audition::StartPreview();
        const auto messages = PlayedMessages();
        const std::vector<int> notes = NotesOn(messages);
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
    g_previewType = 1;
    g_previewRange = 1;
    g_previewTempo = 40; // notes of 250 ms
    audition::StartPreview();
    ASSERT_TRUE(WaitForLog([](const auto& log) { return HasNoteOn(log); }));
    const auto before = std::chrono::steady_clock::now();
    audition::StopPreview();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    EXPECT_FALSE(audition::PreviewPlaying());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ChannelMessages(), (std::vector<Bytes>{B({0x90, 60, 100}), B({0x80, 60, 100}),
                                                     B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0})}));
}

TEST_F(PreviewPlayerTest, TwoQuickStartsLeaveOnePreviewPlaying) {
    g_previewTempo = 200;
    audition::StartPreview();
    audition::StartPreview();
    EXPECT_TRUE(audition::PreviewPlaying());
    const auto messages = PlayedMessages();
    // The first preview is stopped before its note has sounded long: it still ends that note
    // and closes, and only then does the second begin; the second plays its whole note.
    const std::vector<Bytes> onePreview = {B({0x90, 60, 100}), B({0x80, 60, 100}),
                                           B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0})};
    std::vector<Bytes> expected = onePreview;
    expected.insert(expected.end(), onePreview.begin(), onePreview.end());
    EXPECT_EQ(messages, expected);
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
        Model().ClearLog();
        g_previewRange = c.range;
        g_previewVelocity = c.velocity;
        g_previewTempo = c.tempo;
        audition::StartPreview();
        const auto messages = PlayedMessages();
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], c.noteOn);
    }
    // A tempo of 0 would divide by zero; a type past the list plays the last motif (empty here).
    Model().ClearLog();
    g_previewTempo = 0;
    g_previewType = 12;
    audition::StartPreview();
    EXPECT_EQ(PlayedMessages(), (std::vector<Bytes>{B({0xB0, 0x7B, 0}), B({0xB0, 0x78, 0}),
                                                    B({0xB0, 0x79, 0}), B({0xB0, 0x07, 0x7F})}));
}

TEST_F(PreviewPlayerTest, APlayingPreviewPicksUpTheTrackBars) {
    // The velocity is read for every message, a Note Off included.
    g_previewTempo = 60;
    audition::StartPreview();
    ASSERT_TRUE(WaitForLog([](const auto& log) { return HasNoteOn(log); }));
    g_previewVelocity = 50;
    EXPECT_EQ(PlayedMessages()[1], B({0x80, 60, 50}));

    // The range bounds the upward walk at every step: raised during a range-1 walk, the walk goes
    // on to the range-2 top.
    Model().ClearLog();
    g_previewVelocity = 100;
    g_previewType = 1;
    g_previewRange = 1;
    g_previewTempo = 120; // steps of 125 ms: room to raise the range before the fourth
    audition::StartPreview();
    ASSERT_TRUE(WaitForLog([](const auto& log) { return HasNoteOn(log); }));
    g_previewRange = 2;
    const std::vector<int> notes = NotesOn(PlayedMessages());
    ASSERT_EQ(notes.size(), 17u);
    EXPECT_EQ(notes[8], 84);
}

TEST_F(PreviewPlayerTest, WithoutAnOutputThePreviewRunsItsCourseSilently) {
    CloseMidiPorts(); // which silences every channel on its way out
    ASSERT_TRUE(Driver().WaitUntilIdle(5s));
    Model().ClearLog();
    g_previewTempo = 200;
    audition::StartPreview();
    EXPECT_TRUE(audition::WaitForPreviewEnd(5s));
    EXPECT_TRUE(Messages().empty());
}

} // namespace
} // namespace tessaloom::test

namespace tessaloom::test {
namespace {

// A program that ends while a preview plays, or after one ended by itself, without joining the
// player (a tool, another subsystem's test) ends normally: its player is stopped and joined.
TEST(PreviewPlayerExit, AProcessEndingWithAPlayerThreadLeftEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int type : {0, 1}) {
        EXPECT_EXIT(
            {
                g_previewTempo = 200;
                g_previewType = type;
                audition::StartPreview();
                if (type == 0) // ended by itself (a note of 300 ms), not yet joined
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                std::exit(3);
            },
            testing::ExitedWithCode(3), "");
    }
}

} // namespace
} // namespace tessaloom::test
