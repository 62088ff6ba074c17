#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "instrument/instrument_driver.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"
#include "protocol/sysex_layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

// A driver with named devices that records what is opened; the only stand-in for the platform.
class NamedDevicesDriver : public midi::MidiDriver {
public:
    struct Port : midi::MidiOutPort, midi::MidiInPort {
        Port(NamedDevicesDriver* owner, std::size_t at) : driver(owner), index(at) {}
        ~Port() override { ++driver->closed; }
        void Reset() override { ++driver->resets; }
        void Start() override { ++driver->starts; }
        void Stop() override {}
        midi::MidiStatus SendShort(std::uint32_t) override { return midi::MidiStatus::Ok(); }
        midi::MidiStatus SendLong(std::span<const std::uint8_t>, midi::DoneTicket) override {
            return midi::MidiStatus::Ok();
        }
        midi::MidiStatus AddBuffer(midi::InputBuffer*) override { return midi::MidiStatus::Ok(); }
        std::string SystemStoppedText() const override { return driver->systemStopped; }
        NamedDevicesDriver* driver;
        std::size_t index;
    };

    std::vector<std::string> OutputNames() override { return names; }
    std::vector<std::string> InputNames() override { return names; }
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t index,
                                                   midi::MidiListener*) override {
        if (!openError.empty())
            return {nullptr, openError};
        return {std::make_shared<Port>(this, index), {}};
    }
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t index, midi::MidiListener*) override {
        if (!openError.empty())
            return {nullptr, openError};
        return {std::make_shared<Port>(this, index), {}};
    }
    std::string NotOpenText() const override { return "not open"; }

    std::vector<std::string> names;
    std::string openError;
    std::string systemStopped; // what every port opened so far says of its MIDI system
    int resets = 0;
    int starts = 0;
    int closed = 0;
};

std::optional<std::size_t> OpenedIndex(const PortSlot<midi::MidiOutPort>& slot) {
    auto port = slot.Get();
    if (!port)
        return std::nullopt;
    return dynamic_cast<NamedDevicesDriver::Port&>(*port).index;
}

std::optional<std::size_t> OpenedIndex(const PortSlot<midi::MidiInPort>& slot) {
    auto port = slot.Get();
    if (!port)
        return std::nullopt;
    return dynamic_cast<NamedDevicesDriver::Port&>(*port).index;
}

class MidiPortsTest : public testing::Test {
protected:
    void SetUp() override {
        g_prompter = &m_prompter;
        m_driver = std::make_shared<NamedDevicesDriver>();
        g_midiDriver = m_driver;
        g_profile.SetPath(m_dir / "tessaloom.ini");
    }
    void TearDown() override {
        CloseMidiPorts();
        g_midiDriver.reset();
        g_prompter = nullptr;
        g_midiChannel = 1;
        g_deviceId = 17;
        g_midiTiming = 2;
    }

    test::TempDir m_dir;
    test::RecordingPrompter m_prompter;
    std::shared_ptr<NamedDevicesDriver> m_driver;
};

struct NameCase {
    std::vector<std::string> devices;
    std::string wanted;
    std::optional<std::size_t> opened;
};

// A name that is not there opens nothing, and the message names it: the program never picks
// another device by itself (the built-in instrument, listed last, was once opened that way, and a
// receive then saved its demo patches as the user's).
TEST_F(MidiPortsTest, PortsAreFoundByExactNameAndAMissingOneOpensNothing) {
    const std::vector<NameCase> cases = {
        {{"Alpha", "Beta", "Gamma"}, "Beta", 1},
        {{"Alpha", "Beta", "Gamma"}, "Gamma", 2},
        {{"Alpha", "Beta"}, "Missing", std::nullopt},
        {{"Alpha", "Synth"}, "synth", std::nullopt}, // another case is another name
        {{"Alpha", "Beta"}, "<none>", std::nullopt},
        {{"Alpha", "Beta"}, "<None>", std::nullopt}, // only "<none>" means no port
        {{}, "Alpha", std::nullopt},
        {{}, "<none>", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE("wanted " + c.wanted);
        m_driver->names = c.devices;
        const std::size_t warningsBefore = m_prompter.Warnings().size();
        OpenMidiOut(c.wanted, g_midiOut, nullptr);
        OpenMidiIn(c.wanted, g_midiIn, nullptr);
        EXPECT_EQ(OpenedIndex(g_midiOut), c.opened);
        EXPECT_EQ(OpenedIndex(g_midiIn), c.opened);
        const auto warnings = m_prompter.Warnings();
        const bool named = !c.opened && c.wanted != kNoPortName;
        ASSERT_EQ(warnings.size() - warningsBefore, named ? 2u : 0u);
        if (named) {
            EXPECT_NE(warnings[warningsBefore].find("output \"" + c.wanted + "\""),
                      std::string::npos);
            EXPECT_NE(warnings[warningsBefore + 1].find("input \"" + c.wanted + "\""),
                      std::string::npos);
        }
        CloseMidiPorts();
    }
}

TEST_F(MidiPortsTest, WatcherClosesAGoneOutputAndReopensItByNameWhenItIsBack) {
    m_driver->names = {"Alpha", "Beta"};
    g_midiOutName = "Beta";
    OpenMidiOut("Beta", g_midiOut, nullptr);
    DeviceWatcher watcher(nullptr);
    EXPECT_TRUE(watcher.Check().empty());
    const unsigned losses = MidiDeviceLosses().count;

    m_driver->names = {"Alpha"};
    auto changes = watcher.Check();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputLost);
    EXPECT_NE(changes[0].text.find("output \"Beta\""), std::string::npos);
    EXPECT_FALSE(g_midiOut.IsOpen());
    // The notice a running transfer stops on, and the message a send meets meanwhile.
    EXPECT_EQ(MidiDeviceLosses().count, losses + 1);
    EXPECT_EQ(MidiDeviceLosses().lastText, changes[0].text);
    EXPECT_NE(MidiOutputProblem().find("\"Beta\""), std::string::npos);
    EXPECT_TRUE(watcher.Check().empty()); // told once

    m_driver->names = {"Beta", "Alpha"}; // back, at another place in the list
    changes = watcher.Check();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputBack);
    EXPECT_EQ(OpenedIndex(g_midiOut), 0u);
    EXPECT_EQ(MidiOutputProblem(), "");
    EXPECT_TRUE(watcher.Check().empty());
    EXPECT_EQ(MidiDeviceLosses().count, losses + 1);
    EXPECT_TRUE(m_prompter.Warnings().empty());
    g_midiOutName = kNoPortName;
}

// The MIDI system under the ports ended and another already runs when the watcher looks (a JACK
// server restarted between two looks): the device is listed, yet the open ports are dead. Both
// are dropped with the system's text, no message box, and the output opens again in that look.
TEST_F(MidiPortsTest, WatcherDropsPortsOfAStoppedSystemAndReopensTheOutputAtOnce) {
    m_driver->names = {"Synth"};
    g_midiOutName = "Synth";
    g_midiInName = "Synth";
    OpenMidiOut("Synth", g_midiOut, nullptr);
    TakeMidiInput(InputUser::Receive, nullptr);
    DeviceWatcher watcher(nullptr);
    EXPECT_TRUE(watcher.Check().empty());
    const auto dead = g_midiOut.Get();

    m_driver->systemStopped = "The server stopped.";
    auto changes = watcher.Check();
    m_driver->systemStopped.clear(); // the new port works
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputLost);
    EXPECT_EQ(changes[1].kind, DeviceChange::Kind::OutputBack);
    EXPECT_EQ(changes[2].kind, DeviceChange::Kind::InputLost);
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_TRUE(changes[i].systemStopped);
        EXPECT_EQ(changes[i].text, "The server stopped.");
    }
    EXPECT_FALSE(changes[1].systemStopped);
    EXPECT_NE(g_midiOut.Get(), dead);
    EXPECT_TRUE(g_midiOut.IsOpen());
    EXPECT_EQ(MidiDeviceLosses().lastText, "The server stopped.");
    EXPECT_TRUE(watcher.Check().empty());
    EXPECT_TRUE(m_prompter.Warnings().empty());
    ReleaseMidiInput(InputUser::Receive);
    g_midiOutName = kNoPortName;
    g_midiInName = kNoPortName;
}

TEST_F(MidiPortsTest, StoredOutputMissingAtStartIsOpenedWhenItAppears) {
    m_driver->names = {"Alpha"};
    g_profile.WriteString("device", "MidiOut", "Gamma");
    ApplyMidiSettings(nullptr);
    EXPECT_FALSE(g_midiOut.IsOpen());
    ASSERT_EQ(m_prompter.Warnings().size(), 1u);
    DeviceWatcher watcher(nullptr);
    EXPECT_TRUE(watcher.Check().empty());

    m_driver->names = {"Alpha", "Gamma"};
    const auto changes = watcher.Check();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::OutputBack);
    EXPECT_EQ(OpenedIndex(g_midiOut), 1u);
    EXPECT_EQ(m_prompter.Warnings().size(), 1u);
    g_midiOutName = kNoPortName;
}

TEST_F(MidiPortsTest, WatcherTellsOnceOfAnOpenInputWhoseDeviceWent) {
    m_driver->names = {"Keys"};
    g_midiInName = "Keys";
    TakeMidiInput(InputUser::Receive, nullptr);
    ASSERT_TRUE(g_midiIn.IsOpen());
    DeviceWatcher watcher(nullptr);
    EXPECT_TRUE(watcher.Check().empty());

    m_driver->names = {};
    const auto changes = watcher.Check();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::InputLost);
    EXPECT_NE(changes[0].text.find("input \"Keys\""), std::string::npos);
    EXPECT_NE(MidiInputProblem().find("input \"Keys\""), std::string::npos);
    EXPECT_TRUE(watcher.Check().empty());
    g_midiInName = kNoPortName;
}

TEST_F(MidiPortsTest, RefusedOpenShowsTheDriversTextAndLeavesNoPort) {
    m_driver->names = {"Busy"};
    m_driver->openError = "Device or resource busy";
    OpenMidiOut("Busy", g_midiOut, nullptr);
    TakeMidiInput(InputUser::Receive, nullptr); // g_midiInName is "<none>": nothing is tried
    g_midiInName = "Busy";
    TakeMidiInput(InputUser::Receive, nullptr);
    g_midiInName = kNoPortName;
    EXPECT_FALSE(g_midiOut.IsOpen());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(m_prompter.Warnings(),
              (std::vector<std::string>{"Device or resource busy", "Device or resource busy"}));
}

TEST_F(MidiPortsTest, ReopeningResetsAndClosesTheOldPortFirst) {
    m_driver->names = {"Alpha"};
    test::WriteBytes(m_dir / "tessaloom.ini", {});
    g_profile.WriteString("device", "MidiOut", "Alpha");
    ApplyMidiSettings(nullptr);
    EXPECT_EQ(m_driver->resets, 1); // reset right after opening
    ApplyMidiSettings(nullptr);     // the same output again
    EXPECT_EQ(m_driver->resets, 3); // old one reset before closing, new one after opening
    EXPECT_EQ(m_driver->closed, 1);
    EXPECT_TRUE(g_midiOut.IsOpen());
    CloseMidiOutput();
    EXPECT_EQ(m_driver->closed, 2);
    EXPECT_FALSE(g_midiOut.IsOpen());
}

TEST_F(MidiPortsTest, InputIsResetAndStartedWhenOpened) {
    m_driver->names = {"Keys"};
    g_midiInName = "Keys";
    TakeMidiInput(InputUser::Receive, nullptr);
    g_midiInName = kNoPortName;
    EXPECT_TRUE(g_midiIn.IsOpen());
    EXPECT_EQ(m_driver->resets, 1);
    EXPECT_EQ(m_driver->starts, 1);
    ReleaseMidiInput(InputUser::Receive);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(m_driver->closed, 1);
}

// The input has one user at a time. Whoever asks while the other holds it is refused with a
// reason that names both, and the holder's input stays open, reset and started once: a refused
// taker neither reopens nor closes it (a recording stopped during a receive used to close the
// receive's input). The holder may take it again; only the holder's release closes it.
TEST_F(MidiPortsTest, InputHasOneUserAtATime) {
    struct Case {
        InputUser holder;
        InputUser asking;
        const char* refusalNames; // a word of the refusal that names the holder's operation
    };
    const Case cases[] = {
        {InputUser::Receive, InputUser::Recording, "receive is running"},
        {InputUser::Recording, InputUser::Receive, "recording"},
    };
    m_driver->names = {"Keys"};
    g_midiInName = "Keys";
    for (const Case& c : cases) {
        const int opensBefore = m_driver->starts;
        ASSERT_TRUE(TakeMidiInput(c.holder, nullptr));
        const auto held = g_midiIn.Get();
        ASSERT_NE(held, nullptr);

        const InputLease refused = TakeMidiInput(c.asking, nullptr);
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.refusal.find(c.refusalNames), std::string::npos) << refused.refusal;
        EXPECT_EQ(refused.refusal, InputInUseText(c.holder, c.asking));
        ReleaseMidiInput(c.asking); // the one refused gives back what it never had: nothing
        EXPECT_EQ(g_midiIn.Get(), held);
        EXPECT_EQ(MidiInputUser(), c.holder);
        EXPECT_EQ(m_driver->starts, opensBefore + 1);

        ReleaseMidiInput(c.holder);
        EXPECT_FALSE(g_midiIn.IsOpen());
        EXPECT_EQ(MidiInputUser(), std::nullopt);
        // Free again: the other one takes it.
        ASSERT_TRUE(TakeMidiInput(c.asking, nullptr));
        EXPECT_TRUE(g_midiIn.IsOpen());
        ReleaseMidiInput(c.asking);
    }
    g_midiInName = kNoPortName;
    EXPECT_NE(InputInUseText(InputUser::Receive, InputUser::Recording),
              InputInUseText(InputUser::Recording, InputUser::Receive));
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

TEST_F(MidiPortsTest, SettingsAreReadAsWrittenAndTimingSevenGivesThirtyMs) {
    g_profile.WriteString("device", "MidiChanel", "16");
    g_profile.WriteString("device", "MidiID", "1");
    g_profile.WriteString("device", "MidiTiming", "7");
    ApplyMidiSettings(nullptr);
    EXPECT_EQ(g_midiInName, "<none>");
    EXPECT_EQ(g_midiOutName, "<none>");
    EXPECT_EQ(g_midiChannel, 16);
    EXPECT_EQ(g_deviceId, 1);
    EXPECT_EQ(g_midiTiming, 7);
    EXPECT_EQ(SysexDelayMs(), 30);
    EXPECT_FALSE(g_midiOut.IsOpen());
}

TEST_F(MidiPortsTest, MissingSettingsGiveTheDefaults) {
    ApplyMidiSettings(nullptr);
    EXPECT_EQ(g_midiChannel, 1);
    EXPECT_EQ(g_deviceId, 17);
    EXPECT_EQ(g_midiTiming, 2);
    EXPECT_EQ(SysexDelayMs(), 180);
}

// Hand-edited numbers far outside their ranges are read without overflow and kept as read; where
// they are used they are brought into range: the pause (timing 0..8), and the device byte and
// status byte, which stay 7-bit data and a channel message.
TEST_F(MidiPortsTest, HandEditedNumbersAreSafeWhereUsed) {
    struct Case {
        const char* timing;
        const char* id;
        const char* channel;
        int timingRead;
        int pauseMs;
        protocol::Byte deviceByte;
        int programChangeStatus;
    };
    const Case cases[] = {
        {"99999999", "-9999999999", "-9999999999", 99999999, 0, 0x7F, 0xCF},
        {"-100000", "9999999999", "9999999999", -100000, 240, 0x7E, 0xCE},
        {"7", "129", "17", 7, 30, 0x00, 0xC0},
        {"no digits", "0", "0", 0, 240, 0x7F, 0xCF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("timing ") + c.timing);
        g_profile.WriteString("device", "MidiTiming", c.timing);
        g_profile.WriteString("device", "MidiID", c.id);
        g_profile.WriteString("device", "MidiChanel", c.channel);
        ApplyMidiSettings(nullptr);
        EXPECT_EQ(g_midiTiming, c.timingRead);
        EXPECT_EQ(SysexDelayMs(), c.pauseMs);
        EXPECT_EQ(protocol::DeviceByteForId(g_deviceId).value, c.deviceByte);
        EXPECT_EQ(ChannelStatus(kProgramChange, g_midiChannel), c.programChangeStatus);
    }
}

TEST(ChannelMessages, ChannelSixteenGivesTheLastStatusBytes) {
    EXPECT_EQ(ChannelStatus(kProgramChange, 16), 0xCF);
    EXPECT_EQ(ChannelStatus(kNoteOn, 16), 0x9F);
    EXPECT_EQ(ChannelStatus(kNoteOff, 16), 0x8F);
    EXPECT_EQ(ChannelStatus(kControlChange, 16), 0xBF);
}

TEST(ChannelMessages, ShortMessagesReachTheInstrumentAsTheirWireBytes) {
    auto driver = std::make_shared<instrument::InstrumentDriver>();
    g_midiDriver = driver;
    OpenMidiOut(instrument::kInProcessInstrumentName, g_midiOut, nullptr);
    g_midiChannel = 16;
    SendShortMessage(PackShortMessage(ChannelStatus(kProgramChange, g_midiChannel), 5));
    SendShortMessage(PackShortMessage(ChannelStatus(kNoteOn, g_midiChannel), 60, 100));
    g_midiChannel = 1;
    ASSERT_TRUE(driver->WaitUntilIdle(std::chrono::seconds(5)));
    const auto log = driver->Model().Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, (protocol::Bytes{0xCF, 5}));
    EXPECT_EQ(log[1].bytes, (protocol::Bytes{0x9F, 60, 100}));
    CloseMidiPorts();
    g_midiDriver.reset();
}

// Closing (and so replacing) the output leaves no note sounding: All Notes Off and All Sound Off
// go out on every channel before the port is reset and closed.
TEST(ChannelMessages, ClosingTheOutputSilencesEveryChannel) {
    auto driver = std::make_shared<instrument::InstrumentDriver>();
    g_midiDriver = driver;
    OpenMidiOut(instrument::kInProcessInstrumentName, g_midiOut, nullptr);
    ASSERT_TRUE(g_midiOut.IsOpen());
    CloseMidiOutput();
    ASSERT_TRUE(driver->WaitUntilIdle(std::chrono::seconds(5)));

    std::vector<protocol::Bytes> expected;
    for (protocol::Byte status = 0xB0; status <= 0xBF; ++status) {
        expected.push_back({status, 0x7B, 0x00});
        expected.push_back({status, 0x78, 0x00});
    }
    std::vector<protocol::Bytes> sent;
    for (const auto& entry : driver->Model().Log())
        sent.push_back(entry.bytes);
    EXPECT_EQ(sent, expected);
    g_midiDriver.reset();
}

} // namespace
} // namespace tessaloom
