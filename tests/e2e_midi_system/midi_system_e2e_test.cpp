// The JACK server ending under the program: stopped as its user would, or killed as a crash
// would. Ports open on it are dropped without a call into the dead server, everything that sends
// or waits says that the MIDI system stopped, and the ports open again by name on a new server.

#include "jack_fixture.h"
#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "base/ui/qt_thread_mailbox.h"
#include "instrument/jd990_model.h"
#include "midi/device_watcher.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"
#include "midi/sysex_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

enum class ServerEnd { Stopped, Killed };

struct EndCase {
    const char* name;
    ServerEnd end;
};
constexpr EndCase kEndCases[] = {{"Stopped", ServerEnd::Stopped}, {"Killed", ServerEnd::Killed}};

void EndServer(JackFixture& jack, ServerEnd end) {
    if (end == ServerEnd::Killed)
        jack.KillServer();
    else
        jack.StopServer();
}

std::string TextOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MidiSystemE2eTest : public testing::Test {
protected:
    void SetUp() override { g_prompter = &m_prompter; }
    void TearDown() override {
        ReleaseMidiInput(InputUser::Receive);
        JackFixture::StopProgramSide(m_driver);
        g_prompter = nullptr;
    }

    std::shared_ptr<midi::RtMidiDriver> m_driver;
    RecordingPrompter m_prompter;
    QtThreadMailbox m_context;
    RecordingTarget m_target;
    midi::MainThreadRelay m_relay{&m_context, &m_target};
};

// Idle ports, output and input, on a server that ends: the watcher drops both with the system's
// text (closed once the program had opened another JACK client, they crashed inside libjack), a
// port still held refuses every send at once with that text, and a server started again gets the
// output back by its name.
class EndedServerTest : public MidiSystemE2eTest, public testing::WithParamInterface<EndCase> {};

TEST_P(EndedServerTest, PortsAreDroppedAndComeBackOnANewServer) {
    const EndCase& c = GetParam();
    JackFixture jack;
    ASSERT_TRUE(jack.StartProgramSide(m_driver, {}, &m_relay)) << jack.Error();
    ASSERT_TRUE(TakeMidiInput(InputUser::Receive, &m_relay));
    ASSERT_TRUE(g_midiIn.IsOpen());
    DeviceWatcher watcher(&m_relay);
    EXPECT_TRUE(watcher.Check().empty());
    const unsigned losses = MidiDeviceLosses().count;
    // As a worker in the middle of a send holds it.
    std::shared_ptr<midi::MidiOutPort> held = g_midiOut.Get();

    EndServer(jack, c.end);
    // A transfer in progress hears of it from the driver itself, before any watcher looks.
    ASSERT_TRUE(PumpUntil([&] { return MidiDeviceLosses().count != losses; }, 10s));
    EXPECT_EQ(MidiDeviceLosses().lastText, midi::kJackServerStoppedText);

    std::vector<DeviceChange> changes;
    ASSERT_TRUE(PumpUntil(
        [&] {
            changes = watcher.Check();
            return !changes.empty();
        },
        10s));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputLost);
    EXPECT_EQ(changes[1].kind, DeviceChange::Kind::InputLost);
    for (const DeviceChange& change : changes) {
        EXPECT_TRUE(change.systemStopped);
        EXPECT_EQ(change.text, midi::kJackServerStoppedText);
    }
    EXPECT_FALSE(g_midiOut.IsOpen());

    // Refused at once: RtMidi would wait for ever for room in a ring buffer that no cycle
    // empties any more.
    const auto start = std::chrono::steady_clock::now();
    const Bytes message =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kTemporaryPatchArea, 0, 1,
                               instrument::DemoPatch(1));
    for (int i = 0; i < 200; ++i) {
        const midi::MidiStatus sent = held->SendLong(message, midi::kNoTicket);
        ASSERT_FALSE(sent.ok);
        EXPECT_EQ(sent.errorText, midi::kJackServerStoppedText);
    }
    SilenceOutput(*held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    held.reset(); // the last reference: the port goes without a call into the dead server
    ReleaseMidiInput(InputUser::Receive);
    EXPECT_FALSE(g_midiIn.IsOpen());

    ASSERT_TRUE(jack.StartServer()) << jack.Error();
    ASSERT_TRUE(jack.StartInstrument({}, *m_driver)) << jack.Error();
    ASSERT_TRUE(PumpUntil(
        [&] {
            changes = watcher.Check();
            return !changes.empty();
        },
        10s));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputBack);
    ASSERT_TRUE(g_midiOut.IsOpen());
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, 1), 9));
    EXPECT_TRUE(jack.WaitForLog(
        [](const auto& log) {
            return std::any_of(log.begin(), log.end(), [](const LogLine& line) {
                return line.bytes == Bytes{0xC0, 9};
            });
        },
        15s));
    JackFixture::StopProgramSide(m_driver);
}

// One case a test program: each its own process, as a musician's program meets one server's end
// at a time.
INSTANTIATE_TEST_SUITE_P(Ends, EndedServerTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& end) {
                             return std::string(end.param.name);
                         });

// tessaloom-cli in the middle of a send or a receive when its JACK server is killed: it ends
// soon, with exit status 1, and names the MIDI system, never the instrument.
TEST_F(MidiSystemE2eTest, CommandLineTransferWhoseServerIsKilledEndsNamingTheMidiSystem) {
    struct TransferCase {
        const char* command;
        bool receive;
    };
    for (const TransferCase& c : {TransferCase{"send", false}, TransferCase{"receive", true}}) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        JackFixture jack;
        ASSERT_TRUE(jack.StartServer()) << jack.Error();
        auto driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
        ASSERT_TRUE(jack.StartInstrument({}, *driver)) << jack.Error();
        std::vector<protocol::PatchBody> bodies;
        for (int i = 0; i < protocol::kBankSlots; ++i)
            bodies.push_back(MakeBody("KILLED " + std::to_string(i), i));
        const std::filesystem::path file = dir / "bank.syx";
        if (!c.receive)
            WriteBytes(file, MakeDump(bodies));

        std::vector<std::string> argv = {TESSALOOM_CLI_PATH,
                                         c.command,
                                         file.string(),
                                         "--out",
                                         JackFixture::InstrumentInputName(),
                                         "--api",
                                         "jack",
                                         "--timing",
                                         "8",
                                         "--program-dir",
                                         dir.Path().string()};
        if (c.receive)
            argv.insert(argv.end(), {"--in", JackFixture::InstrumentOutputName()});
        ChildProcess cli;
        ASSERT_TRUE(cli.Start(argv, dir / "cli.out"));
        // Well under way: a send's Data Sets or a receive's requests have reached the instrument.
        ASSERT_TRUE(jack.WaitForLog([](const auto& log) { return log.size() >= 6; }, 20s))
            << TextOf(dir / "cli.out");
        driver.reset(); // the test's own client, before the server goes
        jack.KillServer();
        const auto killedAt = std::chrono::steady_clock::now();
        const std::optional<int> status = cli.WaitForExit(20s);
        const auto took = std::chrono::steady_clock::now() - killedAt;
        const std::string output = TextOf(dir / "cli.out");
        EXPECT_EQ(status, 1) << output;
        // Within 5 s on a quiet machine (a receive waits out one answer's 2 s); loose here.
        EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                             << " ms";
        EXPECT_NE(output.find("The JACK server stopped: nothing more can be sent"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("JD990"), std::string::npos) << output;
        if (c.receive) {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        cli.Stop();
    }
}

} // namespace
} // namespace tessaloom::test
