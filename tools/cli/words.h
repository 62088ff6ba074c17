#pragma once

// The words of tessaloom-cli's messages that more than one command uses, as the window says them.

#include "printed_name.h"

#include <string>

namespace tessaloom::cli {

// "1 patch", "64 patches".
inline std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

inline std::string Patches(std::size_t n) {
    return Count(n, "patch", "patches");
}

// A file that holds no patch, as the window's progress area says it.
inline std::string NoPatchText(const std::string& file) {
    return PrintedName(file) + " holds no JD-990 patch";
}

// A file that holds none of the instrument's memory blocks (system, performances, patches, rhythm
// setup).
inline std::string NoDataText(const std::string& file) {
    return PrintedName(file) + " holds no JD-990 data";
}

// A file that cannot be read, with the system's reason.
inline std::string CannotReadText(const std::string& file, const std::string& reason) {
    return "cannot read " + PrintedName(file) + ": " + reason;
}

} // namespace tessaloom::cli
