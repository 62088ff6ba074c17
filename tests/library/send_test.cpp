/*
 * Tests sending the listed dump file to the instrument. ListFile writes a file and lists it in the
 * view, SendDumpFile starts the send, and WaitForEnd waits for it to finish. Each test then checks
 * what the driver received, the progress the view was given, the warnings, and the file recorded
 * as last sent. The file's bytes go out unchanged, split after each end-of-exclusive byte (0xF7)
 * and followed by a Program Change. Missing files, closed output and output that never reports
 * done are covered too.
 */
#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "library/dump_sender.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"

#include <gtest/gtest.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// Program Change on the first MIDI channel to program 0, the last message the driver receives
// after every send that reaches it.
const Bytes kProgramChangeZero{0xC0, 0x00};

// Builds distinct bodies named "SENT 1", "SENT 2", … from 1000, 1001, … so each patch can be told
// apart after the send.
std::vector<protocol::PatchBody> Bodies(int count) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(MakeBody("SENT " + std::to_string(i + 1), 1000 + i));
    return bodies;
}

class SendDumpFileTest : public ::testing::Test, public TransferFixture {
protected:
    // Returns the path so tests can compare it with g_lastSentFile.
    std::string ListFile(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        WriteBytes(path, bytes);
        view.SetListedFile(path);
        return path;
    }
};

// 64 patches of three messages each give 192 messages; the final Program Change makes 193.
TEST_F(SendDumpFileTest, SixtyFourRecordsAreStoredAsOneHundredNinetyTwoMessages) {
    const auto bodies = Bodies(64);
    const std::string path = ListFile("bank.syx", MakeDump(bodies));
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());

    for (int p = 0; p < 64; ++p)
        ASSERT_EQ(driver->Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)])
            << "patch " << p;
    const auto messages = ReceivedMessages(*driver);
    ASSERT_EQ(messages.size(), 193u);
    // Progress starts at 0, then takes the byte offset before each message, and is set back to 0
    // at the end. For example the second position is 0 and the third is the length of message 0.
    std::vector<int> expectedPositions{0};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 192; ++i) {
        // Message lengths cycle through the three parts of each patch.
        ASSERT_EQ(messages[i].size(), protocol::kPartMessageLengths[i % 3]) << "message " << i;
        expectedPositions.push_back(static_cast<int>(offset));
        offset += messages[i].size();
    }
    EXPECT_EQ(messages.back(), kProgramChangeZero);
    expectedPositions.push_back(0);
    EXPECT_EQ(view.ProgressRange(), static_cast<int>(protocol::kDumpFileSize));
    EXPECT_EQ(view.ProgressPositions(), expectedPositions);
    EXPECT_EQ(view.FirstPatchSelections(), 1);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(driver->Model().CurrentPatch(), 0);
    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_FALSE(g_sysexSentEvent.Exists());
    EXPECT_FALSE(SysexBufferHeld());
}

TEST_F(SendDumpFileTest, DeviceByteGoesOutAsStoredWhateverTheSetting) {
    const Bytes dump = MakeDump(Bodies(2)); // built with device ID 17: byte 0x10
    ListFile("bank.syx", dump);
    // The setting now differs from the stored device byte, yet byte 2 of every message stays 0x10
    // and the joined messages equal the file.
    g_deviceId = 18;
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    const auto sent = ReceivedSysex(*driver, protocol::kDataSetCommand);
    // Two patches of three parts each give 6 messages.
    ASSERT_EQ(sent.size(), 6u);
    Bytes joined;
    for (const Bytes& message : sent) {
        EXPECT_EQ(message[2], 0x10);
        joined.insert(joined.end(), message.begin(), message.end());
    }
    EXPECT_EQ(joined, dump);
}

TEST_F(SendDumpFileTest, PausesAfterEveryMessage) {
    ListFile("bank.syx", MakeDump(Bodies(2)));
    g_sysexDelayMs = 20;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    // A lower bound only, taken on this side: the instrument's own time stamps carry the lag of
    // its thread.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 20ms);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 6u);
}

struct OddFileCase {
    const char* name;
    Bytes file;
    std::vector<Bytes> messages; // as the instrument receives them, before the Program Change

    // Lets gtest print the case name in place of the bytes.
    friend void PrintTo(const OddFileCase& c, std::ostream* out) { *out << c.name; }
};

class OddFileTest : public SendDumpFileTest, public ::testing::WithParamInterface<OddFileCase> {};

// Bytes before the first 0xF0, or between messages, ride with the next message, and a tail without
// 0xF7 goes out on its own. An empty file sends only the Program Change.
TEST_P(OddFileTest, EveryByteGoesOutSplitOnlyAtEndOfExclusive) {
    const std::string path = ListFile("odd.syx", GetParam().file);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    std::vector<Bytes> expected = GetParam().messages;
    expected.push_back(kProgramChangeZero);
    EXPECT_EQ(ReceivedMessages(*driver), expected);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(view.FirstPatchSelections(), 1);
    EXPECT_TRUE(transfers->LastResult().completed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddFileTest,
    ::testing::Values(OddFileCase{"Empty", {}, {}},
                      OddFileCase{"LeadingBytes",
                                  {0x00, 0x7E, 0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x01, 0xF7},
                                  {{0x00, 0x7E, 0xF0, 0x41, 0x10, 0xF7}, {0xF0, 0x01, 0xF7}}},
                      OddFileCase{"TailWithoutEnd",
                                  {0xF0, 0x41, 0xF7, 0x12, 0x34},
                                  {{0xF0, 0x41, 0xF7}, {0x12, 0x34}}},
                      OddFileCase{"BytesBetweenMessages",
                                  {0xF0, 0x01, 0xF7, 0x55, 0xF0, 0x02, 0xF7},
                                  {{0xF0, 0x01, 0xF7}, {0x55, 0xF0, 0x02, 0xF7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// 3000 bytes make a single message that must arrive unsplit.
TEST_F(SendDumpFileTest, MessageLongerThanTheBufferGoesOutWhole) {
    Bytes big(3000, 0x01);
    big.front() = 0xF0;
    big.back() = 0xF7;
    ListFile("big.syx", big);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReceivedMessages(*driver), (std::vector<Bytes>{big, kProgramChangeZero}));
}

// The three listings are a placeholder name, a missing file and a directory. None of them sends
// anything, records a file, selects a patch or warns.
TEST_F(SendDumpFileTest, NothingHappensWithoutAReadableListedFile) {
    for (const std::string& listed :
         {std::string("<None>"), (dir / "gone.syx").string(), dir.Path().string()}) {
        view.SetListedFile(listed);
        ASSERT_TRUE(transfers->SendDumpFile());
        ASSERT_TRUE(WaitForEnd());
        EXPECT_FALSE(transfers->LastResult().completed) << listed;
    }
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
    EXPECT_TRUE(view.LastSentFiles().empty());
    EXPECT_EQ(view.FirstPatchSelections(), 0);
    EXPECT_TRUE(prompter.Warnings().empty());
}

// Closed output fails at the first message and gives the driver's not-open warning. The file is
// still recorded as sent, progress returns to 0 and the buffer is released.
TEST_F(SendDumpFileTest, NoOutputStopsAtTheFirstMessageAndStillEndsAsASend) {
    const std::string path = ListFile("bank.syx", MakeDump(Bodies(1)));
    CloseMidiOutput();
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{driver->NotOpenText()});
    EXPECT_FALSE(transfers->LastResult().completed);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(view.ProgressPositions().back(), 0);
    EXPECT_FALSE(SysexBufferHeld());
}

// With done notices held back, the first message never finishes. Only one message is sent before
// the not-responding warning, and the buffer is still released.
TEST_F(SendDumpFileTest, OutputThatNeverFinishesGivesTheNotRespondingMessage) {
    ListFile("bank.syx", MakeDump(Bodies(1)));
    driver->SetHoldDoneNotices(true);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{g_notRespondingText});
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 1u);
    EXPECT_FALSE(SysexBufferHeld());
}

// The length runs from the offset through the next 0xF7, or to the end of the image. Offset 3
// gives 02 F7, so 2; offset 5 gives 03, so 1; offset 6 is the end, so 0.
TEST(MessageLengthAt, RunsToTheNextEndOfExclusiveOrTheEnd) {
    const Bytes image{0xF0, 0x01, 0xF7, 0x02, 0xF7, 0x03};
    EXPECT_EQ(library::MessageLengthAt(image, 0), 3u);
    EXPECT_EQ(library::MessageLengthAt(image, 3), 2u);
    EXPECT_EQ(library::MessageLengthAt(image, 5), 1u);
    EXPECT_EQ(library::MessageLengthAt(image, 6), 0u);
}

} // namespace
} // namespace tessaloom::test
