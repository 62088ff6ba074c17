#pragma once

// The driver the program uses: the system's MIDI ports, followed by the built-in virtual JD-990
// as one more output and input device, so that every feature can be tried without the hardware.

#include "instrument/instrument_driver.h"
#include "midi/midi_driver.h"

#include <memory>

namespace tessaloom::midi {

inline constexpr const char* kBuiltinInstrumentName = "Virtual JD-990 (built-in)";

class BuiltinDriver : public MidiDriver {
public:
    BuiltinDriver(std::shared_ptr<MidiDriver> system,
                  std::shared_ptr<instrument::InstrumentDriver> instrument);

    instrument::InstrumentDriver& Instrument() { return *m_instrument; }

    std::vector<std::string> OutputNames() override;
    std::vector<std::string> InputNames() override;
    OpenResult<MidiOutPort> OpenOutput(std::size_t index, MidiListener* listener) override;
    OpenResult<MidiInPort> OpenInput(std::size_t index, MidiListener* listener) override;
    std::string NotOpenText() const override;
    std::string StartupError() const override;
    // Only the system's devices change; the built-in instrument is always there.
    void SetDeviceNotice(std::function<void()> notice) override;
    bool NotifiesDeviceChanges() const override;

private:
    std::shared_ptr<MidiDriver> m_system;
    std::shared_ptr<instrument::InstrumentDriver> m_instrument;
};

// The program's driver: RtMidi (ALSA, else JACK) and the built-in instrument.
std::shared_ptr<BuiltinDriver> MakeProgramMidiDriver();

} // namespace tessaloom::midi
