/*
 * Decides whether a selected file is the one last sent.
 */
#include "audition/patch_audition.h"

#include <filesystem>

namespace tessaloom::audition {

bool IsLastSentFile(const std::filesystem::path& path, const LastSentFile& lastSent) {
    // An empty path or missing stamp never matches; paths compare only after lexical
    // normalization.
    if (lastSent.path.empty() || !lastSent.stamp ||
        path.lexically_normal() != std::filesystem::path(lastSent.path).lexically_normal())
        return false;
    return StampOfFile(path) == lastSent.stamp;
}

} // namespace tessaloom::audition
