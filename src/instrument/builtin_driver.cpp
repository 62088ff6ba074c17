/*
 * Joins two drivers into one device list: the system driver's ports first, then the instrument's.
 * An index below the system count goes to the system driver; a higher index is shifted down by
 * that count and passed to the instrument. Names are fetched from both drivers on every call.
 * Status texts, startup errors and device-change notices come only from the system driver.
 */
#include "instrument/builtin_driver.h"

#include "midi/rtmidi_driver.h"

namespace tessaloom::midi {

BuiltinDriver::BuiltinDriver(std::shared_ptr<MidiDriver> system,
                             std::shared_ptr<instrument::InstrumentDriver> instrument)
    : m_system(std::move(system)), m_instrument(std::move(instrument)) {}

std::vector<std::string> BuiltinDriver::OutputNames() {
    std::vector<std::string> names = m_system->OutputNames();
    const auto own = m_instrument->OutputNames();
    // Appending after the system names keeps the system indices unchanged, so index 0 is still the
    // first system port.
    names.insert(names.end(), own.begin(), own.end());
    return names;
}

std::vector<std::string> BuiltinDriver::InputNames() {
    std::vector<std::string> names = m_system->InputNames();
    const auto own = m_instrument->InputNames();
    names.insert(names.end(), own.begin(), own.end());
    return names;
}

// The system's devices come first. A name no longer present opens nothing (midi_ports), so the
// built-in instrument is only ever opened by choosing it.
OpenResult<MidiOutPort> BuiltinDriver::OpenOutput(std::size_t index, MidiListener* listener) {
    // The system count is read again at open time. For example, with 3 system outputs, index 3
    // opens instrument output 0.
    const std::size_t systemCount = m_system->OutputNames().size();
    if (index < systemCount)
        return m_system->OpenOutput(index, listener);
    // Any index past both lists reaches the instrument's own range check, which rejects every
    // index other than 0.
    return m_instrument->OpenOutput(index - systemCount, listener);
}

OpenResult<MidiInPort> BuiltinDriver::OpenInput(std::size_t index, MidiListener* listener) {
    const std::size_t systemCount = m_system->InputNames().size();
    if (index < systemCount)
        return m_system->OpenInput(index, listener);
    return m_instrument->OpenInput(index - systemCount, listener);
}

std::string BuiltinDriver::NotOpenText() const {
    return m_system->NotOpenText();
}

std::string BuiltinDriver::StartupError() const {
    return m_system->StartupError();
}

void BuiltinDriver::SetDeviceNotice(std::function<void()> notice) {
    m_system->SetDeviceNotice(std::move(notice));
}

bool BuiltinDriver::NotifiesDeviceChanges() const {
    return m_system->NotifiesDeviceChanges();
}

std::shared_ptr<BuiltinDriver> MakeProgramMidiDriver() {
    // Building the InstrumentDriver starts its worker thread straight away.
    return std::make_shared<BuiltinDriver>(
        std::make_shared<RtMidiDriver>(),
        std::make_shared<instrument::InstrumentDriver>(kBuiltinInstrumentName));
}

} // namespace tessaloom::midi
