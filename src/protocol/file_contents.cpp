#include "protocol/file_contents.h"

#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <map>

namespace tessaloom::protocol {

namespace {

// The bytes of one block given so far.
struct Gathered {
    Bytes data;
    std::vector<bool> given;
};

// A whole Data Set from a JD-990 with a right checksum: its address and data; false for any
// other message.
bool ReadDataSet(std::span<const Byte> message, FlatAddress& address, std::span<const Byte>& data) {
    if (message.size() < kDataSetOverhead + 1 || message[3] != kJd990ModelId ||
        message[4] != kDataSetCommand)
        return false;
    // The address, the data and the checksum add up to a multiple of 128.
    const std::span<const Byte> covered = message.subspan(5, message.size() - 6);
    unsigned sum = 0;
    for (const Byte b : covered)
        sum += b;
    if (sum % 128 != 0)
        return false;
    address = FlatAddressOf(message[5], message[6], message[7], message[8]);
    data = message.subspan(kDataSetHeaderSize, message.size() - kDataSetOverhead);
    return true;
}

} // namespace

FileContents ReadFileContents(const std::filesystem::path& fullPath) {
    FileContents contents;
    const SysexMessages messages = ReadSysexMessages(fullPath);
    if (!messages.opened) {
        contents.tooLarge = messages.tooLarge;
        contents.error = messages.error;
        return contents;
    }
    contents.damage = messages.damage;
    contents.tooManyMessages = messages.tooManyMessages;

    const std::span<const MemoryBlock> blocks = MemoryBlocks();
    std::map<std::size_t, Gathered> gathered; // by the block's place in the table
    for (const MessageSpan& whole : messages.whole) {
        FlatAddress address = 0;
        std::span<const Byte> data;
        if (!ReadDataSet(std::span<const Byte>(messages.bytes).subspan(whole.offset, whole.length),
                         address, data))
            continue;
        // Data past a block's end, or between blocks, is no part of a block listed here; a
        // message running over into the next block gives it its bytes too.
        while (!data.empty()) {
            const MemoryBlock* block = BlockAt(address);
            if (!block) {
                const MemoryBlock* next = BlockAfter(address);
                if (!next || next->base - address >= data.size())
                    break;
                data = data.subspan(next->base - address);
                address = next->base;
                continue;
            }
            const std::size_t offset = address - block->base;
            const std::size_t n = std::min(data.size(), block->Size() - offset);
            Gathered& into = gathered[static_cast<std::size_t>(block - blocks.data())];
            if (into.data.empty()) {
                into.data.assign(block->Size(), 0);
                into.given.assign(block->Size(), false);
            }
            std::copy_n(data.begin(), n, into.data.begin() + static_cast<std::ptrdiff_t>(offset));
            std::fill_n(into.given.begin() + static_cast<std::ptrdiff_t>(offset), n, true);
            data = data.subspan(n);
            address += static_cast<FlatAddress>(n);
        }
    }

    for (auto& [place, into] : gathered) {
        HeldBlock held;
        held.block = &blocks[place];
        held.bytesGiven =
            static_cast<std::size_t>(std::count(into.given.begin(), into.given.end(), true));
        const BlockForm& form = held.block->Form();
        const auto nameFrom = into.given.begin() + static_cast<std::ptrdiff_t>(form.nameOffset);
        held.nameGiven =
            form.nameLength > 0 &&
            std::all_of(nameFrom, nameFrom + static_cast<std::ptrdiff_t>(form.nameLength),
                        [](bool given) { return given; });
        if (held.nameGiven)
            held.name = PatchName(
                std::span<const Byte>(into.data).subspan(form.nameOffset, form.nameLength));
        held.data = std::move(into.data);
        contents.blocks.push_back(std::move(held));
    }
    contents.status =
        contents.blocks.empty() ? FileContents::Status::NoData : FileContents::Status::Ok;
    return contents;
}

} // namespace tessaloom::protocol
