/*
 * Reads a file from outside the program, refusing it before a byte is read when it is no regular
 * file or is over the cap. The file is opened without blocking, and fstat checks the descriptor
 * that was opened, not the path again. Reading then runs in 64 KiB pieces. Every refusal goes
 * through Refused, so its bytes stay empty and its error holds the reason.
 */
#include "base/regular_file.h"

#include "base/atomic_file.h"
#include "base/descriptor.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

RegularFileRead Refused(RegularFileRead::Status status, std::string error) {
    RegularFileRead result;
    result.status = status;
    result.error = std::move(error);
    return result;
}

} // namespace

RegularFileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    using Status = RegularFileRead::Status;
    // Not blocking: opening a FIFO without a writer would wait for one.
    errno = 0;
    // O_NOCTTY keeps a terminal that is opened from becoming the process's controlling terminal.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
        return Refused(errno == ENOENT ? Status::Missing : Status::CannotRead,
                       SystemErrorText(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return Refused(Status::CannotRead, SystemErrorText(errno));
    if (!S_ISREG(info.st_mode))
        return Refused(Status::NotRegular, "not a regular file");
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    // The size is checked before any read, so a file already over the cap costs no reading.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return Refused(Status::TooLarge, tooLarge);

    RegularFileRead result;
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    for (;;) {
        // One byte beyond the cap tells a file that grew past it.
        const std::size_t want = std::min(kPiece, maxBytes + 1 - result.bytes.size());
        const std::size_t at = result.bytes.size();
        result.bytes.resize(at + want);
        const ssize_t n = ::read(fd.Get(), result.bytes.data() + at, want);
        // An interrupted read drops the piece it added and tries again.
        if (n < 0 && errno == EINTR) {
            result.bytes.resize(at);
            continue;
        }
        if (n < 0)
            return Refused(Status::CannotRead, SystemErrorText(errno));
        // Trimmed to what arrived; a read of 0 bytes is the end of the file.
        result.bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0)
            break;
        if (result.bytes.size() > maxBytes)
            return Refused(Status::TooLarge, tooLarge);
    }
    result.status = Status::Read;
    return result;
}

} // namespace tessaloom
