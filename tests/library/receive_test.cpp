/*
 * Tests receiving a dump from the simulated instrument into a file. Each test first sets what it
 * needs: a save path through the prompter, switches on the driver's model, or globals such as the
 * device id, the reply delay or the input port name. Then `ReceiveDump` starts the receive and
 * `WaitForEnd` waits for it to finish. Afterwards the file bytes, the requests the model logged,
 * the warnings, the view's progress and refresh counts and the MIDI globals are checked. This
 * setup must come before `ReceiveDump`, except where a switch is flipped on purpose while the
 * receive is running.
 */
#include "transfer_fixture.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "library/dump_receiver.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class ReceiveDumpTest : public ::testing::Test, public TransferFixture {
protected:
    // Makes the save dialog answer with a path inside the temporary directory, and returns that
    // path so the test can read the file afterwards.
    std::string ChooseFile(const std::string& name) {
        const std::string path = (dir / name).string();
        prompter.saveAnswer = path;
        return path;
    }

    // Reads the model's whole switch set, changes one field and writes it back, so every other
    // switch keeps its value. The test below also calls this during a receive.
    void SetSwitches(const std::function<void(instrument::InstrumentSwitches&)>& change) {
        instrument::InstrumentSwitches switches = driver->Model().Switches();
        change(switches);
        driver->Model().SetSwitches(switches);
    }

    // Sizes a file of whole answers can have: 0, 129, 396, 519, 648, ...
    static bool IsWholeParts(std::size_t size) {
        // Adds the three part lengths in turn until the sum reaches or passes `size`, and is true
        // only when it lands exactly on `size`. For example, 500 passes 129 and 396 and stops at
        // 519, so it is false; 0 never enters the loop, so it is true.
        std::size_t at = 0;
        for (int i = 0; at < size; ++i)
            at += protocol::kPartMessageLengths[static_cast<std::size_t>(i % 3)];
        return at == size;
    }
};

// 64 patches of three parts each give the 192 requests, one per part.
TEST_F(ReceiveDumpTest, WritesTheInstrumentsMemoryInRequestOrder) {
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());

    const auto dialogs = prompter.SaveDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].initialDir, g_libraryDir);
    EXPECT_EQ(dialogs[0].defaultName, "dump.syx");
    EXPECT_EQ(dialogs[0].defaultExtension, "syx");
    EXPECT_TRUE(dialogs[0].confirmOverwrite);

    const Bytes file = ReadBytes(path);
    EXPECT_EQ(file.size(), protocol::kDumpFileSize);
    EXPECT_EQ(file, InstrumentDump(*driver));
    const protocol::PatchNames names = protocol::ReadPatchNames(path);
    ASSERT_EQ(names.names.size(), 64u);
    EXPECT_EQ(names.names[5], protocol::PatchName(instrument::DemoPatch(5)));

    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 192u);
    EXPECT_EQ(requests.front(), (Bytes{0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x76, 0x04, 0xF7}));
    EXPECT_EQ(requests.back(), (Bytes{0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x3F, 0x02, 0x76, 0x00,
                                      0x00, 0x00, 0x70, 0x53, 0xF7}));
    // Request i asks for patch i/3, part i%3+1. For example, request 5 asks for patch 1, part 3.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto expected =
            protocol::BuildDataRequest(static_cast<int>(i / 3), static_cast<int>(i % 3) + 1);
        ASSERT_EQ(requests[i], Bytes(expected.begin(), expected.end())) << "request " << i;
    }

    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_EQ(view.ProgressRange(), 192);
    // Progress starts at 0 and reaches 192 when every part has arrived. The last position is 0
    // again, after the receive has ended.
    const auto positions = view.ProgressPositions();
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions[positions.size() - 2], 192);
    EXPECT_EQ(positions.back(), 0);
    EXPECT_EQ(view.Refreshes(), 1);
    // Once the receive ends, the file is remembered as the last sent file, and the input port,
    // both SysEx events and the SysEx buffer are released.
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(g_sysexSentEvent.Exists());
    EXPECT_FALSE(g_sysexReceivedEvent.Exists());
    EXPECT_FALSE(SysexBufferHeld());
}

// A device id setting of 18 goes out as device byte 0x11 (17), both in the requests and in the
// stored answers.
TEST_F(ReceiveDumpTest, RequestsCarryTheDeviceByteOfTheSetting) {
    g_deviceId = 18;
    SetSwitches([](auto& s) { s.deviceId = 18; });
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 192u);
    EXPECT_EQ(requests.front()[2], 0x11);
    // The answers are written as the instrument sent them, with its device byte.
    const Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), protocol::kDumpFileSize);
    EXPECT_EQ(file[2], 0x11);
}

TEST_F(ReceiveDumpTest, SilentInstrumentGivesTheNotRespondingMessageOnceAndAnEmptyFile) {
    SetSwitches([](auto& s) { s.silent = true; });
    const std::string path = ChooseFile("silent.syx");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transfers->ReceiveDump());
    // The view names the file as soon as `ReceiveDump` returns, before any answer is in.
    EXPECT_EQ(view.LastSentFiles(), std::vector<std::string>{path});
    ASSERT_TRUE(WaitForEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Only the first request is ever sent, and the receive gives up after about two seconds of
    // silence. The file is created but stays empty.
    EXPECT_GE(elapsed, 1900ms);
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{g_notRespondingText});
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 1u);
    EXPECT_EQ(view.Refreshes(), 1);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(transfers->LastResult().completed);
}

TEST_F(ReceiveDumpTest, ShortAnswerIsDroppedAndTheSameRequestFollowsAfterThreePauses) {
    // Every 49th request is answered one byte short: the 49th asks for part 1 of internal patch
    // 16, whose answer then has 128 bytes where 129 belong.
    SetSwitches([](auto& s) { s.wrongEvery = 49; });
    // Each reply is delayed by 10 ms, so the time between requests can be compared with the pause.
    g_sysexDelayMs = 10;
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    EXPECT_TRUE(prompter.Warnings().empty());
    const auto log = driver->Model().Log();
    std::vector<instrument::LoggedMessage> requests;
    // Only messages of the data request length are counted as requests, which leaves the answers
    // out of the log.
    for (const auto& logged : log)
        if (logged.bytes.size() == protocol::kDataRequestSize)
            requests.push_back(logged);
    ASSERT_EQ(requests.size(), 192u + 3u); // requests 49, 98 and 147 were answered short
    // Request 49 is index 48, which is patch 48/3 = 16, part 48%3+1 = 1. That request is sent
    // again at index 49, and index 50 moves on.
    const auto repeated = protocol::BuildDataRequest(16, 1);
    EXPECT_EQ(requests[48].bytes, Bytes(repeated.begin(), repeated.end()));
    EXPECT_EQ(requests[49].bytes, requests[48].bytes);
    EXPECT_NE(requests[50].bytes, requests[49].bytes);
    // Loose lower bounds only: a dropped answer is followed by three pauses, a good one by one.
    EXPECT_GE(requests[49].at - requests[48].at, 30ms);
    EXPECT_GE(requests[48].at - requests[47].at, 10ms);
}

// `delta` is added to the length of every answer. `answerLength` is then the length of part 1 (129
// + delta), which the warning must state.
struct WrongLengthCase {
    int delta;
    std::size_t answerLength;

    friend void PrintTo(const WrongLengthCase& c, std::ostream* out) {
        *out << c.answerLength << " bytes";
    }
};

class WrongLengthTest : public ReceiveDumpTest,
                        public ::testing::WithParamInterface<WrongLengthCase> {};

TEST_P(WrongLengthTest, StopsAfterTenAttemptsNamingPatchAndPart) {
    SetSwitches([](auto& s) { s.answerLengthDelta = GetParam().delta; });
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());

    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    // Every answer has the wrong length, so the first request is tried ten times and then the
    // receive stops with nothing written. Record 0, part 1 is shown to the user as patch 11, part
    // 1.
    ASSERT_EQ(requests.size(), 10u);
    for (const Bytes& request : requests)
        EXPECT_EQ(request, requests.front());
    const auto warnings = prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], library::WrongLengthText(0, 1, GetParam().answerLength));
    EXPECT_NE(warnings[0].find("patch 11, part 1"), std::string::npos) << warnings[0];
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, WrongLengthTest,
                         ::testing::Values(WrongLengthCase{-1, 128}, WrongLengthCase{1, 130}));

TEST_F(ReceiveDumpTest, LaterPatchRunningShortIsNamedAndEarlierPartsStay) {
    // The instrument starts answering short after about 13 parts; the pause keeps the receive
    // slow enough for the switch to come in the middle of it.
    g_sysexDelayMs = 20;
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    // Event pumping goes on until at least 13 parts are in; only then are the answers made one
    // byte short.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto positions = view.ProgressPositions();
            return !positions.empty() && positions.back() >= 13;
        },
        10s));
    SetSwitches([](auto& s) { s.answerLengthDelta = -1; });
    ASSERT_TRUE(WaitForEnd());
    const std::size_t size = std::filesystem::file_size(path);
    // The parts that arrived before the switch are kept as whole answers and match the start of
    // the instrument's dump.
    EXPECT_TRUE(IsWholeParts(size));
    const Bytes file = ReadBytes(path);
    const Bytes dump = InstrumentDump(*driver);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), dump.begin()));
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find("wrong length for patch "), std::string::npos);
}

TEST_F(ReceiveDumpTest, CancelledDialogChangesNothing) {
    // With no answer, the dialog counts as cancelled. `ReceiveDump` returns false and the last
    // sent file keeps its earlier value.
    prompter.saveAnswer.reset();
    g_lastSentFile = "/somewhere/else.syx";
    EXPECT_FALSE(transfers->ReceiveDump());
    EXPECT_FALSE(transfers->IsRunning());
    EXPECT_TRUE(view.LastSentFiles().empty());
    EXPECT_EQ(g_lastSentFile, "/somewhere/else.syx");
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
}

TEST_F(ReceiveDumpTest, FileThatCannotBeCreatedIsReportedAndNothingIsAsked) {
    prompter.saveAnswer = (dir / "missing-directory" / "dump.syx").string();
    // The file fails to open before any request is sent, so `ReceiveDump` itself returns false
    // with the system's reason.
    EXPECT_FALSE(transfers->ReceiveDump());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(std::strerror(ENOENT)), std::string::npos);
    EXPECT_TRUE(view.LastSentFiles().empty());
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
}

TEST_F(ReceiveDumpTest, NoInputPortStopsWithTheDriversTextAndAnEmptyFile) {
    g_midiInName = kNoPortName;
    const std::string path = ChooseFile("dump.syx");
    // The file is created before the input port is opened, so the empty file still becomes the
    // last sent file.
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{driver->NotOpenText()});
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
    EXPECT_EQ(g_lastSentFile, path);
}

TEST_F(ReceiveDumpTest, FullDeviceStopsWithTheSystemsText) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    prompter.saveAnswer = "/dev/full";
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(std::strerror(ENOSPC)), std::string::npos)
        << prompter.Warnings()[0];
    // The first answer cannot be written, so no second request follows.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 1u);
    EXPECT_EQ(view.Refreshes(), 1);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

TEST_F(ReceiveDumpTest, FileSizeLimitStopsWithTheSystemsTextLeavingWholeParts) {
    // The limit falls inside the fourth answer, which the system writes only in part.
    constexpr rlim_t kLimit = 1000;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The test is skipped when the hard limit is below 1000, since the soft limit cannot be raised
    // above it.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit)
        GTEST_SKIP() << "file size already limited";
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string path = ChooseFile("limited.syx");
    struct rlimit limited = saved;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the handler are put back before any assertion can return, so a failure cannot
    // leave them set for later tests.
    const bool started = transfers->ReceiveDump();
    const bool ended = started && WaitForEnd();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(ended);

    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(std::strerror(EFBIG)), std::string::npos)
        << prompter.Warnings()[0];
    // Five whole answers make 129 + 267 + 123 + 129 + 267 = 915 bytes. The next answer, 123 bytes,
    // would end at 1038, past the 1000-byte limit, so only the whole answers stay in the file.
    EXPECT_EQ(std::filesystem::file_size(path), 129u + 267 + 123 + 129 + 267);
    const Bytes file = ReadBytes(path);
    const Bytes dump = InstrumentDump(*driver);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), dump.begin()));
}

} // namespace
} // namespace tessaloom::test
