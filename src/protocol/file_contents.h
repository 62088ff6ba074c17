#pragma once

// Which blocks of the instrument's memory a file holds: each Data Set of the file (a SysEx file's
// messages or a MIDI file's) puts its data where the instrument would, as the patch reader reads
// a file by address; a block is whole when every one of its bytes has been given.

#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::protocol {

struct HeldBlock {
    const MemoryBlock* block = nullptr;
    std::size_t bytesGiven = 0; // of block->Size()
    bool nameGiven = false;     // every byte of the name is in the file
    std::string name;           // the stored name (cut at a zero byte), when nameGiven
    Bytes data;                 // the block's bytes as given, 0 where the file gives none
    bool Whole() const { return bytesGiven == block->Size(); }
};

struct FileContents {
    enum class Status { Ok, CannotOpen, NoData };
    Status status = Status::CannotOpen;
    bool tooLarge = false;
    std::string error;  // why the file could not be read, for CannotOpen
    std::string damage; // a damaged MIDI file: what is wrong (its blocks are those before it)
    bool tooManyMessages = false;  // a MIDI file read only to its kMaxMidiSysexMessages-th message
    std::vector<HeldBlock> blocks; // in address order
};

// Only whole Data Sets with a right checksum count: the instrument ignores any other.
FileContents ReadFileContents(const std::filesystem::path& fullPath);
// The same for a SysEx stream in memory (a .syx file's bytes, a MIDI file's SysEx stream).
FileContents SysexContents(std::span<const Byte> sysex);

// The blocks that the patch list shows as patches: the internal patches and the temporary one.
// Every other block (the system, performances, rhythm setups, a card's blocks) is shown beside
// them, by its label.
bool ShownAsPatch(const MemoryBlock& block);

// A named block as lists show it: "P01: NAME", "RHYTHM: NAME", "C11: NAME", the name as stored
// (trailing spaces kept).
std::string BlockEntryText(const MemoryBlock& block, std::string_view name);
// A held block as lists show it: as BlockEntryText when its name is in the file, else its label
// alone ("SYSTEM"); " (incomplete)" follows for a block the file holds only in part.
std::string HeldBlockText(const HeldBlock& held);

// A file's patches as the patch list reads them and its blocks, from one read of the file.
struct FileListing {
    PatchNames patches;
    FileContents contents;
};
FileListing ReadFileListing(const std::filesystem::path& fullPath);

// A block whose whole name a file gives, found by BlockNameReader.
struct FoundBlockName {
    const MemoryBlock* block = nullptr;
    // The stored name cut at a zero byte, kept in place: a search finds many of them.
    std::array<char, 16> bytes{};
    std::uint8_t length = 0;

    std::string_view Name() const { return {bytes.data(), length}; }
};

// The names of the blocks beside the patches (those not ShownAsPatch) that a SysEx stream
// gives, by the same rules as ReadFileContents: a name counts when every one of its bytes comes
// from a whole Data Set with a right checksum, whether or not the rest of the block is there.
// Made for a search over a large library: only the names are gathered, each message is looked
// at once, messages to the patches are passed over at their header, and the buffers serve file
// after file.
class BlockNameReader {
public:
    BlockNameReader();
    // The named blocks of `sysex` (a .syx file's bytes or a MIDI file's SysEx stream), in
    // address order; valid until the next call.
    std::span<const FoundBlockName> Read(std::span<const Byte> sysex);

private:
    struct Gathered {
        std::array<Byte, 16> bytes{};
        std::uint16_t given = 0; // a bit for each name byte given
    };
    std::vector<Gathered> m_gathered; // one for each named block beside the patches
    std::vector<std::size_t> m_touched;
    std::vector<FoundBlockName> m_found;
};

} // namespace tessaloom::protocol
