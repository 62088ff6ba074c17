#pragma once

// Which blocks of the instrument's memory a file holds: each Data Set of the file (a SysEx file's
// messages or a MIDI file's) puts its data where the instrument would, as the patch reader reads
// a file by address; a block is whole when every one of its bytes has been given.

#include "protocol/memory_blocks.h"

#include <filesystem>
#include <string>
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

} // namespace tessaloom::protocol
