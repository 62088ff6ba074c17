#include "base/text_order.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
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
    // The lower-case keys, made once, side by side in one buffer; then the names' positions are
    // sorted by key and, for keys alike, by the names themselves (the order of FileListLess). A
    // large library has tens of thousands of names: no string is moved until the order is known.
    std::array<char, 256> lower{};
    for (int c = 0; c < 256; ++c)
        lower[static_cast<std::size_t>(c)] =
            static_cast<char>(Lower(static_cast<unsigned char>(c)));
    std::string keys;
    std::vector<std::size_t> keyStart;
    keyStart.reserve(names.size() + 1);
    for (const std::string& name : names) {
        keyStart.push_back(keys.size());
        for (const char c : name)
            keys += lower[static_cast<unsigned char>(c)];
    }
    keyStart.push_back(keys.size());
    auto key = [&](std::size_t i) {
        return std::string_view(keys).substr(keyStart[i], keyStart[i + 1] - keyStart[i]);
    };
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byKey = key(a).compare(key(b));
        return byKey != 0 ? byKey < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](unsigned char a, unsigned char b) { return Lower(a) == Lower(b); });
}

} // namespace tessaloom
