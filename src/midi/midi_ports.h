#pragma once

// The program's one MIDI output and, while a receive or a recording runs, one MIDI input: opened by
// device name, reset, started, stopped and closed; and the handlers of their notifications.
//
// Driver errors are shown through g_prompter with the driver's own text.

#include "midi/auto_reset_event.h"
#include "midi/midi_driver.h"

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

// Opens the output called `name` (exact match; device 0 when none matches; nothing for "<none>" or
// when there is no output at all). An open port in the slot is reset and closed first.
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
void CloseMidiOutput();
void CloseMidiPorts();

// Sends one channel message on g_midiOut, if it is open; the result is not used.
void SendShortMessage(std::uint32_t packed);

// Handlers of the port notifications, on the main window's thread.
void OnSysexSent();     // sets g_sysexSentEvent
void OnSysexReceived(); // sets g_sysexReceivedEvent

// Shows a driver's error text through g_prompter; on stderr while there is no prompter (the
// command-line tool, tests that set none).
void ShowMidiWarning(const std::string& text);

} // namespace tessaloom
