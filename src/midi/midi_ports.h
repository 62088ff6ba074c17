#pragma once

// The program's one MIDI output and, while a receive or a recording runs, one MIDI input: opened by
// device name, reset, started, stopped and closed; and the handlers of their notifications.
//
// Driver errors are shown through g_prompter with the driver's own text.

#include "midi/auto_reset_event.h"
#include "midi/midi_driver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tessaloom {

// Holds an open port or none. Worker threads take a reference for the length of one operation,
// so a port replaced on the main window's thread (new MIDI settings) is never destroyed under them.
template <typename Port> class PortSlot {
public:
    std::shared_ptr<Port> Get() const {
        std::lock_guard lock(m_mutex);
        return m_port;
    }
    void Set(std::shared_ptr<Port> port) {
        std::lock_guard lock(m_mutex);
        m_port = std::move(port);
    }
    std::shared_ptr<Port> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_port, nullptr);
    }
    bool IsOpen() const { return Get() != nullptr; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Port> m_port;
};

// The platform's MIDI services: the RtMidi driver together with the built-in virtual instrument in
// the program, an in-process instrument in tests. Set once at start, before any port is opened.
extern std::shared_ptr<midi::MidiDriver> g_midiDriver;

extern PortSlot<midi::MidiOutPort> g_midiOut;
extern PortSlot<midi::MidiInPort> g_midiIn;

// Exist only while a sending or receiving thread runs; that thread creates and closes them.
extern midi::EventSlot g_sysexSentEvent;
extern midi::EventSlot g_sysexReceivedEvent;

// Opens the output called `name` (exact match, same case). Nothing is opened for "<none>", and
// nothing for a name that is not among the devices: a message names the missing device. An open
// port in the slot is silenced, reset and closed first.
void OpenMidiOut(const std::string& name, PortSlot<midi::MidiOutPort>& handle,
                 midi::MidiListener* listener);
void OpenMidiIn(const std::string& name, PortSlot<midi::MidiInPort>& handle,
                midi::MidiListener* listener);

// Reads the device section of the settings file into the MIDI globals, then opens and resets the
// output.
void ApplyMidiSettings(midi::MidiListener* listener);
// Opens g_midiInName, resets and starts it.
void StartMidiInput(midi::MidiListener* listener);
void CloseMidiInput();
// Silences (SilenceOutput), resets and closes the output.
void CloseMidiOutput();
void CloseMidiPorts();

// All Notes Off and All Sound Off on every channel, as a hardware reset of the output would
// silence the instrument: sent before the program closes or replaces an output.
void SilenceOutput(midi::MidiOutPort& port);

// Set when the chosen output's device was not there when it was opened, or has gone since
// (DeviceWatcher); the output is then reopened as soon as a device of that name appears.
extern std::atomic<bool> g_midiOutMissing;

// Why a send cannot go out: empty while the output is open; otherwise the message to show, which
// names the chosen device when it is missing. For a transfer or audition asked for meanwhile.
std::string MidiOutputProblem();
// Why a receive could not open its input: empty when the chosen input's device is there.
std::string MidiInputProblem();

// Sends one channel message on g_midiOut, if it is open; the result is not used.
void SendShortMessage(std::uint32_t packed);

// Handlers of the SysEx notices, on the driver's thread that gives them, so that a transfer's
// worker waits for the port itself and not for the main window's thread as well. Each sets its
// event with the moment the message ended: the output's last byte gone, the input's message in.
void OnSysexSent(std::chrono::steady_clock::time_point leftAt);
void OnSysexReceived(std::chrono::steady_clock::time_point arrivedAt);

// Shows a driver's error text through g_prompter; on stderr while there is no prompter (the
// command-line tool, tests that set none).
void ShowMidiWarning(const std::string& text);

} // namespace tessaloom
