// The reader of outside files on any bytes: the search for the first record, the names of the
// strides, the patches found by address or in a MIDI file, and the bodies gathered for them.
//
// Besides what the sanitizers catch, it checks what every caller relies on: one name per whole
// stride, none longer than 16 characters, and for a stride that holds a well-formed record, the
// body is exactly its three parts' data bytes. The names that Find reads beside the patches are
// exactly those of the blocks the library view lists, however often its reader is reused.

#include "protocol/file_contents.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using namespace tessaloom::protocol;

// A broken promise: reported with its line, and a crash for libFuzzer to keep the input.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

// The body of the record at `at` when its three messages are framed as a saved bank frames them
// (each part's F0 and F7 in place, no F0 or F7 among the data); none otherwise.
std::optional<PatchBody> WellFormedBody(std::span<const Byte> file, std::size_t at) {
    if (file.size() - at < kPatchRecordSize)
        return std::nullopt;
    const auto record = file.subspan(at, kPatchRecordSize);
    PatchBody body{};
    for (const PartLayout& part : kParts) {
        const auto message = record.subspan(part.recordOffset, part.messageLength);
        if (message.front() != kExclusiveStart || message.back() != kEndOfExclusive)
            return std::nullopt;
        const auto data = message.subspan(kDataSetHeaderSize, part.dataBytes);
        if (std::any_of(data.begin(), data.end(),
                        [](Byte b) { return b == kExclusiveStart || b == kEndOfExclusive; }))
            return std::nullopt;
        // The checksum of parts 1 and 2 is read and taken back at their F7: any value but F0 and
        // F7 passes. The header after F0 is skipped unread.
        if (part.recordOffset + part.messageLength < kPatchRecordSize) {
            const Byte checksum = message[message.size() - 2];
            if (checksum == kExclusiveStart || checksum == kEndOfExclusive)
                return std::nullopt;
        }
        std::copy(data.begin(), data.end(), body.begin() + static_cast<long>(part.bodyOffset));
    }
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const Byte> file(data, size);

    const std::optional<std::size_t> first = FindFirstPatchRecord(file);
    if (first) {
        Check(*first + 6 <= size);
        Check(file[*first] == kExclusiveStart && file[*first + 1] == kRolandId &&
              file[*first + 3] == kJd990ModelId && file[*first + 4] == kDataSetCommand &&
              file[*first + 5] == kInternalPatchArea);
    }

    std::size_t strides = 0;
    if (first) {
        const std::vector<std::string> names = StrideNames(file, *first);
        strides = (size - *first) / kPatchRecordSize;
        Check(names.size() == strides);
        for (const std::string& name : names)
            Check(name.size() <= kPatchNameSize && name.find('\0') == std::string::npos);
    }

    // The reader itself: every listed patch has a name of at most 16 bytes and a body; a patch
    // read by address is whole and 7-bit; a standard dump gives one patch a stride.
    PatchFileScanner scanner;
    const PatchFileScanner::Outcome outcome = scanner.ScanBytes(file, {0, -1});
    Check(outcome.status != PatchFileScanner::Status::CannotOpen);
    Check(scanner.BodyCount() == scanner.Count());
    const bool midi = IsMidiFile(file);
    Check(midi || outcome.damage.empty());
    for (std::size_t i = 0; i < scanner.Count(); ++i) {
        Check(scanner.Name(i).size() <= kPatchNameSize);
        if (outcome.layout == PatchLayout::Addresses) {
            Check(scanner.BodyBytesRead(i) == kPatchBodySize);
            Check(std::all_of(scanner.Body(i).begin(), scanner.Body(i).end(),
                              [](Byte b) { return b < 0x80; }));
        }
    }
    if (outcome.layout == PatchLayout::Addresses)
        Check(scanner.Count() <= static_cast<std::size_t>(kBankSlots) + 1);
    else if (!midi && scanner.Count() > 0)
        Check(first && scanner.Count() == strides);
    const bool byStrides = !midi && outcome.layout == PatchLayout::Strides && first;

    // The names beside the patches, by the fast reader and by the whole gathering of the blocks.
    {
        const std::span<const Byte> stream = midi ? scanner.MidiSysex() : file;
        std::vector<std::pair<const MemoryBlock*, std::string>> listed;
        for (const HeldBlock& held : SysexContents(stream).blocks)
            if (held.nameGiven && !ShownAsPatch(*held.block))
                listed.emplace_back(held.block, held.name);
        static BlockNameReader reused; // what the inputs before left in it must not matter
        reused.Read(stream.first(stream.size() / 2));
        for (BlockNameReader* reader : {&reused, new BlockNameReader}) {
            std::vector<std::pair<const MemoryBlock*, std::string>> found;
            for (const FoundBlockName& name : reader->Read(stream))
                found.emplace_back(name.block, std::string(name.Name()));
            Check(found == listed);
            if (reader != &reused)
                delete reader;
        }
    }

    // Indices a caller can pass: the first and last strides, one past them, and out of range.
    const int last = static_cast<int>(std::min<std::size_t>(strides, INT_MAX / 2));
    const int fromInput = size >= 2 ? (data[size - 2] << 8 | data[size - 1]) : 0;
    for (const int index : {0, 1, last - 1, last, last + 1, fromInput, -1, INT_MAX}) {
        PatchBody body;
        body.fill(0xAA);
        const bool read = ReadPatchBody(body, file, index);
        Check(read == (outcome.status == PatchFileScanner::Status::Ok));
        if (!read) {
            Check(std::all_of(body.begin(), body.end(), [](Byte b) { return b == 0xAA; }));
            continue;
        }
        if (byStrides && index >= 0 && static_cast<std::size_t>(index) < strides) {
            const auto expected =
                WellFormedBody(file, *first + static_cast<std::size_t>(index) * kPatchRecordSize);
            if (expected)
                Check(body == *expected);
        }
    }
    return 0;
}
