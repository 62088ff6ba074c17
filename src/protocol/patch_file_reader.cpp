#include "protocol/patch_file_reader.h"

#include "protocol/byte_source.h"
#include "protocol/midi_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::protocol {

namespace {

constexpr const char* kTooLargeReason = "larger than 64 MiB, far too large for a dump file";

// The patches a file can write by address: the 64 internal ones, then the temporary one.
constexpr std::size_t kAddressedSlots = kBankSlots + 1;
constexpr std::size_t kTemporarySlot = kBankSlots;

// A file opened for reading, or why not. Not blocking: a pipe given a dump file's name must not
// hold the program until a writer comes. Its type is known only once it is open.
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
    bool tooLarge = false;
    std::string error;

    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

void OpenRegularFile(const std::filesystem::path& path, OpenedFile& file) {
    errno = 0;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) {
        file.error = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        file.error = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        file.error = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        file.error = "not a regular file";
    else if (static_cast<std::uintmax_t>(info.st_size) > kMaxDumpFileSize) {
        file.tooLarge = true;
        file.error = kTooLargeReason;
    }
    if (!file.error.empty()) {
        ::close(file.fd);
        file.fd = -1;
        return;
    }
    file.size = static_cast<std::uint64_t>(info.st_size);
}

} // namespace

namespace {

std::optional<std::uint64_t> FindFirstRecord(ByteSource& source) {
    std::uint64_t offset = 0;
    int matched = 0; // bytes of F0 41 dev 57 12 06 matched so far
    std::uint64_t start = 0;
    for (std::span<const Byte> piece = source.At(0); !piece.empty(); piece = source.At(offset)) {
        std::size_t i = 0;
        while (i < piece.size()) {
            if (matched == 0) {
                const void* f0 = std::memchr(piece.data() + i, kExclusiveStart, piece.size() - i);
                if (!f0) {
                    i = piece.size();
                    break;
                }
                i = static_cast<std::size_t>(static_cast<const Byte*>(f0) - piece.data()) + 1;
                start = offset + i - 1;
                matched = 1;
                continue;
            }
            const Byte b = piece[i++];
            switch (matched) {
            case 1:
                matched = b == kRolandId ? 2 : 0;
                break;
            case 2:
                matched = 3; // device byte: any value
                break;
            case 3:
                matched = b == kJd990ModelId ? 4 : 0;
                break;
            case 4:
                matched = b == kDataSetCommand ? 5 : 0;
                break;
            default:
                if (b == kInternalPatchArea)
                    return start;
                matched = 0;
                break;
            }
        }
        offset += piece.size();
    }
    return std::nullopt;
}

// A stride of the form the instrument writes: three messages addressed to one patch's parts.
bool IsStandardRecord(std::span<const Byte> stride) {
    const Byte patch = stride[6];
    for (const PartLayout& part : kParts) {
        const Byte* m = stride.data() + part.recordOffset;
        if (m[0] != kExclusiveStart || m[1] != kRolandId || m[3] != kJd990ModelId ||
            m[4] != kDataSetCommand || m[5] != kInternalPatchArea || m[6] != patch ||
            m[7] != part.offsetHi || m[8] != part.offsetLo ||
            m[part.messageLength - 1] != kEndOfExclusive)
            return false;
    }
    return true;
}

// Whether every part of a standard record has data bytes below 80 and a right checksum: the
// instrument ignores a message that has not.
bool StandardRecordIsSound(std::span<const Byte> stride) {
    for (const PartLayout& part : kParts) {
        const auto covered = stride.subspan(part.recordOffset + 5, part.messageLength - 6);
        unsigned sum = 0;
        for (const Byte b : covered) {
            if (b & 0x80)
                return false;
            sum += b;
        }
        if (sum % 128 != 0)
            return false;
    }
    return true;
}

// The gathering of a stored patch: the data stream from `offset` on, message headers skipped and
// the checksum before each F7 taken back, until 486 bytes are in or the file ends. Returns how
// many came from the file; the rest become spaces in the name and zeros after it.
std::size_t GatherBody(ByteSource& source, std::uint64_t offset, PatchBody& body) {
    Cursor cursor(source, offset);
    std::size_t n = 0;
    Byte b = 0;
    while (n < kPatchBodySize && cursor.Next(b)) {
        if (b == kExclusiveStart) {
            // The rest of the next message's header: 41, device, 57, 12 and the address.
            bool ended = false;
            for (std::size_t k = 0; k + 1 < kDataSetHeaderSize && !ended; ++k)
                ended = !cursor.Next(b);
            if (ended || !cursor.Next(b))
                break;
        }
        if (b == kEndOfExclusive) {
            if (n > 0)
                --n; // that was the checksum of the message that has just ended
            continue;
        }
        body[n++] = b;
    }
    for (std::size_t i = n; i < kPatchBodySize; ++i)
        body[i] = i < kPatchNameSize ? Byte{' '} : Byte{0};
    return n;
}

// Walks the data bytes of a message from `from` on, adding them to `sum`, up to the first byte
// above 7F (or `end`); returns where it stopped. Sixteen bytes at a time where the processor has
// SSE2, eight elsewhere (pairs of bytes added into four 16-bit lanes, which one multiplication
// adds up in the top lane).
std::size_t SumToHighByte(const Byte* p, std::size_t from, std::size_t end, unsigned& sum) {
    std::size_t k = from;
    unsigned total = sum;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    while (k + 32 <= end) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
            break;
        sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
        k += 32;
    }
    total += static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
             static_cast<unsigned>(_mm_extract_epi16(sums, 4));
    while (k + 16 <= end) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        const __m128i piece = _mm_sad_epu8(bytes, zero);
        total += static_cast<unsigned>(_mm_cvtsi128_si32(piece)) +
                 static_cast<unsigned>(_mm_extract_epi16(piece, 4));
        k += 16;
    }
#endif
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t kLanes = 0x0001000100010001ull;
    while (k + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, p + k, 8);
        if (word & kHighBits)
            break;
        const std::uint64_t pairs = (word & kLowBytes) + ((word >> 8) & kLowBytes);
        total += static_cast<unsigned>((pairs * kLanes) >> 48);
        k += 8;
    }
    while (k < end && (p[k] & 0x80) == 0)
        total += p[k++];
    sum = total;
    return k;
}

} // namespace

struct PatchFileScanner::State {
    ByteSource::Buffer buffer; // the file's pieces
    Bytes scratch;             // a stride that two pieces share
    MidiSysexStream midi;

    // The patches found by address.
    struct AddressedPatch {
        PatchBody body;
        // A bit for each byte that some message has given.
        std::array<std::uint64_t, (kPatchBodySize + 63) / 64> given;
        int firstMessage = -1;
        bool damaged = false; // a message to it had a wrong checksum

        void Give(std::size_t from, std::size_t to) {
            while (from < to) {
                const std::size_t bit = from % 64;
                const std::size_t n = std::min<std::size_t>(64 - bit, to - from);
                const std::uint64_t ones =
                    n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
                given[from / 64] |= ones << bit;
                from += n;
            }
        }
        bool Whole() const {
            for (std::size_t w = 0; w + 1 < given.size(); ++w) {
                if (given[w] != ~std::uint64_t{0})
                    return false;
            }
            constexpr std::size_t kLastBits = kPatchBodySize % 64;
            return given.back() == (std::uint64_t{1} << kLastBits) - 1;
        }
    };
    std::array<AddressedPatch, kAddressedSlots> addressed;

    // The listed patches.
    std::vector<std::array<char, kPatchNameSize>> names;
    std::vector<std::uint8_t> nameLengths;
    std::vector<int> addressedPatch;
    std::vector<std::uint8_t> damaged; // a listed patch with a message the instrument ignores
    // The file ends inside the messages of a patch after the listed ones.
    bool endsInsidePatch = false;

    std::vector<std::size_t> whole; // the patches given whole, while they are put in order

    // The bodies asked for.
    bool keepBodies = false;
    int firstBody = 0;
    std::vector<PatchBody> bodies;
    std::vector<std::size_t> bodyBytes;

    void Clear() {
        names.clear();
        nameLengths.clear();
        addressedPatch.clear();
        damaged.clear();
        endsInsidePatch = false;
        bodies.clear();
        bodyBytes.clear();
        firstBody = 0;
    }

    void AddName(const Byte* nameBytes, int patch, bool damagedPatch) {
        const void* zero = std::memchr(nameBytes, 0, kPatchNameSize);
        const std::size_t length =
            zero ? static_cast<std::size_t>(static_cast<const Byte*>(zero) - nameBytes)
                 : kPatchNameSize;
        auto& name = names.emplace_back();
        std::memcpy(name.data(), nameBytes, length);
        nameLengths.push_back(static_cast<std::uint8_t>(length));
        addressedPatch.push_back(patch);
        damaged.push_back(damagedPatch ? 1 : 0);
    }

    // The names of the whole strides from `first` on while they are standard records; false
    // at the first one that is not.
    bool ReadStrides(ByteSource& source, std::uint64_t first) {
        for (std::uint64_t at = first;; at += kPatchRecordSize) {
            const std::span<const Byte> stride = source.Range(at, kPatchRecordSize, scratch);
            if (stride.size() < kPatchRecordSize) {
                // A record begun and not ended (F0 41 dev 57 12 06, as far as the file goes): the
                // file was cut short inside a patch.
                static constexpr Byte kRecordStart[] = {
                    kExclusiveStart, kRolandId,       0,
                    kJd990ModelId,   kDataSetCommand, kInternalPatchArea};
                endsInsidePatch = !stride.empty();
                for (std::size_t i = 0; i < std::min(stride.size(), std::size(kRecordStart)); ++i)
                    endsInsidePatch = endsInsidePatch && (i == 2 || stride[i] == kRecordStart[i]);
                return true;
            }
            if (!IsStandardRecord(stride))
                return false;
            AddName(stride.data() + kDataSetHeaderSize, static_cast<int>(names.size()),
                    !StandardRecordIsSound(stride));
        }
    }

    void Place(std::size_t slot, std::size_t offset, const Byte* data, std::size_t length,
               int& messages) {
        if (offset >= kPatchBodySize || length == 0)
            return;
        length = std::min(length, kPatchBodySize - offset);
        AddressedPatch& patch = addressed[slot];
        if (patch.firstMessage < 0) {
            patch.firstMessage = messages++;
            patch.given.fill(0);
        }
        // A listing needs the names only; the rest of a body is copied when bodies are wanted.
        const std::size_t copied =
            keepBodies ? length
                       : std::min(length, kPatchNameSize - std::min(offset, kPatchNameSize));
        std::memcpy(patch.body.data() + offset, data, copied);
        patch.Give(offset, offset + length);
    }

    // Every whole, valid Data Set to a patch puts its data in place.
    void ReadByAddress(ByteSource& source, bool keep) {
        keepBodies = keep;
        for (AddressedPatch& patch : addressed) {
            patch.firstMessage = -1;
            patch.damaged = false;
        }
        enum class In { Between, Header, Data } in = In::Between;
        Byte header[kDataSetHeaderSize] = {};
        std::size_t headerLength = 0;
        std::size_t slot = 0, offset = 0;
        unsigned sum = 0;
        // The message's bytes after its address, as far as a patch can use them (486 data bytes
        // and the checksum); `length` counts them all.
        Byte kept[kPatchBodySize + 1];
        std::size_t length = 0;
        const Byte* dataStart = nullptr; // the message's data in the current piece
        int messages = 0;

        // A whole header read: the patch and offset its data goes to, or false for a message to
        // anything but a patch.
        auto StartData = [&] {
            const Byte area = header[5], patch = header[6];
            if (area == kInternalPatchArea && patch < kBankSlots)
                slot = patch;
            else if (area == kTemporaryPatchArea && patch == 0)
                slot = kTemporarySlot;
            else
                return false;
            offset = std::size_t{header[7]} * 128 + header[8];
            sum = unsigned{header[5]} + header[6] + header[7] + header[8];
            length = 0;
            return true;
        };

        std::uint64_t at = 0;
        for (std::span<const Byte> piece = source.At(0); !piece.empty(); piece = source.At(at)) {
            const Byte* p = piece.data();
            const std::size_t end = piece.size();
            std::size_t i = 0;
            while (i < end) {
                if (in == In::Between) {
                    const void* f0 = std::memchr(p + i, kExclusiveStart, end - i);
                    if (!f0) {
                        i = end;
                        break;
                    }
                    i = static_cast<std::size_t>(static_cast<const Byte*>(f0) - p) + 1;
                    header[0] = kExclusiveStart;
                    headerLength = 1;
                    in = In::Header;
                    // The whole header in this piece: looked at in one step.
                    if (end - i >= kDataSetHeaderSize - 1 && p[i] == kRolandId &&
                        p[i + 2] == kJd990ModelId && p[i + 3] == kDataSetCommand &&
                        ((p[i + 1] | p[i + 4] | p[i + 5] | p[i + 6] | p[i + 7]) & 0x80) == 0) {
                        std::memcpy(header + 1, p + i, kDataSetHeaderSize - 1);
                        i += kDataSetHeaderSize - 1;
                        in = StartData() ? In::Data : In::Between;
                    }
                } else if (in == In::Header) {
                    const Byte b = p[i++];
                    if (b & 0x80) {
                        // A new message, or a broken one: skipped to the next F0.
                        headerLength = 1;
                        in = b == kExclusiveStart ? In::Header : In::Between;
                        continue;
                    }
                    const bool fits = (headerLength == 1 && b == kRolandId) || headerLength == 2 ||
                                      (headerLength == 3 && b == kJd990ModelId) ||
                                      (headerLength == 4 && b == kDataSetCommand) ||
                                      headerLength >= 5;
                    if (!fits) {
                        in = In::Between;
                        continue;
                    }
                    header[headerLength++] = b;
                    if (headerLength < kDataSetHeaderSize)
                        continue;
                    in = StartData() ? In::Data : In::Between;
                } else {
                    const std::size_t high = SumToHighByte(p, i, end, sum);
                    // A message within one piece is placed from the piece itself; one that two
                    // pieces share is kept as far as a patch can use it.
                    if (length == 0)
                        dataStart = p + i;
                    if (high == end || !dataStart) {
                        if (length < sizeof kept)
                            std::memcpy(kept + length, p + i,
                                        std::min(sizeof kept - length, high - i));
                        dataStart = nullptr;
                    }
                    length += high - i;
                    i = high;
                    if (i == end)
                        break;
                    const Byte b = p[i++];
                    if (b == kEndOfExclusive && length >= 1 && sum % 128 == 0)
                        Place(slot, offset, dataStart ? dataStart : kept,
                              std::min(length - 1, sizeof kept), messages);
                    else if (b == kEndOfExclusive && length >= 1)
                        addressed[slot].damaged = true;
                    dataStart = nullptr;
                    in = b == kExclusiveStart ? In::Header : In::Between;
                    headerLength = 1;
                }
            }
            at += end;
        }
        // The file ends inside a message to a patch.
        endsInsidePatch = in == In::Data;

        whole.clear();
        for (std::size_t s = 0; s < kAddressedSlots; ++s) {
            if (addressed[s].firstMessage >= 0 && addressed[s].Whole())
                whole.push_back(s);
        }
        std::sort(whole.begin(), whole.end(), [this](std::size_t a, std::size_t b) {
            return addressed[a].firstMessage < addressed[b].firstMessage;
        });
        for (std::size_t s : whole)
            AddName(addressed[s].body.data(), s == kTemporarySlot ? -1 : static_cast<int>(s),
                    addressed[s].damaged);
    }

    Outcome Read(ByteSource& source, BodyRange wanted) {
        Outcome outcome;
        Clear();
        const bool keep = wanted.count != 0;
        const std::optional<std::uint64_t> first = FindFirstRecord(source);
        bool byStrides = first && ReadStrides(source, *first);
        if (byStrides && names.empty()) {
            // No whole stride: a patch given by address, as a single patch of 256 + 230 bytes
            // is, is read so.
            ReadByAddress(source, keep);
            byStrides = names.empty();
        } else if (!byStrides) {
            names.clear();
            nameLengths.clear();
            addressedPatch.clear();
            damaged.clear();
            ReadByAddress(source, keep);
        }
        if (source.Failed()) {
            Clear();
            outcome.tooLarge = source.TooLarge();
            outcome.error = source.TooLarge() ? kTooLargeReason : source.Error();
            return outcome;
        }
        outcome.layout = byStrides ? PatchLayout::Strides : PatchLayout::Addresses;
        outcome.endsInsidePatch = endsInsidePatch;
        outcome.status = first || !names.empty() ? Status::Ok : Status::NoRecord;
        if (outcome.status != Status::Ok)
            return outcome;

        firstBody = std::max(wanted.first, 0);
        const std::size_t from = static_cast<std::size_t>(firstBody);
        const std::size_t count =
            wanted.count >= 0 ? static_cast<std::size_t>(wanted.count)
                              : (names.size() > from ? names.size() - from : std::size_t{0});
        for (std::size_t i = from; i < from + count; ++i) {
            PatchBody& body = bodies.emplace_back();
            if (byStrides) {
                bodyBytes.push_back(
                    GatherBody(source, *first + i * kPatchRecordSize + kDataSetHeaderSize, body));
            } else if (i < names.size()) {
                const int patch = addressedPatch[i];
                body = addressed[patch < 0 ? kTemporarySlot : static_cast<std::size_t>(patch)].body;
                bodyBytes.push_back(kPatchBodySize);
            } else {
                body = EmptyPatchBody();
                std::fill(body.begin(), body.begin() + kPatchNameSize, Byte{' '});
                bodyBytes.push_back(0);
            }
        }
        return outcome;
    }

    Outcome ReadFile(ByteSource& source, BodyRange wanted) {
        const std::span<const Byte> start = source.Range(0, 4, scratch);
        midi.bytes.clear();
        if (!IsMidiFile(start))
            return Read(source, wanted);
        ReadMidiSysex(source, midi);
        if (source.Failed()) {
            Outcome outcome;
            outcome.tooLarge = source.TooLarge();
            outcome.error = source.TooLarge() ? kTooLargeReason : source.Error();
            return outcome;
        }
        ByteSource stream(buffer, kReadPieceSize, kMaxDumpFileSize);
        stream.OpenMemory(midi.bytes);
        Outcome outcome = Read(stream, wanted);
        outcome.damage = midi.damage;
        outcome.tooManyMessages = midi.tooManyMessages;
        return outcome;
    }
};

// Default-initialised: the patches' bytes are written before they are read.
PatchFileScanner::PatchFileScanner() : m_state(new State) {}
PatchFileScanner::~PatchFileScanner() = default;

PatchFileScanner::Outcome PatchFileScanner::Scan(const std::filesystem::path& fullPath,
                                                 BodyRange bodies) {
    m_state->Clear();
    m_state->midi.bytes.clear();
    OpenedFile file;
    OpenRegularFile(fullPath, file);
    if (file.fd < 0) {
        Outcome outcome;
        outcome.tooLarge = file.tooLarge;
        outcome.error = file.error;
        return outcome;
    }
    ByteSource source(m_state->buffer, kReadPieceSize, kMaxDumpFileSize);
    source.OpenFile(file.fd, file.size);
    return m_state->ReadFile(source, bodies);
}

PatchFileScanner::Outcome PatchFileScanner::ScanBytes(std::span<const Byte> file,
                                                      BodyRange bodies) {
    ByteSource::Buffer unused;
    ByteSource source(unused, kReadPieceSize, kMaxDumpFileSize);
    source.OpenMemory(file);
    return m_state->ReadFile(source, bodies);
}

std::size_t PatchFileScanner::Count() const {
    return m_state->names.size();
}

std::string_view PatchFileScanner::Name(std::size_t i) const {
    return {m_state->names[i].data(), m_state->nameLengths[i]};
}

int PatchFileScanner::AddressedPatch(std::size_t i) const {
    return m_state->addressedPatch[i];
}

bool PatchFileScanner::Damaged(std::size_t i) const {
    return m_state->damaged[i] != 0;
}

std::size_t PatchFileScanner::BodyCount() const {
    return m_state->bodies.size();
}

const PatchBody& PatchFileScanner::Body(std::size_t i) const {
    return m_state->bodies[i - static_cast<std::size_t>(m_state->firstBody)];
}

std::size_t PatchFileScanner::BodyBytesRead(std::size_t i) const {
    return m_state->bodyBytes[i - static_cast<std::size_t>(m_state->firstBody)];
}

std::span<const Byte> PatchFileScanner::MidiSysex() const {
    return m_state->midi.bytes;
}

FileImage ReadFileImage(const std::filesystem::path& path) {
    FileImage image;
    OpenedFile file;
    OpenRegularFile(path, file);
    if (file.fd < 0) {
        image.tooLarge = file.tooLarge;
        image.error = file.error;
        return image;
    }
    ByteSource::Buffer buffer;
    ByteSource source(buffer, kReadPieceSize, kMaxDumpFileSize);
    source.OpenFile(file.fd, file.size);
    image.bytes.reserve(static_cast<std::size_t>(file.size));
    // Read to the end, whatever the size said: the file may have grown meanwhile, but never past
    // the limit.
    for (std::span<const Byte> piece = source.At(0); !piece.empty();
         piece = source.At(image.bytes.size()))
        image.bytes.insert(image.bytes.end(), piece.begin(), piece.end());
    if (source.Failed()) {
        image.tooLarge = source.TooLarge();
        image.error = source.TooLarge() ? kTooLargeReason : source.Error();
        image.bytes.clear();
        return image;
    }
    image.opened = true;
    return image;
}

void ReadFileImage(const std::filesystem::path& path, FileImage& image) {
    image.opened = false;
    image.tooLarge = false;
    image.error.clear();
    OpenedFile file;
    OpenRegularFile(path, file);
    if (file.fd < 0) {
        image.tooLarge = file.tooLarge;
        image.error = file.error;
        image.bytes.clear();
        return;
    }
    // Straight into the kept buffer, sized as the file was when opened; read on to the end
    // whatever the size said (the file may have grown meanwhile), but never past the limit.
    Bytes& bytes = image.bytes;
    bytes.resize(static_cast<std::size_t>(file.size));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > kMaxDumpFileSize) {
                image.tooLarge = true;
                image.error = kTooLargeReason;
                bytes.clear();
                return;
            }
            bytes.resize(static_cast<std::size_t>(
                std::min<std::uintmax_t>(have + kReadPieceSize, kMaxDumpFileSize + 1)));
        }
        const ssize_t got =
            ::pread(file.fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            image.error = std::strerror(errno);
            bytes.clear();
            return;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    image.opened = true;
}

std::string TooLargeText(const std::filesystem::path& path) {
    return path.string() + " is " + kTooLargeReason + ".";
}

std::string EndsInsidePatchText(const std::string& file, std::size_t wholePatches) {
    return file + " ends inside patch " + SlotIndex{static_cast<int>(wholePatches)}.Label() + ": " +
           std::to_string(wholePatches) + (wholePatches == 1 ? " whole patch" : " whole patches");
}

std::string TooManyMessagesText(const std::string& file) {
    const std::string limit = std::to_string(kMaxMidiSysexMessages);
    return file + " holds more than " + limit +
           " SysEx messages, far more than a dump: only the patches of the first " + limit +
           " are listed";
}

std::vector<MessageSpan> SplitMessages(std::span<const Byte> bytes, MessageSplit* split) {
    std::vector<MessageSpan> messages;
    MessageSplit counts;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto start = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(),
                                     kExclusiveStart);
        const std::size_t begin = static_cast<std::size_t>(start - bytes.begin());
        counts.leftOutBytes += begin - pos;
        if (start == bytes.end())
            break;
        // The message runs to the first byte above 7F after its F0: its F7, or the start of
        // another message that cut it off.
        std::size_t end = begin + 1;
        while (end < bytes.size() && (bytes[end] & 0x80) == 0)
            ++end;
        const bool ended = end < bytes.size() && bytes[end] == kEndOfExclusive;
        const std::size_t length = end - begin + (ended ? 1 : 0);
        // F0 41 dev model command ... F7: a message whose header a Roland instrument reads.
        if (ended && length >= 6 && bytes[begin + 1] == kRolandId) {
            messages.push_back({begin, length});
        } else {
            counts.leftOutBytes += length;
            ++counts.brokenMessages;
            if (end >= bytes.size())
                counts.endsInsideMessage = true;
        }
        pos = begin + length;
    }
    if (split)
        *split = counts;
    return messages;
}

std::optional<std::size_t> FindFirstPatchRecord(std::span<const Byte> file) {
    ByteSource::Buffer unused;
    ByteSource source(unused, kReadPieceSize, kMaxDumpFileSize);
    source.OpenMemory(file);
    const std::optional<std::uint64_t> first = FindFirstRecord(source);
    if (!first)
        return std::nullopt;
    return static_cast<std::size_t>(*first);
}

std::vector<std::string> StrideNames(std::span<const Byte> file, std::size_t first) {
    std::vector<std::string> names;
    for (std::size_t at = first; file.size() - at >= kPatchRecordSize; at += kPatchRecordSize)
        names.push_back(PatchName(file.subspan(at + kDataSetHeaderSize, kPatchNameSize)));
    return names;
}

bool IsMidiFile(std::span<const Byte> start) {
    return start.size() >= 4 && start[0] == 'M' && start[1] == 'T' && start[2] == 'h' &&
           start[3] == 'd';
}

PatchNames PatchNamesOf(const PatchFileScanner& scanner, const PatchFileScanner::Outcome& outcome) {
    PatchNames result;
    result.status = static_cast<PatchNames::Status>(outcome.status);
    result.error = outcome.error;
    result.damage = outcome.damage;
    result.endsInsidePatch = outcome.endsInsidePatch;
    result.tooManyMessages = outcome.tooManyMessages;
    for (std::size_t i = 0; i < scanner.Count(); ++i) {
        result.names.emplace_back(scanner.Name(i));
        if (scanner.Damaged(i))
            result.damaged.push_back(static_cast<int>(i));
    }
    return result;
}

namespace {

PatchRead ReadOf(const PatchFileScanner& scanner, const PatchFileScanner::Outcome& outcome,
                 int index) {
    PatchRead read;
    read.status = outcome.status;
    if (outcome.status == PatchFileScanner::Status::Ok && scanner.BodyCount() == 1) {
        const auto i = static_cast<std::size_t>(index);
        read.body = scanner.Body(i);
        read.bytesRead = scanner.BodyBytesRead(i);
    }
    return read;
}

} // namespace

PatchNames ReadPatchNames(const std::filesystem::path& fullPath) {
    PatchFileScanner scanner;
    const PatchFileScanner::Outcome outcome = scanner.Scan(fullPath);
    return PatchNamesOf(scanner, outcome);
}

PatchRead ReadPatch(const std::filesystem::path& fullPath, int index) {
    PatchFileScanner scanner;
    index = std::max(index, 0);
    const PatchFileScanner::Outcome outcome = scanner.Scan(fullPath, {index, 1});
    return ReadOf(scanner, outcome, index);
}

void ReadPatchBody(PatchBody& dest, const std::filesystem::path& fullPath, int index) {
    const PatchRead read = ReadPatch(fullPath, index);
    if (read.status == PatchFileScanner::Status::Ok)
        dest = read.body;
}

bool ReadPatchBody(PatchBody& dest, std::span<const Byte> file, int index) {
    PatchFileScanner scanner;
    index = std::max(index, 0);
    const PatchRead read = ReadOf(scanner, scanner.ScanBytes(file, {index, 1}), index);
    if (read.status != PatchFileScanner::Status::Ok)
        return false;
    dest = read.body;
    return true;
}

namespace {

// True when no byte has its top bit set; eight bytes at a time.
bool AllDataBytes(std::span<const Byte> bytes) {
    std::uint64_t any = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        any |= word;
    }
    for (; at < bytes.size(); ++at)
        any |= bytes[at];
    return (any & 0x8080808080808080ULL) == 0;
}

} // namespace

bool CopyStandardRecord(PatchBody& dest, std::span<const Byte> record) {
    for (const PartLayout& part : kParts) {
        const auto data =
            record.subspan(part.recordOffset + kDataSetHeaderSize, part.dataBytes + 1);
        if (!AllDataBytes(data))
            return false;
        std::memcpy(dest.data() + part.bodyOffset, data.data(), part.dataBytes);
    }
    return true;
}

std::optional<StandardStrides> FindStandardStrides(std::span<const Byte> file) {
    if (IsMidiFile(file))
        return std::nullopt;
    const std::optional<std::size_t> first = FindFirstPatchRecord(file);
    if (!first)
        return std::nullopt;
    const StandardStrides strides{*first, (file.size() - *first) / kPatchRecordSize};
    // The list takes a file by strides when every whole stride is a standard record.
    if (strides.count == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < strides.count; ++i) {
        if (!IsStandardRecord(file.subspan(*first + i * kPatchRecordSize, kPatchRecordSize)))
            return std::nullopt;
    }
    return strides;
}

SysexMessages ReadSysexMessages(const std::filesystem::path& fullPath) {
    SysexMessages messages;
    FileImage image = ReadFileImage(fullPath);
    if (!image.opened) {
        messages.tooLarge = image.tooLarge;
        messages.error = image.error;
        return messages;
    }
    messages.opened = true;
    PatchFileScanner scanner;
    const PatchFileScanner::Outcome outcome = scanner.ScanBytes(image.bytes);
    if (IsMidiFile(image.bytes))
        messages.bytes.assign(scanner.MidiSysex().begin(), scanner.MidiSysex().end());
    else
        messages.bytes = std::move(image.bytes);
    messages.holdsPatch = outcome.status == PatchFileScanner::Status::Ok;
    messages.wholePatches = scanner.Count();
    messages.endsInsidePatch = outcome.endsInsidePatch;
    messages.damage = outcome.damage;
    messages.tooManyMessages = outcome.tooManyMessages;
    messages.whole = SplitMessages(messages.bytes, &messages.split);
    messages.patchesInPlace = messages.holdsPatch;
    if (outcome.layout == PatchLayout::Addresses) {
        for (std::size_t i = 0; i < scanner.Count(); ++i) {
            if (scanner.AddressedPatch(i) != static_cast<int>(i))
                messages.patchesInPlace = false;
        }
    }
    return messages;
}

} // namespace tessaloom::protocol
