#pragma once

// Small dump files and directories on disk for the tests.

#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessaloom::test {

// Sanitizers slow every thread down many times over. A test that shortens a time-out so that it
// runs fast scales it by this, so that the time-out keeps its meaning in a sanitizer build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::filesystem::path& path, const protocol::Bytes& bytes);
protocol::Bytes ReadBytes(const std::filesystem::path& path);

// A body with the given name (padded with spaces to 16) and parameters that depend on seed, all
// of them 0..127 and different from patch to patch.
protocol::PatchBody MakeBody(const std::string& name, int seed);

// The records of the given bodies addressed to internal patches 0, 1, ..., as a saved bank holds
// them, with the current device byte.
protocol::Bytes MakeDump(const std::vector<protocol::PatchBody>& bodies,
                         protocol::DeviceByte device = protocol::kFactoryDeviceByte);

// A dump of `count` records named "PATCH 1", "PATCH 2", ...
protocol::Bytes MakeNamedDump(int count);

// Block `label` of the instrument's memory ("SYSTEM", "P01", "RHYTHM", "CP03", "C11") as the
// instrument sends it: its name padded with spaces to its length, the other bytes values 0..99
// that depend on seed.
// The block labelled `label`; a failure of the test (and the first block) when there is none.
const protocol::MemoryBlock& BlockNamed(const std::string& label);
protocol::Bytes MakeBlockMessages(const std::string& label, const std::string& name, int seed = 0);
// The first `count` whole messages of `messages`: a block the file holds only in part.
protocol::Bytes FirstMessages(const protocol::Bytes& messages, std::size_t count);
// The Data Sets of `blocks` in the instrument's split, each block holding
// instrument::RandomBlock(block, seed): a backup of those blocks as a receive writes it.
protocol::Bytes MakeBlocksFile(std::span<const protocol::MemoryBlock> blocks, std::uint32_t seed);

// A Standard MIDI File of one track holding each message of `sysex` as a SysEx event, as
// archives ship dumps.
protocol::Bytes MidiFileOf(const protocol::Bytes& sysex);

} // namespace tessaloom::test
