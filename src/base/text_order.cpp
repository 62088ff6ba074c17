#include "base/text_order.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tessaloom {

namespace {
int Lower(unsigned char c) {
    return std::tolower(c);
}
bool LowerLess(unsigned char x, unsigned char y) {
    return Lower(x) < Lower(y);
}
} // namespace

bool FileListLess(const std::string& a, const std::string& b) {
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), LowerLess);
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), LowerLess);
    return less || (!greater && a < b);
}

void SortFileList(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::string key(name.size(), '\0');
        std::transform(name.begin(), name.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(Lower(c)); });
        keyed.emplace_back(std::move(key), std::move(name));
    }
    // Lower-case keys first, then the names themselves: the order of FileListLess.
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](unsigned char a, unsigned char b) { return Lower(a) == Lower(b); });
}

} // namespace tessaloom
