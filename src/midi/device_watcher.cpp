#include "midi/device_watcher.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"

#include <algorithm>
#include <mutex>

namespace tessaloom {

namespace {

std::mutex g_lossMutex;
DeviceLosses g_losses;

bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

const char* Kind(bool output) {
    return output ? "output" : "input";
}

} // namespace

std::string DeviceGoneText(bool output, const std::string& name) {
    return std::string("The MIDI ") + Kind(output) + " \"" + name +
           "\" has gone away.\n\nConnect it again (Tessaloom reconnects by itself as soon as it "
           "is back), or choose another device in \"Midi Settings\".";
}

std::string DeviceMissingText(bool output, const std::string& name) {
    return std::string("The MIDI ") + Kind(output) + " \"" + name +
           "\" is not connected, so nothing was opened.\n\nConnect it (Tessaloom connects by "
           "itself as soon as it is there), or choose another device in \"Midi Settings\".";
}

DeviceLosses MidiDeviceLosses() {
    std::lock_guard lock(g_lossMutex);
    return g_losses;
}

void ReportMidiDeviceLoss(const std::string& text) {
    std::lock_guard lock(g_lossMutex);
    ++g_losses.count;
    g_losses.lastText = text;
}

std::vector<DeviceChange> DeviceWatcher::Check() {
    std::vector<DeviceChange> changes;
    if (!g_midiDriver)
        return changes;

    const std::string outName = g_midiOutName;
    const bool outputWanted = outName != kNoPortName;
    auto output = g_midiOut.Get();
    if (outputWanted && (output || g_midiOutMissing)) {
        const bool present = Listed(g_midiDriver->OutputNames(), outName);
        // A port whose MIDI system has stopped is dead even when a device of its name is listed
        // again (a JACK server started anew): it is dropped, and opened again below.
        const std::string stopped = output ? output->SystemStoppedText() : std::string();
        if (output && (!present || !stopped.empty())) {
            DeviceChange lost{DeviceChange::Kind::OutputLost, outName,
                              stopped.empty() ? DeviceGoneText(true, outName) : stopped,
                              !stopped.empty()};
            // Told before the port is dropped: a transfer that meets no port from here on
            // names the device that went, never a port that was merely not opened.
            g_midiOutMissing = true;
            ReportMidiDeviceLoss(lost.text);
            // Nothing to silence on a device that is gone: the port is dropped without a word
            // to it, and every later send meets no port. Its close may take a while (on a JACK
            // server that has ended, RtMidi waits a second for a cycle that does not come), so it
            // closes on a thread of its own.
            g_midiOut.Take();
            LetGoWithin(std::move(output), kPortCloseLimit);
            changes.push_back(std::move(lost));
        }
        if (!g_midiOut.IsOpen() && present) {
            OpenMidiOut(outName, g_midiOut, m_listener);
            if (auto port = g_midiOut.Get()) {
                port->Reset();
                changes.push_back({DeviceChange::Kind::OutputBack, outName, {}});
            }
        }
    }

    // The input is open only while a receive or a recording runs; that operation closes it.
    // Told once for each input that was opened.
    const std::string inName = g_midiInName;
    const auto input = g_midiIn.Get();
    if (input && input != m_lostInput.lock() && inName != kNoPortName) {
        const std::string stopped = input->SystemStoppedText();
        if (!stopped.empty() || !Listed(g_midiDriver->InputNames(), inName)) {
            m_lostInput = input;
            changes.push_back({DeviceChange::Kind::InputLost, inName,
                               stopped.empty() ? DeviceGoneText(false, inName) : stopped,
                               !stopped.empty()});
        }
    }

    for (const DeviceChange& change : changes)
        if (change.kind == DeviceChange::Kind::InputLost)
            ReportMidiDeviceLoss(change.text);
    return changes;
}

} // namespace tessaloom
