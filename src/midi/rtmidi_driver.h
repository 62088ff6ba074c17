#pragma once

// The system's MIDI ports through RtMidi: the ALSA sequencer or JACK on Linux, CoreMIDI and
// WinMM elsewhere. RtMidi's own types stay inside rtmidi_driver.cpp.
//
// Device names are RtMidi's port names, except that ALSA's client:port numbers, which change when
// devices are plugged in another order, are removed so that a stored choice keeps matching.
// Every RtMidi error becomes an error text; RtMidi never throws past this driver.

#include "midi/midi_driver.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessaloom::midi {

enum class SystemMidiApi {
    Automatic, // Linux: the ALSA sequencer when it can be opened, otherwise JACK
    Alsa,
    Jack,
};

class RtMidiDriver : public MidiDriver {
public:
    explicit RtMidiDriver(SystemMidiApi api = SystemMidiApi::Automatic,
                          std::string clientName = "Tessaloom");
    ~RtMidiDriver() override;
    RtMidiDriver(const RtMidiDriver&) = delete;
    RtMidiDriver& operator=(const RtMidiDriver&) = delete;

    // The API in use ("alsa", "jack", ...), empty when none could be opened.
    std::string ApiName() const;
    // Why no API could be opened; empty when one was.
    std::string StartupError() const override;

    std::vector<std::string> OutputNames() override;
    std::vector<std::string> InputNames() override;
    OpenResult<MidiOutPort> OpenOutput(std::size_t index, MidiListener* listener) override;
    OpenResult<MidiInPort> OpenInput(std::size_t index, MidiListener* listener) override;
    std::string NotOpenText() const override;
    // On JACK the driver hears of ports that come, go or are renamed, and of the server ending
    // (after which it looks for a server again at each listing). On ALSA it does not.
    void SetDeviceNotice(std::function<void()> notice) override;
    bool NotifiesDeviceChanges() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// "Synth:Synth MIDI 1 20:0" -> "Synth:Synth MIDI 1": the trailing " client:port" numbers that
// RtMidi adds to every ALSA port name are removed; a name without them is kept as it is. Names
// of the other APIs are used unchanged.
std::string StableDeviceName(const std::string& portName);

// Two devices of one model get the same name once ALSA's numbers are removed: the later ones get
// " #2", " #3", ... in list order, so that each can be chosen and a stored choice finds the same
// device again while the devices are plugged in the same order.
std::vector<std::string> DistinctDeviceNames(std::vector<std::string> names);

// Whether a port of RtMidi's list belongs to a client of the given name (this program's own
// ports): "Tessaloom:Tessaloom Out 128:0", "Tessaloom-01:Tessaloom In"; not "Tessaloom Virtual
// JD-990 In:MIDI In".
bool IsOwnPortName(const std::string& portName, const std::string& clientName);

} // namespace tessaloom::midi
