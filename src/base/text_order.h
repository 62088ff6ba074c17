#pragma once

// The order of file names in the library's lists, and prefix matching in the same manner.

#include <string>

namespace tessaloom {

// Letters compared without regard to case; names equal but for case keep a fixed order.
bool FileListLess(const std::string& a, const std::string& b);

// True when text begins with prefix, letters compared without regard to case.
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix);

} // namespace tessaloom
