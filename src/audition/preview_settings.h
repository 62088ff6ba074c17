#pragma once

// The preview settings and the custom motifs: read by the preview player's thread while the main
// window changes them, so every value is loaded and stored whole.

#include <array>
#include <atomic>
#include <cstdint>

namespace tessaloom {

// Kept as read from the settings file; a player brings them into range where it uses them (the
// ranges are the settings keys', settings_keys.h).
struct PreviewSettings {
    std::atomic<int> range{0};       // 1..6
    std::atomic<int> velocity{0};    // 40..127
    std::atomic<int> tempo{0};       // 40..200
    std::atomic<int> type{0};        // 0 one note, 1 arpeggio, 2..9 custom motif 1..8
    std::atomic<int> autoPreview{0}; // 0 or 1: a preview follows every audition

    // The values as a player uses them: a stored value outside its range gives the nearest end.
    int RangeInUse() const;
    int VelocityInUse() const;
    int TempoInUse() const;
    int TypeInUse() const;
};

// The window's settings, which its players read live.
extern PreviewSettings g_previewSettings;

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
