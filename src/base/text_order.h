#pragma once

// The order of file names in the library's lists, and prefix matching in the same manner.

#include <string>
#include <vector>

namespace tessaloom {

// Letters compared without regard to case; names equal but for case keep a fixed order.
bool FileListLess(const std::string& a, const std::string& b);

// The names in FileListLess order. Sorts on keys made once per name, which a large library needs.
void SortFileList(std::vector<std::string>& names);

// True when text begins with prefix, letters compared without regard to case.
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix);

} // namespace tessaloom
