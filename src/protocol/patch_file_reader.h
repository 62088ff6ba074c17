#pragma once

// Finds the patches in a file from outside: a stored SysEx stream, not an indexed file. Nothing
// is kept between calls; every operation reads the file afresh from its first byte.
//
// Every file is read by the same rules, whoever asks (the file list, the search, the audition,
// the bank, the command-line tool):
//
// - A standard dump is read by strides. From the first patch record on (the first Data Set to the
//   internal patch area), when every whole 519-byte stride is a record of the form the
//   instrument writes (messages of 129, 267 and 123 bytes, each F0 41 dev 57 12, addressed
//   06 pp 00 00, 06 pp 00 76 and 06 pp 02 76 with one pp, each ending in F7), stride i is patch
//   i: its name is the 16 bytes at stride offset 9, its body the data gathered out of the stored
//   messages from there on. The addresses' patch numbers and the checksums are not looked at.
// - Any other file is read by address. Every whole Data Set F0 41 dev 57 12 a1 a2 a3 a4 data sum
//   F7 whose bytes are all below 0x80 and whose checksum is right puts its data where the
//   instrument would: area 06 with a2 = pp below 64 into internal patch pp, area 03 with a2 = 0
//   into the temporary patch, at offset a3 x 128 + a4 (bytes past the patch's 486 are not part
//   of it). Later data replaces earlier. A patch whose 486 bytes have all been given is listed;
//   patches are listed in the order of their first message and numbered by position (11, 12,
//   ...). Other messages (system, performance and rhythm data, other instruments, broken
//   messages) are skipped.
// - A file with no whole stride is read by address when that gives a patch, else by strides
//   (no patches; a body asked for is gathered from the first record as far as the file goes).
// - A Standard MIDI File (it begins with "MThd", whatever its name) is read by its SysEx events:
//   those of all tracks, a message split over an F0 packet and F7 packets put back together, in
//   time order (a message at the time of its first packet), make the stream that the rules above
//   read. Channel and meta events are skipped. A damaged MIDI file gives what came before the
//   damage, and says what the damage is.
//
// Only regular files are read, none above kMaxDumpFileSize, and a file is read in pieces of
// kReadPieceSize: a large file costs no more memory than a small one (a MIDI file's SysEx
// messages, which are put in time order, are the exception: they are held, never the file).

#include "protocol/sysex_layout.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::protocol {

// No dump file comes near this size (a bank is 33,216 bytes); a larger file is refused rather
// than read.
inline constexpr std::uintmax_t kMaxDumpFileSize = 64u * 1024 * 1024;
// The reader's buffer: a dump of 64 patches fits in one piece.
inline constexpr std::size_t kReadPieceSize = 64 * 1024;

// The whole file in one buffered read, or the reason why it could not be read. Only regular
// files are read: a directory, a device or a pipe (which could block forever) is refused, and so
// is a file above kMaxDumpFileSize.
struct FileImage {
    bool opened = false;
    bool tooLarge = false;
    std::string error; // the system's text, or why the file was refused, when !opened
    Bytes bytes;
};
FileImage ReadFileImage(const std::filesystem::path& path);
// The same into `image`, whose buffer is kept from call to call: a search reads thousands of
// files, and one allocation serves them all.
void ReadFileImage(const std::filesystem::path& path, FileImage& image);

// The message for a file refused for its size.
std::string TooLargeText(const std::filesystem::path& path);

// "FILE ends inside patch 57: 38 whole patches": a file cut short after `wholePatches` patches.
std::string EndsInsidePatchText(const std::string& file, std::size_t wholePatches);

// A whole message among a file's bytes: F0, a Roland header (41, device, model, command), bytes
// below 80, F7.
struct MessageSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};
// What is not a whole message.
struct MessageSplit {
    std::size_t leftOutBytes = 0;   // bytes outside the whole messages
    std::size_t brokenMessages = 0; // messages begun and not ended, or of no Roland instrument
    bool endsInsideMessage = false; // the last message has no F7: the file was cut short
};
// The whole messages of `bytes`, in order. A message cut off by the start of another, by a status
// byte or by the end of the file is none: sent, it would run into the next message at the
// instrument's input.
std::vector<MessageSpan> SplitMessages(std::span<const Byte> bytes, MessageSplit* split = nullptr);

// Offset of the first DT1 from a JD-990 to the internal patch area (F0 41 any 57 12 06), or none.
// Each byte is looked at once: a 0xF0 consumed as the device, model or command byte of a failed
// candidate does not start a new one.
std::optional<std::size_t> FindFirstPatchRecord(std::span<const Byte> file);

// The name of each whole 519-byte stride from offset `first` on.
std::vector<std::string> StrideNames(std::span<const Byte> file, std::size_t first);

// Whether a file begins as a Standard MIDI File does.
bool IsMidiFile(std::span<const Byte> start);

// How the patches of a file were found.
enum class PatchLayout {
    Strides,   // a standard dump: patch i is stride i
    Addresses, // by the addresses of its messages
};

// Which patch bodies a scan gathers besides the names: `count` of them from `first` on (-1: every
// listed patch from `first` on). An index past the listed patches still gets a body: by strides
// what the file holds from there (as far as it goes), by address nothing.
struct BodyRange {
    int first = 0;
    int count = 0;
};

// Reads files one after another, keeping its buffers from file to file: a search reads
// thousands of files, and one allocation serves them all. The patches of the last scan are
// kept until the next.
class PatchFileScanner {
public:
    enum class Status { Ok, CannotOpen, NoRecord };
    struct Outcome {
        Status status = Status::CannotOpen;
        bool tooLarge = false;
        std::string error;  // the system's reason, or why the file was refused, for CannotOpen
        std::string damage; // a damaged MIDI file: what is wrong and where; its patches before
        PatchLayout layout = PatchLayout::Strides;
        // The file ends inside the messages of the patch after the listed ones (a download cut
        // short): that patch is not listed.
        bool endsInsidePatch = false;
        // A MIDI file of more SysEx messages than kMaxMidiSysexMessages: read to there only.
        bool tooManyMessages = false;
    };

    PatchFileScanner();
    ~PatchFileScanner();
    PatchFileScanner(const PatchFileScanner&) = delete;
    PatchFileScanner& operator=(const PatchFileScanner&) = delete;

    // A file on disk, by its full path.
    Outcome Scan(const std::filesystem::path& fullPath, BodyRange bodies = {});
    // The bytes of a file already in memory (a .syx file's bytes or a MIDI file's).
    Outcome ScanBytes(std::span<const Byte> file, BodyRange bodies = {});

    // The listed patches of the last scan, in order.
    std::size_t Count() const;
    // The stored name: the 16 name bytes cut at the first zero byte.
    std::string_view Name(std::size_t i) const;
    // The internal patch a patch read by address was written to (-1: the temporary patch); for a
    // patch read by strides, its position.
    int AddressedPatch(std::size_t i) const;
    // A listed patch with a message whose checksum is wrong (or whose data has a byte above
    // 7F), which the instrument ignores.
    bool Damaged(std::size_t i) const;

    // The bodies asked for: index i of the file (first <= i < first + BodyCount()).
    std::size_t BodyCount() const;
    const PatchBody& Body(std::size_t i) const;
    // How many of the body's bytes came from the file (486 when it is whole); the rest are
    // spaces in the name and zeros after it.
    std::size_t BodyBytesRead(std::size_t i) const;

    // A MIDI file's SysEx stream of the last scan (empty for any other file).
    std::span<const Byte> MidiSysex() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

struct PatchNames {
    enum class Status { Ok, CannotOpen, NoRecord };
    Status status = Status::CannotOpen;
    std::string error;              // the system's reason, for CannotOpen
    std::string damage;             // a damaged MIDI file: what is wrong (the names are before it)
    std::vector<std::string> names; // in file order, not limited to 64; may be empty
    std::vector<int> damaged;       // positions of the names whose patch has a damaged message
    bool endsInsidePatch = false;   // the file ends inside the patch after the listed ones
    bool tooManyMessages = false;   // a MIDI file read only to its kMaxMidiSysexMessages-th message
};

// "FILE holds more than 4096 SysEx messages, far more than a dump: only the patches of the first
// 4096 are listed".
std::string TooManyMessagesText(const std::string& file);
PatchNames ReadPatchNames(const std::filesystem::path& fullPath);
// The names a scan listed, with what its outcome says of the file.
PatchNames PatchNamesOf(const PatchFileScanner& scanner, const PatchFileScanner::Outcome& outcome);

// One patch of a file, by its position among the listed patches (0 for "11").
struct PatchRead {
    PatchFileScanner::Status status = PatchFileScanner::Status::CannotOpen;
    PatchBody body{};
    std::size_t bytesRead = 0; // of the body's 486; the rest are spaces in the name, zeros after
};
PatchRead ReadPatch(const std::filesystem::path& fullPath, int index);

// Fills dest with patch number `index` of the file at `fullPath`. A file that cannot be read, or
// holds no patch record, leaves dest untouched. When the file ends before 486 bytes are gathered,
// unread name bytes become spaces and unread parameter bytes 0.
void ReadPatchBody(PatchBody& dest, const std::filesystem::path& fullPath, int index);

// The same on a file's bytes in memory; false (dest untouched) when they hold no patch record.
bool ReadPatchBody(PatchBody& dest, std::span<const Byte> file, int index);

// A file the patch list reads by strides, as a standard dump: the offset of its first record
// and its number of whole strides, every one a standard record. Nothing for any other file (a
// MIDI file, patches by address).
struct StandardStrides {
    std::size_t first = 0;
    std::size_t count = 0;
};
std::optional<StandardStrides> FindStandardStrides(std::span<const Byte> file);

// The body of a standard record, copied part by part, when its data bytes and checksums are all
// below 80 (then they are the bytes the file reader's gathering gives); false for any other.
bool CopyStandardRecord(PatchBody& dest, std::span<const Byte> record);

// Every listed patch of a file's bytes, in the order the patch list shows them, handed to `use`
// one after another in a body that is reused. A standard dump is copied straight from its
// records; anything else (a MIDI file, patches by address) is read once by `scanner`, whose
// buffers then serve the next file too. A template, so that the sound index's work on each of
// a large library's million patches is done in line.
template <typename Use>
void ForEachListedBody(std::span<const Byte> file, PatchFileScanner& scanner, Use&& use) {
    std::size_t from = 0;
    if (const std::optional<StandardStrides> strides = FindStandardStrides(file)) {
        PatchBody body;
        for (; from < strides->count &&
               CopyStandardRecord(
                   body, file.subspan(strides->first + from * kPatchRecordSize, kPatchRecordSize));
             ++from)
            use(static_cast<const PatchBody&>(body));
        if (from == strides->count)
            return;
        // A byte above 7F in a record: the reader gathers the bodies from there on.
    }
    if (scanner.ScanBytes(file, {static_cast<int>(from), -1}).status !=
        PatchFileScanner::Status::Ok)
        return;
    for (std::size_t i = 0; i < scanner.BodyCount(); ++i)
        use(scanner.Body(from + i));
}

// The SysEx messages of a file as it stores them, for a send: a MIDI file's messages in time
// order (never the file's own bytes); any other file's bytes as they are.
struct SysexMessages {
    bool opened = false;
    bool tooLarge = false;
    std::string error; // why the file could not be read, when !opened
    Bytes bytes;
    // The reader finds a patch record or a patch in them.
    bool holdsPatch = false;
    // Once sent, the instrument holds the file's patch i in internal patch i, for each i: a
    // standard dump, or messages that write the listed patches to 11, 12, ... in that order.
    bool patchesInPlace = false;
    std::size_t wholePatches = 0; // the patches the reader lists
    bool endsInsidePatch = false; // as PatchFileScanner::Outcome says
    std::string damage;           // a damaged MIDI file, as PatchFileScanner::Outcome says
    bool tooManyMessages = false; // as PatchFileScanner::Outcome says
    // The whole messages of `bytes`, the only ones a send puts on the wire, and what is left out.
    std::vector<MessageSpan> whole;
    MessageSplit split;
};
SysexMessages ReadSysexMessages(const std::filesystem::path& fullPath);

} // namespace tessaloom::protocol
