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
#include <optional>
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

// Exists only while a receiving thread runs; that thread creates and closes it. (A long message's
// done notice goes to its own sender: DoneNotice.)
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
// Who uses the MIDI input. It has one user at a time, who takes it by a lease: nobody else opens,
// resets or closes it meanwhile.
enum class InputUser { Receive, Recording };

struct InputLease {
    bool taken = false;
    std::string refusal; // why not, when another user holds the input: the message to show
    explicit operator bool() const { return taken; }
};

// Takes the input for `user`: opens g_midiInName with `listener`, resets and starts it. Refused,
// with the reason, while another user holds it; the input then stays as it is. A lease is taken
// even when the device would not open (the opening has said why; g_midiIn stays empty): the user
// releases it as always.
InputLease TakeMidiInput(InputUser user, midi::MidiListener* listener);
// Resets and closes the input if `user` holds it, and ends the lease; otherwise does nothing.
void ReleaseMidiInput(InputUser user);
// Who holds the input now, if anyone.
std::optional<InputUser> MidiInputUser();
// Why `asking` cannot have the input while `holder` uses it.
std::string InputInUseText(InputUser holder, InputUser asking);

// Silences (SilenceOutput), resets and closes the output.
void CloseMidiOutput();
// At the program's end (no transfer runs any more): closes both ports whoever uses them. A JACK
// server that waits for a killed client can keep a closing port waiting for seconds: each port is
// given kPortCloseLimit, after which the program goes on and the port closes on its own thread.
// Then every close still running, these and earlier ones, is waited for until kPortsEndLimit has
// passed: an output's last messages (the silencing controllers) leave as it closes, and a program
// that ended before would drop them.
void CloseMidiPorts();
inline constexpr std::chrono::milliseconds kPortCloseLimit{400};
inline constexpr std::chrono::milliseconds kPortsEndLimit{1500};

// Lets go of the program's reference to `what` (a closed port, the driver) on a thread of its own,
// and waits for that at most `limit`. Normally it is gone when this returns; a driver stuck in a
// close (a JACK server waiting for a killed client) finishes by itself while the program goes on.
void LetGoWithin(std::shared_ptr<void> what, std::chrono::milliseconds limit);
// Waits until every thread that LetGoWithin started has finished, at most until `deadline`;
// false when one is still running then. Before the program ends: an output's close carries the
// last messages (the silencing controllers) to the MIDI system, and a process that ends while the
// close runs drops them. Also before a JACK server is taken away under a close (tests): a close
// that meets a server ending half-way calls into a client libjack has torn down.
bool WaitForLetGo(std::chrono::steady_clock::time_point deadline);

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

// Handler of the input's SysEx notice, on the driver's thread that gives it, so that a receiving
// worker waits for the port itself and not for the main window's thread as well. Sets the event
// with the moment the message came in.
void OnSysexReceived(std::chrono::steady_clock::time_point arrivedAt);

// Shows a driver's error text through g_prompter; on stderr while there is no prompter (the
// command-line tool, tests that set none).
void ShowMidiWarning(const std::string& text);

} // namespace tessaloom
