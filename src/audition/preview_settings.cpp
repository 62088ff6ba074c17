#include "audition/preview_settings.h"

#include "base/profile_file.h"

namespace tessaloom {

std::atomic<int> g_previewRange{0};
std::atomic<int> g_previewVelocity{0};
std::atomic<int> g_previewTempo{0};
std::atomic<int> g_previewType{0};
std::atomic<int> g_autoPreview{0};

CustomMotifTable g_customEvents{};
CustomMotifTable g_customTimes{};

void LoadPreviewSettings() {
    constexpr const char* kConfig = "config";
    g_previewRange = g_profile.GetInt(kConfig, "par_Range", 4);
    g_previewVelocity = g_profile.GetInt(kConfig, "par_Velo", 100);
    g_previewTempo = g_profile.GetInt(kConfig, "par_Tempo", 140);
    g_previewType = g_profile.GetInt(kConfig, "par_Motif", 0);
    g_autoPreview = g_profile.GetInt(kConfig, "par_TestSel", 1);
}

void EmptyCustomMotif(int motif) {
    g_customTimes[motif][0].store(-1);
}

} // namespace tessaloom
