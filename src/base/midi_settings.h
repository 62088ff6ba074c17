#pragma once

// The MIDI settings as process-wide state. Worker threads read them (a transfer builds its
// requests with the device byte of the moment, a receive opens the input by name) while the
// settings dialog may change them on the main window's thread, so every one of them is safe to
// read from any thread.

#include "base/settings_keys.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace tessaloom {

inline constexpr const char* kNoPortName = "<none>";

// A text that one thread may change while another reads it; reads give a copy.
class SharedText {
public:
    SharedText(std::string text) : m_text(std::move(text)) {}
    SharedText& operator=(std::string text) {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
        return *this;
    }
    std::string Get() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    operator std::string() const { return Get(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.Get() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
        return out << text.Get();
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

extern SharedText g_midiOutName;       // "<none>" means no output
extern SharedText g_midiInName;        // "<none>" means no input
extern std::atomic<int> g_midiChannel; // 1..16 as the user counts
extern std::atomic<int> g_deviceId;    // the instrument's device ID as the user counts, 17
extern std::atomic<int> g_midiTiming;  // 0 (slow) .. 6 (fast); kept as read from the settings

inline constexpr int kSlowestTiming = settings::kMidiTiming.minimum;
inline constexpr int kFastestTiming = settings::kMidiTiming.maximum; // no pause at all

// The pause after each SysEx message for a timing: 240 - 30 * timing ms, the timing brought into
// 0..8 first, so a hand-edited setting can neither overflow nor stall a transfer.
constexpr int SysexDelayForTiming(int timing) {
    return 240 - 30 * settings::Clamp(settings::kMidiTiming, timing);
}

// The pause of the current timing setting: the one place it is derived from g_midiTiming.
int SysexDelayMs();

// The status byte of a channel message: kind in the high four bits, channel - 1 in the low four.
// The channel is kept to four bits so that a channel read from a hand-edited settings file can
// never turn a channel message into a system message (channel 0 would give 0xFF, a reset).
constexpr int ChannelStatus(int kind, int channel) {
    // Unsigned, so that no stored channel (INT_MIN included) can overflow.
    return static_cast<int>((static_cast<unsigned>(kind) & 0xF0u) |
                            ((static_cast<unsigned>(channel) - 1u) & 0x0Fu));
}

// Status in bits 0..7, first data byte in bits 8..15, second in bits 16..23.
constexpr unsigned PackShortMessage(int status, int data1, int data2 = 0) {
    return static_cast<unsigned>(status & 0xFF) | (static_cast<unsigned>(data1 & 0xFF) << 8) |
           (static_cast<unsigned>(data2 & 0xFF) << 16);
}

inline constexpr int kProgramChange = 0xC0;
inline constexpr int kNoteOn = 0x90;
inline constexpr int kNoteOff = 0x80;
inline constexpr int kControlChange = 0xB0;
inline constexpr int kAllSoundOff = 120; // controller numbers of the channel mode messages
inline constexpr int kAllNotesOff = 123;
inline constexpr int kMidiChannelCount = 16;

} // namespace tessaloom
