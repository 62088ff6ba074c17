#include "transfer_fixture.h"

#include "file_failures.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_receiver.h"
#include "transfer/dump_writer.h"
#include "transfer/transfer_control.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <thread>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class ReceiveDumpTest : public ::testing::Test, public TransferFixture {
public:
    std::string ChooseFile(const std::string& name) {
        const std::string path = (dir / name).string();
        prompter.saveAnswer = path;
        return path;
    }

    void SetSwitches(const std::function<void(instrument::InstrumentSwitches&)>& change) {
        instrument::InstrumentSwitches switches = driver->Model().Switches();
        change(switches);
        driver->Model().SetSwitches(switches);
    }

    // The names in the library directory: a failed receive leaves no new file of any name.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void SetAnswerTimeout(std::chrono::milliseconds timeout) {
        timings.answerTimeout = timeout * kSanitizerSlowdown;
        transfers->SetTimings(timings);
    }

    // A receive whose answers run short waits out the time-out before each of its ten attempts:
    // under a sanitizer, whose slowdown the time-out carries, that alone can pass 30 s.
    bool WaitForTenAttempts() {
        return WaitForEnd(std::chrono::seconds(30) + 10 * timings.answerTimeout);
    }

    static std::string NotCreated(const std::string& path) {
        return "\n\nNothing was saved: " + path + " was not created.";
    }
};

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
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto expected = protocol::BuildDataRequest(
            protocol::kFactoryDeviceByte, static_cast<int>(i / 3), static_cast<int>(i % 3) + 1);
        ASSERT_EQ(requests[i], Bytes(expected.begin(), expected.end())) << "request " << i;
    }

    EXPECT_TRUE(prompter.Warnings().empty());
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_EQ(view.ProgressRange(), 192);
    const auto positions = view.ProgressPositions();
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions[positions.size() - 2], 192);
    EXPECT_EQ(positions.back(), 0);
    EXPECT_EQ(view.Refreshes(), 1);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(midi::WaitingDoneNotices(), 0u);
    EXPECT_FALSE(g_sysexReceivedEvent.Exists());
    EXPECT_FALSE(SysexBufferHeld());
}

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

// The setting is read as the receive starts: a change in the MIDI settings while it runs is for
// the next transfer, and does not turn the rest of this one to another instrument.
TEST_F(ReceiveDumpTest, ASettingChangedDuringTheReceiveLeavesItsRequestsAlone) {
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    g_deviceId = 18;
    ASSERT_TRUE(WaitForEnd());
    g_deviceId = 17;
    EXPECT_TRUE(transfers->LastResult().completed) << transfers->LastResult().error;
    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 192u);
    for (const Bytes& request : requests)
        ASSERT_EQ(request[2], 0x10);
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
}

TEST_F(ReceiveDumpTest, SilentInstrumentGivesTheNotRespondingMessageOnceAndNoFile) {
    SetSwitches([](auto& s) { s.silent = true; });
    SetTimeouts(100ms, 150ms);
    g_lastSentFile = (dir / "sent-before.syx").string();
    const std::string path = ChooseFile("silent.syx");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transfers->ReceiveDump());
    // Nothing is recorded before the transfer has ended.
    EXPECT_TRUE(view.LastSentFiles().empty());
    ASSERT_TRUE(WaitForEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_GE(elapsed, 150ms);
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{kNotRespondingText + NotCreated(path)});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(Files().empty());
    // No file is known to be in the instrument any more.
    EXPECT_EQ(view.LastSentFiles(), std::vector<std::string>{""});
    EXPECT_EQ(g_lastSentFile, "");
    // Once it has never answered, one time-out is enough.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 1u);
    EXPECT_EQ(view.Refreshes(), 1);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(transfers->LastResult().completed);
}

TEST_F(ReceiveDumpTest, ShortAnswerIsDroppedAndTheSameRequestFollowsAfterThreePauses) {
    // Every 49th request is answered one byte short: the 49th asks for part 1 of internal patch
    // 16, whose answer then has 128 bytes where 129 belong.
    SetSwitches([](auto& s) { s.wrongEvery = 49; });
    SetPause(10ms);
    // A short answer may be the first of several Data Sets: the rest is waited for.
    SetAnswerTimeout(500ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForTenAttempts());

    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    EXPECT_TRUE(prompter.Warnings().empty());
    const auto log = driver->Model().Log();
    std::vector<instrument::LoggedMessage> requests;
    for (const auto& logged : log)
        if (logged.bytes.size() == protocol::kDataRequestSize)
            requests.push_back(logged);
    ASSERT_EQ(requests.size(), 192u + 3u); // requests 49, 98 and 147 were answered short
    const auto repeated = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 16, 1);
    EXPECT_EQ(requests[48].bytes, Bytes(repeated.begin(), repeated.end()));
    EXPECT_EQ(requests[49].bytes, requests[48].bytes);
    EXPECT_NE(requests[50].bytes, requests[49].bytes);
    // Loose lower bounds only: a dropped answer is followed by three pauses, a good one by one.
    EXPECT_GE(requests[49].at - requests[48].at, 30ms);
    EXPECT_GE(requests[48].at - requests[47].at, 10ms);
}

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
    SetAnswerTimeout(500ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForTenAttempts());

    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 10u);
    for (const Bytes& request : requests)
        EXPECT_EQ(request, requests.front());
    const auto warnings = prompter.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], transfer::PartFailedText(0, 1,
                                                    std::to_string(GetParam().answerLength) +
                                                        " bytes where 129 were expected") +
                               NotCreated(path));
    EXPECT_NE(warnings[0].find("patch 11, part 1"), std::string::npos) << warnings[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, WrongLengthTest,
                         ::testing::Values(WrongLengthCase{-1, 128}, WrongLengthCase{1, 130}));

// An answer in several Data Sets whose bytes do not make the part asked for: each attempt's
// answer is dropped, and after ten the part is named with what the last one brought.
struct WrongPiecesCase {
    const char* name;
    int delta;
    std::string problem;

    friend void PrintTo(const WrongPiecesCase& c, std::ostream* out) { *out << c.name; }
};

class WrongPiecesTest : public ReceiveDumpTest,
                        public ::testing::WithParamInterface<WrongPiecesCase> {};

TEST_P(WrongPiecesTest, StopAfterTenAttemptsNamingPatchAndPart) {
    SetSwitches([](auto& s) {
        s.splitAnswers = true;
        s.answerPieceBytes = 64;
        s.answerLengthDelta = GetParam().delta;
    });
    SetTimeouts(100ms, 100ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());

    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_EQ(requests.size(), 10u);
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_EQ(prompter.Warnings()[0],
              transfer::PartFailedText(0, 1, GetParam().problem) + NotCreated(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Answers, WrongPiecesTest,
                         ::testing::Values(
                             // 64 + 53 bytes, and then nothing more.
                             WrongPiecesCase{"Short", -1,
                                             "117 of the 118 bytes asked for, in 2 Data Sets"},
                             // 64 + 55: the second Data Set runs past the part.
                             WrongPiecesCase{"Long", 1, "66 bytes where 65 were expected"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ReceiveDumpTest, LaterPatchRunningShortIsNamedAndNothingIsSaved) {
    // The instrument starts answering short after about 13 parts; the pause keeps the receive
    // slow enough for the switch to come in the middle of it.
    SetPause(20ms);
    SetAnswerTimeout(500ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto positions = view.ProgressPositions();
            return !positions.empty() && positions.back() >= 13;
        },
        10s));
    SetSwitches([](auto& s) { s.answerLengthDelta = -1; });
    ASSERT_TRUE(WaitForTenAttempts());
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find("bytes where"), std::string::npos);
    EXPECT_NE(prompter.Warnings()[0].find(NotCreated(path)), std::string::npos);
    EXPECT_FALSE(transfers->LastResult().completed);
}

TEST_F(ReceiveDumpTest, CancelledDialogChangesNothing) {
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
    EXPECT_FALSE(transfers->ReceiveDump());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(std::strerror(ENOENT)), std::string::npos);
    EXPECT_TRUE(view.LastSentFiles().empty());
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
    EXPECT_FALSE(g_midiIn.IsOpen());
}

// Both ports are checked before the file name is asked for: a receive without them could only
// fail, after the user had chosen where to save.
TEST_F(ReceiveDumpTest, MissingPortIsReportedBeforeTheFileNameIsAsked) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* warning;
    };
    const Case cases[] = {
        {"no output", [] { CloseMidiOutput(); }, transfer::kReceiveNeedsOutputText},
        {"no input", [] { g_midiInName = kNoPortName; }, transfer::kReceiveNeedsInputText},
    };
    const std::string path = ChooseFile("dump.syx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::size_t shown = prompter.Warnings().size();
        EXPECT_FALSE(transfers->ReceiveDump());
        EXPECT_FALSE(transfers->ReceiveDumpTo(path));
        const auto warnings = prompter.Warnings();
        EXPECT_EQ(std::vector<std::string>(warnings.begin() + static_cast<std::ptrdiff_t>(shown),
                                           warnings.end()),
                  std::vector<std::string>(2, c.warning));
        EXPECT_FALSE(transfers->IsRunning());
        EXPECT_FALSE(g_midiIn.IsOpen());
        EXPECT_TRUE(Files().empty());
        g_midiInName = instrument::kInProcessInstrumentName;
        OpenMidiOut(g_midiOutName, g_midiOut, relay.get());
    }
    EXPECT_TRUE(prompter.SaveDialogs().empty());
    // Closing the output silenced the channels; no request went out.
    for (const protocol::Bytes& message : ReceivedMessages(*driver))
        EXPECT_NE(message.front(), protocol::kExclusiveStart);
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
    EXPECT_NE(prompter.Warnings()[0].find("/dev/full is not a whole dump"), std::string::npos)
        << prompter.Warnings()[0];
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 1u);
    EXPECT_EQ(view.Refreshes(), 1);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

TEST_F(ReceiveDumpTest, FileSizeLimitStopsWithTheSystemsTextAndSavesNothing) {
    // The limit falls inside the fourth answer, which the system writes only in part.
    constexpr rlim_t kLimit = 1000;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit)
        GTEST_SKIP() << "file size already limited";
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string path = ChooseFile("limited.syx");
    struct rlimit limited = saved;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool started = transfers->ReceiveDump();
    const bool ended = started && WaitForEnd();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(ended);

    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(std::strerror(EFBIG)), std::string::npos)
        << prompter.Warnings()[0];
    EXPECT_NE(prompter.Warnings()[0].find(NotCreated(path)), std::string::npos);
    EXPECT_TRUE(Files().empty());
    // Six parts were asked for: the sixth was the one that did not fit.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 6u);
}

// A receive that does not get every part leaves the file it was to replace as it was.
struct KeptFileCase {
    const char* name;
    std::function<void(ReceiveDumpTest&)> arrange;
    bool quit; // the program quits in the middle instead
};

class ExistingFileTest : public ReceiveDumpTest,
                         public ::testing::WithParamInterface<KeptFileCase> {};

TEST_P(ExistingFileTest, IsLeftWholeAndTheMessageSaysNothingWasSaved) {
    const std::string path = ChooseFile("backup.syx");
    const Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);
    g_lastSentFile = path;
    SetTimeouts(100ms, 100ms);
    GetParam().arrange(*this);
    ASSERT_TRUE(transfers->ReceiveDump());
    if (GetParam().quit) {
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto positions = view.ProgressPositions();
                return !positions.empty() && positions.back() >= 20;
            },
            20s));
        EXPECT_TRUE(transfers->StopAndJoin(5s));
        EXPECT_TRUE(prompter.Warnings().empty());
        EXPECT_NE(transfers->LastResult().error.find("Nothing was saved"), std::string::npos);
    } else {
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(prompter.Warnings().size(), 1u);
        EXPECT_NE(prompter.Warnings()[0].find("\n\nNothing was saved: " + path + " is unchanged."),
                  std::string::npos)
            << prompter.Warnings()[0];
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(Files(), std::vector<std::string>{"backup.syx"});
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_FALSE(transfers->LastResult().completed);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ExistingFileTest,
    ::testing::Values(KeptFileCase{"SilentInstrument",
                                   [](ReceiveDumpTest& test) {
                                       test.SetSwitches([](auto& s) { s.silent = true; });
                                   },
                                   false},
                      KeptFileCase{"WrongLengths",
                                   [](ReceiveDumpTest& test) {
                                       test.SetSwitches([](auto& s) { s.answerLengthDelta = 2; });
                                   },
                                   false},
                      KeptFileCase{"QuitHalfWay", [](ReceiveDumpTest& test) { test.SetPause(5ms); },
                                   true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A file its owner protected from writing is not replaced (the rename would do it, where writing
// into it would not): refused as a bank save refuses it, before anything is asked for.
TEST_F(ReceiveDumpTest, WriteProtectedFileIsRefusedBeforeTheTransfer) {
    const std::string path = ChooseFile("kept.syx");
    const Bytes before = MakeNamedDump(2);
    WriteBytes(path, before);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    g_lastSentFile = "/somewhere/else.syx";
    {
        FilePermissionsHold asAnyUser;
        EXPECT_FALSE(transfers->ReceiveDump());
    }
    EXPECT_FALSE(transfers->IsRunning());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find(transfer::WriteProtectedText(path)), std::string::npos)
        << prompter.Warnings()[0];
    EXPECT_EQ(transfer::WriteProtectedText(path), "Existing file " + path + " is not writable");
    EXPECT_TRUE(ReceivedMessages(*driver).empty());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(Files(), std::vector<std::string>{"kept.syx"});
    EXPECT_EQ(g_lastSentFile, "/somewhere/else.syx");
    // Writable again, the same file is replaced as any other.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
}

// With the last answer in, the input closes and the file goes to the disk while the instrument has
// its last pause, so that the receive ends with that pause; the file is still only put in place
// after it.
TEST_F(ReceiveDumpTest, InputIsClosedDuringTheLastPause) {
    const std::string path = ChooseFile("backup.syx");
    const Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);

    // Notes, on the worker's thread, whether the input is open as the last part is counted (after
    // the pause that follows it) and whether the file is in place by then.
    class NotingView : public RecordingView {
    public:
        using RecordingView::RecordingView;
        std::string path;
        std::optional<bool> inputOpenAtLastPart;
        std::optional<Bytes> fileAtLastPart;
        void SetProgressPosition(int position) override {
            RecordingView::SetProgressPosition(position);
            if (position == protocol::kDumpMessageCount) {
                inputOpenAtLastPart = g_midiIn.IsOpen();
                fileAtLastPart = ReadBytes(path);
            }
        }
    } notingView(&mainThread);
    notingView.path = path;
    transfer::TransferControl control(&notingView, timings);

    ASSERT_TRUE(TakeMidiInput(InputUser::Receive, relay.get()));
    ASSERT_TRUE(g_midiIn.IsOpen());
    transfer::DumpWriter file;
    std::string error;
    ASSERT_TRUE(file.Open(path, error)) << error;
    std::thread worker([&] {
        transfer::RunDumpReceiver(control, file, protocol::kFactoryDeviceByte);
        control.MarkFinished();
    });
    EXPECT_TRUE(PumpUntil([&] { return control.Finished(); }, 30s));
    worker.join();

    EXPECT_EQ(notingView.inputOpenAtLastPart, std::optional<bool>(false));
    EXPECT_EQ(notingView.fileAtLastPart, std::optional<Bytes>(before));
    EXPECT_TRUE(control.Result().completed) << control.Result().error;
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    EXPECT_EQ(Files(), std::vector<std::string>{"backup.syx"});
}

TEST_F(ReceiveDumpTest, CompleteReceiveReplacesAnExistingFile) {
    const std::string path = ChooseFile("backup.syx");
    WriteBytes(path, MakeNamedDump(3));
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    EXPECT_EQ(Files(), std::vector<std::string>{"backup.syx"});
    EXPECT_EQ(view.LastSentFiles(), std::vector<std::string>{path});
}

// Answers that go astray are asked for again, and the dump still comes out exact: a lost answer
// once the instrument has shown it is there, and a message of the right length that is not the
// answer (another device on the cable, a damaged answer).
struct AstrayCase {
    const char* name;
    std::function<void(instrument::InstrumentSwitches&)> arrange;
    std::size_t requests;
};

class AstrayAnswerTest : public ReceiveDumpTest,
                         public ::testing::WithParamInterface<AstrayCase> {};

TEST_P(AstrayAnswerTest, PartIsAskedAgainAndTheDumpIsExact) {
    SetSwitches(GetParam().arrange);
    SetTimeouts(100ms, 100ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(prompter.Warnings().empty()) << prompter.Warnings().front();
    EXPECT_TRUE(transfers->LastResult().completed);
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    // At least one more request for each answer that went astray; a stray message's answer may
    // in turn fill the next part's buffer, and be asked for again.
    EXPECT_GE(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Answers, AstrayAnswerTest,
                         ::testing::Values(
                             // Requests 50, 100 and 150 go unanswered: 195 requests for 192 parts.
                             AstrayCase{"LostAnswer", [](auto& s) { s.dropEvery = 50; }, 195},
                             AstrayCase{"OtherAddress",
                                        [](auto& s) {
                                            s.strayEvery = 60;
                                            s.stray = instrument::StrayAnswer::OtherAddress;
                                        },
                                        195},
                             AstrayCase{"BadChecksum",
                                        [](auto& s) {
                                            s.strayEvery = 60;
                                            s.stray = instrument::StrayAnswer::BadChecksum;
                                        },
                                        195},
                             AstrayCase{"OtherModel",
                                        [](auto& s) {
                                            s.strayEvery = 60;
                                            s.stray = instrument::StrayAnswer::OtherModel;
                                        },
                                        195},
                             // Answers in Data Sets of 64 bytes: every part comes in two, three
                             // or four of them, joined into the part's one message in the file.
                             AstrayCase{"InPieces",
                                        [](auto& s) {
                                            s.splitAnswers = true;
                                            s.answerPieceBytes = 64;
                                        },
                                        192},
                             // 32 bytes: part 2 comes in eight, the most an answer is taken in.
                             AstrayCase{"InEightPieces",
                                        [](auto& s) {
                                            s.splitAnswers = true;
                                            s.answerPieceBytes = 32;
                                        },
                                        192},
                             AstrayCase{"InPiecesAfterAStray",
                                        [](auto& s) {
                                            s.splitAnswers = true;
                                            s.answerPieceBytes = 64;
                                            s.strayEvery = 60;
                                            s.stray = instrument::StrayAnswer::BadChecksum;
                                        },
                                        195},
                             AstrayCase{"InPiecesSomeLost",
                                        [](auto& s) {
                                            s.splitAnswers = true;
                                            s.answerPieceBytes = 64;
                                            s.dropEvery = 50;
                                        },
                                        195}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ReceiveDumpTest, InstrumentFallingSilentIsAskedTenTimesThenNamed) {
    SetTimeouts(100ms, 30ms);
    SetPause(1ms);
    const std::string path = ChooseFile("dump.syx");
    ASSERT_TRUE(transfers->ReceiveDump());
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto positions = view.ProgressPositions();
            return !positions.empty() && positions.back() >= 5;
        },
        20s));
    SetSwitches([](auto& s) { s.silent = true; });
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(prompter.Warnings().size(), 1u);
    EXPECT_NE(prompter.Warnings()[0].find("in 10 attempts (the last one: no answer)"),
              std::string::npos)
        << prompter.Warnings()[0];
    EXPECT_NE(prompter.Warnings()[0].find(NotCreated(path)), std::string::npos);
    // The part that fell silent was asked for ten times.
    const auto requests = ReceivedSysex(*driver, protocol::kDataRequestCommand);
    ASSERT_GE(requests.size(), 10u);
    for (std::size_t i = requests.size() - 10; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], requests.back());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Receives of more than the patches: the whole instrument and the memory card, each block asked
// for in the Data Sets the instrument sends it in and written in address order.
struct ScopeCase {
    const char* name;
    transfer::ReceiveScope scope;
    std::span<const protocol::MemoryBlock> blocks;
    // Asked for before the blocks and not written: the card's look for the instrument itself.
    bool asksSystemFirst;
    const char* suggestedName;
    const char* endLine;
    // The instrument's own memory makes the file the last-sent one; a card says nothing of it.
    bool becomesLastSent;
};

class ReceiveScopeTest : public ReceiveDumpTest, public ::testing::WithParamInterface<ScopeCase> {
public:
    void SetUp() override { driver->Model().SetCardInserted(true); }
};

TEST_P(ReceiveScopeTest, WritesEveryBlockInTheInstrumentsSplitAndAddressOrder) {
    const ScopeCase& c = GetParam();
    // A card stays as it is in the file: its contents differ from the internal memory's.
    ASSERT_NE(driver->Model().Memory(protocol::CardBlocks()[20].base, 100),
              driver->Model().Memory(protocol::InternalBackupBlocks()[21].base, 100));
    g_lastSentFile = (dir / "sent-before.syx").string();
    const std::string path = ChooseFile(c.suggestedName);
    ASSERT_TRUE(transfers->ReceiveDump(c.scope));
    ASSERT_TRUE(WaitForEnd());

    EXPECT_TRUE(prompter.Warnings().empty()) << prompter.Warnings().front();
    const auto dialogs = prompter.SaveDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].defaultName, c.suggestedName);
    EXPECT_TRUE(dialogs[0].confirmOverwrite);

    EXPECT_EQ(ReadBytes(path), BlocksDump(driver->Model(), c.blocks));

    std::vector<Bytes> expected;
    const auto ask = [&](protocol::FlatAddress address, std::size_t size) {
        const auto request =
            protocol::BuildDataRequestAt(protocol::kFactoryDeviceByte, address, size);
        expected.emplace_back(request.begin(), request.end());
    };
    if (c.asksSystemFirst)
        ask(protocol::InternalBackupBlocks().front().base, protocol::kSystemSize);
    for (const protocol::MemoryBlock& block : c.blocks)
        for (const protocol::BlockPiece& piece : protocol::SplitPieces(block))
            ask(block.base + static_cast<protocol::FlatAddress>(piece.offset), piece.size);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand), expected);

    // One step for each request.
    EXPECT_EQ(transfer::ReceiveRequestCount(c.scope), static_cast<int>(expected.size()));
    EXPECT_EQ(view.ProgressRange(), static_cast<int>(expected.size()));
    const auto positions = view.ProgressPositions();
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions[positions.size() - 2], static_cast<int>(expected.size()));

    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.completed);
    const std::string line = transfer::TransferEndLine(result);
    EXPECT_EQ(line.rfind(c.endLine + std::string(" into ") + c.suggestedName + " in ", 0), 0u)
        << line;
    EXPECT_EQ(g_lastSentFile, c.becomesLastSent ? path : (dir / "sent-before.syx").string());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(SysexBufferHeld());
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, ReceiveScopeTest,
    ::testing::Values(
        ScopeCase{"WholeInstrument", transfer::ReceiveScope::WholeInstrument,
                  protocol::InternalBackupBlocks(), false, "JD-990 backup.syx",
                  "Received the whole instrument (system, 16 performances, 64 patches, rhythm "
                  "setup)",
                  true},
        ScopeCase{"Card", transfer::ReceiveScope::Card, protocol::CardBlocks(), true,
                  "JD-990 card.syx",
                  "Received the memory card (16 performances, 64 patches, rhythm setup)", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ReceiveDumpTest, WholeInstrumentFileHasTheSizeOfTheWholeMemory) {
    const std::string path = (dir / "backup.syx").string();
    ASSERT_TRUE(transfers->ReceiveDumpTo(path, transfer::ReceiveScope::WholeInstrument));
    ASSERT_TRUE(WaitForEnd());
    // 287 Data Sets: the system, 16 performances in two, 64 patches in three, the rhythm setup's
    // common area and 61 keys.
    EXPECT_EQ(ReadBytes(path).size(), 43127u);
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 287u);
}

TEST_F(ReceiveDumpTest, LostAnswersOfTheWholeInstrumentAreAskedAgain) {
    SetSwitches([](auto& s) { s.dropEvery = 40; });
    SetTimeouts(100ms, 100ms);
    const std::string path = (dir / "backup.syx").string();
    ASSERT_TRUE(transfers->ReceiveDumpTo(path, transfer::ReceiveScope::WholeInstrument));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(prompter.Warnings().empty()) << prompter.Warnings().front();
    EXPECT_EQ(ReadBytes(path), BlocksDump(driver->Model(), protocol::InternalBackupBlocks()));
    // Requests 40, 80, ... 280 went unanswered, and the asking again adds one more.
    EXPECT_GE(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 287u + 7u);
}

// A card receive tells an instrument without a card from one that is not there at all.
struct SilenceCase {
    const char* name;
    bool cardInserted;
    bool instrumentSilent;
    const char* message;
    std::size_t requests;
};

class CardSilenceTest : public ReceiveDumpTest,
                        public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(CardSilenceTest, SavesNothingAndSaysWhichIsSilent) {
    const SilenceCase& c = GetParam();
    driver->Model().SetCardInserted(c.cardInserted);
    SetSwitches([&](auto& s) { s.silent = c.instrumentSilent; });
    SetTimeouts(100ms, 150ms);
    g_lastSentFile = (dir / "sent-before.syx").string();
    const std::string path = (dir / "card.syx").string();
    ASSERT_TRUE(transfers->ReceiveDumpTo(path, transfer::ReceiveScope::Card));
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{c.message + NotCreated(path)});
    EXPECT_TRUE(Files().empty());
    EXPECT_FALSE(transfers->LastResult().completed);
    // One time-out is enough for each: silence where an answer has never come.
    EXPECT_EQ(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), c.requests);
    // The card's receive says nothing of the internal memory.
    EXPECT_EQ(g_lastSentFile, (dir / "sent-before.syx").string());
    EXPECT_FALSE(g_midiIn.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Card, CardSilenceTest,
    ::testing::Values(SilenceCase{"NoCard", false, false, transfer::kNoCardText, 2},
                      SilenceCase{"NoInstrument", true, true, kNotRespondingText, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ReceiveDumpTest, StoppedWholeReceiveLeavesTheOldFile) {
    const std::string path = (dir / "backup.syx").string();
    const Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);
    SetPause(1ms);
    ASSERT_TRUE(transfers->ReceiveDumpTo(path, transfer::ReceiveScope::WholeInstrument));
    // Past the patches' first block: the performances are in.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto positions = view.ProgressPositions();
            return !positions.empty() && positions.back() >= 40;
        },
        20s));
    transfers->RequestStop();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(Files(), std::vector<std::string>{"backup.syx"});
    const transfer::TransferResult result = transfers->LastResult();
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(transfer::TransferEndLine(result),
              "Receive stopped: nothing was saved, backup.syx is unchanged.");
    EXPECT_LT(ReceivedSysex(*driver, protocol::kDataRequestCommand).size(), 287u);
    EXPECT_TRUE(prompter.Warnings().empty());
}

} // namespace
} // namespace tessaloom::test
