#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "instrument/jd990_model.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_sender.h"
#include "transfer/dump_verifier.h"
#include "transfer/transfers.h"

#include <gtest/gtest.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

const Bytes kProgramChangeZero{0xC0, 0x00};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A Data Set to internal patch `patch` at `offset` of the patch, with a right checksum.
Bytes PatchDataSet(int patch, std::size_t offset, std::span<const protocol::Byte> data) {
    Bytes m = {0xF0,
               0x41,
               protocol::kFactoryDeviceByte.value,
               protocol::kJd990ModelId,
               protocol::kDataSetCommand,
               protocol::kInternalPatchArea,
               static_cast<protocol::Byte>(patch),
               static_cast<protocol::Byte>(offset / 128),
               static_cast<protocol::Byte>(offset % 128)};
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(protocol::RolandChecksum(std::span<const protocol::Byte>(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

// Patches as other tools split them: 256 bytes, then 230 (or the whole 486 in one message).
Bytes SplitDump(const std::vector<protocol::PatchBody>& bodies, std::size_t first) {
    Bytes file;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        const std::span<const protocol::Byte> body(bodies[p]);
        file = Concat({file, PatchDataSet(static_cast<int>(p), 0, body.first(first))});
        if (first < body.size())
            file = Concat({file, PatchDataSet(static_cast<int>(p), first, body.subspan(first))});
    }
    return file;
}

std::vector<protocol::PatchBody> Bodies(int count) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(MakeBody("SENT " + std::to_string(i + 1), 1000 + i));
    return bodies;
}

class SendDumpFileTest : public ::testing::Test, public TransferFixture {
protected:
    std::string ListFile(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        WriteBytes(path, bytes);
        view.SetListedFile(path);
        return path;
    }
};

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
    std::vector<int> expectedPositions{0};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 192; ++i) {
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
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
    EXPECT_FALSE(SysexBufferHeld());
}

TEST_F(SendDumpFileTest, DeviceByteGoesOutAsStoredWhateverTheSetting) {
    const Bytes dump = MakeDump(Bodies(2)); // built with device ID 17: byte 0x10
    ListFile("bank.syx", dump);
    g_deviceId = 18;
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    const auto sent = ReceivedSysex(*driver, protocol::kDataSetCommand);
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
    SetPause(20ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    // A lower bound only, taken on this side: the instrument's own time stamps carry the lag of
    // its thread.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 20ms);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 6u);
}

// One patch record, so that a file with odd bytes around it is a dump file that is sent.
Bytes OneRecord() {
    return MakeDump({MakeBody("ODD ONE", 3)});
}

std::vector<Bytes> OneRecordMessages() {
    const Bytes record = OneRecord();
    std::vector<Bytes> messages;
    std::size_t at = 0;
    for (std::size_t length : protocol::kPartMessageLengths) {
        messages.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(at),
                              record.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return messages;
}

struct OddFileCase {
    const char* name;
    Bytes odd;
    std::vector<Bytes> messages; // as the instrument receives them, before the Program Change
    bool recordFirst;            // the record stands before the odd bytes, else after them
    std::string summary;         // what the send says it left out

    friend void PrintTo(const OddFileCase& c, std::ostream* out) { *out << c.name; }
};

class OddFileTest : public SendDumpFileTest, public ::testing::WithParamInterface<OddFileCase> {};

// Only whole messages go out (F0, a Roland header, data bytes, F7): bytes of no message would run
// into the next message at the instrument's input. The send says what it left out.
TEST_P(OddFileTest, OnlyWholeRolandMessagesGoOut) {
    Bytes file = GetParam().odd;
    std::vector<Bytes> expected = GetParam().messages;
    const Bytes record = OneRecord();
    const std::vector<Bytes> recordMessages = OneRecordMessages();
    if (GetParam().recordFirst) {
        file.insert(file.begin(), record.begin(), record.end());
        expected.insert(expected.begin(), recordMessages.begin(), recordMessages.end());
    } else {
        file.insert(file.end(), record.begin(), record.end());
        expected.insert(expected.end(), recordMessages.begin(), recordMessages.end());
    }
    const std::string path = ListFile("odd.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    expected.push_back(kProgramChangeZero);
    EXPECT_EQ(ReceivedMessages(*driver), expected);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(view.FirstPatchSelections(), 1);
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_EQ(transfers->LastResult().summary, GetParam().summary);
}

const Bytes kRolandMessage{0xF0, 0x41, 0x10, 0x16, 0x12, 0xF7};
const Bytes kOtherRolandMessage{0xF0, 0x41, 0x10, 0x16, 0x11, 0xF7};

INSTANTIATE_TEST_SUITE_P(
    Files, OddFileTest,
    ::testing::Values(
        OddFileCase{"LeadingBytes",
                    Concat({{0x00, 0x7E}, kRolandMessage, {0xF0, 0x01, 0xF7}}),
                    {kRolandMessage},
                    false,
                    "5 bytes of odd.syx are not part of a whole message and not sent"},
        OddFileCase{"TailWithoutEnd",
                    Concat({kRolandMessage, {0x12, 0x34, 0xF0, 0x41, 0x10, 0x16}}),
                    {kRolandMessage},
                    true,
                    "6 bytes of odd.syx are not part of a whole message and not sent"},
        OddFileCase{"BytesBetweenMessages",
                    Concat({kRolandMessage, {0x55}, kOtherRolandMessage}),
                    {kRolandMessage, kOtherRolandMessage},
                    false,
                    "1 byte of odd.syx is not part of a whole message and not sent"},
        OddFileCase{"NothingOdd", kRolandMessage, {kRolandMessage}, false, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SendDumpFileTest, MessageLongerThanTheBufferGoesOutWhole) {
    Bytes big(3000, 0x01);
    big.front() = 0xF0;
    big[1] = 0x41; // a Roland message, of no address the instrument knows
    big.back() = 0xF7;
    Bytes file = big;
    const Bytes record = OneRecord();
    file.insert(file.end(), record.begin(), record.end());
    ListFile("big.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    std::vector<Bytes> expected{big};
    for (const Bytes& message : OneRecordMessages())
        expected.push_back(message);
    expected.push_back(kProgramChangeZero);
    EXPECT_EQ(ReceivedMessages(*driver), expected);
}

// A download cut short: 38 whole patches, the 39th cut inside its second message. Its whole
// messages go out, each ending in F7; the cut-off one never does, and the send says so.
TEST_F(SendDumpFileTest, ADumpCutShortSendsOnlyItsWholeMessagesAndSaysWhatItLeftOut) {
    const auto bodies = Bodies(64);
    Bytes file = MakeDump(bodies);
    file.resize(20000);
    ListFile("cut.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());

    const auto sent = ReceivedSysex(*driver, protocol::kDataSetCommand);
    ASSERT_EQ(sent.size(), 38u * 3 + 1);
    for (const Bytes& message : sent)
        ASSERT_EQ(message.back(), 0xF7);
    std::size_t bytes = 0;
    for (const Bytes& message : sent)
        bytes += message.size();
    EXPECT_EQ(bytes, 38u * 519 + 129);
    for (int p = 0; p < 38; ++p)
        ASSERT_EQ(driver->Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)]) << p;
    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(transfer::WholePatches(result.bytesWritten), 38);
    EXPECT_EQ(result.summary,
              "cut.syx ends inside patch 57: 38 whole patches; its cut-off last message is not "
              "sent");
    const std::string line = transfer::TransferEndLine(result);
    EXPECT_EQ(line.rfind("Sent cut.syx (38 patches) in ", 0), 0u) << line;
    EXPECT_NE(line.find(". cut.syx ends inside patch 57"), std::string::npos) << line;
}

// Verified, the same file counts the patches it wrote whole; the part of patch 57 it sent is
// read back too, and named as a part.
TEST_F(SendDumpFileTest, AVerifiedSendOfADumpCutShortCountsOnlyItsWholePatches) {
    Bytes file = MakeDump(Bodies(64));
    file.resize(20000);
    ListFile("cut.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());

    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.completed) << result.error;
    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_EQ(result.summary,
              "All 38 patches verified, and the part of patch 57 that was sent. cut.syx ends "
              "inside patch 57: 38 whole patches; its cut-off last message is not sent");
    // Three parts of each whole patch and the one part of patch 57 are read back.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 38u * 3 + 1);
    const std::string line = transfer::TransferEndLine(result);
    EXPECT_EQ(line.rfind("Sent cut.syx (38 patches) in ", 0), 0u) << line;
}

TEST(VerifiedText, CountsWholePatchesAndNamesThoseWrittenInPart) {
    const struct {
        int whole;
        std::vector<int> partial;
        const char* text;
    } cases[] = {
        {0, {}, "The file writes none of the internal patches, so there was nothing to read back"},
        {1, {}, "The patch was verified"},
        {64, {}, "All 64 patches verified"},
        {38, {38}, "All 38 patches verified, and the part of patch 57 that was sent"},
        {1, {1}, "1 patch verified, and the part of patch 12 that was sent"},
        {0, {38}, "The part of patch 57 that was sent was verified"},
        {2,
         {2, 3, 63},
         "All 2 patches verified, and the parts of patches 13, 14 and 88 that were sent"},
        {0, {2, 3}, "The parts of patches 13 and 14 that were sent were verified"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transfer::VerifiedText(c.whole, c.partial), c.text) << c.whole;
}

// A file split otherwise than the instrument splits its patches (256 + 230 bytes) is counted by
// the bytes each patch got: a whole send writes every patch, a stopped one the patches whose
// every byte went out.
TEST_F(SendDumpFileTest, PatchesOfAnotherSplitAreCountedByTheirBytes) {
    const auto bodies = Bodies(64);
    ListFile("split.syx", SplitDump(bodies, 256));
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    transfer::TransferResult result = transfers->LastResult();
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(transfer::WholePatches(result.bytesWritten), 64);
    EXPECT_EQ(transfer::TransferEndLine(result).rfind("Sent split.syx (64 patches) in ", 0), 0u)
        << transfer::TransferEndLine(result);

    // Stopped after the first message of patch 13: 11 and 12 whole, 13 in part.
    driver->Model().ClearLog();
    SetPause(30ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(PumpUntil(
        [&] { return ReceivedSysex(*driver, protocol::kDataSetCommand).size() >= 5; }, 10s));
    transfers->RequestStop();
    ASSERT_TRUE(WaitForEnd());
    result = transfers->LastResult();
    ASSERT_TRUE(result.stopped);
    const auto sent = ReceivedSysex(*driver, protocol::kDataSetCommand);
    const int whole = static_cast<int>(sent.size()) / 2;
    EXPECT_EQ(transfer::WholePatches(result.bytesWritten), whole);
    const std::string told = transfer::SendStoppedText(result);
    EXPECT_NE(told.find("now hold the patches of split.syx"), std::string::npos) << told;
    if (sent.size() % 2 == 1)
        EXPECT_NE(told.find("Internal patch " + protocol::SlotIndex{whole}.Label() +
                            " got only part of its data"),
                  std::string::npos)
            << told;
    else
        EXPECT_EQ(told.find("got only part"), std::string::npos) << told;
}

// On a DIN cable a message takes 320 us a byte: the wait for its done notice is its wire time
// and the grace, however long the message.
TEST_F(SendDumpFileTest, LongMessageIsGivenItsWireTimeToBeDone) {
    Bytes big(1500, 0x01); // 480 ms on the wire, far beyond the grace
    big.front() = 0xF0;
    big.back() = 0xF7;
    Bytes file = OneRecord();
    file.insert(file.end(), big.begin(), big.end());
    ListFile("long.syx", file);
    driver->SetDoneAfterWireTime(true);
    SetTimeouts(100ms, 100ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(prompter.Warnings().empty()) << prompter.Warnings().front();
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 3u);
}

TEST_F(SendDumpFileTest, NothingHappensWithoutAReadableListedFile) {
    view.SetListedFile("");
    EXPECT_FALSE(transfers->SendDumpFile());
    EXPECT_FALSE(transfers->IsRunning());
    for (const std::string& listed : {(dir / "gone.syx").string(), dir.Path().string()}) {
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

// A file the instrument could not take is refused with a message before anything goes out.
TEST_F(SendDumpFileTest, FileWithoutPatchesIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool tooLarge;
    };
    const Case cases[] = {
        {"empty", [](const auto& path) { WriteBytes(path, {}); }, false},
        {"text",
         [](const auto& path) {
             const std::string text = "F0 41 10 57 12 06 is not a message\n";
             WriteBytes(path, Bytes(text.begin(), text.end()));
         },
         false},
        {"other messages",
         [](const auto& path) {
             WriteBytes(path, {0xF0, 0x41, 0xF7});
         },
         false},
        {"too large",
         [](const auto& path) {
             WriteBytes(path, MakeDump(Bodies(1)));
             std::filesystem::resize_file(path, protocol::kMaxDumpFileSize + 1);
         },
         true},
    };
    g_lastSentFile = "/earlier.syx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".syx");
        c.make(path);
        view.SetListedFile(path.string());
        const std::size_t shown = prompter.Warnings().size();
        ASSERT_TRUE(transfers->SendDumpFile());
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(prompter.Warnings().size(), shown + 1);
        EXPECT_EQ(prompter.Warnings().back(),
                  c.tooLarge ? protocol::TooLargeText(path) : transfer::NoPatchRecordText(path));
        EXPECT_FALSE(transfers->LastResult().completed);
    }
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
    EXPECT_TRUE(view.LastSentFiles().empty());
    EXPECT_EQ(g_lastSentFile, "/earlier.syx");
}

TEST_F(SendDumpFileTest, NoOutputStopsAtTheFirstMessageAndClearsTheLastSentFile) {
    ListFile("bank.syx", MakeDump(Bodies(1)));
    g_lastSentFile = "/earlier.syx";
    CloseMidiOutput();
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{driver->NotOpenText()});
    EXPECT_FALSE(transfers->LastResult().completed);
    // The instrument holds no file known to the program: auditions send the patch data.
    EXPECT_EQ(view.LastSentFiles(), std::vector<std::string>{""});
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_EQ(view.ProgressPositions().back(), 0);
    EXPECT_FALSE(SysexBufferHeld());
}

TEST_F(SendDumpFileTest, OutputThatNeverFinishesGivesTheNotRespondingMessage) {
    ListFile("bank.syx", MakeDump(Bodies(1)));
    driver->SetHoldDoneNotices(true);
    SetTimeouts(100ms, 100ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{kNotRespondingText});
    EXPECT_EQ(view.LastSentFiles(), std::vector<std::string>{""});
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 1u);
    EXPECT_FALSE(SysexBufferHeld());
}

// A send with its check, against an instrument that loses every Nth Data Set it is sent: what
// it holds at the end, what went out, and what the send says.
struct VerifyCase {
    const char* name;
    int patches;      // in the file
    int loseEvery;    // the instrument's switch; 0: loses nothing
    int dataSetsSent; // the file's, and those written again
    int requests;     // the first read-back, and those after each round of writing again
    bool verified;
    std::string text; // the summary, or what the warning must say

    friend void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }
};

class VerifyTest : public SendDumpFileTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, ReadsEveryPatchBackAndWritesAgainWhatDiffers) {
    const VerifyCase& c = GetParam();
    const auto bodies = Bodies(c.patches);
    const std::string path = ListFile("bank.syx", MakeDump(bodies));
    auto switches = driver->Model().Switches();
    switches.loseDataSetEvery = c.loseEvery;
    driver->Model().SetSwitches(switches);
    g_lastSentFile = "/before.syx";

    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());

    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_EQ(result.completed, c.verified);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(),
              static_cast<std::size_t>(c.dataSetsSent));
    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
    // The first read-back asks for every part in the file's order, as a receive does.
    for (int i = 0; i < 3 * c.patches; ++i) {
        const auto expected =
            protocol::BuildDataRequest(protocol::kFactoryDeviceByte, i / 3, i % 3 + 1);
        EXPECT_EQ(requests[static_cast<std::size_t>(i)], Bytes(expected.begin(), expected.end()))
            << "request " << i;
    }
    if (c.verified) {
        for (int p = 0; p < c.patches; ++p)
            EXPECT_EQ(driver->Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)])
                << "patch " << p;
        EXPECT_EQ(result.summary, c.text);
        EXPECT_TRUE(prompter.Warnings().empty());
        EXPECT_EQ(g_lastSentFile, path);
    } else {
        ASSERT_EQ(prompter.Warnings().size(), 1u);
        EXPECT_NE(prompter.Warnings()[0].find(c.text), std::string::npos) << prompter.Warnings()[0];
        EXPECT_EQ(result.error, prompter.Warnings()[0]);
        EXPECT_TRUE(result.summary.empty());
        EXPECT_EQ(g_lastSentFile, "");
    }
    // The end steps as after any send; the input the check used is closed again.
    EXPECT_EQ(ReceivedMessages(*driver).back(), kProgramChangeZero);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
    EXPECT_FALSE(g_sysexReceivedEvent.Exists());
    EXPECT_FALSE(SysexBufferHeld());
}

INSTANTIATE_TEST_SUITE_P(
    LostDataSets, VerifyTest,
    ::testing::Values(
        VerifyCase{"NoneLost", 64, 0, 192, 192, true, "All 64 patches verified"},
        // The 100th Data Set is part 1 of the 34th patch; that patch alone is written again.
        VerifyCase{"OneLost", 64, 100, 195, 195, true, "All 64 patches verified"},
        // Data Sets 6 and 12 lost (part 3 of the 2nd and the 4th patch); writing them again
        // loses 18, the 2nd patch's part 3 again, and then 24: it holds the file only after the
        // third round.
        VerifyCase{"ThirdRound", 5, 6, 15 + 6 + 3 + 3, 15 + 6 + 3 + 3, true,
                   "All 5 patches verified"},
        // Every third Data Set lost: the patch's part 3 each time it is written.
        VerifyCase{"OnePatchLostEveryRound", 1, 3, 3 + 3 * 3, 3 + 3 * 3, false,
                   "patch 11 (SENT 1) still differs after 3 rounds"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The real instrument answers at most 256 data bytes in one Data Set. The check reads back in
// the instrument's own parts whatever the file's split, so an instrument that splits larger
// answers verifies a file of one message a patch, and one of 256 + 230; and an answer that comes
// in several Data Sets (here of 64 bytes) is taken whole.
TEST_F(SendDumpFileTest, VerifyReadsBackInTheInstrumentsPartsFromAnInstrumentThatSplitsAnswers) {
    const auto bodies = Bodies(4);
    for (const auto& [pieces, first] : {std::pair{std::size_t{256}, std::size_t{486}},
                                        std::pair{std::size_t{256}, std::size_t{256}},
                                        std::pair{std::size_t{64}, std::size_t{486}},
                                        std::pair{std::size_t{64}, std::size_t{256}}}) {
        SCOPED_TRACE("answers of " + std::to_string(pieces) + ", file split at " +
                     std::to_string(first));
        auto switches = driver->Model().Switches();
        switches.splitAnswers = true;
        switches.answerPieceBytes = pieces;
        driver->Model().SetSwitches(switches);
        driver->Model().ClearLog();
        ListFile("split.syx", SplitDump(bodies, first));
        ASSERT_TRUE(transfers->SendDumpFile(true));
        ASSERT_TRUE(WaitForEnd());
        const transfer::TransferResult result = transfers->LastResult();
        EXPECT_TRUE(result.completed) << first << ": " << result.error;
        EXPECT_TRUE(prompter.Warnings().empty()) << first;
        EXPECT_EQ(result.summary, "All 4 patches verified") << first;
        const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
        ASSERT_EQ(requests.size(), 12u) << first;
        for (int i = 0; i < 12; ++i) {
            const auto expected =
                protocol::BuildDataRequest(protocol::kFactoryDeviceByte, i / 3, i % 3 + 1);
            EXPECT_EQ(requests[static_cast<std::size_t>(i)],
                      Bytes(expected.begin(), expected.end()))
                << first << ", request " << i;
        }
    }
}

// A message with a wrong checksum is the file's fault, not the cable's: the instrument ignores
// it, and writing it again cannot help. The check names it.
TEST_F(SendDumpFileTest, VerifyNamesAMessageWithAWrongChecksumAsTheFilesFault) {
    const auto bodies = Bodies(3);
    Bytes file = MakeDump(bodies);
    file[129 + 265] ^= 0x01; // patch 11, part 2: its checksum
    ListFile("bad.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());
    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_FALSE(result.completed);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    const std::string told = prompter.Warnings()[0];
    EXPECT_NE(told.find("the file's message for patch 11 has a wrong checksum (the instrument "
                        "ignores it)"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("MIDI connection"), std::string::npos) << told;
    // Nothing was written again: no round can mend the file.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 9u);
    EXPECT_EQ(g_lastSentFile, "");

    // Without the check the send ends, and its line names the message the instrument ignored.
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());
    const std::string line = transfer::TransferEndLine(transfers->LastResult());
    EXPECT_EQ(line.rfind("Sent bad.syx (2 patches) in ", 0), 0u) << line;
    EXPECT_NE(line.find(". The file's message for patch 11 has a wrong checksum (the instrument "
                        "ignores it)"),
              std::string::npos)
        << line;
}

TEST_F(SendDumpFileTest, VerifyWithoutAnInputSendsNothing) {
    ListFile("bank.syx", MakeDump(Bodies(2)));
    g_midiInName = kNoPortName;
    EXPECT_FALSE(transfers->SendDumpFile(true));
    EXPECT_FALSE(transfers->IsRunning());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_EQ(prompter.Warnings()[0], transfer::kReceiveNeedsInputText);
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
}

// What a check reads back: each internal patch the file writes, with the bytes its last messages
// put there; nothing for the temporary area, which the send's program change replaces.
TEST(BlocksWritten, GivesEachInternalPatchWithTheBytesItsLastMessagesWrite) {
    const protocol::PatchBody first = MakeBody("FIRST", 1);
    const protocol::PatchBody second = MakeBody("SECOND", 2);
    const protocol::PatchBody later = MakeBody("LATER", 3);
    Bytes file;
    const auto add = [&](protocol::Byte area, int patch, const protocol::PatchBody& body) {
        for (int k = 1; k <= protocol::kPartCount; ++k) {
            const Bytes message =
                protocol::BuildDataSet(protocol::kFactoryDeviceByte, area, patch, k, body);
            file.insert(file.end(), message.begin(), message.end());
        }
    };
    add(protocol::kInternalPatchArea, 5, first);
    add(protocol::kTemporaryPatchArea, 0, second);
    add(protocol::kInternalPatchArea, 9, second);
    add(protocol::kInternalPatchArea, 5, later);

    const auto patches = transfer::BlocksWritten(file);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].block->Label(), "16");
    EXPECT_EQ(patches[1].block->Label(), "22");
    EXPECT_EQ(patches[0].messages.size(), 6u);
    EXPECT_EQ(patches[1].messages.size(), 3u);
    EXPECT_EQ(patches[0].Label(), "patch 16 (LATER)");
    EXPECT_EQ(patches[1].Label(), "patch 22 (SECOND)");
    for (std::size_t i = 0; i < 2; ++i) {
        const protocol::PatchBody& body = i == 0 ? later : second;
        ASSERT_EQ(patches[i].pieces.size(), 3u);
        for (int k = 1; k <= protocol::kPartCount; ++k) {
            const auto& piece = patches[i].pieces[static_cast<std::size_t>(k - 1)];
            EXPECT_EQ(piece.offset, protocol::Part(k).bodyOffset);
            EXPECT_EQ(
                piece.expected,
                Bytes(body.begin() + static_cast<std::ptrdiff_t>(protocol::Part(k).bodyOffset),
                      body.begin() + static_cast<std::ptrdiff_t>(protocol::Part(k).bodyOffset +
                                                                 protocol::Part(k).dataBytes)));
        }
    }
    const Bytes message = protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                                 protocol::kTemporaryPatchArea, 0, 1, first);
    EXPECT_TRUE(transfer::BlocksWritten(message).empty());
}

// The blocks of the internal memory of one kind.
std::vector<protocol::MemoryBlock> InternalBlocksOf(protocol::BlockKind kind) {
    std::vector<protocol::MemoryBlock> blocks;
    for (const protocol::MemoryBlock& block : protocol::InternalBackupBlocks())
        if (block.kind == kind)
            blocks.push_back(block);
    return blocks;
}

// The file's Data Sets as the instrument got them, back to back.
Bytes DataSetsReceived(instrument::InstrumentDriver& driver) {
    Bytes joined;
    for (const Bytes& message : ReceivedSysex(driver, protocol::kDataSetCommand))
        joined = Concat({joined, message});
    return joined;
}

constexpr std::uint32_t kBackupSeed = 21;

TEST_F(SendDumpFileTest, AWholeBackupIsRestoredBlockForBlockInFileOrder) {
    const auto blocks = protocol::InternalBackupBlocks();
    const Bytes file = MakeBlocksFile(blocks, kBackupSeed);
    const std::string path = ListFile("backup.syx", file);
    SetPause(1ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transfers->SendDumpFile());
    ASSERT_TRUE(WaitForEnd());

    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.completed) << result.error;
    EXPECT_TRUE(prompter.Warnings().empty());
    // The system, 16 performances of 2 messages, 64 patches of 3, the rhythm setup's 62.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 287u);
    EXPECT_EQ(DataSetsReceived(*driver), file);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 287 * 1ms);
    for (const protocol::MemoryBlock& block : blocks)
        EXPECT_EQ(driver->Model().Memory(block.base, block.Size()),
                  instrument::RandomBlock(block, kBackupSeed))
            << block.Label();
    // The file's patches are in internal patches 11-88 as it lists them.
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(ReceivedMessages(*driver).back(), kProgramChangeZero);
    const std::string line = transfer::TransferEndLine(result);
    EXPECT_EQ(line.rfind("Sent backup.syx (64 patches) in ", 0), 0u) << line;
}

// A file without a single patch is sent when its messages are for the instrument's memory.
TEST_F(SendDumpFileTest, AFileOfPerformancesOnlyIsSentAndVerified) {
    const auto performances = InternalBlocksOf(protocol::BlockKind::Performance);
    const Bytes file = MakeBlocksFile(performances, kBackupSeed);
    const std::string path = ListFile("performances.syx", file);
    const protocol::PatchBody patchBefore = driver->Model().InternalPatch(0);
    g_lastSentFile = "/before.syx";
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());

    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.completed) << result.error;
    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_EQ(DataSetsReceived(*driver), file);
    EXPECT_EQ(result.summary, "Everything verified: 16 performances");
    // Read back in the instrument's two pieces of each, from where the file wrote them.
    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 32u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const protocol::MemoryBlock& block = performances[i / 2];
        const protocol::BlockPiece piece = protocol::SplitPieces(block)[i % 2];
        const auto expected = protocol::BuildDataRequestAt(
            protocol::kFactoryDeviceByte,
            block.base + static_cast<protocol::FlatAddress>(piece.offset), piece.size);
        EXPECT_EQ(requests[i], Bytes(expected.begin(), expected.end())) << "request " << i;
    }
    for (const protocol::MemoryBlock& block : performances)
        EXPECT_EQ(driver->Model().Memory(block.base, block.Size()),
                  instrument::RandomBlock(block, kBackupSeed))
            << block.Label();
    EXPECT_EQ(driver->Model().InternalPatch(0), patchBefore);
    // The file lists no patches: nothing known of them comes from it.
    EXPECT_EQ(g_lastSentFile, "");
    const std::string line = transfer::TransferEndLine(result);
    EXPECT_EQ(line.rfind("Sent performances.syx in ", 0), 0u) << line;
}

// Against an instrument that loses every 50th Data Set: the lost pieces' blocks are written
// again until the instrument holds the whole backup.
TEST_F(SendDumpFileTest, AVerifiedRestoreWritesAgainEveryBlockThatLostAMessage) {
    struct Case {
        const char* name;
        std::span<const protocol::MemoryBlock> blocks;
        bool card;
        const char* summary;
    };
    const Case cases[] = {
        {"internal", protocol::InternalBackupBlocks(), false,
         "Everything verified: the system settings, 16 performances, 64 patches and the rhythm "
         "setup"},
        {"card", protocol::CardBlocks(), true,
         "Everything verified: 16 card performances, 64 card patches and the card rhythm setup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->Model().ClearLog();
        driver->Model().SetCardInserted(c.card);
        auto switches = driver->Model().Switches();
        switches.loseDataSetEvery = 50;
        driver->Model().SetSwitches(switches);
        const Bytes file = MakeBlocksFile(c.blocks, kBackupSeed);
        const std::string path = ListFile(std::string(c.name) + ".syx", file);
        ASSERT_TRUE(transfers->SendDumpFile(true));
        ASSERT_TRUE(WaitForEnd());

        const transfer::TransferResult result = transfers->LastResult();
        EXPECT_TRUE(result.completed) << result.error;
        EXPECT_TRUE(prompter.Warnings().empty());
        EXPECT_EQ(result.summary, c.summary);
        const std::size_t messages = ReceivedSysex(*driver, protocol::kDataSetCommand).size();
        const std::size_t firstMessages = c.card ? 286u : 287u;
        EXPECT_GT(messages, firstMessages);
        // Read back piece by piece, then again only the blocks written again.
        const std::size_t requests = ReceivedSysex(*driver, protocol::kDataRequestCommand).size();
        EXPECT_GT(requests, firstMessages);
        EXPECT_EQ(requests - firstMessages, messages - firstMessages);
        for (const protocol::MemoryBlock& block : c.blocks)
            EXPECT_EQ(driver->Model().Memory(block.base, block.Size()),
                      instrument::RandomBlock(block, kBackupSeed))
                << block.Label();
    }
}

TEST_F(SendDumpFileTest, ABlockThatKeepsLosingAMessageIsNamedAfterTheLastRound) {
    // One performance of two messages, every second of which is lost: its parts never arrive.
    const protocol::MemoryBlock block = InternalBlocksOf(protocol::BlockKind::Performance)[2];
    ListFile("one.syx", MakeBlocksFile({&block, 1}, kBackupSeed));
    auto switches = driver->Model().Switches();
    switches.loseDataSetEvery = 2;
    driver->Model().SetSwitches(switches);
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(transfers->LastResult().completed);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    const Bytes bytes = instrument::RandomBlock(block, kBackupSeed);
    std::string name = protocol::PatchName(std::span(bytes).first(protocol::kPerformanceNameSize));
    name.erase(name.find_last_not_of(' ') + 1);
    ASSERT_FALSE(name.empty());
    const std::string expected = "The JD990 does not hold what was sent: performance P03 (" + name +
                                 ") still differs after 3 rounds";
    EXPECT_EQ(prompter.Warnings()[0].rfind(expected, 0), 0u) << prompter.Warnings()[0];
    EXPECT_EQ(g_lastSentFile, "");
}

// A message the instrument ignores is the file's fault, whatever block it is for.
TEST_F(SendDumpFileTest, VerifyNamesAPerformanceMessageWithAWrongChecksum) {
    Bytes file = MakeBlocksFile(InternalBlocksOf(protocol::BlockKind::Performance), kBackupSeed);
    // Performance 2's first message: its checksum.
    const std::size_t common = protocol::kPerformanceCommonSize + protocol::kDataSetOverhead;
    const std::size_t parts = protocol::kPerformancePartSize * protocol::kPerformancePartCount +
                              protocol::kDataSetOverhead;
    file[common + parts + common - 2] ^= 0x01;
    ListFile("bad.syx", file);
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(transfers->LastResult().completed);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find("the file's message for performance P02 has a wrong "
                                          "checksum (the instrument ignores it)"),
              std::string::npos)
        << prompter.Warnings()[0];
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataSetCommand).size(), 32u);
}

// Without a card in the instrument nothing of a card's file is taken or answered: the check says
// what to look at rather than only that the instrument does not respond.
TEST_F(SendDumpFileTest, VerifyOfACardFileWithoutTheCardSaysToCheckTheCard) {
    ListFile("card.syx", MakeBlocksFile(protocol::CardBlocks(), kBackupSeed));
    SetTimeouts(200ms, 100ms);
    ASSERT_TRUE(transfers->SendDumpFile(true));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(transfers->LastResult().completed);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    const std::string told = prompter.Warnings()[0];
    EXPECT_EQ(told.rfind(kNotRespondingText, 0), 0u) << told;
    EXPECT_NE(told.find("The file writes to the memory card"), std::string::npos) << told;
    EXPECT_EQ(g_lastSentFile, "");
}

// A restore stopped before any patch went out has still replaced the blocks before them: the
// stopped send says so rather than that the instrument is as it was.
TEST_F(SendDumpFileTest, AStoppedRestoreNamesTheBlocksItReplacedBeforeThePatches) {
    ListFile("whole.syx", MakeBlocksFile(protocol::InternalBackupBlocks(), kBackupSeed));
    SetPause(20ms);
    ASSERT_TRUE(transfers->SendDumpFile());
    // The system settings and the first two performances.
    ASSERT_TRUE(PumpUntil(
        [&] { return ReceivedSysex(*driver, protocol::kDataSetCommand).size() >= 5; }, 30s));
    transfers->RequestStop();
    ASSERT_TRUE(WaitForEnd());

    const transfer::TransferResult result = transfers->LastResult();
    ASSERT_TRUE(result.stopped);
    const std::size_t taken = ReceivedSysex(*driver, protocol::kDataSetCommand).size();
    ASSERT_LT(taken, 33u) << "the stop came after the performances";
    EXPECT_EQ(result.otherBlocksWritten.front()->kind, protocol::BlockKind::System);
    EXPECT_EQ(result.otherBlocksWritten.size(), 1 + taken / 2);
    const std::string told = transfer::SendStoppedText(result);
    EXPECT_EQ(told.rfind("Sending whole.syx was stopped before the JD-990 took any of its "
                         "patches: its internal patches are as they were.\n\nIt took data of the "
                         "file for the system settings and performance",
                         0),
              0u)
        << told;
    EXPECT_EQ(transfer::TransferEndLine(result),
              "Send of whole.syx stopped part way: the JD-990 holds a mix.");
}

TEST(MessageLengthAt, RunsToTheNextEndOfExclusiveOrTheEnd) {
    const Bytes image{0xF0, 0x01, 0xF7, 0x02, 0xF7, 0x03};
    EXPECT_EQ(transfer::MessageLengthAt(image, 0), 3u);
    EXPECT_EQ(transfer::MessageLengthAt(image, 3), 2u);
    EXPECT_EQ(transfer::MessageLengthAt(image, 5), 1u);
    EXPECT_EQ(transfer::MessageLengthAt(image, 6), 0u);
}

} // namespace
} // namespace tessaloom::test
