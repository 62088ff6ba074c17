#include "midi/midi_ports.h"

#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/prompter.h"

#include <algorithm>
#include <iostream>

namespace tessaloom {

std::shared_ptr<midi::MidiDriver> g_midiDriver;
PortSlot<midi::MidiOutPort> g_midiOut;
PortSlot<midi::MidiInPort> g_midiIn;
midi::EventSlot g_sysexSentEvent;
midi::EventSlot g_sysexReceivedEvent;

void ShowMidiWarning(const std::string& text) {
    if (g_prompter)
        g_prompter->ShowWarning(text);
    else
        std::cerr << text << '\n';
}

namespace {

// Exact match, same case; the first device when none matches.
std::size_t DeviceIndex(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin());
}

void CloseInputPort(PortSlot<midi::MidiInPort>& handle) {
    // A worker may still hold a reference for the call it is making; the port closes when the
    // last reference goes.
    if (auto port = handle.Take()) {
        port->Reset();
        port->Stop();
    }
}

void CloseOutputPort(PortSlot<midi::MidiOutPort>& handle) {
    if (auto port = handle.Take())
        port->Reset();
}

} // namespace

void OpenMidiOut(const std::string& name, PortSlot<midi::MidiOutPort>& handle,
                 midi::MidiListener* listener) {
    CloseOutputPort(handle);
    if (name == kNoPortName || !g_midiDriver)
        return;
    const std::vector<std::string> names = g_midiDriver->OutputNames();
    if (names.empty())
        return;
    auto result = g_midiDriver->OpenOutput(DeviceIndex(names, name), listener);
    if (!result.port) {
        ShowMidiWarning(result.errorText);
        return;
    }
    handle.Set(std::move(result.port));
}

void OpenMidiIn(const std::string& name, PortSlot<midi::MidiInPort>& handle,
                midi::MidiListener* listener) {
    CloseInputPort(handle);
    if (name == kNoPortName || !g_midiDriver)
        return;
    const std::vector<std::string> names = g_midiDriver->InputNames();
    if (names.empty())
        return;
    auto result = g_midiDriver->OpenInput(DeviceIndex(names, name), listener);
    if (!result.port) {
        ShowMidiWarning(result.errorText);
        return;
    }
    handle.Set(std::move(result.port));
}

void ApplyMidiSettings(midi::MidiListener* listener) {
    g_midiInName = g_profile.GetString("device", "MidiIn", kNoPortName);
    g_midiOutName = g_profile.GetString("device", "MidiOut", kNoPortName);
    g_midiChannel = g_profile.GetInt("device", "MidiChanel", 1);
    g_deviceId = g_profile.GetInt("device", "MidiID", 17);
    g_midiTiming = g_profile.GetInt("device", "MidiTiming", 2);
    OpenMidiOut(g_midiOutName, g_midiOut, listener);
    if (auto port = g_midiOut.Get())
        port->Reset();
}

void StartMidiInput(midi::MidiListener* listener) {
    OpenMidiIn(g_midiInName, g_midiIn, listener);
    if (auto port = g_midiIn.Get()) {
        port->Reset();
        port->Start();
    }
}

void CloseMidiInput() {
    CloseInputPort(g_midiIn);
}

void CloseMidiOutput() {
    CloseOutputPort(g_midiOut);
}

void CloseMidiPorts() {
    CloseMidiOutput();
    CloseMidiInput();
}

void SendShortMessage(std::uint32_t packed) {
    if (auto port = g_midiOut.Get())
        port->SendShort(packed);
}

void OnSysexSent() {
    g_sysexSentEvent.Set();
}

void OnSysexReceived() {
    g_sysexReceivedEvent.Set();
}

} // namespace tessaloom
