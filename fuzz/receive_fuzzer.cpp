// The SysEx input of a receive: whatever comes back on the MIDI input while the program asks the
// instrument for its 64 patches. A whole receive runs against a model of the JD-990 whose answers
// are replaced, request by request, by what the input script says: the instrument's own answer,
// that answer with a byte changed or cut or lengthened, or any bytes at all.
//
// Everything runs on the fuzzer's thread, in simulated time: the driver here reports a message
// done and delivers its answer inside the send itself, and the receive's waits go through a
// waiter that only moves a clock on, so a lost answer's time-out costs nothing. The file goes to
// a memory file system (/dev/shm) where there is one.
//
// Checked beyond the sanitizers: a receive that reports success wrote a whole dump of the
// instrument's Data Sets, one for each part asked for; and a receive always ends.

#include "base/midi_settings.h"
#include "base/prompter.h"
#include "instrument/jd990_model.h"
#include "midi/done_notice.h"
#include "midi/input_buffer_queue.h"
#include "midi/midi_ports.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_receiver.h"
#include "transfer/transfer_view.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using namespace tessaloom;
using protocol::Byte;
using protocol::Bytes;

// A broken promise: reported with its line, and a crash for libFuzzer to keep the input.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

// What comes back for one request.
struct Step {
    enum class Kind { Answer, Changed, Resized, Raw } kind = Kind::Answer;
    std::size_t at = 0; // Changed: the byte; Resized: the new length
    Byte value = 0;     // Changed: its new value
    Bytes raw;          // Raw: the bytes after F0
};

// The input script: one step per request, then, when `finishWhenDone`, the instrument's own
// answers to the end of the receive; otherwise the receive is stopped.
struct Script {
    std::deque<Step> steps;
    bool finishWhenDone = false;
};

Script ParseScript(const std::uint8_t* data, std::size_t size) {
    Script script;
    std::size_t at = 0;
    auto next = [&]() -> Byte { return at < size ? data[at++] : Byte{0}; };
    script.finishWhenDone = size > 0 && (next() & 0x01);
    while (at < size) {
        Step step;
        const Byte op = next();
        switch (op % 4) {
        case 0:
            break;
        case 1:
            step.kind = Step::Kind::Changed;
            step.at = static_cast<std::size_t>(next() << 1 | (op >> 7));
            step.value = next();
            break;
        case 2:
            step.kind = Step::Kind::Resized;
            step.at = static_cast<std::size_t>(next()) << 4 | (op >> 4);
            break;
        case 3: {
            step.kind = Step::Kind::Raw;
            const std::size_t length = static_cast<std::size_t>(next()) << 4 | (op >> 4);
            for (std::size_t i = 0; i < length && at < size; ++i)
                step.raw.push_back(next());
            break;
        }
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

// A clock that only moves when a wait lets time pass.
class SimulatedWaiter : public transfer::TransferWaiter {
public:
    Clock::time_point Now() override { return Clock::now() + m_offset; }
    void PassUntil(Clock::time_point deadline) override {
        const Clock::time_point now = Now();
        if (deadline > now)
            m_offset += deadline - now;
    }

private:
    Clock::duration m_offset{};
};

// One output and one input whose notices come inside the calls: a message is done as soon as it
// is handed over, and the instrument's answer (through the script) reaches the input right after.
class ScriptedInstrument : public midi::MidiDriver {
public:
    void Begin(Script script, transfer::TransferControl* control) {
        m_script = std::move(script);
        m_control = control;
    }

    std::vector<std::string> OutputNames() override { return {"scripted JD-990"}; }
    std::vector<std::string> InputNames() override { return {"scripted JD-990"}; }
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t,
                                                   midi::MidiListener* listener) override {
        return {std::make_shared<OutPort>(*this, listener), {}};
    }
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t,
                                                 midi::MidiListener* listener) override {
        auto port = std::make_shared<InPort>(listener);
        m_input = port;
        return {port, {}};
    }
    std::string NotOpenText() const override { return midi::kMidiPortNotOpenText; }

private:
    class OutPort : public midi::MidiOutPort {
    public:
        OutPort(ScriptedInstrument& owner, midi::MidiListener* listener)
            : m_owner(owner), m_listener(listener) {}
        void Reset() override {}
        midi::MidiStatus SendShort(std::uint32_t) override { return midi::MidiStatus::Ok(); }
        midi::MidiStatus SendLong(std::span<const std::uint8_t> message,
                                  midi::DoneTicket ticket) override {
            m_listener->OnLongMessageDone(ticket, std::chrono::steady_clock::now());
            m_owner.Answer(message);
            return midi::MidiStatus::Ok();
        }

    private:
        ScriptedInstrument& m_owner;
        midi::MidiListener* m_listener;
    };

    class InPort : public midi::MidiInPort {
    public:
        explicit InPort(midi::MidiListener* listener) : queue(listener) {}
        void Reset() override { queue.Reset(); }
        void Start() override { queue.Start(); }
        void Stop() override { queue.Stop(); }
        midi::MidiStatus AddBuffer(midi::InputBuffer* buffer) override { return queue.Add(buffer); }
        midi::InputBufferQueue queue;
    };

    // The instrument's own answer. Its memory never changes during a receive (requests only), so
    // each request's answer is worked out once for the whole run.
    const Bytes& OwnAnswer(std::span<const std::uint8_t> request) {
        const std::string_view key(reinterpret_cast<const char*>(request.data()), request.size());
        auto it = m_answers.find(key);
        if (it == m_answers.end()) {
            const instrument::InstrumentReply reply = m_reference.Receive(request);
            it = m_answers
                     .emplace(std::string(key),
                              reply.messages.empty() ? Bytes{} : reply.messages.front())
                     .first;
        }
        return it->second;
    }

    void Answer(std::span<const std::uint8_t> request) {
        const Bytes& own = OwnAnswer(request);
        if (m_script.steps.empty()) {
            // Without more script the receive is either answered to its end or stopped here.
            if (m_script.finishWhenDone)
                Deliver(own);
            else
                m_control->RequestStop();
            return;
        }
        const Step step = std::move(m_script.steps.front());
        m_script.steps.pop_front();
        Bytes answer = step.kind == Step::Kind::Raw ? step.raw : own;
        switch (step.kind) {
        case Step::Kind::Answer:
        case Step::Kind::Raw:
            break;
        case Step::Kind::Changed:
            if (!answer.empty())
                answer[step.at % answer.size()] = step.value;
            break;
        case Step::Kind::Resized:
            answer.resize(step.at, 0);
            break;
        }
        // Anything that does not start a SysEx message would not fill the receive's buffer and
        // only cost a time-out.
        if (answer.empty() || answer.front() != protocol::kExclusiveStart)
            answer.insert(answer.begin(), protocol::kExclusiveStart);
        Deliver(answer);
    }

    void Deliver(std::span<const std::uint8_t> answer) {
        if (auto input = m_input.lock(); input && !answer.empty())
            input->queue.Deliver(answer);
    }

    Script m_script;
    instrument::Jd990Model m_reference;
    std::map<std::string, Bytes, std::less<>> m_answers; // by request
    transfer::TransferControl* m_control = nullptr;
    std::weak_ptr<InPort> m_input;
};

// The ports' notices as the window's relay gives them to a transfer.
class NoticeListener : public midi::MidiListener {
public:
    void OnLongMessageDone(midi::DoneTicket ticket,
                           std::chrono::steady_clock::time_point leftAt) override {
        midi::DeliverDoneNotice(ticket, leftAt);
    }
    void OnLongData(midi::InputBuffer*) override {
        OnSysexReceived(std::chrono::steady_clock::now());
    }
    void OnShortData(std::uint32_t) override {}
};

class SilentView : public transfer::TransferView {
public:
    std::filesystem::path ListedFilePath() override { return {}; }
    void SetProgressRange(int) override {}
    void SetProgressPosition(int) override {}
    void SelectFirstPatch() override {}
    void SetLastSentFile(const std::string&) override {}
    void RefreshLibrary() override {}
};

class QuietPrompter : public Prompter {
public:
    void ShowWarning(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }
};

struct World {
    NoticeListener listener;
    SilentView view;
    QuietPrompter prompter;
    std::shared_ptr<ScriptedInstrument> instrument = std::make_shared<ScriptedInstrument>();
    std::filesystem::path dir;
};

World* g_world = nullptr;

// The scratch directory goes when the run ends (libFuzzer ends with exit(), after its last input
// or its time); only a crash, which leaves its input for a look, leaves the directory too.
void RemoveScratchDirectory() {
    std::error_code ec;
    if (g_world && !g_world->dir.empty())
        std::filesystem::remove_all(g_world->dir, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_world = new World;
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                          std::string("/tessaloom-receive-fuzz-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        std::abort();
    g_world->dir = pattern;
    std::atexit(RemoveScratchDirectory);
    g_prompter = &g_world->prompter;
    g_midiDriver = g_world->instrument;
    g_midiOutName = g_world->instrument->OutputNames().at(0);
    g_midiInName = g_world->instrument->InputNames().at(0);
    g_midiTiming = 8;
    OpenMidiOut(g_midiOutName, g_midiOut, &g_world->listener);
    Check(g_midiOut.IsOpen());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = *g_world;
    const std::filesystem::path path = world.dir / "received.syx";
    std::error_code ec;
    std::filesystem::remove(path, ec);

    transfer::TransferControl control(&world.view, transfer::TransferTimings{},
                                      std::make_shared<SimulatedWaiter>());
    world.instrument->Begin(ParseScript(data, size), &control);
    Check(static_cast<bool>(TakeMidiInput(InputUser::Receive, &world.listener)));
    Check(g_midiIn.IsOpen());
    transfer::DumpWriter file;
    std::string error;
    Check(file.Open(path, error));
    transfer::RunDumpReceiver(control, file, protocol::kFactoryDeviceByte);

    const transfer::TransferResult result = control.Result();
    Check(!(result.completed && control.StopRequested()));
    if (result.completed) {
        // 192 answers, each the instrument's Data Set of the part asked for: 64 records by
        // the reader's rule.
        const protocol::FileImage image = protocol::ReadFileImage(path);
        Check(image.bytes.size() == protocol::kDumpFileSize);
        Check(protocol::FindFirstPatchRecord(image.bytes) == std::size_t{0});
        Check(protocol::StrideNames(image.bytes, 0).size() == 64);
        for (std::size_t at = 0; at < image.bytes.size(); at += protocol::kPatchRecordSize) {
            for (const protocol::PartLayout& part : protocol::kParts) {
                const std::size_t start = at + part.recordOffset;
                Check(image.bytes[start] == protocol::kExclusiveStart &&
                      image.bytes[start + 4] == protocol::kDataSetCommand &&
                      image.bytes[start + 5] == protocol::kInternalPatchArea &&
                      image.bytes[start + 6] == at / protocol::kPatchRecordSize &&
                      image.bytes[start + part.messageLength - 1] == protocol::kEndOfExclusive);
            }
        }
    } else {
        Check(!std::filesystem::exists(path));
    }
    return 0;
}
