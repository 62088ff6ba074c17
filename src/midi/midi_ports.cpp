#include "midi/midi_ports.h"

#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "midi/device_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <optional>
#include <thread>

namespace tessaloom {

std::shared_ptr<midi::MidiDriver> g_midiDriver;
PortSlot<midi::MidiOutPort> g_midiOut;
PortSlot<midi::MidiInPort> g_midiIn;
midi::EventSlot g_sysexReceivedEvent;

void ShowMidiWarning(const std::string& text) {
    if (g_prompter)
        g_prompter->ShowWarning(text);
    else
        std::cerr << text << '\n';
}

std::atomic<bool> g_midiOutMissing{false};

namespace {

// How many of LetGoWithin's threads have not finished yet. Never destroyed: such a thread is
// detached after its bounded wait and may still run when the program ends, so it must touch
// nothing that the program frees at exit.
struct LettingGo {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

LettingGo& g_lettingGo = *new LettingGo;

} // namespace

void LetGoWithin(std::shared_ptr<void> what, std::chrono::milliseconds limit) {
    if (!what)
        return;
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard lock(g_lettingGo.mutex);
        ++g_lettingGo.count;
    }
    std::thread([what = std::move(what), done]() mutable {
        what.reset();
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
        std::lock_guard lock(g_lettingGo.mutex);
        --g_lettingGo.count;
        g_lettingGo.done.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    done->cv.wait_for(lock, limit, [&] { return done->done; });
}

bool WaitForLetGo(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(g_lettingGo.mutex);
    return g_lettingGo.done.wait_until(lock, deadline, [] { return g_lettingGo.count == 0; });
}

namespace {

// Exact match, same case. A name that is not there opens nothing: the program never picks
// another device by itself (the built-in instrument least of all, whose demo patches a receive
// would save as the user's).
std::optional<std::size_t> DeviceIndex(const std::vector<std::string>& names,
                                       const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

void CloseInputPort(PortSlot<midi::MidiInPort>& handle) {
    // A worker may still hold a reference for the call it is making; the port closes when the
    // last reference goes.
    if (auto port = handle.Take()) {
        port->Reset();
        port->Stop();
        LetGoWithin(std::move(port), kPortCloseLimit);
    }
}

void CloseOutputPort(PortSlot<midi::MidiOutPort>& handle) {
    if (auto port = handle.Take()) {
        SilenceOutput(*port);
        port->Reset();
        LetGoWithin(std::move(port), kPortCloseLimit);
    }
}

// The input's user; changed only under the mutex, never held while a port opens or closes (an
// opening may show a message box, whose event loop may run another command).
std::mutex g_inputUserMutex;
std::optional<InputUser> g_inputUser;

struct OutputKind {
    using Port = midi::MidiOutPort;
    static constexpr bool kOutput = true;
    static std::vector<std::string> Names(midi::MidiDriver& d) { return d.OutputNames(); }
    static midi::OpenResult<Port> Open(midi::MidiDriver& d, std::size_t i, midi::MidiListener* l) {
        return d.OpenOutput(i, l);
    }
    static void Close(PortSlot<Port>& handle) { CloseOutputPort(handle); }
};

struct InputKind {
    using Port = midi::MidiInPort;
    static constexpr bool kOutput = false;
    static std::vector<std::string> Names(midi::MidiDriver& d) { return d.InputNames(); }
    static midi::OpenResult<Port> Open(midi::MidiDriver& d, std::size_t i, midi::MidiListener* l) {
        return d.OpenInput(i, l);
    }
    static void Close(PortSlot<Port>& handle) { CloseInputPort(handle); }
};

// Whether the device was missing; a refused open is shown with the driver's text.
template <typename Kind>
bool OpenPort(const std::string& name, PortSlot<typename Kind::Port>& handle,
              midi::MidiListener* listener) {
    Kind::Close(handle);
    if (name == kNoPortName || !g_midiDriver)
        return false;
    const std::optional<std::size_t> index = DeviceIndex(Kind::Names(*g_midiDriver), name);
    if (!index) {
        ShowMidiWarning(DeviceMissingText(Kind::kOutput, name));
        return true;
    }
    auto result = Kind::Open(*g_midiDriver, *index, listener);
    if (!result.port) {
        ShowMidiWarning(result.errorText);
        return false;
    }
    handle.Set(std::move(result.port));
    return false;
}

} // namespace

void SilenceOutput(midi::MidiOutPort& port) {
    for (int channel = 1; channel <= kMidiChannelCount; ++channel) {
        const int status = ChannelStatus(kControlChange, channel);
        port.SendShort(PackShortMessage(status, kAllNotesOff, 0));
        port.SendShort(PackShortMessage(status, kAllSoundOff, 0));
    }
}

void OpenMidiOut(const std::string& name, PortSlot<midi::MidiOutPort>& handle,
                 midi::MidiListener* listener) {
    const bool missing = OpenPort<OutputKind>(name, handle, listener);
    if (&handle == &g_midiOut)
        g_midiOutMissing = missing;
}

void OpenMidiIn(const std::string& name, PortSlot<midi::MidiInPort>& handle,
                midi::MidiListener* listener) {
    OpenPort<InputKind>(name, handle, listener);
}

std::string MidiOutputProblem() {
    if (g_midiOut.IsOpen())
        return {};
    const std::string name = g_midiOutName;
    if (name != kNoPortName && g_midiOutMissing)
        return DeviceMissingText(true, name);
    return g_midiDriver ? g_midiDriver->NotOpenText() : std::string(midi::kMidiPortNotOpenText);
}

std::string MidiInputProblem() {
    const std::string name = g_midiInName;
    if (name == kNoPortName || !g_midiDriver)
        return g_midiDriver ? g_midiDriver->NotOpenText() : std::string(midi::kMidiPortNotOpenText);
    if (!DeviceIndex(g_midiDriver->InputNames(), name))
        return DeviceMissingText(false, name);
    return {};
}

void ApplyMidiSettings(midi::MidiListener* listener) {
    g_midiInName = settings::Read(settings::kMidiIn);
    g_midiOutName = settings::Read(settings::kMidiOut);
    g_midiChannel = settings::Read(settings::kMidiChannel);
    g_deviceId = settings::Read(settings::kMidiId);
    g_midiTiming = settings::Read(settings::kMidiTiming);
    OpenMidiOut(g_midiOutName, g_midiOut, listener);
    if (auto port = g_midiOut.Get())
        port->Reset();
}

std::string InputInUseText(InputUser holder, InputUser asking) {
    if (holder == InputUser::Receive && asking == InputUser::Recording)
        return "A receive is running: Record is not available until it ends.";
    if (holder == InputUser::Recording && asking == InputUser::Receive)
        return "A motif recording is using the MIDI input: Receive is not available until it "
               "ends.\n\nPress Stop to end the recording, then Receive again.";
    return "The MIDI input is in use by another operation. Please try again when it has ended.";
}

InputLease TakeMidiInput(InputUser user, midi::MidiListener* listener) {
    {
        std::lock_guard lock(g_inputUserMutex);
        if (g_inputUser && *g_inputUser != user)
            return {false, InputInUseText(*g_inputUser, user)};
        g_inputUser = user;
    }
    OpenMidiIn(g_midiInName, g_midiIn, listener);
    if (auto port = g_midiIn.Get()) {
        port->Reset();
        port->Start();
    }
    return {true, {}};
}

void ReleaseMidiInput(InputUser user) {
    {
        std::lock_guard lock(g_inputUserMutex);
        if (g_inputUser != user)
            return;
    }
    // The lease ends only once the input is closed, so nobody opens it meanwhile.
    CloseInputPort(g_midiIn);
    std::lock_guard lock(g_inputUserMutex);
    g_inputUser.reset();
}

std::optional<InputUser> MidiInputUser() {
    std::lock_guard lock(g_inputUserMutex);
    return g_inputUser;
}

void CloseMidiOutput() {
    CloseOutputPort(g_midiOut);
    g_midiOutMissing = false;
}

void CloseMidiPorts() {
    const auto deadline = std::chrono::steady_clock::now() + kPortsEndLimit;
    CloseMidiOutput();
    CloseInputPort(g_midiIn);
    {
        std::lock_guard lock(g_inputUserMutex);
        g_inputUser.reset();
    }
    WaitForLetGo(deadline);
}

void SendShortMessage(std::uint32_t packed) {
    if (auto port = g_midiOut.Get())
        port->SendShort(packed);
}

void OnSysexReceived(std::chrono::steady_clock::time_point arrivedAt) {
    g_sysexReceivedEvent.Set(arrivedAt);
}

} // namespace tessaloom
