#pragma once

// Reading a file from outside the program with a cap: only a regular file is read (a FIFO, a
// device such as /dev/zero or a directory of that name never is, so nothing hangs and nothing
// grows without end), and only when it holds at most `maxBytes`. It is read in pieces, and a file
// that grows past the cap while it is read is refused as well.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaloom {

struct RegularFileRead {
    enum class Status { Read, Missing, NotRegular, TooLarge, CannotRead };
    Status status = Status::CannotRead;
    std::vector<std::uint8_t> bytes; // the whole file when Read
    std::string error;               // why not, in words, otherwise
};

RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace tessaloom
