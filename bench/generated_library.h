#pragma once

// The large libraries the benchmarks of the library's engines run over, written once and reused:
// dump files "bank00000.syx".. of 64 patches each, and the plain reading of them that is the
// floor those engines are measured against.

#include "library/dump_files.h"
#include "protocol/sysex_layout.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tessaloom::bench {

// Writes `bytes` as file number `index` of a generated library: "bank00042.syx".
inline void WriteBankFile(const std::filesystem::path& dir, int index,
                          const protocol::Bytes& bytes) {
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "bank%05d.syx", index);
    std::ofstream out(dir / fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Patch p of file f: "Sound f-p" over 470 bytes 0..100 of its own, different for every patch.
inline protocol::PatchBody GeneratedSound(int f, int p) {
    protocol::PatchBody body{};
    const std::string name = "Sound " + std::to_string(f) + "-" + std::to_string(p);
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    std::uint32_t x = static_cast<std::uint32_t>(f * 64 + p) * 2654435761u + 12345u;
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        body[i] = static_cast<protocol::Byte>((x >> 24) % 101);
    }
    return body;
}

// Writes `count` files of GeneratedSound patches into `dir`; every 50th file holds four sounds of
// the file before, renamed. A library left by an earlier run (--dir) is used as it is.
inline void WriteSoundLibrary(const std::filesystem::path& dir, int count) {
    if (library::ListDumpFiles(dir).size() == static_cast<std::size_t>(count))
        return;
    std::filesystem::create_directories(dir);
    protocol::Bytes file;
    for (int f = 0; f < count; ++f) {
        file.clear();
        for (int p = 0; p < protocol::kBankSlots; ++p) {
            const bool repeated = f % 50 == 1 && p < 4;
            protocol::PatchBody body =
                repeated ? GeneratedSound(f - 1, p * 7) : GeneratedSound(f, p);
            if (repeated)
                body[0] = 'C';
            const protocol::PatchRecord record =
                protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p, body);
            file.insert(file.end(), record.begin(), record.end());
        }
        WriteBankFile(dir, f, file);
    }
}

// Reads every file whole and throws the bytes away: the floor of anything that reads them.
inline std::size_t ReadAll(const std::filesystem::path& dir,
                           const std::vector<std::string>& files) {
    static std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    for (const std::string& name : files) {
        const int fd = ::open((dir / name).c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ssize_t got;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += static_cast<std::size_t>(got);
        ::close(fd);
    }
    return total;
}

} // namespace tessaloom::bench
