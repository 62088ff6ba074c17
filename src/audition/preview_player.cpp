#include "audition/preview_player.h"

#include "audition/custom_motif_file.h"
#include "base/midi_settings.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <utility>

namespace tessaloom::audition {

Waiter& RealTime() {
    static RealTimeWaiter waiter;
    return waiter;
}

// One preview: its stop event (a stop is never taken back, so it stays set once set), its done
// event, and what it plays with.
class PreviewRun {
public:
    PreviewRun(const PreviewSettings& playWith, Waiter& waitWith, PreviewSendObserver observer)
        : settings(playWith), waiter(waitWith), m_observer(std::move(observer)) {}

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        m_changed.notify_all();
    }

    // Waits for the stop until `due`; true when stopped (at once if it already was).
    bool StoppedBefore(PreviewClock::time_point due) {
        std::unique_lock lock(m_mutex);
        return waiter.WaitUntil(lock, m_changed, due, [this] { return m_stopRequested; });
    }

    void MarkDone() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }

    bool WaitDone(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_done; });
    }

    bool Done() {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

    void Send(std::uint32_t packed, PreviewClock::time_point due) {
        const PreviewClock::time_point handedOver = waiter.Now();
        SendShortMessage(packed);
        if (m_observer)
            m_observer(packed, due, handedOver);
    }

    PreviewClock::time_point Now() { return waiter.Now(); }

    const PreviewSettings& settings;
    Waiter& waiter;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopRequested = false;
    bool m_done = false;
    const PreviewSendObserver m_observer;
};

namespace {

using std::chrono::milliseconds;

// Semitones above the base note: 12k, 12k + 4, 12k + 5 and 12k + 9 for k = 0..6, then 84.
constexpr std::array<int, 29> kArpeggioNotes = [] {
    std::array<int, 29> notes{};
    for (std::size_t k = 0; k < 7; ++k) {
        const int octave = 12 * static_cast<int>(k);
        notes[4 * k] = octave;
        notes[4 * k + 1] = octave + 4;
        notes[4 * k + 2] = octave + 5;
        notes[4 * k + 3] = octave + 9;
    }
    notes[28] = 84;
    return notes;
}();

constexpr int kResetAllControllers = 0x79;
constexpr int kChannelVolume = 0x07;

std::uint32_t Channel(int kind, int data1, int data2) {
    return PackShortMessage(ChannelStatus(kind, g_midiChannel.load()), data1, data2);
}

void SendControl(PreviewRun& run, int controller, int value, PreviewClock::time_point due) {
    run.Send(Channel(kControlChange, controller, value), due);
}

void CloseNotes(PreviewRun& run, PreviewClock::time_point due) {
    SendControl(run, kAllNotesOff, 0, due);
    SendControl(run, kAllSoundOff, 0, due);
}

// A Note Off, due at `due` unless a stop cut the note short: then at once.
void NoteOff(PreviewRun& run, int note, bool stopped, PreviewClock::time_point due) {
    run.Send(Channel(kNoteOff, note, run.settings.VelocityInUse()), stopped ? run.Now() : due);
}

PreviewClock::time_point PlayOneNote(PreviewRun& run) {
    const PreviewClock::time_point start = run.Now();
    const int note = 12 * run.settings.RangeInUse() + 12;
    run.Send(Channel(kNoteOn, note, run.settings.VelocityInUse()), start);
    const PreviewClock::time_point off = start + milliseconds(60000 / run.settings.TempoInUse());
    const bool stopped = run.StoppedBefore(off);
    NoteOff(run, note, stopped, off);
    return stopped ? run.Now() : off;
}

PreviewClock::time_point PlayArpeggio(PreviewRun& run) {
    const int base = 60 - 12 * ((run.settings.RangeInUse() - 1) / 2);
    PreviewClock::time_point stepStart = run.Now();
    PreviewClock::time_point end = stepStart;

    // One step: the note for two thirds of the step time, then silence until the next step is
    // due. The tempo is read at the step's start, so a change acts from the next step on. True
    // on a stop.
    const auto step = [&](int index) {
        const int stepMs = 15000 / run.settings.TempoInUse();
        const int note = base + kArpeggioNotes[static_cast<std::size_t>(index)];
        run.Send(Channel(kNoteOn, note, run.settings.VelocityInUse()), stepStart);
        const PreviewClock::time_point off = stepStart + milliseconds(2 * stepMs / 3);
        if (run.StoppedBefore(off)) {
            NoteOff(run, note, true, off);
            end = run.Now();
            return true;
        }
        NoteOff(run, note, false, off);
        const PreviewClock::time_point next = stepStart + milliseconds(stepMs);
        if (run.StoppedBefore(next)) {
            end = run.Now();
            return true;
        }
        stepStart = next;
        end = next;
        return false;
    };

    // Up while below the top note (the range is read before every step, so a track bar moved
    // meanwhile extends or cuts the walk), then down from where the walk ended to the bottom.
    int index = 0;
    while (index < 4 * run.settings.RangeInUse()) {
        if (step(index))
            return end;
        ++index;
    }
    for (; index >= 0; --index) {
        if (step(index))
            return end;
    }
    return end;
}

PreviewClock::time_point PlayCustomMotif(PreviewRun& run, int motif) {
    const PreviewClock::time_point start = run.Now();
    PreviewClock::time_point end = start;
    const auto& times = g_customTimes[static_cast<std::size_t>(motif)];
    const auto& events = g_customEvents[static_cast<std::size_t>(motif)];
    for (std::size_t k = 0; k < kCustomMotifLength; ++k) {
        // The time first: the recorder makes an entry's message visible before its time.
        const std::int32_t time = times[k].load();
        if (time < 0)
            break;
        const PreviewClock::time_point due = start + milliseconds(time);
        // A late player sends at once and skips nothing.
        if (run.StoppedBefore(due)) {
            end = run.Now();
            break;
        }
        const std::int32_t event = events[k].load();
        if (!PlayableMotifEvent(event))
            break;
        const auto packed = static_cast<std::uint32_t>(event);
        run.Send(
            Channel(static_cast<int>(packed & 0xF0), (packed >> 8) & 0x7F, (packed >> 16) & 0x7F),
            due);
        end = std::max(due, end);
    }
    CloseNotes(run, end);
    SendControl(run, kResetAllControllers, 0, end);
    SendControl(run, kChannelVolume, 127, end);
    return end;
}

} // namespace

PreviewPlayer::PreviewPlayer(const PreviewSettings& settings, Waiter& waiter)
    : m_settings(settings), m_waiter(waiter) {}

PreviewPlayer::~PreviewPlayer() {
    Join();
}

void PreviewPlayer::Run(const std::shared_ptr<PreviewRun>& run, int type) {
    // A note is due at a moment, and a busy machine would otherwise start the player late.
    midi::AskForRealtimeScheduling();
    if (type == 0) {
        CloseNotes(*run, PlayOneNote(*run));
    } else if (type == 1) {
        CloseNotes(*run, PlayArpeggio(*run));
    } else {
        PlayCustomMotif(*run, type - 2);
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_playing == run)
            m_playing.reset();
    }
    run->MarkDone();
}

void PreviewPlayer::JoinFinished() {
    std::vector<PlayerThread> finished;
    {
        std::lock_guard lock(m_mutex);
        const auto split = std::stable_partition(m_threads.begin(), m_threads.end(),
                                                 [](PlayerThread& p) { return !p.run->Done(); });
        std::move(split, m_threads.end(), std::back_inserter(finished));
        m_threads.erase(split, m_threads.end());
    }
    // A player marks itself done as its last act, so these joins end at once.
    for (PlayerThread& player : finished)
        player.thread.join();
}

void PreviewPlayer::RequestStop() {
    std::shared_ptr<PreviewRun> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_playing;
    }
    if (run)
        run->Stop();
}

void PreviewPlayer::Stop() {
    std::shared_ptr<PreviewRun> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_playing;
    }
    if (run) {
        run->Stop();
        run->WaitDone(kPreviewStopWait);
    }
    JoinFinished();
}

void PreviewPlayer::Start() {
    std::lock_guard start(m_startMutex);
    Stop();
    std::lock_guard lock(m_mutex);
    auto run = std::make_shared<PreviewRun>(m_settings, m_waiter, m_observer);
    // The new preview is the playing one before its thread runs, so a Stop right after this
    // start finds it.
    m_playing = run;
    m_threads.push_back(
        {run, std::thread([this, run, type = m_settings.TypeInUse()] { Run(run, type); })});
}

bool PreviewPlayer::Playing() const {
    std::lock_guard lock(m_mutex);
    return m_playing != nullptr;
}

bool PreviewPlayer::WaitForEnd(std::chrono::milliseconds timeout) {
    std::shared_ptr<PreviewRun> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_playing;
    }
    const bool ended = !run || run->WaitDone(timeout);
    JoinFinished();
    return ended;
}

void PreviewPlayer::Join() {
    std::lock_guard start(m_startMutex);
    Stop();
    std::vector<PlayerThread> players;
    {
        std::lock_guard lock(m_mutex);
        players = std::move(m_threads);
        m_threads.clear();
    }
    for (PlayerThread& player : players)
        player.thread.join();
}

void PreviewPlayer::SetSendObserver(PreviewSendObserver observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

} // namespace tessaloom::audition
