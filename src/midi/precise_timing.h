#pragma once

// Pacing a transfer means many short sleeps and timed waits, each of which Linux may end up to
// 50 us late by default (its timer slack) to save power. Over 192 messages, and the instrument's
// pauses after each, that adds up; a MIDI program asks for its waits to end on time.

namespace tessaloom::midi {

// For the calling thread and every thread it starts afterwards: call first thing in main().
void UsePreciseTimers();

} // namespace tessaloom::midi
