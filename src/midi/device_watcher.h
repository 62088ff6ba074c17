#pragma once

// Follows the system's MIDI devices for the ports the program uses. A device that goes away
// (a USB interface unplugged, a JACK client ended) leaves RtMidi's port open but connected to
// nothing: sends "succeed" into the void and a receive hears nothing. So the chosen devices are
// looked for in the driver's lists: the output of one that has gone is closed, so that every
// later send fails with a message naming it; when a device of the stored name appears again the
// output is reopened by that name. A port whose whole MIDI system has stopped (a JACK server that
// ended) is dropped the same way, with the system's text, and reopened by name once a server
// lists the device again.
//
// Check() runs on the main window's thread (a timer of the window, or a test's loop). A loss is
// also published process-wide (DeviceLosses), which is the notice a transfer in progress needs:
// it remembers the count at its start and stops with the loss's text when the count moves.

#include "midi/midi_driver.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaloom {

struct DeviceChange {
    enum class Kind {
        OutputLost, // the chosen output's device went away; the output is closed
        InputLost,  // the open input's device went away (the receive using it must stop)
        OutputBack, // the chosen output's device is there again and the output is open
    };
    Kind kind;
    std::string name;
    std::string text; // what to tell the user; empty for OutputBack
    // The loss is the MIDI system's (the JACK server ended), not the device's: `text` says so.
    bool systemStopped = false;
};

class DeviceWatcher {
public:
    // An output reopened when its device comes back sends its notices to `listener`.
    explicit DeviceWatcher(midi::MidiListener* listener) : m_listener(listener) {}

    // Compares the devices present with those in use; what changed, in this order: losses, then
    // a reconnection.
    std::vector<DeviceChange> Check();

private:
    midi::MidiListener* m_listener;
    std::weak_ptr<midi::MidiInPort> m_lostInput;
};

// How many losses of a device in use there have been, and the text of the last one.
struct DeviceLosses {
    unsigned count = 0;
    std::string lastText;
};
DeviceLosses MidiDeviceLosses();
// Counts a loss and keeps its text (DeviceWatcher does this; tests may too).
void ReportMidiDeviceLoss(const std::string& text);

// "The MIDI output "X" has gone away..." and "...is not connected..." for an output or an input.
std::string DeviceGoneText(bool output, const std::string& name);
std::string DeviceMissingText(bool output, const std::string& name);

} // namespace tessaloom
