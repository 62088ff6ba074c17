/*
 * Checks four things: how the RtMidi driver's port names are made stable and distinct, which ports
 * count as the program's own, the per-byte wire-time estimate, and how the built-in driver lists
 * the virtual instrument after a system's devices. The name tests are tables, each pair of input
 * and expected result checked against one function. The built-in driver test uses a system that
 * records the indices it is asked to open and always refuses with a text naming that index.
 */
#include "midi_test_support.h"

#include "instrument/builtin_driver.h"
#include "midi/rtmidi_driver.h"

#include <gtest/gtest.h>

namespace tessaloom::midi {
namespace {

using namespace std::chrono_literals;

TEST(RtMidiNames, AlsaClientPortNumbersAreNotPartOfTheName) {
    // The trailing ALSA client:port numbers are dropped; a name without them, as JACK lists it,
    // and the empty name pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"UM-ONE:UM-ONE MIDI 1 24:0", "UM-ONE:UM-ONE MIDI 1"},
        {"Tessaloom Virtual JD-990 In:MIDI In 129:0", "Tessaloom Virtual JD-990 In:MIDI In"},
        {"Tessaloom Virtual JD-990 In:MIDI In", "Tessaloom Virtual JD-990 In:MIDI In"}, // JACK
        {"Synth:Synth 2 MIDI 1 20:0", "Synth:Synth 2 MIDI 1"},
        {"Drum Kit", "Drum Kit"},
        {"", ""},
    };
    for (const auto& [port, shown] : cases)
        EXPECT_EQ(StableDeviceName(port), shown) << port;
}

// Two interfaces of one model have one name once ALSA's numbers are gone: the later ones get a
// suffix, so that each can be chosen and stored.
TEST(RtMidiNames, IdenticalDevicesAreToldApartByASuffix) {
    using Names = std::vector<std::string>;
    // Suffixes count from #2 for each repeated name and skip a name already listed, so {"A", "A
    // #2", "A"} gives the second "A" the suffix #3.
    const std::pair<Names, Names> cases[] = {
        {{"UM-ONE:UM-ONE MIDI 1", "UM-ONE:UM-ONE MIDI 1"},
         {"UM-ONE:UM-ONE MIDI 1", "UM-ONE:UM-ONE MIDI 1 #2"}},
        {{"A", "B", "A", "A"}, {"A", "B", "A #2", "A #3"}},
        {{"A", "A #2", "A"}, {"A", "A #2", "A #3"}}, // a device really called "A #2" keeps it
        {{"A", "B"}, {"A", "B"}},
        {{}, {}},
    };
    for (const auto& [listed, shown] : cases)
        EXPECT_EQ(DistinctDeviceNames(listed), shown) << testing::PrintToString(listed);
}

TEST(RtMidiNames, OwnPortsAreThoseOfAClientOfTheProgramsName) {
    // Own means the client part, before the colon, is the program's name alone or followed by a
    // hyphen and digits; a longer word, a hyphen and letters, or a name with no colon does not
    // qualify.
    const std::pair<const char*, bool> cases[] = {
        {"Tessaloom:Tessaloom Out 128:0", true},
        {"Tessaloom:Tessaloom In", true},
        {"Tessaloom-01:Tessaloom Out", true},
        {"Tessaloom Virtual JD-990 In:MIDI In", false},
        {"TessaloomX:Port", false},
        {"Tessaloom-a:Port", false},
        {"UM-ONE:UM-ONE MIDI 1 20:0", false},
        {"Tessaloom", false},
    };
    for (const auto& [port, own] : cases)
        EXPECT_EQ(IsOwnPortName(port, "Tessaloom"), own) << port;
}

TEST(RtMidiNames, WireTimeIsThreeHundredTwentyMicrosecondsAByte) {
    // At 320 µs a byte, 267 bytes take 267 × 320 = 85440 µs.
    EXPECT_EQ(WireTime(267), 85440us);
    EXPECT_EQ(WireTime(0), 0us);
}

// A system with two devices of each kind, opened by index.
class TwoDevices : public MidiDriver {
public:
    std::vector<std::string> OutputNames() override { return {"Out A", "Out B"}; }
    std::vector<std::string> InputNames() override { return {"In A", "In B"}; }
    OpenResult<MidiOutPort> OpenOutput(std::size_t index, MidiListener*) override {
        openedOutputs.push_back(index);
        return {nullptr, "system output " + std::to_string(index)};
    }
    OpenResult<MidiInPort> OpenInput(std::size_t index, MidiListener*) override {
        openedInputs.push_back(index);
        return {nullptr, "system input " + std::to_string(index)};
    }
    std::string NotOpenText() const override { return "system not open"; }
    std::vector<std::size_t> openedOutputs;
    std::vector<std::size_t> openedInputs;
};

TEST(BuiltinDriver, TheVirtualInstrumentFollowsTheSystemsDevices) {
    auto system = std::make_shared<TwoDevices>();
    BuiltinDriver driver(system,
                         std::make_shared<instrument::InstrumentDriver>(kBuiltinInstrumentName));
    EXPECT_EQ(driver.OutputNames(),
              (std::vector<std::string>{"Out A", "Out B", kBuiltinInstrumentName}));
    EXPECT_EQ(driver.InputNames(),
              (std::vector<std::string>{"In A", "In B", kBuiltinInstrumentName}));
    // Indices below the system's count go on unchanged and the system's error text comes back.
    // Index 2, one past the system's devices, opens the instrument. Index 3 is past both and gives
    // no port, so only index 1 ever reached the system's output list.
    EXPECT_EQ(driver.OpenOutput(1, nullptr).errorText, "system output 1");
    EXPECT_EQ(driver.OpenInput(0, nullptr).errorText, "system input 0");
    EXPECT_TRUE(driver.OpenOutput(2, nullptr).port);
    EXPECT_TRUE(driver.OpenInput(2, nullptr).port);
    EXPECT_FALSE(driver.OpenOutput(3, nullptr).port);
    EXPECT_EQ(system->openedOutputs, (std::vector<std::size_t>{1}));
    EXPECT_EQ(driver.NotOpenText(), "system not open");
}

} // namespace
} // namespace tessaloom::midi
