/*
 * Builds the inputs the tests put on disk or feed to the code under test: scratch directories, raw
 * byte files, patch bodies and the records of a bank, a block's messages, a run of messages cut
 * short, the same messages wrapped in a Standard MIDI File, and a backup of several blocks.
 * MakeNamedDump builds its bodies with MakeBody and its records with MakeDump, and
 * MakeBlockMessages and MakeBlocksFile both build through protocol::BuildBlockMessages. Apart from
 * the static counter in TempDir, the functions share no state, so they can be called in any order.
 */
#include "test_support.h"

#include "instrument/jd990_model.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tessaloom::test {

// The process id keeps apart runs of different processes, and the clock stamp and counter keep
// apart directories made within one process. Because the counter is atomic, two directories made
// in the same clock tick on different threads still get different names.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    m_path = std::filesystem::temp_directory_path() /
             ("tessaloom-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
              std::to_string(counter++));
    std::filesystem::create_directories(m_path);
}

// Owner permissions are added back before the removal, because a test may have left the directory
// without write permission, and then its entries could not be deleted. The error_code overloads
// keep the destructor from throwing, and any failure is ignored.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::filesystem::path& path, const protocol::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

protocol::Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return protocol::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names longer than kPatchNameSize are cut. The "% 128" keeps each parameter in 0..127, and seed
// shifts every byte by 13 per step: with seed 1, byte 16 is (112 + 13) % 128 = 125.
protocol::PatchBody MakeBody(const std::string& name, int seed) {
    protocol::PatchBody body{};
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = i < name.size() ? static_cast<protocol::Byte>(name[i]) : protocol::Byte{' '};
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
        body[i] = static_cast<protocol::Byte>((i * 7 + static_cast<std::size_t>(seed) * 13) % 128);
    return body;
}

// The patch number is taken modulo 64, so a 65th body is addressed to patch 0 again.
protocol::Bytes MakeDump(const std::vector<protocol::PatchBody>& bodies,
                         protocol::DeviceByte device) {
    protocol::Bytes out;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        const auto record = protocol::BuildPatchRecord(device, static_cast<int>(p % 64), bodies[p]);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

protocol::Bytes MakeNamedDump(int count) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(MakeBody("PATCH " + std::to_string(i + 1), i));
    return MakeDump(bodies);
}

// An unknown label gives empty bytes. The name overwrites the seeded values at the form's name
// offset.
protocol::Bytes MakeBlockMessages(const std::string& label, const std::string& name, int seed) {
    const protocol::MemoryBlock* block = protocol::BlockLabelled(label);
    if (!block)
        return {};
    protocol::Bytes data(block->Size());
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<protocol::Byte>((i * 7 + static_cast<std::size_t>(seed) * 13) % 100);
    const protocol::BlockForm& form = block->Form();
    for (std::size_t i = 0; i < form.nameLength; ++i)
        data[form.nameOffset + i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return protocol::BuildBlockMessages(protocol::kFactoryDeviceByte, *block, data);
}

// A message's offset is where it starts, so the bytes before spans[count] are exactly the first
// count messages. For example, with three messages of 10 bytes each, a count of 2 gives 20 bytes.
protocol::Bytes FirstMessages(const protocol::Bytes& messages, std::size_t count) {
    const std::vector<protocol::MessageSpan> spans = protocol::SplitMessages(messages);
    if (count >= spans.size())
        return messages;
    return protocol::Bytes(messages.begin(),
                           messages.begin() + static_cast<std::ptrdiff_t>(spans[count].offset));
}

// Each message becomes delta time 0, status F0, a two-byte variable-length length, and then the
// bytes after F0 up to and including F7. A message whose F7 lies 137 bytes after its F0 gets a
// length of 137, written as 0x81 0x09.
protocol::Bytes MidiFileOf(const protocol::Bytes& sysex) {
    protocol::Bytes track;
    for (std::size_t at = 0; at < sysex.size();) {
        const std::size_t end = static_cast<std::size_t>(
            std::find(sysex.begin() + static_cast<long>(at), sysex.end(), 0xF7) - sysex.begin());
        const std::size_t length = end - at; // the bytes after F0, F7 included
        track.insert(track.end(), {0x00, 0xF0, static_cast<protocol::Byte>(0x80 | (length >> 7)),
                                   static_cast<protocol::Byte>(length & 0x7F)});
        track.insert(track.end(), sysex.begin() + static_cast<long>(at) + 1,
                     sysex.begin() + static_cast<long>(end) + 1);
        at = end + 1;
    }
    // The end-of-track meta event, which every track must end with.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The header holds length 6, format 0, one track, and a division of 0x01E0, which is 480 ticks
    // per quarter note.
    protocol::Bytes file = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                            0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
    // The track length is written as 32 bits, big-endian.
    const auto size = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<protocol::Byte>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

protocol::Bytes MakeBlocksFile(std::span<const protocol::MemoryBlock> blocks, std::uint32_t seed) {
    protocol::Bytes file;
    for (const protocol::MemoryBlock& block : blocks) {
        const protocol::Bytes messages = protocol::BuildBlockMessages(
            protocol::kFactoryDeviceByte, block, instrument::RandomBlock(block, seed));
        file.insert(file.end(), messages.begin(), messages.end());
    }
    return file;
}

} // namespace tessaloom::test

namespace tessaloom::test {

// ADD_FAILURE lets the test go on, and returning the first block still gives the caller a valid
// reference.
const protocol::MemoryBlock& BlockNamed(const std::string& label) {
    if (const protocol::MemoryBlock* block = protocol::BlockLabelled(label))
        return *block;
    ADD_FAILURE() << "no block " << label;
    return protocol::MemoryBlocks().front();
}

} // namespace tessaloom::test
