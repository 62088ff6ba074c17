#pragma once

// The preview player: one held note, an arpeggio or a recorded motif on the MIDI output, on a
// thread of its own, at most one at a time. Every pause of a player is a wait on its stop event,
// so a stop acts at once, and every Note On it sends gets its Note Off.
//
// The players schedule on absolute steady-clock deadlines counted from the preview's start (an
// arpeggio's step k at start + k step times, a motif's entry at start + its time), so a long
// preview does not drift however late single waits end.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessaloom::audition {

using PreviewClock = std::chrono::steady_clock;

// How long StopPreview waits for a player to finish.
inline constexpr std::chrono::milliseconds kPreviewStopWait{1000};

// The preview settings as the players use them: stored values outside the track bars' ranges are
// brought to the nearest end (range 1..6, velocity 40..127, tempo 40..200, type 0..9).
int PreviewRangeInUse();
int PreviewVelocityInUse();
int PreviewTempoInUse();
int PreviewTypeInUse();

// Stops a playing preview, then starts the one g_previewType selects; returns at once.
void StartPreview();
// Stops a playing preview and waits for its player to finish, at most kPreviewStopWait.
void StopPreview();
// True from StartPreview until the player has sent its last message.
bool PreviewPlaying();
// Waits until no preview plays; false when one still plays after `timeout`.
bool WaitForPreviewEnd(std::chrono::milliseconds timeout);
// At shutdown, and before the MIDI driver goes: stops a playing preview and joins every player
// thread there is, also one that StopPreview stopped waiting for.
void JoinPreviewPlayers();

// Told of every preview message right after it has been handed to the MIDI output: the packed
// message, the moment it was due, and the moment the player handed it to the driver. For measuring
// lateness; taken by each preview when it starts. Empty: nobody is told.
using PreviewSendObserver = std::function<void(std::uint32_t packed, PreviewClock::time_point due,
                                               PreviewClock::time_point handedOver)>;
void SetPreviewSendObserver(PreviewSendObserver observer);

} // namespace tessaloom::audition
