/*
 * Converts between the motif storage (the atomic arrays g_customEvents and g_customTimes) and the
 * file's bytes. Loading copies each motif's message run and then its time run, one 4000-byte run
 * after the other, and afterwards cuts every motif short at its first bad entry by writing a -1
 * time there. Saving walks the same order and hands the whole image to WriteFileAtomically, so
 * load and save read and write the same layout.
 */
#include "audition/custom_motif_file.h"

#include "audition/preview_settings.h"
#include "base/atomic_file.h"
#include "midi/short_message.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>

namespace tessaloom::audition {

namespace {

constexpr std::size_t kEntryBytes = 4;
// A motif takes two of these runs, so motif 1 starts at 8000 and its times at 12000.
constexpr std::size_t kArrayBytes = kCustomMotifLength * kEntryBytes; // 4000

std::int32_t ReadLittleEndian(const std::uint8_t* bytes) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void WriteLittleEndian(std::int32_t value, std::uint8_t* out) {
    const auto bits = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits >> 16);
    out[3] = static_cast<std::uint8_t>(bits >> 24);
}

// Fills one of the 16 arrays of the file from `bytes`, entry by entry as far as they reach.
void FillArray(CustomMotifTable& table, int motif, std::span<const std::uint8_t> bytes) {
    auto& entries = table[static_cast<std::size_t>(motif)];
    // A trailing partial entry of one to three bytes is ignored; entries past `count` keep what
    // they held.
    const std::size_t count = std::min<std::size_t>(kCustomMotifLength, bytes.size() / kEntryBytes);
    const std::uint8_t* in = bytes.data();
    for (std::size_t k = 0; k < count; ++k, in += kEntryBytes)
        entries[k].store(ReadLittleEndian(in));
}

void EndMotifAtFirstDamagedEntry(int motif) {
    auto& times = g_customTimes[static_cast<std::size_t>(motif)];
    const auto& events = g_customEvents[static_cast<std::size_t>(motif)];
    std::int32_t previous = 0;
    for (std::size_t k = 0; k < kCustomMotifLength; ++k) {
        const std::int32_t time = times[k].load();
        // A negative time is already a terminator, and nothing after it is checked.
        if (time < 0)
            return;
        // `previous` starts at 0, so the first entry's time must lie in 0..kMaxMotifGapMs.
        if (time < previous || time - previous > kMaxMotifGapMs ||
            !PlayableMotifEvent(events[k].load())) {
            // The -1 makes this entry the terminator, so playback ends before the damaged entry.
            times[k].store(-1);
            return;
        }
        previous = time;
    }
}

} // namespace

bool PlayableMotifEvent(std::int32_t event) {
    const auto packed = static_cast<std::uint32_t>(event);
    const auto status = static_cast<std::uint8_t>(packed & 0xFF);
    if (status < 0x80 || status >= 0xF0 || (packed >> 24) != 0)
        return false;
    const std::size_t length = midi::ShortMessageLength(status);
    // Each data byte the status's message length counts must have its top bit clear.
    for (std::size_t i = 1; i < length; ++i)
        if ((packed >> (8 * i)) & 0x80)
            return false;
    return true;
}

void LoadCustomMotifBytes(std::span<const std::uint8_t> bytes) {
    for (int motif = 0; motif < kCustomMotifCount; ++motif) {
        const std::size_t at = static_cast<std::size_t>(motif) * 2 * kArrayBytes;
        if (at < bytes.size())
            FillArray(g_customEvents, motif,
                      bytes.subspan(at, std::min(kArrayBytes, bytes.size() - at)));
        // The time run is read only if at least one of its bytes lies within the file.
        if (at + kArrayBytes < bytes.size())
            FillArray(g_customTimes, motif,
                      bytes.subspan(at + kArrayBytes,
                                    std::min(kArrayBytes, bytes.size() - at - kArrayBytes)));
    }
    // This runs after all filling, so old entries a short file left in place are checked as well.
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EndMotifAtFirstDamagedEntry(motif);
}

std::vector<std::uint8_t> CustomMotifBytes() {
    std::vector<std::uint8_t> bytes(kCustomMotifFileSize);
    std::uint8_t* out = bytes.data();
    for (int motif = 0; motif < kCustomMotifCount; ++motif) {
        for (const CustomMotifTable* table : {&g_customEvents, &g_customTimes}) {
            for (const auto& entry : (*table)[static_cast<std::size_t>(motif)]) {
                WriteLittleEndian(entry.load(), out);
                out += kEntryBytes;
            }
        }
    }
    return bytes;
}

bool LoadCustomMotifFile(const std::filesystem::path& path) {
    const protocol::FileImage image = protocol::ReadFileImage(path);
    // A file that cannot be opened leaves the storage untouched.
    if (!image.opened)
        return false;
    LoadCustomMotifBytes(image.bytes);
    return true;
}

MotifFileResult SaveCustomMotifFile(const std::filesystem::path& path) {
    std::string error;
    if (!WriteFileAtomically(path, CustomMotifBytes(), error))
        return {false, error};
    return {true, {}};
}

} // namespace tessaloom::audition
