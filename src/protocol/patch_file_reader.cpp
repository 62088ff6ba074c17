#include "protocol/patch_file_reader.h"

#include "base/library_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::protocol {

namespace {
constexpr const char* kTooLargeReason = "larger than 64 MiB, far too large for a dump file";
}

FileImage ReadFileImage(const std::filesystem::path& path) {
    FileImage image;
    // Not blocking: a pipe given a dump file's name must not hold the program until a writer
    // comes. Its type is known only once it is open.
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        image.error = std::strerror(errno);
        return image;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        image.error = std::strerror(errno);
        return image;
    }
    if (S_ISDIR(info.st_mode)) {
        image.error = std::strerror(EISDIR);
        return image;
    }
    if (!S_ISREG(info.st_mode)) {
        image.error = "not a regular file";
        return image;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxDumpFileSize) {
        image.tooLarge = true;
        image.error = kTooLargeReason;
        return image;
    }
    // Read to the end, whatever the size said: the file may have grown meanwhile, but never past
    // the limit.
    image.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == image.bytes.size()) {
            if (got > kMaxDumpFileSize) {
                image.tooLarge = true;
                image.error = kTooLargeReason;
                image.bytes.clear();
                return image;
            }
            image.bytes.resize(std::min<std::size_t>(got * 2, kMaxDumpFileSize + 1));
        }
        const ssize_t n = ::read(fd, image.bytes.data() + got, image.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            image.error = std::strerror(errno);
            image.bytes.clear();
            return image;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    image.bytes.resize(got);
    image.opened = true;
    return image;
}

std::string TooLargeText(const std::filesystem::path& path) {
    return path.string() + " is " + kTooLargeReason + ".";
}

std::optional<std::size_t> FindFirstPatchRecord(std::span<const Byte> file) {
    std::size_t pos = 0;
    const std::size_t end = file.size();
    while (pos < end) {
        if (file[pos++] != kExclusiveStart)
            continue;
        const std::size_t start = pos - 1;
        if (pos >= end || file[pos++] != kRolandId)
            continue;
        if (pos >= end)
            break;
        ++pos; // device byte: any value
        if (pos >= end || file[pos++] != kJd990ModelId)
            continue;
        if (pos >= end || file[pos++] != kDataSetCommand)
            continue;
        if (pos >= end || file[pos++] != kInternalPatchArea)
            continue;
        return start;
    }
    return std::nullopt;
}

std::vector<std::string> StrideNames(std::span<const Byte> file, std::size_t first) {
    std::vector<std::string> names;
    for (std::size_t at = first; file.size() - at >= kPatchRecordSize; at += kPatchRecordSize)
        names.push_back(PatchName(file.subspan(at + kDataSetHeaderSize, kPatchNameSize)));
    return names;
}

PatchNames ReadPatchNames(const std::filesystem::path& fullPath) {
    PatchNames result;
    FileImage image = ReadFileImage(fullPath);
    if (!image.opened) {
        result.error = image.error;
        return result;
    }
    const auto first = FindFirstPatchRecord(image.bytes);
    if (!first) {
        result.status = PatchNames::Status::NoRecord;
        return result;
    }
    result.status = PatchNames::Status::Ok;
    result.names = StrideNames(image.bytes, *first);
    return result;
}

bool ReadPatchBody(PatchBody& dest, std::span<const Byte> file, int index) {
    const auto first = FindFirstPatchRecord(file);
    if (!first)
        return false;

    PatchBody gathered{};
    std::size_t n = 0;
    // An index past the records simply starts beyond the end: nothing is gathered.
    const std::size_t start = *first +
                              static_cast<std::size_t>(std::max(index, 0)) * kPatchRecordSize +
                              kDataSetHeaderSize;
    std::size_t pos = std::min(start, file.size());
    while (n < kPatchBodySize && pos < file.size()) {
        Byte b = file[pos++];
        if (b == kExclusiveStart) {
            // The rest of the next message's header: 41, device, 57, 12 and the address.
            pos += 8;
            if (pos >= file.size())
                break;
            b = file[pos++];
        }
        if (b == kEndOfExclusive) {
            if (n > 0)
                --n; // that was the checksum of the message that has just ended
            continue;
        }
        gathered[n++] = b;
    }
    for (std::size_t i = n; i < kPatchBodySize; ++i)
        gathered[i] = i < kPatchNameSize ? Byte{' '} : Byte{0};
    dest = gathered;
    return true;
}

void ReadPatchBody(PatchBody& dest, const std::string& fileName, int index) {
    const std::filesystem::path name(fileName);
    const std::filesystem::path path = name.has_parent_path() ? name : LibraryFilePath(fileName);
    const FileImage image = ReadFileImage(path);
    if (!image.opened)
        return;
    ReadPatchBody(dest, image.bytes, index);
}

} // namespace tessaloom::protocol
