#include "midi/rtmidi_driver.h"

#include "midi/device_watcher.h"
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
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessaloom::midi {

namespace {

using Clock = std::chrono::steady_clock;

// How long an open waits for the server to run its new connection: a cycle as a rule, far more
// on a loaded machine whose server waits for late clients.
constexpr std::chrono::seconds kJackConnectLimit{2};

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

// The program's side of one JACK server's life: whether the server has ended, and how many of the
// program's ports (each an RtMidi client of its own) are still open on it.
//
// Once a server has ended, the next client the process opens makes libjack free every client of
// the ended server that is still there, under the feet of whoever holds it: closing one of those
// ports afterwards crashes inside jack_port_unregister. Abandoning the ports instead is no way out
// either: while one of its clients is left, libjack keeps its tables of the ended server, and the
// clients opened on a new server get no cycles. So the ports of an ended server are closed the
// usual way, and the driver opens no client until every one of them has closed.
class JackServerLife {
public:
    void End() { m_ended = true; }
    bool Ended() const { return m_ended.load(); }
    bool PortsOpen() const {
        std::lock_guard lock(m_mutex);
        return m_ports > 0;
    }
    void PortOpened() {
        std::lock_guard lock(m_mutex);
        ++m_ports;
    }
    void PortClosed() {
        std::lock_guard lock(m_mutex);
        --m_ports;
    }

private:
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex;
    int m_ports = 0;
};

// Counts one port as open on its JACK server for as long as it lives; empty on other APIs. Kept
// beside the RtMidi object and destroyed after it.
class JackPortToken {
public:
    JackPortToken() = default;
    explicit JackPortToken(std::shared_ptr<JackServerLife> life) : m_life(std::move(life)) {
        if (m_life)
            m_life->PortOpened();
    }
    JackPortToken(JackPortToken&& other) noexcept : m_life(std::move(other.m_life)) {}
    JackPortToken& operator=(JackPortToken&& other) noexcept {
        if (this != &other) {
            Release();
            m_life = std::move(other.m_life);
        }
        return *this;
    }
    ~JackPortToken() { Release(); }

    bool ServerEnded() const { return m_life && m_life->Ended(); }

private:
    void Release() {
        if (m_life)
            m_life->PortClosed();
        m_life.reset();
    }
    std::shared_ptr<JackServerLife> m_life;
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

// A JACK client of the driver's own that lists the server's MIDI ports and hears when ports come,
// go or are renamed, and when the server itself ends. It has no process callback, so the server
// leaves it out of its processing graph and never wakes it each period as it does the clients
// that carry MIDI (RtMidi's, one for each open port).
class JackPortWatch {
public:
    // `onChange` runs on JACK's notification thread.
    static std::unique_ptr<JackPortWatch> Open(const std::string& clientName,
                                               std::function<void()> onChange) {
        QuietenJack();
        auto watch = std::unique_ptr<JackPortWatch>(new JackPortWatch(std::move(onChange)));
        jack_status_t status{};
        watch->m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (!watch->m_client)
            return nullptr;
        jack_set_port_registration_callback(watch->m_client, &JackPortWatch::PortRegistered,
                                            watch.get());
        jack_set_port_rename_callback(watch->m_client, &JackPortWatch::PortRenamed, watch.get());
        jack_on_shutdown(watch->m_client, &JackPortWatch::OnShutdown, watch.get());
        // Callbacks are delivered only to an active client.
        if (jack_activate(watch->m_client) != 0)
            return nullptr;
        return watch;
    }

    ~JackPortWatch() {
        if (m_client)
            jack_client_close(m_client);
    }
    JackPortWatch(const JackPortWatch&) = delete;
    JackPortWatch& operator=(const JackPortWatch&) = delete;

    // The full names ("client:port") of the MIDI ports with `flags`, in the server's order, which
    // is the order RtMidi lists and numbers them in: JackPortIsInput for the ports an output can
    // send to, JackPortIsOutput for those an input can listen to.
    std::vector<std::string> PortNames(unsigned long flags) const {
        std::vector<std::string> names;
        if (ServerEnded())
            return names;
        if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
            for (const char** port = ports; *port; ++port)
                names.emplace_back(*port);
            jack_free(ports);
        }
        return names;
    }

    // The ports of the program's client `clientName` (IsOwnPortName) connected to the port
    // `port` (a full name) in the graph the server runs this very cycle. A connection made with
    // jack_connect joins that graph only at the start of a later cycle; until then what is sent
    // through it is lost.
    std::vector<std::string> OwnConnections(const std::string& port,
                                            const std::string& clientName) const {
        std::vector<std::string> names;
        if (ServerEnded())
            return names;
        jack_port_t* other = jack_port_by_name(m_client, port.c_str());
        if (!other)
            return names;
        if (const char** connected = jack_port_get_all_connections(m_client, other)) {
            for (const char** name = connected; *name; ++name)
                if (IsOwnPortName(*name, clientName))
                    names.emplace_back(*name);
            jack_free(connected);
        }
        return names;
    }

    bool ServerEnded() const { return m_life->Ended(); }
    // Shared with the ports opened on this server.
    const std::shared_ptr<JackServerLife>& Life() const { return m_life; }

    // The server's period: frames per period at its sample rate.
    std::optional<std::chrono::microseconds> Period() const {
        if (ServerEnded())
            return std::nullopt;
        const jack_nframes_t frames = jack_get_buffer_size(m_client);
        const jack_nframes_t rate = jack_get_sample_rate(m_client);
        if (frames == 0 || rate == 0)
            return std::nullopt;
        return std::chrono::microseconds(1000000LL * frames / rate + 1);
    }

private:
    explicit JackPortWatch(std::function<void()> onChange) : m_onChange(std::move(onChange)) {}

    static void PortRegistered(jack_port_id_t, int, void* self) {
        static_cast<JackPortWatch*>(self)->m_onChange();
    }
    static void PortRenamed(jack_port_id_t, const char*, const char*, void* self) {
        static_cast<JackPortWatch*>(self)->m_onChange();
    }
    // The server has ended (stopped or killed): every client of the program on it is dead, the
    // ports' RtMidi clients included, which hear of nothing themselves. Told at once to whatever
    // sends or receives: a transfer in progress ends with this reason instead of waiting for an
    // answer or for room in a ring buffer that no cycle empties any more.
    static void OnShutdown(void* self) {
        auto* watch = static_cast<JackPortWatch*>(self);
        watch->m_life->End();
        ReportMidiDeviceLoss(kJackServerStoppedText);
        watch->m_onChange();
    }

    jack_client_t* m_client = nullptr;
    std::shared_ptr<JackServerLife> m_life = std::make_shared<JackServerLife>();
    std::function<void()> m_onChange;
};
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

// RtMidi's own list of the ports `rt` can open, in the numbering of its openPort().
template <typename Rt> std::vector<std::string> RawPortNames(Rt& rt, ErrorCollector& errors) {
    std::vector<std::string> raw;
    try {
        const unsigned count = rt.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            raw.push_back(rt.getPortName(i));
    } catch (const RtMidiError&) {
    }
    errors.Take();
    return raw;
}

class RtMidiOutPort : public MidiOutPort {
public:
    // `jackPeriod`: on JACK, the server's period, which closing waits for once more;
    // `jackServer`: on JACK, the port's count on its server.
    RtMidiOutPort(std::unique_ptr<RtMidiOut> out, std::unique_ptr<ErrorCollector> errors,
                  MidiListener* listener, std::optional<std::chrono::microseconds> jackPeriod,
                  JackPortToken jackServer)
        : m_jackServer(std::move(jackServer)), m_out(std::move(out)), m_errors(std::move(errors)),
          m_listener(listener), m_jackPeriod(jackPeriod), m_timer([this] { RunTimer(); }) {}

    ~RtMidiOutPort() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_timer.join();
        std::lock_guard lock(m_sendMutex);
        // On an ended server too (see JackServerLife): its close waits a second in RtMidi for a
        // cycle that does not come, then lets go of the dead client.
        try {
            if (m_jackPeriod)
                PrepareRtMidiOutForDestruction(*m_out, *m_jackPeriod);
            m_out.reset();
        } catch (...) {
        }
    }

    // Nothing goes on the wire: the preview player ends its own notes, and bytes put in front of a
    // transfer would reach the instrument unasked. Messages still on their way count as done.
    void Reset() override {
        std::deque<Pending> pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_pending);
            m_wireFreeAt = Clock::now();
        }
        const Clock::time_point now = Clock::now();
        for (const Pending& message : pending)
            Notify(message.ticket, now);
    }

    MidiStatus SendShort(std::uint32_t packed) override {
        const ShortMessageBytes message = UnpackShortMessage(packed);
        if (message.size == 0)
            return MidiStatus::Ok();
        return Send(message.Span());
    }

    std::string SystemStoppedText() const override {
        return ServerEnded() ? kJackServerStoppedText : std::string();
    }

    MidiStatus SendLong(std::span<const std::uint8_t> message, DoneTicket ticket) override {
        if (!message.empty())
            if (MidiStatus status = Send(message); !status)
                return status;
        // The done notice follows once the message's last byte would have left a DIN port; a
        // message handed over while the previous one is still on the wire queues behind it.
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point start = std::max(Clock::now(), m_wireFreeAt);
            m_wireFreeAt = start + WireTime(message.size());
            m_pending.push_back({m_wireFreeAt, ticket});
        }
        m_wake.notify_all();
        return MidiStatus::Ok();
    }

private:
    struct Pending {
        Clock::time_point due; // its computed wire end
        DoneTicket ticket;
    };

    bool ServerEnded() const { return m_jackServer.ServerEnded(); }

    MidiStatus Send(std::span<const std::uint8_t> message) {
        // RtMidi's JACK output waits, without end, for room in its ring buffer, which only the
        // server's cycles empty: once the server has ended nothing is handed to it. Asked
        // before the lock too, so that a sender never queues behind one caught in that wait.
        if (ServerEnded())
            return MidiStatus::Error(kJackServerStoppedText);
        // RtMidi's outputs are not safe for two senders at once (the preview player beside a
        // transfer), and JACK's ring buffer takes one writer.
        std::lock_guard lock(m_sendMutex);
        if (ServerEnded())
            return MidiStatus::Error(kJackServerStoppedText);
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

    // Posts each message's done notice at its computed wire end. Sleeps while nothing is on
    // its way.
    void RunTimer() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_pending.empty()) {
                m_wake.wait(lock); // woken by a send or by the destructor
                continue;
            }
            const Pending next = m_pending.front();
            if (Clock::now() < next.due) {
                m_wake.wait_until(lock, next.due);
                continue;
            }
            m_pending.pop_front();
            lock.unlock();
            // The message's own end, not this moment: a pause after it is counted from there, so
            // a late wake-up of this thread does not lengthen it.
            Notify(next.ticket, next.due);
            lock.lock();
        }
    }

    void Notify(DoneTicket ticket, Clock::time_point leftAt) {
        if (m_listener)
            m_listener->OnLongMessageDone(ticket, leftAt);
    }

    JackPortToken m_jackServer; // first: counts the port until the RtMidi object has gone
    std::unique_ptr<RtMidiOut> m_out;
    std::unique_ptr<ErrorCollector> m_errors;
    MidiListener* m_listener;
    const std::optional<std::chrono::microseconds> m_jackPeriod;
    std::mutex m_sendMutex; // taken before m_mutex where both are

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<Pending> m_pending;
    Clock::time_point m_wireFreeAt = Clock::now();
    std::thread m_timer; // last: starts after everything it uses
};

class RtMidiInPort : public MidiInPort {
public:
    RtMidiInPort(std::unique_ptr<ErrorCollector> errors, MidiListener* listener,
                 JackPortToken jackServer)
        : m_jackServer(std::move(jackServer)), m_errors(std::move(errors)), m_queue(listener) {}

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
    std::string SystemStoppedText() const override {
        return m_jackServer.ServerEnded() ? kJackServerStoppedText : std::string();
    }

private:
    // On RtMidi's thread, one whole message at a time (RtMidi joins ALSA's pieces of a SysEx).
    static void Callback(double, std::vector<unsigned char>* message, void* self) {
        if (message)
            static_cast<RtMidiInPort*>(self)->m_queue.Deliver(*message);
    }

    JackPortToken m_jackServer; // first: counts the port until the RtMidi object has gone
    std::unique_ptr<ErrorCollector> m_errors;
    InputBufferQueue m_queue;
    std::unique_ptr<RtMidiIn> m_in; // last: destroyed first
};

} // namespace

struct RtMidiDriver::Impl {
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    bool usable = false;
    // No system was up at start, or the JACK server ended: look for a JACK server again whenever
    // the ports are listed, so that one started later is found.
    bool retryJack = false;
    std::string clientName;
    std::string startupError;
    // Guards everything here after construction but the notice: a listing may find a JACK
    // server that started late and so change the API while another thread opens a port.
    mutable std::mutex mutex;
    // Lists the ports of ALSA (and of the other systems' APIs). An ALSA client costs nothing
    // while nothing happens, so these stay open.
    ErrorCollector probeErrors;
    std::unique_ptr<RtMidiOut> outProbe;
    std::unique_ptr<RtMidiIn> inProbe;
#if defined(__linux__)
    // Lists JACK's ports and hears of their changes (RtMidi's JACK clients would be woken every
    // period for as long as they are open).
    std::unique_ptr<JackPortWatch> jackWatch;
    // The server that ended, until the last of the ports on it has closed.
    std::shared_ptr<JackServerLife> endedServer;
#endif

    // Taken only to set or call the notice, never around a call into JACK: the notice runs on
    // JACK's notification thread, which closing the watch waits for.
    std::mutex noticeMutex;
    std::function<void()> notice;

    void Notify() {
        std::lock_guard lock(noticeMutex);
        if (notice)
            notice();
    }

    bool Probe(RtMidi::Api wanted) {
#if defined(__linux__)
        if (wanted == RtMidi::UNIX_JACK)
            return ProbeJack();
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

#if defined(__linux__)
    bool ProbeJack() {
        // Named apart from the clients that carry the ports, so that the output keeps the
        // program's own name ("Tessaloom:Tessaloom Out") in every patchbay.
        jackWatch = JackPortWatch::Open(clientName + " devices", [this] { Notify(); });
        if (!jackWatch) {
            startupError = "No JACK server is running.\n\nStart JACK, then choose the ports again "
                           "in \"Midi Settings\".";
            return false;
        }
        api = RtMidi::UNIX_JACK;
        usable = true;
        retryJack = false;
        startupError.clear();
        return true;
    }
#endif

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
        if (jackWatch && jackWatch->ServerEnded()) {
            // Its devices are gone with it; a server started again is found at a later listing.
            endedServer = jackWatch->Life();
            jackWatch.reset();
            usable = false;
            retryJack = true;
            startupError = kJackServerStoppedText;
        }
        // No client opens while a port of the ended server is still open (JackServerLife).
        if (endedServer && endedServer->PortsOpen())
            return;
        endedServer.reset();
        if (!usable && retryJack && JackServerRunning())
            Probe(RtMidi::UNIX_JACK);
#endif
    }

    bool Notifies() const {
#if defined(__linux__)
        return jackWatch && !jackWatch->ServerEnded();
#else
        return false;
#endif
    }

    // Whether a listed port belongs to this program itself: choosing one of those would connect
    // the program to its own output or input.
    bool OwnPort(const std::string& name) const {
        return IsOwnPortName(name, clientName);
    }

    // Every port of the system but the program's own, from RtMidi's list (`raw`, in RtMidi's
    // numbering), with RtMidi's index of each. Two devices of the same model have the same name
    // once ALSA's numbers are gone; the later ones are told apart by a suffix (" #2"), given in
    // RtMidi's order, which follows ALSA's client numbers.
    std::vector<std::pair<std::string, unsigned>> Ports(const std::vector<std::string>& raw) const {
        std::vector<std::string> names;
        std::vector<unsigned> indexes;
        for (unsigned i = 0; i < raw.size(); ++i) {
            if (raw[i].empty() || OwnPort(raw[i]))
                continue;
            names.push_back(api == RtMidi::LINUX_ALSA ? StableDeviceName(raw[i]) : raw[i]);
            indexes.push_back(i);
        }
        names = DistinctDeviceNames(std::move(names));
        std::vector<std::pair<std::string, unsigned>> ports;
        for (std::size_t i = 0; i < names.size(); ++i)
            ports.emplace_back(std::move(names[i]), indexes[i]);
        return ports;
    }

    // The names the program shows, for outputs or inputs. Called with the mutex held.
    std::vector<std::string> Names(bool output) {
        RetryIfNothingRan();
        std::vector<std::string> raw;
#if defined(__linux__)
        if (jackWatch)
            raw = jackWatch->PortNames(output ? JackPortIsInput : JackPortIsOutput);
        else
#endif
            if (output && outProbe)
            raw = RawPortNames(*outProbe, probeErrors);
        else if (!output && inProbe)
            raw = RawPortNames(*inProbe, probeErrors);
        std::vector<std::string> names;
        for (auto& port : Ports(raw))
            names.push_back(std::move(port.first));
        return names;
    }

    template <typename Rt> struct Opened {
        JackPortToken jackServer; // on JACK; before `port`, so that it goes after it
        std::unique_ptr<Rt> port; // open, with `errors` as its error callback
        std::unique_ptr<ErrorCollector> errors;
        std::string errorText;
        RtMidi::Api api = RtMidi::UNSPECIFIED;
        std::string destination; // RtMidi's full name of the device opened
    };
    // Opens the device at `index` of the list the program shows.
    template <typename Rt> Opened<Rt> Open(std::size_t index);
#if defined(__linux__)
    // Returns once the server's graph holds a connection of the program's to `device` that is
    // not one of `connectedBefore`: a message sent before that is lost on the way (the first
    // notes of an audition, a request whose answer would never come). Bounded: a port whose
    // connection fails is used as it stands.
    void WaitUntilConnected(const std::string& device,
                            const std::vector<std::string>& connectedBefore);
#endif
};

RtMidiDriver::RtMidiDriver(SystemMidiApi api, std::string clientName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->clientName = std::move(clientName);
    std::lock_guard lock(m_impl->mutex);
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
    SetDeviceNotice({});
    try {
        m_impl->inProbe.reset();
        m_impl->outProbe.reset();
    } catch (...) {
    }
#if defined(__linux__)
    m_impl->jackWatch.reset();
#endif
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
    return m_impl->Names(true);
}

std::vector<std::string> RtMidiDriver::InputNames() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Names(false);
}

void RtMidiDriver::SetDeviceNotice(std::function<void()> notice) {
    std::lock_guard lock(m_impl->noticeMutex);
    m_impl->notice = std::move(notice);
}

bool RtMidiDriver::NotifiesDeviceChanges() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Notifies();
}

template <typename Rt> RtMidiDriver::Impl::Opened<Rt> RtMidiDriver::Impl::Open(std::size_t index) {
    constexpr bool output = std::is_same_v<Rt, RtMidiOut>;
    const char* kind = output ? "output" : "input";
    const auto failed = [](std::string text) {
        Opened<Rt> result;
        result.errorText = std::move(text);
        return result;
    };
    RtMidi::Api useApi = RtMidi::UNSPECIFIED;
    {
        std::lock_guard lock(mutex);
        RetryIfNothingRan();
        if (!usable)
            return failed(startupError);
        useApi = api;
    }
    Opened<Rt> opened;
#if defined(__linux__)
    {
        std::lock_guard lock(mutex);
        // Counted before its client opens: from then on it is a client of this server.
        if (useApi == RtMidi::UNIX_JACK && jackWatch)
            opened.jackServer = JackPortToken(jackWatch->Life());
    }
#endif
    opened.port = MakeRtMidi<Rt>(useApi, clientName, opened.errorText);
    if (!opened.port)
        return opened;
    opened.errors = std::make_unique<ErrorCollector>();
    opened.port->setErrorCallback(&ErrorCollector::Callback, opened.errors.get());
    // The port's own list numbers the devices as its openPort() does; it is the list the program
    // showed, unless a device came or went in between.
    const std::vector<std::string> raw = RawPortNames(*opened.port, *opened.errors);
    std::optional<unsigned> rtIndex;
    {
        std::lock_guard lock(mutex);
        const auto ports = Ports(raw);
        if (index < ports.size())
            rtIndex = ports[index].second;
    }
    if (!rtIndex)
        return failed(std::string("The MIDI ") + kind +
                      " is no longer there. Choose it again in \"Midi Settings\".");
#if defined(__linux__)
    std::vector<std::string> connectedBefore;
    if (useApi == RtMidi::UNIX_JACK) {
        std::lock_guard lock(mutex);
        if (jackWatch)
            connectedBefore = jackWatch->OwnConnections(raw[*rtIndex], clientName);
    }
#endif
    try {
        opened.port->openPort(*rtIndex, clientName + (output ? " Out" : " In"));
    } catch (const RtMidiError& e) {
        return failed(TextOf(e));
    }
    const std::string reported = opened.errors->Take();
    if (!opened.port->isPortOpen())
        return failed(reported.empty() ? std::string("The MIDI ") + kind + " could not be opened."
                                       : reported);
    opened.api = useApi;
    opened.destination = raw[*rtIndex];
#if defined(__linux__)
    if (useApi == RtMidi::UNIX_JACK)
        WaitUntilConnected(opened.destination, connectedBefore);
#endif
    return opened;
}

#if defined(__linux__)
void RtMidiDriver::Impl::WaitUntilConnected(const std::string& device,
                                            const std::vector<std::string>& connectedBefore) {
    const auto deadline = Clock::now() + kJackConnectLimit;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (!jackWatch || jackWatch->ServerEnded())
                return;
            for (const std::string& name : jackWatch->OwnConnections(device, clientName))
                if (std::find(connectedBefore.begin(), connectedBefore.end(), name) ==
                    connectedBefore.end())
                    return;
        }
        if (Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

OpenResult<MidiOutPort> RtMidiDriver::OpenOutput(std::size_t index, MidiListener* listener) {
    auto opened = m_impl->Open<RtMidiOut>(index);
    if (!opened.port)
        return {nullptr, opened.errorText};
    // On JACK the output's client stays active for as long as the output is open (the program's
    // whole run, unless the devices are chosen again), so that the connections a musician makes
    // to its port in a patchbay stay.
    std::optional<std::chrono::microseconds> jackPeriod;
    if (opened.api == RtMidi::UNIX_JACK) {
        std::lock_guard lock(m_impl->mutex);
        jackPeriod = kJackCycleSettle;
#if defined(__linux__)
        if (m_impl->jackWatch)
            jackPeriod = m_impl->jackWatch->Period().value_or(kJackCycleSettle);
#endif
    }
    return {std::make_shared<RtMidiOutPort>(std::move(opened.port), std::move(opened.errors),
                                            listener, jackPeriod, std::move(opened.jackServer)),
            {}};
}

OpenResult<MidiInPort> RtMidiDriver::OpenInput(std::size_t index, MidiListener* listener) {
    auto opened = m_impl->Open<RtMidiIn>(index);
    if (!opened.port)
        return {nullptr, opened.errorText};
    auto port = std::make_shared<RtMidiInPort>(std::move(opened.errors), listener,
                                               std::move(opened.jackServer));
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
