#include "audition/patch_audition.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tessaloom::audition {

namespace {

std::string FoldCase(const std::string& path) {
    std::string folded = std::filesystem::path(path).lexically_normal().string();
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

} // namespace

bool IsLastSentFile(const std::string& path, const std::string& lastSentFile) {
    return !lastSentFile.empty() && FoldCase(path) == FoldCase(lastSentFile);
}

} // namespace tessaloom::audition
