#include "protocol/patch_file_reader.h"

#include "base/library_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessaloom::protocol {

FileImage ReadFileImage(const std::filesystem::path& path) {
    FileImage image;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    errno = 0;
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        image.error = std::strerror(errno);
        return image;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        image.error = std::strerror(EISDIR);
        return image;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec)
        image.bytes.reserve(static_cast<std::size_t>(size));
    Byte chunk[64 * 1024];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        image.bytes.insert(image.bytes.end(), chunk, chunk + got);
    if (std::ferror(file.get())) {
        image.error = std::strerror(errno ? errno : EIO);
        image.bytes.clear();
        return image;
    }
    image.opened = true;
    return image;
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
