#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "instrument/instrument_driver.h"
#include "midi/midi_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

// A driver with named devices that records what is opened; the only stand-in for the platform.
class NamedDevicesDriver : public midi::MidiDriver {
public:
    struct Port : midi::MidiOutPort, midi::MidiInPort {
        Port(NamedDevicesDriver* driver, std::size_t index) : driver(driver), index(index) {}
        ~Port() override { ++driver->closed; }
        void Reset() override { ++driver->resets; }
        void Start() override { ++driver->starts; }
        void Stop() override {}
        midi::MidiStatus SendShort(std::uint32_t) override { return midi::MidiStatus::Ok(); }
        midi::MidiStatus SendLong(std::span<const std::uint8_t>) override {
            return midi::MidiStatus::Ok();
        }
        midi::MidiStatus AddBuffer(midi::InputBuffer*) override { return midi::MidiStatus::Ok(); }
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

TEST_F(MidiPortsTest, PortsAreFoundByExactNameWithDeviceZeroAsFallback) {
    const std::vector<NameCase> cases = {
        {{"Alpha", "Beta", "Gamma"}, "Beta", 1},
        {{"Alpha", "Beta", "Gamma"}, "Gamma", 2},
        {{"Alpha", "Beta"}, "Missing", 0},
        {{"Alpha", "Synth"}, "synth", 0}, // another case is another name
        {{"Alpha", "Beta"}, "<none>", std::nullopt},
        {{"Alpha", "Beta"}, "<None>", 0}, // only "<none>" means no port
        {{}, "Alpha", std::nullopt},
        {{}, "<none>", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE("wanted " + c.wanted);
        m_driver->names = c.devices;
        OpenMidiOut(c.wanted, g_midiOut, nullptr);
        OpenMidiIn(c.wanted, g_midiIn, nullptr);
        EXPECT_EQ(OpenedIndex(g_midiOut), c.opened);
        EXPECT_EQ(OpenedIndex(g_midiIn), c.opened);
        CloseMidiPorts();
    }
    EXPECT_TRUE(m_prompter.Warnings().empty());
}

TEST_F(MidiPortsTest, RefusedOpenShowsTheDriversTextAndLeavesNoPort) {
    m_driver->names = {"Busy"};
    m_driver->openError = "Device or resource busy";
    OpenMidiOut("Busy", g_midiOut, nullptr);
    StartMidiInput(nullptr); // g_midiInName is "<none>": nothing is tried
    g_midiInName = "Busy";
    StartMidiInput(nullptr);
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
    StartMidiInput(nullptr);
    g_midiInName = kNoPortName;
    EXPECT_TRUE(g_midiIn.IsOpen());
    EXPECT_EQ(m_driver->resets, 1);
    EXPECT_EQ(m_driver->starts, 1);
    CloseMidiInput();
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_EQ(m_driver->closed, 1);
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

TEST(ChannelMessages, ChannelSixteenGivesTheLastStatusBytes) {
    EXPECT_EQ(ChannelStatus(kProgramChange, 16), 0xCF);
    EXPECT_EQ(ChannelStatus(kNoteOn, 16), 0x9F);
    EXPECT_EQ(ChannelStatus(kNoteOff, 16), 0x8F);
    EXPECT_EQ(ChannelStatus(kControlChange, 16), 0xBF);
}

TEST(ChannelMessages, ShortMessagesReachTheInstrumentAsTheirWireBytes) {
    auto driver = std::make_shared<instrument::InstrumentDriver>();
    g_midiDriver = driver;
    OpenMidiOut("anything", g_midiOut, nullptr); // the only device, by the fallback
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

} // namespace
} // namespace tessaloom
