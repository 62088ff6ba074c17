#include "audition/preview_settings.h"

#include "base/settings_keys.h"

namespace tessaloom {

PreviewSettings g_previewSettings;
std::atomic<int>& g_previewRange = g_previewSettings.range;
std::atomic<int>& g_previewVelocity = g_previewSettings.velocity;
std::atomic<int>& g_previewTempo = g_previewSettings.tempo;
std::atomic<int>& g_previewType = g_previewSettings.type;
std::atomic<int>& g_autoPreview = g_previewSettings.autoPreview;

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
    g_previewRange = settings::Read(settings::kPreviewRange);
    g_previewVelocity = settings::Read(settings::kPreviewVelocity);
    g_previewTempo = settings::Read(settings::kPreviewTempo);
    g_previewType = settings::Read(settings::kPreviewType);
    g_autoPreview = settings::Read(settings::kAutoPreview);
}

void EmptyCustomMotif(int motif) {
    g_customTimes[static_cast<std::size_t>(motif)][0].store(-1);
}

} // namespace tessaloom
