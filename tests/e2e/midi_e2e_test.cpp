// The program's RtMidi driver against the standalone virtual JD-990 on a private JACK server:
// the bytes that go over real ports, both ways.

#include "base/ui/qt_thread_mailbox.h"
#include "jack_fixture.h"
#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "instrument/jd990_model.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"
#include "midi/program_services.h"
#include "midi/rtmidi_driver.h"
#include "midi/sysex_buffer.h"
#include "protocol/memory_blocks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include <unistd.h>

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// What a musician's patchbay does: a JACK client of its own that connects ports of others.
class Patchbay {
public:
    Patchbay() { m_client = jack_client_open("patchbay", JackNoStartServer, nullptr); }
    ~Patchbay() {
        if (m_client)
            jack_client_close(m_client);
    }
    Patchbay(const Patchbay&) = delete;
    Patchbay& operator=(const Patchbay&) = delete;

    // A MIDI input of the patchbay's own (a synth of the musician's, say), connected from `from`.
    bool ConnectToOwnInput(const std::string& from) {
        if (!m_client || jack_activate(m_client) != 0)
            return false;
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        return m_in && jack_connect(m_client, from.c_str(), jack_port_name(m_in)) == 0;
    }
    std::vector<std::string> ConnectionsOf(const std::string& port) const {
        std::vector<std::string> names;
        jack_port_t* p = m_client ? jack_port_by_name(m_client, port.c_str()) : nullptr;
        if (!p)
            return names;
        if (const char** all = jack_port_get_all_connections(m_client, p)) {
            for (const char** name = all; *name; ++name)
                names.emplace_back(*name);
            jack_free(all);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
};

class MidiE2eTest : public testing::Test {
protected:
    static constexpr std::uint32_t kSeed = 63;

    void SetUp() override {
        g_prompter = &m_prompter;
        // Every byte of its memory different, so an answer from the wrong place shows; with a
        // card, so that its blocks answer too.
        ASSERT_TRUE(m_jack.StartProgramSide(
            m_driver, {"--random-memory", std::to_string(kSeed), "--card"}, &m_relay))
            << m_jack.Error();
    }

    void TearDown() override {
        test::JackFixture::StopProgramSide(m_driver);
        g_prompter = nullptr;
    }

    // Sends `message` through the SysEx buffer on a worker thread; the time the send took.
    std::optional<std::chrono::steady_clock::duration> SendFromWorker(const Bytes& message) {
        std::optional<std::chrono::steady_clock::duration> took;
        test::RunAsWorker([&] {
            if (!AllocSysexBuffer(static_cast<int>(message.size())))
                return;
            std::copy(message.begin(), message.end(), SysexData().begin());
            const auto start = std::chrono::steady_clock::now();
            if (SendSysexBuffer())
                took = std::chrono::steady_clock::now() - start;
        });
        return took;
    }

    // Asks for part k of internal patch p as a receive does; the answer as it arrived.
    Bytes Request(int patch, int part) {
        const auto request = protocol::BuildDataRequest(protocol::kFactoryDeviceByte, patch, part);
        return Request(Bytes(request.begin(), request.end()));
    }

    // Sends a Data Request; the first message of the answer as it arrived.
    Bytes Request(const Bytes& request) {
        Bytes answer;
        test::RunAsWorker([&] {
            TakeMidiInput(InputUser::Receive, &m_relay);
            auto input = g_midiIn.Get();
            if (!input)
                return;
            std::array<std::uint8_t, kSysexDataAreaSize> data{};
            midi::InputBuffer buffer{data};
            input->AddBuffer(&buffer);
            if (AllocSysexBuffer(static_cast<int>(request.size()))) {
                std::copy(request.begin(), request.end(), SysexData().begin());
                if (SendSysexBuffer() &&
                    g_sysexReceivedEvent.Wait(2000ms) == midi::WaitResult::Signalled)
                    answer.assign(data.begin(), data.begin() + buffer.bytesRecorded);
            }
            ReleaseMidiInput(InputUser::Receive);
        });
        return answer;
    }

    test::JackFixture m_jack; // first: stopped last
    std::shared_ptr<midi::RtMidiDriver> m_driver;
    test::RecordingPrompter m_prompter;
    QtThreadMailbox m_context;
    test::RecordingTarget m_target;
    midi::MainThreadRelay m_relay{&m_context, &m_target};
};

TEST_F(MidiE2eTest, DataSetGoesOverTheWireByteForByteAndIsStored) {
    const protocol::PatchBody body = test::MakeBody("OVER THE WIRE", 3);
    const Bytes message = protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                                 protocol::kInternalPatchArea, 5, 2, body);
    const auto took = SendFromWorker(message);
    ASSERT_TRUE(took.has_value()) << (m_prompter.Warnings().empty() ? ""
                                                                    : m_prompter.Warnings()[0]);
    // The done notice waits for the wire time of 267 bytes at 31,250 baud (85 ms).
    EXPECT_GE(*took, 80ms);
    ASSERT_TRUE(m_jack.WaitForLog(
        [&](const auto& log) { return !log.empty() && log.back().bytes == message; }, 5s));
    EXPECT_EQ(m_jack.ReadLog().size(), 1u);
    EXPECT_EQ(Request(5, 2), message); // the instrument's memory holds what was sent
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

TEST_F(MidiE2eTest, DataRequestComesBackAsOneWholeDataSetOfThatPart) {
    const Bytes answer = Request(5, 2);
    ASSERT_EQ(answer.size(), protocol::Part(2).messageLength);
    EXPECT_EQ(answer,
              protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 5,
                                     2, instrument::RandomPatch(5, kSeed)));
    EXPECT_EQ(Request(63, 3),
              protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 63,
                                     3, instrument::RandomPatch(63, kSeed)));
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

// The rest of the memory answers over the wire as the patches do, the card's included.
TEST_F(MidiE2eTest, SystemPerformanceAndCardBlocksAnswerFromTheirOwnPlace) {
    const struct {
        protocol::FlatAddress base;
        std::size_t size;
    } asked[] = {
        {protocol::FlatAddressOf(0x00, 0, 0, 0), protocol::kSystemSize},
        {protocol::FlatAddressOf(0x05, 9, 0, 0), protocol::kPerformanceCommonSize},
        {protocol::FlatAddressOf(0x0A, 5, 0, 0), 118},
    };
    for (const auto& a : asked) {
        const protocol::MemoryBlock* block = protocol::BlockAt(a.base);
        ASSERT_NE(block, nullptr);
        SCOPED_TRACE(block->Label());
        const Bytes bytes = instrument::RandomBlock(*block, kSeed);
        const auto address = protocol::AddressBytes(a.base);
        const auto size = protocol::AddressBytes(static_cast<protocol::FlatAddress>(a.size));
        Bytes request{protocol::kExclusiveStart, protocol::kRolandId,
                      protocol::kFactoryDeviceByte.value, protocol::kJd990ModelId,
                      protocol::kDataRequestCommand};
        request.insert(request.end(), address.begin(), address.end());
        request.insert(request.end(), size.begin(), size.end());
        request.push_back(
            protocol::RolandChecksum(std::span<const protocol::Byte>(request).subspan(5)));
        request.push_back(protocol::kEndOfExclusive);
        EXPECT_EQ(Request(request), protocol::BuildDataSetAt(protocol::kFactoryDeviceByte, a.base,
                                                             std::span(bytes).first(a.size)));
    }
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

TEST_F(MidiE2eTest, ShortMessagesArriveAsTheirPackedValues) {
    g_midiChannel = 16;
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, g_midiChannel), 5));
    SendShortMessage(PackShortMessage(ChannelStatus(kNoteOn, g_midiChannel), 60, 100));
    SendShortMessage(PackShortMessage(ChannelStatus(kControlChange, g_midiChannel), 0x7B, 0));
    g_midiChannel = 1;
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 3; }, 5s));
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bytes, (Bytes{0xCF, 0x05}));
    EXPECT_EQ(log[1].bytes, (Bytes{0x9F, 60, 100}));
    EXPECT_EQ(log[2].bytes, (Bytes{0xBF, 0x7B, 0x00}));
    EXPECT_LE(log[0].ms, log[2].ms);
}

// A JACK connection joins the server's graph only at the start of a later cycle: a message sent
// the moment an output or input has opened must still arrive, each time, as an audition's first
// Data Set does from a command that has just opened its port, and an answer does to a receive.
TEST_F(MidiE2eTest, TheFirstMessageAfterAPortOpensArrivesEveryTime) {
    constexpr int kOutputs = 12;
    const auto outputs = m_driver->OutputNames();
    const auto at =
        std::find(outputs.begin(), outputs.end(), test::JackFixture::InstrumentInputName());
    ASSERT_NE(at, outputs.end());
    // Each a client of its own beside the ones open before it, as a second program would be.
    std::vector<std::shared_ptr<midi::MidiOutPort>> opened;
    for (int i = 0; i < kOutputs; ++i) {
        auto result = m_driver->OpenOutput(static_cast<std::size_t>(at - outputs.begin()), nullptr);
        ASSERT_TRUE(result.port) << result.errorText;
        result.port->SendShort(PackShortMessage(ChannelStatus(kNoteOn, 1), i, 100));
        opened.push_back(std::move(result.port));
        EXPECT_TRUE(m_jack.WaitForLog(
            [&](const auto& log) { return log.size() >= static_cast<std::size_t>(i + 1); }, 5s))
            << "the message sent on opening output " << i + 1 << " was lost";
    }
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kOutputs));
    for (int i = 0; i < kOutputs; ++i)
        EXPECT_EQ(log[static_cast<std::size_t>(i)].bytes,
                  (Bytes{0x90, static_cast<protocol::Byte>(i), 100}));
    // The input, opened anew for each request as a receive opens it: every answer comes in.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Request(i, 1).size(), protocol::Part(1).messageLength) << "request " << i + 1;
}

TEST_F(MidiE2eTest, InstrumentVanishingWhileThePortIsOpenNeitherCrashesNorHangs) {
    m_jack.KillInstrument();
    const auto start = std::chrono::steady_clock::now();
    SendShortMessage(PackShortMessage(ChannelStatus(kNoteOn, 1), 60, 100));
    const Bytes message =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kTemporaryPatchArea, 0, 1,
                               instrument::DemoPatch(1));
    ASSERT_TRUE(AllocSysexBuffer(static_cast<int>(message.size())));
    std::copy(message.begin(), message.end(), SysexData().begin());
    SendSysexBuffer(); // gone or not, the program goes on
    EXPECT_FALSE(SysexBufferHeld());
    SendFromWorker(message);
    EXPECT_FALSE(SysexBufferHeld());
    CloseMidiPorts();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    for (const std::string& warning : m_prompter.Warnings())
        EXPECT_FALSE(warning.empty());
}

TEST_F(MidiE2eTest, ClosingTheOutputSilencesEveryChannelOnTheWire) {
    CloseMidiOutput();
    ASSERT_TRUE(m_jack.WaitForLog([](const auto& log) { return log.size() >= 32; }, 5s));
    const auto log = m_jack.ReadLog();
    ASSERT_EQ(log.size(), 32u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto status = static_cast<protocol::Byte>(0xB0 + i / 2);
        EXPECT_EQ(log[i].bytes,
                  (Bytes{status, i % 2 == 0 ? protocol::Byte{0x7B} : protocol::Byte{0x78}, 0}))
            << "message " << i;
    }
}

// The standalone instrument ends and starts again (a JACK client gone, a USB interface replugged):
// the output is closed with a message naming it, a send meanwhile fails with that message, and
// once the instrument is back the output is reopened by name and a send reaches it, without
// anyone opening Midi Settings.
TEST_F(MidiE2eTest, OutputFollowsTheInstrumentGoingAwayAndComingBack) {
    const std::string name = test::JackFixture::InstrumentInputName();
    g_midiOutName = name;
    DeviceWatcher watcher(&m_relay);
    EXPECT_TRUE(watcher.Check().empty());
    const unsigned losses = MidiDeviceLosses().count;

    std::vector<DeviceChange> changes;
    const auto changed = [&] {
        return test::PumpUntil(
            [&] {
                changes = watcher.Check();
                return !changes.empty();
            },
            10s);
    };
    m_jack.StopInstrument();
    ASSERT_TRUE(changed());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputLost);
    EXPECT_NE(changes[0].text.find('"' + name + '"'), std::string::npos);
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_EQ(MidiDeviceLosses().count, losses + 1);

    const Bytes message =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 7, 1,
                               test::MakeBody("BACK AGAIN", 9));
    EXPECT_FALSE(SendFromWorker(message).has_value());
    ASSERT_FALSE(m_prompter.Warnings().empty());
    EXPECT_NE(m_prompter.Warnings().back().find('"' + name + '"'), std::string::npos);

    ASSERT_TRUE(m_jack.StartInstrument({}, *m_driver)) << m_jack.Error();
    ASSERT_TRUE(changed());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputBack);
    ASSERT_TRUE(g_midiOut.IsOpen());
    ASSERT_TRUE(SendFromWorker(message).has_value());
    ASSERT_TRUE(m_jack.WaitForLog(
        [&](const auto& log) { return !log.empty() && log.back().bytes == message; }, 5s));
    g_midiOutName = kNoPortName;
}

// JACK tells the driver when ports come and go, so nothing needs to look at the lists from time
// to time: the notice comes by itself, on JACK's thread, with the lists already changed.
TEST_F(MidiE2eTest, DriverTellsWhenTheInstrumentGoesAndComesBack) {
    std::atomic<int> notices{0};
    m_driver->SetDeviceNotice([&] { ++notices; });
    EXPECT_TRUE(m_driver->NotifiesDeviceChanges());
    const std::string name = test::JackFixture::InstrumentInputName();
    const auto listed = [&] {
        const auto names = m_driver->OutputNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    m_jack.StopInstrument();
    ASSERT_TRUE(test::PumpUntil([&] { return notices.load() > 0; }, 10s));
    ASSERT_TRUE(test::PumpUntil([&] { return !listed(); }, 5s));

    notices = 0;
    ASSERT_TRUE(m_jack.StartInstrument({}, *m_driver)) << m_jack.Error();
    ASSERT_TRUE(test::PumpUntil([&] { return notices.load() > 0; }, 10s));
    EXPECT_TRUE(listed());

    // Once taken back, the notice is not called again.
    m_driver->SetDeviceNotice({});
    notices = 0;
    m_jack.StopInstrument();
    ASSERT_TRUE(test::PumpUntil([&] { return !listed(); }, 10s));
    EXPECT_EQ(notices.load(), 0);
}

// The output's JACK port stays for as long as the output is open, sending or not: a connection
// a musician made to it in a patchbay is still there after a quiet while and after a send.
TEST_F(MidiE2eTest, OutputPortAndItsConnectionsStayWhileTheOutputIsOpen) {
    const std::string ownPort = "Tessaloom:Tessaloom Out";
    ASSERT_TRUE(g_midiOut.IsOpen());
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.ConnectToOwnInput(ownPort));
    const auto connections = [&] { return patchbay.ConnectionsOf(ownPort); };
    const auto before = connections();
    // The program's own connection to the chosen device, and the musician's.
    ASSERT_EQ(before,
              (std::vector<std::string>{"Tessaloom Virtual JD-990 In:MIDI In", "patchbay:in"}));
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(connections(), before);

    const Bytes message =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 3, 2,
                               test::MakeBody("AFTER IDLE", 4));
    ASSERT_TRUE(SendFromWorker(message).has_value());
    ASSERT_TRUE(m_jack.WaitForLog(
        [&](const auto& log) { return !log.empty() && log.back().bytes == message; }, 5s));
    EXPECT_EQ(connections(), before);
}

// The instrument's process killed while both ports are open and in use: the JACK server takes a
// while to notice, and a client that closes meanwhile can wait on it for seconds. Closing the
// ports is bounded all the same, so the window never freezes at its end.
TEST_F(MidiE2eTest, ClosingThePortsAfterTheInstrumentWasKilledIsBounded) {
    ASSERT_TRUE(TakeMidiInput(InputUser::Receive, &m_relay));
    ASSERT_TRUE(g_midiIn.IsOpen());
    const Bytes message =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kTemporaryPatchArea, 0, 1,
                               instrument::DemoPatch(1));
    ASSERT_TRUE(SendFromWorker(message).has_value());
    m_jack.KillInstrument();
    const auto start = std::chrono::steady_clock::now();
    CloseMidiPorts();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(MidiInputUser(), std::nullopt);
    // Then the program's end: its driver goes (the JACK client that lists the ports) as the
    // program and the command-line tool let it go.
    g_midiDriver.reset();
    ProgramServices services;
    services.InstallDriver(std::move(m_driver));
    const auto endStart = std::chrono::steady_clock::now();
    services.End();
    const auto endTook = std::chrono::steady_clock::now() - endStart;
    EXPECT_EQ(g_midiDriver, nullptr);
    // Loose: two bounded closes and the silencing messages, then the bounded end, on a loaded
    // machine (unbounded, the server kept them waiting 9 s).
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LT(took, 3s) << duration_cast<milliseconds>(took).count() << " ms";
    EXPECT_LT(endTook, 3s) << duration_cast<milliseconds>(endTook).count() << " ms";
}

TEST_F(MidiE2eTest, ProgramsOwnOpenPortsAreNotOfferedAsDevices) {
    // The output opened in SetUp is a port of the program's own JACK client.
    for (const auto& names : {m_driver->InputNames(), m_driver->OutputNames()})
        for (const std::string& name : names)
            EXPECT_FALSE(name.rfind("Tessaloom:", 0) == 0 || name.rfind("Tessaloom-", 0) == 0)
                << name;
    EXPECT_EQ(m_driver->InputNames(),
              std::vector<std::string>{test::JackFixture::InstrumentOutputName()});
}

TEST(MidiE2eLateServer, JackServerStartedAfterTheProgramIsFound) {
    if (::access("/dev/snd/seq", R_OK | W_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer, which the driver prefers to JACK";
    test::JackFixture jack; // names a private server that is not running yet
    midi::RtMidiDriver driver;
    EXPECT_EQ(driver.ApiName(), "");
    EXPECT_NE(driver.StartupError().find("JACK"), std::string::npos);
    EXPECT_TRUE(driver.OutputNames().empty());
    EXPECT_FALSE(driver.OpenOutput(0, nullptr).port);

    ASSERT_TRUE(jack.StartServer()) << jack.Error();
    ASSERT_TRUE(jack.StartInstrument({}, driver)) << jack.Error();
    EXPECT_EQ(driver.ApiName(), "jack");
    EXPECT_EQ(driver.OutputNames(),
              std::vector<std::string>{test::JackFixture::InstrumentInputName()});
}

// A JACK server that ends takes its devices with it and the driver says so; it cannot tell of
// changes until a server is there again, which a later listing finds.
TEST(MidiE2eLateServer, JackServerThatEndsAndStartsAgainIsFoundAgain) {
    test::JackFixture jack;
    ASSERT_TRUE(jack.StartServer()) << jack.Error();
    midi::RtMidiDriver driver(midi::SystemMidiApi::Jack);
    ASSERT_EQ(driver.ApiName(), "jack") << driver.StartupError();
    std::atomic<int> notices{0};
    driver.SetDeviceNotice([&] { ++notices; });
    ASSERT_TRUE(jack.StartInstrument({}, driver)) << jack.Error();
    EXPECT_TRUE(driver.NotifiesDeviceChanges());

    jack.StopInstrument();
    jack.StopServer();
    ASSERT_TRUE(test::PumpUntil([&] { return !driver.NotifiesDeviceChanges(); }, 10s));
    EXPECT_GT(notices.load(), 0);
    EXPECT_TRUE(driver.OutputNames().empty());

    ASSERT_TRUE(jack.StartServer()) << jack.Error();
    ASSERT_TRUE(jack.StartInstrument({}, driver)) << jack.Error();
    EXPECT_TRUE(driver.NotifiesDeviceChanges());
    EXPECT_EQ(driver.OutputNames(),
              std::vector<std::string>{test::JackFixture::InstrumentInputName()});
    driver.SetDeviceNotice({});
}

} // namespace
} // namespace tessaloom
