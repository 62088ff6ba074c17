#include "midi/rtmidi_driver.h"

#include "midi/input_buffer_queue.h"
#include "midi/rtmidi_close.h"
#include "midi/short_message.h"

#include <rtmidi/RtMidi.h>

#if defined(__linux__)
#include <jack/jack.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessaloom::midi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTimerPoll{250};

// Collects what RtMidi reports through its error callback, so that nothing is printed or thrown
// and the caller can turn the report into an error text.
class ErrorCollector {
public:
    static void Callback(RtMidiError::Type type, const std::string& text, void* self) {
        static_cast<ErrorCollector*>(self)->Add(type, text);
    }
    void Add(RtMidiError::Type type, const std::string& text) {
        if (type == RtMidiError::DEBUG_WARNING)
            return;
        std::lock_guard lock(m_mutex);
        m_text = text;
    }
    // The text reported since the last call, if any.
    std::string Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_text, {});
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

#if defined(__linux__)
void Quiet(const char*) {}

// libjack reports a missing server on stderr by itself; the driver reports through its own texts.
void QuietenJack() {
    static const bool done = [] {
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        return true;
    }();
    (void)done;
}

// Asked without starting a server, so that a missing one costs nothing and prints nothing.
bool JackServerRunning() {
    QuietenJack();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tessaloom-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

// RtMidi opens the default sequencer, the kernel's; without the device it can only fail (loudly).
bool AlsaSequencerPresent() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}
#endif

constexpr const char* kNoMidiSystemText =
    "No MIDI system is running: the ALSA sequencer (/dev/snd/seq) is not available and no JACK "
    "server answers.\n\nStart JACK, or load the ALSA sequencer (snd-seq), then choose the ports "
    "again in \"Midi Settings\". The built-in virtual JD-990 works without either.";

std::string TextOf(const RtMidiError& error) {
    const std::string text = error.getMessage();
    return text.empty() ? std::string("The MIDI driver reported an error.") : text;
}

template <typename Port>
std::unique_ptr<Port> MakeRtMidi(RtMidi::Api api, const std::string& client, std::string& error) {
    try {
        return std::make_unique<Port>(api, client);
    } catch (const RtMidiError& e) {
        error = TextOf(e);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

class RtMidiOutPort : public MidiOutPort {
public:
    RtMidiOutPort(std::unique_ptr<RtMidiOut> out, std::unique_ptr<ErrorCollector> errors,
                  MidiListener* listener)
        : m_out(std::move(out)), m_errors(std::move(errors)), m_listener(listener),
          m_timer([this] { RunTimer(); }) {}

    ~RtMidiOutPort() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_timer.join();
        std::lock_guard lock(m_sendMutex);
        try {
            PrepareRtMidiOutForDestruction(*m_out);
            m_out.reset();
        } catch (...) {
        }
    }

    // Nothing goes on the wire: the preview player ends its own notes, and bytes put in front of a
    // transfer would reach the instrument unasked. Messages still on their way count as done.
    void Reset() override {
        std::size_t pending = 0;
        {
            std::lock_guard lock(m_mutex);
            pending = m_deadlines.size();
            m_deadlines.clear();
            m_wireFreeAt = Clock::now();
        }
        for (std::size_t i = 0; i < pending; ++i)
            Notify();
    }

    MidiStatus SendShort(std::uint32_t packed) override {
        const ShortMessageBytes message = UnpackShortMessage(packed);
        if (message.size == 0)
            return MidiStatus::Ok();
        return Send(message.Span());
    }

    MidiStatus SendLong(std::span<const std::uint8_t> message) override {
        if (!message.empty())
            if (MidiStatus status = Send(message); !status)
                return status;
        // The done notice follows once the message's last byte would have left a DIN port; a
        // message handed over while the previous one is still on the wire queues behind it.
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point start = std::max(Clock::now(), m_wireFreeAt);
            m_wireFreeAt = start + WireTime(message.size());
            m_deadlines.push_back(m_wireFreeAt);
        }
        m_wake.notify_all();
        return MidiStatus::Ok();
    }

private:
    MidiStatus Send(std::span<const std::uint8_t> message) {
        // RtMidi's outputs are not safe for two senders at once (the preview player beside a
        // transfer), and JACK's ring buffer takes one writer.
        std::lock_guard lock(m_sendMutex);
        m_errors->Take();
        try {
            m_out->sendMessage(message.data(), message.size());
        } catch (const RtMidiError& e) {
            return MidiStatus::Error(TextOf(e));
        }
        if (std::string text = m_errors->Take(); !text.empty())
            return MidiStatus::Error(std::move(text));
        return MidiStatus::Ok();
    }

    void RunTimer() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_deadlines.empty()) {
                m_wake.wait_for(lock, kTimerPoll);
                continue;
            }
            const Clock::time_point due = m_deadlines.front();
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            m_deadlines.pop_front();
            lock.unlock();
            Notify();
            lock.lock();
        }
    }

    void Notify() {
        if (m_listener)
            m_listener->OnLongMessageDone();
    }

    std::unique_ptr<RtMidiOut> m_out;
    std::unique_ptr<ErrorCollector> m_errors;
    MidiListener* m_listener;
    std::mutex m_sendMutex;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<Clock::time_point> m_deadlines;
    Clock::time_point m_wireFreeAt = Clock::now();
    std::thread m_timer; // last: starts after everything it uses
};

class RtMidiInPort : public MidiInPort {
public:
    RtMidiInPort(std::unique_ptr<ErrorCollector> errors, MidiListener* listener)
        : m_errors(std::move(errors)), m_queue(listener) {}

    ~RtMidiInPort() override {
        // Closing the port ends RtMidi's callback thread before the members it uses go.
        try {
            if (m_in) {
                m_in->cancelCallback();
                m_in.reset();
            }
        } catch (...) {
        }
    }

    // Opened in two steps so that the callback only ever sees a whole object.
    void Attach(std::unique_ptr<RtMidiIn> in) {
        m_in = std::move(in);
        // SysEx is what the program receives; MIDI clock and active sensing would only flood it.
        m_in->ignoreTypes(false, true, true);
        m_in->setCallback(&RtMidiInPort::Callback, this);
    }

    void Reset() override { m_queue.Reset(); }
    void Start() override { m_queue.Start(); }
    void Stop() override { m_queue.Stop(); }
    MidiStatus AddBuffer(InputBuffer* buffer) override { return m_queue.Add(buffer); }

private:
    // On RtMidi's thread, one whole message at a time (RtMidi joins ALSA's pieces of a SysEx).
    static void Callback(double, std::vector<unsigned char>* message, void* self) {
        if (message)
            static_cast<RtMidiInPort*>(self)->m_queue.Deliver(*message);
    }

    std::unique_ptr<ErrorCollector> m_errors;
    InputBufferQueue m_queue;
    std::unique_ptr<RtMidiIn> m_in; // last: destroyed first
};

} // namespace

struct RtMidiDriver::Impl {
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    bool usable = false;
    // No system was up at start: look for a JACK server again whenever the ports are listed, so
    // that one started after the program is found.
    bool retryJack = false;
    std::string clientName;
    std::string startupError;
    // Guards everything here after construction: a listing may probe for a JACK server that
    // started late and so change the API while another thread opens a port.
    mutable std::mutex mutex;
    ErrorCollector probeErrors;
    std::unique_ptr<RtMidiOut> outProbe;
    std::unique_ptr<RtMidiIn> inProbe;

    bool Probe(RtMidi::Api wanted) {
#if defined(__linux__)
        if (wanted == RtMidi::UNIX_JACK)
            QuietenJack();
#endif
        std::string error;
        auto out = MakeRtMidi<RtMidiOut>(wanted, clientName, error);
        auto in = out ? MakeRtMidi<RtMidiIn>(wanted, clientName, error) : nullptr;
        if (!out || !in) {
            startupError = error;
            return false;
        }
        out->setErrorCallback(&ErrorCollector::Callback, &probeErrors);
        in->setErrorCallback(&ErrorCollector::Callback, &probeErrors);
        api = out->getCurrentApi();
        outProbe = std::move(out);
        inProbe = std::move(in);
        usable = true;
        retryJack = false;
        startupError.clear();
        return true;
    }

    void ProbeAutomatically() {
#if defined(__linux__)
        if (AlsaSequencerPresent() && Probe(RtMidi::LINUX_ALSA))
            return;
        if (JackServerRunning() && Probe(RtMidi::UNIX_JACK))
            return;
        retryJack = true;
        startupError = kNoMidiSystemText;
#else
        Probe(RtMidi::UNSPECIFIED);
#endif
    }

    void RetryIfNothingRan() {
#if defined(__linux__)
        if (!usable && retryJack && JackServerRunning())
            Probe(RtMidi::UNIX_JACK);
#endif
    }

    // Whether a listed port belongs to this program itself: choosing one of those would connect
    // the program to its own output or input.
    bool OwnPort(const std::string& name) const {
        return IsOwnPortName(name, clientName);
    }

    // Every port of the system but the program's own, with RtMidi's index of each. Two devices
    // of the same model have the same name once ALSA's numbers are gone; the later ones are told
    // apart by a suffix (" #2"), given in RtMidi's order, which follows ALSA's client numbers.
    template <typename Port> std::vector<std::pair<std::string, unsigned>> Ports(Port& probe) {
        std::vector<std::string> names;
        std::vector<unsigned> indexes;
        try {
            const unsigned count = probe.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string raw = probe.getPortName(i);
                if (raw.empty() || OwnPort(raw))
                    continue;
                names.push_back(api == RtMidi::LINUX_ALSA ? StableDeviceName(raw) : raw);
                indexes.push_back(i);
            }
        } catch (const RtMidiError&) {
        }
        probeErrors.Take();
        names = DistinctDeviceNames(std::move(names));
        std::vector<std::pair<std::string, unsigned>> ports;
        for (std::size_t i = 0; i < names.size(); ++i)
            ports.emplace_back(std::move(names[i]), indexes[i]);
        return ports;
    }

    template <typename Rt> struct Opened {
        std::unique_ptr<Rt> port; // open, with `errors` as its error callback
        std::unique_ptr<ErrorCollector> errors;
        std::string errorText;
    };
    // Opens the device at `index` of the list the program shows.
    template <typename Rt> Opened<Rt> Open(std::size_t index);

    template <typename Port> std::vector<std::string> Names(Port& probe) {
        std::vector<std::string> names;
        for (auto& port : Ports(probe))
            names.push_back(std::move(port.first));
        return names;
    }

    // RtMidi's index of the device at `index` of the list the program shows.
    template <typename Port> std::optional<unsigned> RtMidiIndex(Port& probe, std::size_t index) {
        const auto ports = Ports(probe);
        if (index >= ports.size())
            return std::nullopt;
        return ports[index].second;
    }
};

RtMidiDriver::RtMidiDriver(SystemMidiApi api, std::string clientName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->clientName = std::move(clientName);
    switch (api) {
    case SystemMidiApi::Alsa:
        m_impl->Probe(RtMidi::LINUX_ALSA);
        break;
    case SystemMidiApi::Jack:
        m_impl->Probe(RtMidi::UNIX_JACK);
        break;
    case SystemMidiApi::Automatic:
        m_impl->ProbeAutomatically();
        break;
    }
}

RtMidiDriver::~RtMidiDriver() {
    try {
        m_impl->inProbe.reset();
        m_impl->outProbe.reset();
    } catch (...) {
    }
}

std::string RtMidiDriver::ApiName() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->usable ? RtMidi::getApiName(m_impl->api) : std::string();
}

std::string RtMidiDriver::StartupError() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->startupError;
}

std::vector<std::string> RtMidiDriver::OutputNames() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->RetryIfNothingRan();
    return m_impl->outProbe ? m_impl->Names(*m_impl->outProbe) : std::vector<std::string>{};
}

std::vector<std::string> RtMidiDriver::InputNames() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->RetryIfNothingRan();
    return m_impl->inProbe ? m_impl->Names(*m_impl->inProbe) : std::vector<std::string>{};
}

template <typename Rt> RtMidiDriver::Impl::Opened<Rt> RtMidiDriver::Impl::Open(std::size_t index) {
    constexpr bool output = std::is_same_v<Rt, RtMidiOut>;
    const char* kind = output ? "output" : "input";
    RtMidi::Api useApi = RtMidi::UNSPECIFIED;
    std::optional<unsigned> rtIndex;
    {
        std::lock_guard lock(mutex);
        RetryIfNothingRan();
        if (!usable)
            return {nullptr, nullptr, startupError};
        useApi = api;
        if constexpr (output)
            rtIndex = RtMidiIndex(*outProbe, index);
        else
            rtIndex = RtMidiIndex(*inProbe, index);
    }
    if (!rtIndex)
        return {nullptr, nullptr,
                std::string("The MIDI ") + kind +
                    " is no longer there. Choose it again in \"Midi Settings\"."};
    Opened<Rt> opened;
    opened.port = MakeRtMidi<Rt>(useApi, clientName, opened.errorText);
    if (!opened.port)
        return opened;
    opened.errors = std::make_unique<ErrorCollector>();
    opened.port->setErrorCallback(&ErrorCollector::Callback, opened.errors.get());
    try {
        opened.port->openPort(*rtIndex, clientName + (output ? " Out" : " In"));
    } catch (const RtMidiError& e) {
        return {nullptr, nullptr, TextOf(e)};
    }
    const std::string reported = opened.errors->Take();
    if (!opened.port->isPortOpen())
        return {nullptr, nullptr,
                reported.empty() ? std::string("The MIDI ") + kind + " could not be opened."
                                 : reported};
    return opened;
}

OpenResult<MidiOutPort> RtMidiDriver::OpenOutput(std::size_t index, MidiListener* listener) {
    auto opened = m_impl->Open<RtMidiOut>(index);
    if (!opened.port)
        return {nullptr, opened.errorText};
    return {
        std::make_shared<RtMidiOutPort>(std::move(opened.port), std::move(opened.errors), listener),
        {}};
}

OpenResult<MidiInPort> RtMidiDriver::OpenInput(std::size_t index, MidiListener* listener) {
    auto opened = m_impl->Open<RtMidiIn>(index);
    if (!opened.port)
        return {nullptr, opened.errorText};
    auto port = std::make_shared<RtMidiInPort>(std::move(opened.errors), listener);
    port->Attach(std::move(opened.port));
    return {port, {}};
}

std::string RtMidiDriver::NotOpenText() const {
    return kMidiPortNotOpenText;
}

bool IsOwnPortName(const std::string& portName, const std::string& clientName) {
    // RtMidi names a port "client:port" (ALSA adds " 128:0"); JACK makes a second client of the
    // same name unique as "client-01".
    const auto colon = portName.find(':');
    if (colon == std::string::npos || portName.compare(0, clientName.size(), clientName) != 0)
        return false;
    const std::string rest = portName.substr(clientName.size(), colon - clientName.size());
    static const std::regex jackSuffix(R"(-\d+)");
    return rest.empty() || std::regex_match(rest, jackSuffix);
}

std::vector<std::string> DistinctDeviceNames(std::vector<std::string> names) {
    std::vector<std::string> taken;
    for (std::string& name : names) {
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) {
            // A device already called "X #2" keeps its name; the next free number is taken.
            for (int n = 2;; ++n) {
                std::string candidate = name + " #" + std::to_string(n);
                if (std::find(taken.begin(), taken.end(), candidate) == taken.end() &&
                    std::find(names.begin(), names.end(), candidate) == names.end()) {
                    name = std::move(candidate);
                    break;
                }
            }
        }
        taken.push_back(name);
    }
    return names;
}

std::string StableDeviceName(const std::string& portName) {
    static const std::regex clientPort(R"( \d+:\d+$)");
    return std::regex_replace(portName, clientPort, "");
}

} // namespace tessaloom::midi
