// The SysEx input of a receive: whatever comes back on the MIDI input while the program asks the
// instrument for its 64 patches. A whole receive runs against the in-process virtual JD-990, whose
// answers are replaced, request by request, by what the input script says: the instrument's own
// answer, that answer with a byte changed or cut or lengthened, or any bytes at all.
//
// Checked beyond the sanitizers: a receive that reports success wrote a whole dump of the
// instrument's Data Sets, one for each part asked for; and a receive never hangs (libFuzzer's
// -timeout).

#include "base/midi_settings.h"
#include "base/prompter.h"
#include "instrument/instrument_driver.h"
#include "library/transfer_view.h"
#include "library/transfers.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "protocol/patch_file_reader.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

using namespace tessaloom;
using namespace std::chrono_literals;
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
            step.at = next() << 1 | (op >> 7);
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

// The in-process instrument, kept silent; its answers come from a second model of the same
// memory and go through the script on their way to the input.
class ScriptedInstrument : public midi::MidiDriver {
public:
    ScriptedInstrument() {
        instrument::InstrumentSwitches silent;
        silent.silent = true;
        m_driver.Model().SetSwitches(silent);
    }

    void SetScript(Script script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
        m_reference = std::make_unique<instrument::Jd990Model>();
        m_exhausted = false;
    }
    bool Exhausted() const { return m_exhausted; }

    std::vector<std::string> OutputNames() override { return m_driver.OutputNames(); }
    std::vector<std::string> InputNames() override { return m_driver.InputNames(); }
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t index,
                                                   midi::MidiListener* listener) override {
        auto inner = m_driver.OpenOutput(index, listener);
        if (!inner.port)
            return inner;
        return {std::make_shared<Port>(*this, std::move(inner.port)), {}};
    }
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t index,
                                                 midi::MidiListener* listener) override {
        return m_driver.OpenInput(index, listener);
    }
    std::string NotOpenText() const override { return m_driver.NotOpenText(); }

private:
    class Port : public midi::MidiOutPort {
    public:
        Port(ScriptedInstrument& owner, std::shared_ptr<midi::MidiOutPort> inner)
            : m_owner(owner), m_inner(std::move(inner)) {}
        void Reset() override { m_inner->Reset(); }
        midi::MidiStatus SendShort(std::uint32_t packed) override {
            return m_inner->SendShort(packed);
        }
        midi::MidiStatus SendLong(std::span<const std::uint8_t> message) override {
            const midi::MidiStatus status = m_inner->SendLong(message);
            if (status)
                m_owner.Answer(message);
            return status;
        }

    private:
        ScriptedInstrument& m_owner;
        std::shared_ptr<midi::MidiOutPort> m_inner;
    };

    void Answer(std::span<const std::uint8_t> request) {
        std::lock_guard lock(m_mutex);
        const instrument::InstrumentReply reply = m_reference->Receive(request);
        Bytes answer = reply.messages.empty() ? Bytes{} : reply.messages.front();
        if (m_script.steps.empty()) {
            m_exhausted = !m_script.finishWhenDone;
            if (!m_exhausted && !answer.empty())
                m_driver.InjectInput(answer);
            return;
        }
        const Step step = std::move(m_script.steps.front());
        m_script.steps.pop_front();
        switch (step.kind) {
        case Step::Kind::Answer:
            break;
        case Step::Kind::Changed:
            if (!answer.empty())
                answer[step.at % answer.size()] = step.value;
            break;
        case Step::Kind::Resized:
            answer.resize(step.at, 0);
            break;
        case Step::Kind::Raw:
            answer = step.raw;
            break;
        }
        // Anything that does not start a SysEx message would not fill the receive's buffer and
        // only cost a time-out.
        if (answer.empty() || answer.front() != protocol::kExclusiveStart)
            answer.insert(answer.begin(), protocol::kExclusiveStart);
        m_driver.InjectInput(answer);
    }

    instrument::InstrumentDriver m_driver;
    std::mutex m_mutex;
    Script m_script;
    std::unique_ptr<instrument::Jd990Model> m_reference;
    std::atomic<bool> m_exhausted{false};
};

class SilentView : public library::TransferView {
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
    int argc = 1;
    char name[16] = "receive_fuzzer";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QObject mainThread;
    midi::DefaultMidiTarget target;
    std::shared_ptr<midi::MainThreadRelay> relay =
        std::make_shared<midi::MainThreadRelay>(&mainThread, &target);
    SilentView view;
    QuietPrompter prompter;
    std::shared_ptr<ScriptedInstrument> instrument = std::make_shared<ScriptedInstrument>();
    std::filesystem::path dir;
};

World* g_world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_world = new World;
    char dir[] = "/tmp/tessaloom-receive-fuzz-XXXXXX";
    if (!::mkdtemp(dir))
        std::abort();
    g_world->dir = dir;
    g_prompter = &g_world->prompter;
    g_midiDriver = g_world->instrument;
    g_midiOutName = g_world->instrument->OutputNames().at(0);
    g_midiInName = g_world->instrument->InputNames().at(0);
    g_midiTiming = 8;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = *g_world;
    world.instrument->SetScript(ParseScript(data, size));
    const std::filesystem::path path = world.dir / "received.syx";
    std::error_code ec;
    std::filesystem::remove(path, ec);

    OpenMidiOut(g_midiOutName, g_midiOut, world.relay.get());
    Check(g_midiOut.IsOpen());
    {
        library::Transfers transfers(&world.view, world.relay);
        std::atomic<bool> finished{false};
        transfers.SetFinished([&finished](const library::TransferResult&) { finished = true; });
        if (transfers.ReceiveDumpTo(path.string())) {
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (!finished && !world.instrument->Exhausted() &&
                   std::chrono::steady_clock::now() < limit) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                std::this_thread::sleep_for(50us);
            }
            Check(transfers.StopAndJoin(5s));
            Check(finished);
        }
        const library::TransferResult result = transfers.LastResult();
        if (result.completed) {
            // 192 answers, each the instrument's Data Set of the part asked for: 64 records by
            // the reader's rule.
            const protocol::FileImage image = protocol::ReadFileImage(path);
            Check(image.bytes.size() == protocol::kDumpFileSize);
            const protocol::PatchNames names = protocol::ReadPatchNames(path);
            Check(names.status == protocol::PatchNames::Status::Ok && names.names.size() == 64);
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
        }
    }
    CloseMidiPorts();
    QCoreApplication::processEvents();
    return 0;
}
