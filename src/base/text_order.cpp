#include "base/text_order.h"

#include <algorithm>
#include <cctype>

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

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](unsigned char a, unsigned char b) { return Lower(a) == Lower(b); });
}

} // namespace tessaloom
