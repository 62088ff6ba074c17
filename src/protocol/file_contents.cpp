/*
 * Lays the data of Roland Data Set messages into the JD-990 memory blocks by address, and reports
 * for each block which bytes a stream gives, its data and its name. ReadFileContents,
 * SysexContents and ReadFileListing each get a SysEx stream and its whole message spans, then pass
 * them to ContentsOf. ContentsOf checks each message with ReadDataSet and fills, for every block
 * it reaches, a zeroed buffer and a given-flag per byte. BlockNameReader makes a lighter single
 * pass for the names of blocks not shown as patches. It keeps its buffers across calls and resets
 * only the entries the last call touched.
 */
#include "protocol/file_contents.h"

#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tessaloom::protocol {

namespace {

// The bytes of one block given so far.
struct Gathered {
    // Sized to the block when its first byte arrives, and zero-filled; an empty vector means no
    // message has reached the block yet.
    Bytes data;
    // One flag per data byte; a later message to the same byte overwrites the data while the flag
    // stays set.
    std::vector<bool> given;
};

// A whole Data Set from a JD-990 with a right checksum: its address and data; false for any
// other message.
bool ReadDataSet(std::span<const Byte> message, FlatAddress& address, std::span<const Byte>& data) {
    // At least one data byte is required beyond the fixed header, checksum and end byte, and the
    // model and command bytes must match a JD-990 Data Set.
    if (message.size() < kDataSetOverhead + 1 || message[3] != kJd990ModelId ||
        message[4] != kDataSetCommand)
        return false;
    // The address, the data and the checksum add up to a multiple of 128.
    const std::span<const Byte> covered = message.subspan(5, message.size() - 6);
    // Example: address 05 00 00 00 and one data byte 41 sum to 70, so a checksum of 58 brings the
    // total to 128 and the message passes.
    unsigned sum = 0;
    for (const Byte b : covered)
        sum += b;
    if (sum % 128 != 0)
        return false;
    address = FlatAddressOf(message[5], message[6], message[7], message[8]);
    // The data runs from the end of the header to just before the checksum and end byte.
    data = message.subspan(kDataSetHeaderSize, message.size() - kDataSetOverhead);
    return true;
}

// The blocks that the whole messages of `stream` give.
FileContents ContentsOf(std::span<const Byte> stream, const std::vector<MessageSpan>& messages) {
    FileContents contents;
    // The table outlives every caller, so HeldBlock can keep pointers into it.
    const std::span<const MemoryBlock> blocks = MemoryBlocks();
    // Keyed by table index, which follows address order, so going through the map yields blocks in
    // the address order FileContents promises.
    std::map<std::size_t, Gathered> gathered; // by the block's place in the table
    for (const MessageSpan& whole : messages) {
        FlatAddress address = 0;
        std::span<const Byte> data;
        // A message that fails the Data Set checks is ignored, as the instrument would ignore it.
        if (!ReadDataSet(stream.subspan(whole.offset, whole.length), address, data))
            continue;
        // Data past a block's end, or between blocks, is no part of a block listed here; a
        // message running over into the next block gives it its bytes too.
        while (!data.empty()) {
            const MemoryBlock* block = BlockAt(address);
            if (!block) {
                // Skips the gap up to the next block: with 20 data bytes that begin 10 before its
                // base, the first 10 are dropped and the last 10 land at its offset 0; if the gap
                // is at least as long as the data, nothing reaches a block.
                const MemoryBlock* next = BlockAfter(address);
                if (!next || next->base - address >= data.size())
                    break;
                data = data.subspan(next->base - address);
                address = next->base;
                continue;
            }
            const std::size_t offset = address - block->base;
            // Only the bytes up to the block's end go here; the rest is carried to the next turn
            // of the loop at the following address.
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

    // Turns each gathered block into a HeldBlock; a block that no message reached never appears.
    for (auto& [place, into] : gathered) {
        HeldBlock held;
        held.block = &blocks[place];
        held.bytesGiven =
            static_cast<std::size_t>(std::count(into.given.begin(), into.given.end(), true));
        const BlockForm& form = held.block->Form();
        const auto nameFrom = into.given.begin() + static_cast<std::ptrdiff_t>(form.nameOffset);
        // The name counts only when the form has one and every name byte was given, so a block
        // given only in part can still have its full name.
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
    // NoData covers both a stream with no valid Data Set and one whose data lies outside every
    // block.
    contents.status =
        contents.blocks.empty() ? FileContents::Status::NoData : FileContents::Status::Ok;
    return contents;
}

} // namespace

FileContents ReadFileContents(const std::filesystem::path& fullPath) {
    const SysexMessages messages = ReadSysexMessages(fullPath);
    // On an open failure the status keeps its CannotOpen default and no blocks are read.
    if (!messages.opened) {
        FileContents contents;
        contents.tooLarge = messages.tooLarge;
        contents.error = messages.error;
        return contents;
    }
    // ContentsOf copies the bytes it uses, so the result holds no reference into messages.bytes.
    FileContents contents = ContentsOf(messages.bytes, messages.whole);
    contents.damage = messages.damage;
    contents.tooManyMessages = messages.tooManyMessages;
    return contents;
}

FileContents SysexContents(std::span<const Byte> sysex) {
    // Splits the in-memory stream with SplitMessages; there is no damage or message cap to report
    // here.
    return ContentsOf(sysex, SplitMessages(sysex));
}

bool ShownAsPatch(const MemoryBlock& block) {
    // Card patches are left out, so they are listed beside the patches by label, as the system,
    // performances and rhythm setups are.
    return block.kind == BlockKind::Patch && block.area != MemoryArea::Card;
}

std::string BlockEntryText(const MemoryBlock& block, std::string_view name) {
    // Example: label P01 and name PIANO give "P01: PIANO"; the name is kept exactly as passed,
    // spaces included.
    return block.Label() + ": " + std::string(name);
}

std::string HeldBlockText(const HeldBlock& held) {
    std::string text =
        held.nameGiven ? BlockEntryText(*held.block, held.name) : held.block->Label();
    // Whole compares the bytes given with the block size, so one missing byte is enough to mark
    // the entry, as in "C11: NAME (incomplete)".
    if (!held.Whole())
        text += " (incomplete)";
    return text;
}

FileListing ReadFileListing(const std::filesystem::path& fullPath) {
    FileListing listing;
    const FileImage image = ReadFileImage(fullPath);
    // The open error goes to both halves so either list can report it; the contents status stays
    // CannotOpen.
    if (!image.opened) {
        listing.patches.error = image.error;
        listing.contents.tooLarge = image.tooLarge;
        listing.contents.error = image.error;
        return listing;
    }
    PatchFileScanner scanner;
    // One scan yields both the patch list and, for a MIDI file, its gathered SysEx stream.
    const PatchFileScanner::Outcome outcome = scanner.ScanBytes(image.bytes);
    listing.patches = PatchNamesOf(scanner, outcome);
    // A MIDI file's blocks are in its SysEx stream, which the scan has put together.
    const std::span<const Byte> stream =
        IsMidiFile(image.bytes) ? scanner.MidiSysex() : std::span<const Byte>(image.bytes);
    // The stream points into the scanner or the image, and both live until this function returns.
    listing.contents = ContentsOf(stream, SplitMessages(stream));
    listing.contents.damage = outcome.damage;
    listing.contents.tooManyMessages = outcome.tooManyMessages;
    return listing;
}

namespace {

// Where the name of a block beside the patches lies in the memory.
struct NameRange {
    FlatAddress begin = 0;
    FlatAddress end = 0;
    const MemoryBlock* block = nullptr;
};

// In address order, as the blocks are.
const std::vector<NameRange>& NameRanges() {
    // Built once on first use; only blocks that are not ShownAsPatch and have a name remain, so
    // the system block and the internal and temporary patches are left out.
    static const std::vector<NameRange> ranges = [] {
        std::vector<NameRange> all;
        for (const MemoryBlock& block : MemoryBlocks()) {
            const BlockForm& form = block.Form();
            if (ShownAsPatch(block) || form.nameLength == 0)
                continue;
            // nameOffset counts from the block base, so each range lies inside its block and takes
            // the order of MemoryBlocks, which the binary search in Read relies on.
            const FlatAddress begin = block.base + static_cast<FlatAddress>(form.nameOffset);
            all.push_back({begin, begin + static_cast<FlatAddress>(form.nameLength), &block});
        }
        return all;
    }();
    return ranges;
}

static_assert(kPerformanceNameSize <= 16 && kRhythmNameSize <= 16 && kPatchNameSize <= 16,
              "a found name is kept in 16 bytes, its given bytes in 16 bits");

} // namespace

// One Gathered slot per name range, indexed as NameRanges is, and reused across calls.
BlockNameReader::BlockNameReader() : m_gathered(NameRanges().size()) {}

std::span<const FoundBlockName> BlockNameReader::Read(std::span<const Byte> sysex) {
    const std::vector<NameRange>& ranges = NameRanges();
    // Clears only the slots the previous call touched, so a call costs in proportion to the names
    // its stream reaches rather than to the whole table.
    for (const std::size_t t : m_touched)
        m_gathered[t].given = 0;
    m_touched.clear();
    m_found.clear();

    const Byte* const p = sysex.data();
    const std::size_t size = sysex.size();
    // Every F0 begins a message, which runs to its F7; one that meets any other byte above 7F
    // first (another F0 among them) is not whole, as SplitMessages has it.
    const void* start = size > 0 ? std::memchr(p, kExclusiveStart, size) : nullptr;
    // Each turn takes the candidate from one F0 up to the next F0 or the stream end; the next F0
    // is found first, so a rejected message still moves the scan on.
    while (start) {
        const std::size_t begin = static_cast<std::size_t>(static_cast<const Byte*>(start) - p);
        start = std::memchr(p + begin + 1, kExclusiveStart, size - begin - 1);
        const std::size_t limit =
            start ? static_cast<std::size_t>(static_cast<const Byte*>(start) - p) : size;
        // Too short to hold a header, checksum, end byte and one data byte.
        if (limit - begin < kDataSetOverhead + 1)
            continue;
        const Byte* m = p + begin;
        // Besides the IDs, the device byte and all four address bytes must be 7-bit, as
        // FlatAddressOf expects.
        if (m[1] != kRolandId || m[3] != kJd990ModelId || m[4] != kDataSetCommand ||
            ((m[2] | m[5] | m[6] | m[7] | m[8]) & 0x80) != 0)
            continue;
        const FlatAddress address = FlatAddressOf(m[5], m[6], m[7], m[8]);
        // Passed over unless the longest data the message could hold reaches a name.
        const std::size_t mostData = limit - begin - kDataSetOverhead;
        // The first range that ends after the address, the only one that can contain it or begin
        // after it nearest.
        auto range = std::upper_bound(ranges.begin(), ranges.end(), address,
                                      [](FlatAddress a, const NameRange& r) { return a < r.end; });
        // Example: with mostData 10 and a name beginning 10 after the address, the data reaches at
        // most address + 9, so the message is skipped before any checksum work.
        if (range == ranges.end() || (range->begin > address && range->begin - address >= mostData))
            continue;
        // The address, the data and the checksum add up to a multiple of 128.
        unsigned sum = 0;
        std::size_t k = begin + 5;
        // Sums from the address bytes up to the first byte with its top bit set; that byte must be
        // an F7 found before limit, and any other status byte means the message is not whole.
        while (k < limit && (p[k] & 0x80) == 0)
            sum += p[k++];
        if (k == limit || p[k] != kEndOfExclusive || sum % 128 != 0 ||
            k - begin + 1 < kDataSetOverhead + 1)
            continue;
        // k is the F7's position, so k - begin + 1 is the message length.
        const std::size_t dataLength = k - begin + 1 - kDataSetOverhead;
        const Byte* data = m + kDataSetHeaderSize;
        const FlatAddress dataEnd = address + static_cast<FlatAddress>(dataLength);
        // A message may cover several names, or only part of one; each range it overlaps takes the
        // bytes from the later of the two starts to the earlier of the two ends.
        for (; range != ranges.end() && range->begin < dataEnd; ++range) {
            const FlatAddress from = std::max(address, range->begin);
            const FlatAddress to = std::min(dataEnd, range->end);
            const std::size_t index = static_cast<std::size_t>(range - ranges.begin());
            Gathered& into = m_gathered[index];
            // A slot is recorded as touched the first time it gets a byte in this call.
            if (into.given == 0)
                m_touched.push_back(index);
            for (FlatAddress a = from; a < to; ++a) {
                into.bytes[a - range->begin] = data[a - address];
                // Bit n marks name byte n; the static_assert above keeps every name within 16
                // bits.
                into.given = static_cast<std::uint16_t>(into.given | (1u << (a - range->begin)));
            }
        }
    }

    // Sorting the indices puts the results in address order, since the ranges are in that order.
    std::sort(m_touched.begin(), m_touched.end());
    for (const std::size_t index : m_touched) {
        const Gathered& into = m_gathered[index];
        const std::size_t length = ranges[index].block->Form().nameLength;
        // All length bits must be set, e.g. 0xFFFF for a 16-byte name; a name lacking any byte is
        // dropped.
        if (into.given != (1u << length) - 1)
            continue;
        FoundBlockName& found = m_found.emplace_back();
        found.block = ranges[index].block;
        // The name stops at its first zero byte, or takes all length bytes if there is none.
        const void* zero = std::memchr(into.bytes.data(), 0, length);
        found.length = static_cast<std::uint8_t>(
            zero ? static_cast<std::size_t>(static_cast<const Byte*>(zero) - into.bytes.data())
                 : length);
        std::memcpy(found.bytes.data(), into.bytes.data(), found.length);
    }
    // Points into m_found, so the next Read overwrites what it shows.
    return m_found;
}

} // namespace tessaloom::protocol
