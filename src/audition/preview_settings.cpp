/*
 * Holds the window's one set of preview settings and the two custom motif tables, and brings each
 * setting into its key's range only when it is read for use. Loading copies the settings file's
 * values in as they are, so an out-of-range value survives until it is next written.
 */
#include "audition/preview_settings.h"

#include "base/settings_keys.h"

namespace tessaloom {

PreviewSettings g_previewSettings;

CustomMotifTable g_customEvents{};
CustomMotifTable g_customTimes{};

int PreviewSettings::RangeInUse() const {
    return settings::Clamp(settings::kPreviewRange, range.load());
}
int PreviewSettings::VelocityInUse() const {
    return settings::Clamp(settings::kPreviewVelocity, velocity.load());
}
int PreviewSettings::TempoInUse() const {
    return settings::Clamp(settings::kPreviewTempo, tempo.load());
}
int PreviewSettings::TypeInUse() const {
    return settings::Clamp(settings::kPreviewType, type.load());
}

void LoadPreviewSettings() {
    g_previewSettings.range = settings::Read(settings::kPreviewRange);
    g_previewSettings.velocity = settings::Read(settings::kPreviewVelocity);
    g_previewSettings.tempo = settings::Read(settings::kPreviewTempo);
    g_previewSettings.type = settings::Read(settings::kPreviewType);
    g_previewSettings.autoPreview = settings::Read(settings::kAutoPreview);
}

void EmptyCustomMotif(int motif) {
    // Only the first time is changed: a negative time ends a motif, so it now ends before its
    // first event, and the rest of both tables is left as it was.
    g_customTimes[static_cast<std::size_t>(motif)][0].store(-1);
}

} // namespace tessaloom
