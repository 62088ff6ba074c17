// One owner of each port at a time: a transfer's messages wait for their own done notices, so
// another sender's message between two of them leaves the transfer's pauses whole; and the MIDI
// input has one user, a receive or a motif recording, the other being refused with the reason.

#include "transfer_fixture.h"

#include "audition/motif_recorder.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "base/program_paths.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

class PortOwnersTest : public ::testing::Test, public TransferFixture {
protected:
    void SetUp() override {
        m_savedPaths = g_programPaths;
        g_programPaths = ProgramPaths{dir.Path(), dir.Path()};
    }
    void TearDown() override { g_programPaths = m_savedPaths; }

    std::string ListFile(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        WriteBytes(path, bytes);
        view.SetListedFile(path);
        return path;
    }

private:
    ProgramPaths m_savedPaths;
};

// A message of another sender (an audition on the window's thread) handed over again and again
// while a send runs: its done notices used to be taken by the send as its own, so the send's next
// message followed with no pause at all. The instrument's clock shows each Data Set of the send
// arriving at least the pause after the one before (its wire time comes on top).
TEST_F(PortOwnersTest, AnotherSendersMessagesLeaveTheSendsPausesWhole) {
    constexpr auto kPause = 120ms;
    driver->SetDoneAfterWireTime(true);
    SetPause(kPause);
    std::vector<protocol::PatchBody> bodies{MakeBody("FIRST", 1), MakeBody("SECOND", 2)};
    ListFile("two.syx", MakeDump(bodies));
    const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, 63, 1);
    const Bytes other(request.begin(), request.end());

    ASSERT_TRUE(transfers->SendDumpFile());
    int othersSent = 0;
    auto nextOther = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (std::chrono::steady_clock::now() >= nextOther &&
                AllocSysexBuffer(static_cast<int>(other.size()))) {
                std::copy(other.begin(), other.end(), SysexData().begin());
                othersSent += SendSysexBuffer() ? 1 : 0;
                nextOther = std::chrono::steady_clock::now() + 15ms;
            }
            return !transfers->IsRunning();
        },
        30s));
    ASSERT_TRUE(transfers->LastResult().completed);
    EXPECT_TRUE(prompter.Warnings().empty());

    std::vector<std::chrono::steady_clock::time_point> dataSets;
    int othersBetween = 0;
    for (const auto& logged : driver->Model().Log()) {
        if (logged.bytes == other && !dataSets.empty() && dataSets.size() < 6)
            ++othersBetween;
        if (logged.bytes.size() > 4 && logged.bytes[4] == protocol::kDataSetCommand)
            dataSets.push_back(logged.at);
    }
    ASSERT_EQ(dataSets.size(), 6u);
    EXPECT_GE(othersBetween, 5) << "the other sender's messages must fall between the send's";
    for (std::size_t i = 1; i < dataSets.size(); ++i)
        EXPECT_GE(dataSets[i] - dataSets[i - 1], kPause)
            << "message " << i << " followed "
            << std::chrono::duration_cast<std::chrono::milliseconds>(dataSets[i] - dataSets[i - 1])
                   .count()
            << " ms after the one before";
    for (const auto& patch : {0, 1})
        EXPECT_EQ(driver->Model().InternalPatch(patch), bodies[static_cast<std::size_t>(patch)]);
}

// What the window's Record button and Receive command reach: the recorder and the transfers.
class InputLeaseTest : public PortOwnersTest {
protected:
    class ToRecorder : public midi::DefaultMidiTarget {
    public:
        explicit ToRecorder(audition::MotifRecorder*& recorder) : m_recorder(recorder) {}
        void RecordShortMessage(std::uint32_t packed) override {
            m_recorder->RecordShortMessage(packed);
        }

    private:
        audition::MotifRecorder*& m_recorder;
    };

    void SetUp() override {
        PortOwnersTest::SetUp();
        g_previewSettings.type = 2; // Custom 1: Record records
    }
    void TearDown() override {
        recorder.StopRecording();
        g_previewSettings.type = 0;
        PortOwnersTest::TearDown();
    }

    audition::MotifRecorder* recorderPointer = &recorder;
    ToRecorder toRecorder{recorderPointer};
    midi::MainThreadRelay recorderRelay{&mainThread, &toRecorder};
    audition::MotifRecorder recorder{nullptr, &recorderRelay};
};

// Record and then Stop during a receive used to open the input again under the receive and then
// close it, which ended the receive with a misleading message. Both clicks are refused with the
// reason, the input stays the receive's, and the receive completes.
TEST_F(InputLeaseTest, RecordIsRefusedDuringAReceiveWhichCompletes) {
    SetPause(5ms); // a receive of about a second
    const std::string path = (dir / "received.syx").string();
    ASSERT_TRUE(transfers->ReceiveDumpTo(path));
    ASSERT_TRUE(PumpUntil([&] { return !view.ProgressPositions().empty(); }, 10s));
    const auto input = g_midiIn.Get();
    ASSERT_NE(input, nullptr);

    recorder.OnRecordClicked(); // Record
    recorder.OnRecordClicked(); // and Stop, as the user would press it
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(g_midiIn.Get(), input);
    EXPECT_EQ(MidiInputUser(), InputUser::Receive);

    ASSERT_TRUE(WaitForEnd());
    const auto refusal = InputInUseText(InputUser::Receive, InputUser::Recording);
    EXPECT_EQ(prompter.Warnings(), (std::vector<std::string>{refusal, refusal}));
    EXPECT_NE(refusal.find("Record"), std::string::npos);
    EXPECT_TRUE(transfers->LastResult().completed) << transfers->LastResult().error;
    EXPECT_EQ(ReadBytes(path), InstrumentDump(*driver));
    EXPECT_EQ(MidiInputUser(), std::nullopt);
    EXPECT_FALSE(g_midiIn.IsOpen());
}

// A receive asked for during a recording is refused with the reason before anything is asked
// (no file question); the recording keeps its input and goes on recording.
TEST_F(InputLeaseTest, ReceiveIsRefusedDuringARecordingWhichGoesOn) {
    recorder.OnRecordClicked();
    ASSERT_TRUE(recorder.IsRecording());
    const auto input = g_midiIn.Get();
    ASSERT_NE(input, nullptr);

    prompter.saveAnswer = (dir / "received.syx").string();
    EXPECT_FALSE(transfers->ReceiveDump());
    EXPECT_FALSE(transfers->IsRunning());
    EXPECT_TRUE(prompter.SaveDialogs().empty());
    const auto refusal = InputInUseText(InputUser::Recording, InputUser::Receive);
    EXPECT_EQ(prompter.Warnings(), std::vector<std::string>{refusal});
    EXPECT_NE(refusal.find("Receive"), std::string::npos);
    EXPECT_EQ(g_midiIn.Get(), input);

    const Bytes noteOn{0x90, 60, 100};
    driver->InjectInput(noteOn);
    EXPECT_TRUE(PumpUntil([&] { return recorder.RecordCount() == 1; }, 5s));

    // Once the recording ends, the input is free for the receive.
    recorder.OnRecordClicked();
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_TRUE(transfers->ReceiveDumpTo((dir / "after.syx").string()));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(transfers->LastResult().completed) << transfers->LastResult().error;
}

} // namespace
} // namespace tessaloom::test
