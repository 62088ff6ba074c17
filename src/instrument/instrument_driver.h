#pragma once

// The virtual JD-990 as a MIDI driver inside the program: one output device that feeds the model
// and one input device that carries its answers back. A worker thread of its own delivers the
// answers and every notification, as a real port's callback thread would. There is no wire, so
// an output's done notice follows each message at once.

#include "instrument/jd990_model.h"
#include "midi/midi_driver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tessaloom::instrument {

inline constexpr const char* kInProcessInstrumentName = "Virtual JD-990 (in-process)";

class InstrumentDriver : public midi::MidiDriver {
public:
    explicit InstrumentDriver(std::string deviceName = kInProcessInstrumentName);
    ~InstrumentDriver() override;
    InstrumentDriver(const InstrumentDriver&) = delete;
    InstrumentDriver& operator=(const InstrumentDriver&) = delete;

    Jd990Model& Model();

    // A port that never finishes sending: done notices are held back until the output is reset.
    void SetHoldDoneNotices(bool hold);
    // A port behind a DIN cable: a message's done notice comes once its wire time has passed.
    void SetDoneAfterWireTime(bool wire);
    // Bytes arriving at the open inputs as if the instrument (or a keyboard) had sent them: a
    // SysEx message fills a queued buffer, anything else is a short message.
    void InjectInput(std::span<const std::uint8_t> message);
    // Waits until every message handed over so far has reached the model, and every notice and
    // answer due for it without delay has been delivered. False on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    std::vector<std::string> OutputNames() override;
    std::vector<std::string> InputNames() override;
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t index,
                                                   midi::MidiListener* listener) override;
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t index,
                                                 midi::MidiListener* listener) override;
    std::string NotOpenText() const override;
    // The instrument's ports are there for as long as the driver is: nothing to follow.
    bool NotifiesDeviceChanges() const override { return true; }

    struct Core;

private:
    std::string m_deviceName;
    std::shared_ptr<Core> m_core;
};

} // namespace tessaloom::instrument
