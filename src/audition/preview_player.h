#pragma once

// The preview player: one held note, an arpeggio or a recorded motif on the MIDI output, on a
// thread of its own, at most one at a time. Every pause of a player is a wait on its stop event,
// so a stop acts at once, and every Note On it sends gets its Note Off.
//
// The players schedule on absolute deadlines counted from the preview's start (an arpeggio's step
// k at start + k step times, a motif's entry at start + its time), so a long preview does not
// drift however late single waits end. The time is the given Waiter's.

#include "audition/preview_settings.h"
#include "audition/waiter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaloom::audition {

// How long Stop waits for a player to finish.
inline constexpr std::chrono::milliseconds kPreviewStopWait{1000};

// Told of every preview message right after it has been handed to the MIDI output: the packed
// message, the moment it was due, and the moment the player handed it to the driver. For measuring
// lateness; taken by each preview when it starts. Called on the player's thread.
using PreviewSendObserver = std::function<void(std::uint32_t packed, PreviewClock::time_point due,
                                               PreviewClock::time_point handedOver)>;

class PreviewRun;

class PreviewPlayer {
public:
    // Reads `settings` live, at every use; both must outlive the player.
    explicit PreviewPlayer(const PreviewSettings& settings, Waiter& waiter = RealTime());
    // Stops a playing preview and joins every player thread.
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Stops a playing preview, then starts the one the settings' type selects; returns at once.
    // Any thread.
    void Start();
    // Stops a playing preview and waits for its player to finish, at most kPreviewStopWait.
    void Stop();
    // Asks a playing preview to stop without waiting (also from the player's own thread).
    void RequestStop();
    // True from Start until the player has sent its last message.
    bool Playing() const;
    // Waits until no preview plays; false when one still plays after `timeout` (real time).
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // At shutdown, and before the MIDI driver goes: stops a playing preview and joins every
    // player thread there is, also one that Stop stopped waiting for.
    void Join();

    void SetSendObserver(PreviewSendObserver observer);

private:
    struct PlayerThread {
        std::shared_ptr<PreviewRun> run;
        std::thread thread;
    };
    void Run(const std::shared_ptr<PreviewRun>& run, int type);
    void JoinFinished();

    const PreviewSettings& m_settings;
    Waiter& m_waiter;
    // One start at a time, so two quick starts from two threads leave one preview playing.
    std::mutex m_startMutex;
    // Serialises a player's end (clearing m_playing) against a stop's look at it, so a stop never
    // reaches a preview other than the one it meant and a finishing player never clears a newer
    // one.
    mutable std::mutex m_mutex;
    std::shared_ptr<PreviewRun> m_playing;
    std::vector<PlayerThread> m_threads;
    PreviewSendObserver m_observer;
};

} // namespace tessaloom::audition
