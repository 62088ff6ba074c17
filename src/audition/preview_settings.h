#pragma once

// The preview settings and the custom motifs: read by the preview player's thread while the main
// window changes them, so every value is loaded and stored whole.

#include <array>
#include <atomic>
#include <cstdint>

namespace tessaloom {

// Kept as read from the settings file; the player brings them into range where it uses them.
extern std::atomic<int> g_previewRange;    // 1..6
extern std::atomic<int> g_previewVelocity; // 40..127
extern std::atomic<int> g_previewTempo;    // 40..200
extern std::atomic<int> g_previewType;     // 0 one note, 1 arpeggio, 2..9 custom motif 1..8
extern std::atomic<int> g_autoPreview;     // 0 or 1

inline constexpr int kCustomMotifCount = 8;
inline constexpr int kCustomMotifLength = 1000;

using CustomMotifTable =
    std::array<std::array<std::atomic<std::int32_t>, kCustomMotifLength>, kCustomMotifCount>;
// Packed short messages, and their times in ms after the motif's first one; a negative time ends
// a motif.
extern CustomMotifTable g_customEvents;
extern CustomMotifTable g_customTimes;

// Reads the five preview settings from the settings file's config section, defaults where a key
// is missing; the values are kept as read.
void LoadPreviewSettings();

// Marks a motif empty: its first time becomes -1.
void EmptyCustomMotif(int motif);

} // namespace tessaloom
