#include "library/patch_finder.h"

#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessaloom::library {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads a whole file into `buffer`, which keeps its capacity from file to file: a search reads
// thousands of files of the same size, and one allocation serves them all. False when the file
// cannot be opened or read; `error` then holds the system's reason.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<protocol::Byte>& buffer,
                   std::size_t& size, std::string& error) {
    constexpr std::size_t kInitialCapacity = 64 * 1024;
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // The data goes straight into the buffer, not through the stream's own.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    if (buffer.size() < kInitialCapacity)
        buffer.resize(kInitialCapacity);
    size = 0;
    for (;;) {
        if (size == buffer.size())
            buffer.resize(buffer.size() * 2);
        const std::size_t got =
            std::fread(buffer.data() + size, 1, buffer.size() - size, file.get());
        size += got;
        if (got == 0)
            break;
    }
    if (std::ferror(file.get())) {
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

} // namespace

bool NameContains(std::string_view name, std::string_view query) {
    if (query.size() > name.size())
        return false;
    for (std::size_t i = 0; i + query.size() <= name.size(); ++i) {
        std::size_t k = 0;
        while (k < query.size() && LowerAscii(name[i + k]) == LowerAscii(query[k]))
            ++k;
        if (k == query.size())
            return true;
    }
    return false;
}

PatchSearchResult FindPatchesInFiles(const std::filesystem::path& directory,
                                     const std::vector<std::string>& fileNames,
                                     std::string_view query) {
    PatchSearchResult result;
    std::vector<protocol::Byte> buffer;
    for (std::size_t f = 0; f < fileNames.size(); ++f) {
        std::size_t size = 0;
        if (!ReadWholeFile(directory / fileNames[f], buffer, size, result.error)) {
            result.stoppedAt = f;
            return result;
        }
        const std::span<const protocol::Byte> file(buffer.data(), size);
        const std::optional<std::size_t> first = protocol::FindFirstPatchRecord(file);
        if (!first)
            continue;
        int record = 0;
        for (std::size_t at = *first; size - at >= protocol::kPatchRecordSize;
             at += protocol::kPatchRecordSize, ++record) {
            const char* nameBytes =
                reinterpret_cast<const char*>(file.data() + at + protocol::kDataSetHeaderSize);
            const void* zero = std::memchr(nameBytes, 0, protocol::kPatchNameSize);
            const std::string_view name(nameBytes, zero ? static_cast<const char*>(zero) - nameBytes
                                                        : protocol::kPatchNameSize);
            if (NameContains(name, query)) {
                FoundPatch& found = result.found.emplace_back();
                found.file = f;
                found.record = record;
                std::copy(name.begin(), name.end(), found.nameBytes.begin());
                found.nameLength = static_cast<std::uint8_t>(name.size());
            }
        }
    }
    return result;
}

std::string FindResultLine(std::string_view fileName, int record, std::string_view name) {
    return std::string(fileName) + '\t' + PatchEntryText(record, std::string(name));
}

std::optional<FindResultRef> ParseFindResultLine(std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0)
        return std::nullopt;
    FindResultRef ref{std::string(line.substr(0, tab)), std::nullopt};
    const std::string_view rest = line.substr(tab + 1);
    const std::size_t hyphen = rest.find('-');
    if (hyphen == std::string_view::npos)
        return ref;
    int number = 0;
    std::size_t digits = 0;
    // The numbers shown stay far below any overflow: a dump file would need millions of records.
    while (digits < hyphen && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9')
        number = number * 10 + (rest[digits++] - '0');
    if (digits > 0)
        ref.record = RecordOfPatchNumber(number);
    return ref;
}

int RecordOfPatchNumber(int number) {
    return number % 10 + 8 * (number / 10) - 9;
}

} // namespace tessaloom::library
