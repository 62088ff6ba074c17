#pragma once

// Pacing a transfer means many short sleeps and timed waits, each of which Linux may end up to
// 50 us late by default (its timer slack) to save power. Over 192 messages, and the instrument's
// pauses after each, that adds up; a MIDI program asks for its waits to end on time.

namespace tessaloom::midi {

// For the calling thread and every thread it starts afterwards: call first thing in main().
void UsePreciseTimers();

// For a thread whose messages are due at given moments (a transfer's pacing, a preview's notes):
// realtime scheduling, as MIDI and audio programs ask for, so that a busy machine does not start it
// late after each wait. Where the system refuses (no right to it), the thread runs as before. Only
// for threads that wait and send: they take next to no time from others.
void AskForRealtimeScheduling();

} // namespace tessaloom::midi
