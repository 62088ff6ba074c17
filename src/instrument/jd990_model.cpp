#include "instrument/jd990_model.h"

#include "midi/short_message.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace tessaloom::instrument {

using protocol::BlockKind;
using protocol::Byte;
using protocol::Bytes;
using protocol::FlatAddress;
using protocol::MemoryArea;
using protocol::MemoryBlock;
using protocol::PatchBody;

namespace {

// 8 x 8 invented names, each at most 16 characters, all different.
constexpr std::array<std::string_view, 8> kDemoAdjectives = {"Warm",   "Glass",  "Dusty",  "Bright",
                                                             "Hollow", "Velvet", "Frozen", "Amber"};
constexpr std::array<std::string_view, 8> kDemoNouns = {"Pad",   "Bell", "Strings", "Brass",
                                                        "Choir", "Lead", "Bass",    "Keys"};

// Offsets inside a rhythm setup's key block and a patch.
constexpr std::size_t kKeyNameSize = 10;
constexpr std::size_t kKeyToneOffset = 14;
constexpr std::size_t kToneSize = 92;
constexpr std::size_t kPatchToneAOffset = 118;

bool ChecksumHolds(std::span<const Byte> covered) {
    return std::accumulate(covered.begin(), covered.end(), 0u) % 128 == 0;
}

// SplitMix64: the same bytes on every platform and standard library.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t state) : m_state(state) {}
    Byte Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<Byte>((z ^ (z >> 31)) & 0x7F);
    }

private:
    std::uint64_t m_state;
};

void PutText(Bytes& bytes, std::size_t offset, std::size_t length, std::string text) {
    text.resize(length, ' ');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string TwoDigits(int n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Chorus, delay and reverb settings, laid out the same in a performance (from byte 25) and a
// rhythm setup (from byte 36): chorus rate, depth, delay time, feedback 0 %, level; delay mode,
// centre, left and right taps (two bytes each) with their levels, feedback 0 %; reverb type,
// pre-delay, early reflections, HF damp, time, level.
constexpr std::array<Byte, 22> kDemoEffects = {9, 50, 20,  49, 40,                        //
                                               0, 0,  100, 60, 0,  50, 30, 0, 60, 30, 49, //
                                               3, 10, 50,  12, 40, 50};

Bytes DemoSystem() {
    Bytes bytes(protocol::kSystemSize);
    const Byte values[protocol::kSystemSize] = {
        0,   50,  3,   0,  0,  0, 0,    // patch mode, master tune centred, contrast 4, ...
        1,   1,   1,   1,  1,  1, 1, 1, // every control and effect switch on
        0,   9,   15,                   // patch channel 1, rhythm channel 10, control channel 16
        1,   1,   1,   1,  1,  1, 1, 1, // every receive switch on
        5,   5,   5,                    // system EQ flat
        1,   40,  44,  47, 52,          // a C major chord from middle C
        100, 100, 100, 100};
    std::copy(std::begin(values), std::end(values), bytes.begin());
    return bytes;
}

Bytes DemoPerformance(int index, bool card) {
    Bytes bytes(protocol::kPerformanceSize);
    PutText(bytes, 0, protocol::kPerformanceNameSize,
            (card ? "Card Perf " : "Perf ") + TwoDigits(index + 1));
    bytes[16] = 0; // sync part
    // Voice reserve: three voices for each patch part and the rhythm part, 24 in all.
    std::fill(bytes.begin() + 17, bytes.begin() + 25, Byte{3});
    std::copy(kDemoEffects.begin(), kDemoEffects.end(), bytes.begin() + 25);
    for (std::size_t part = 0; part < protocol::kPerformancePartCount; ++part) {
        Byte* p =
            bytes.data() + protocol::kPerformanceCommonSize + part * protocol::kPerformancePartSize;
        const bool rhythm = part == protocol::kPerformancePartCount - 1;
        p[0] = part < 2 || rhythm ? 1 : 0; // two patch parts and the rhythm part on
        p[1] = rhythm ? 9 : static_cast<Byte>(part);
        p[2] = 0; // internal patches
        p[3] = rhythm ? 0 : static_cast<Byte>((index * 7 + static_cast<int>(part)) % 64);
        p[4] = 80;
        p[5] = 50;
        p[6] = 48;
        p[7] = 50;
        p[8] = 0;
        p[9] = 0;
        p[10] = 100;
    }
    return bytes;
}

Bytes DemoRhythmSetup(bool card) {
    Bytes bytes(protocol::kRhythmSetupSize);
    PutText(bytes, 0, protocol::kRhythmNameSize, card ? "Card Drum Kit" : "Demo Drum Kit");
    const Byte common[] = {80, 50, 0,  2, 2,  0, 1,  // level, pan, feel, bender, control sources
                           0,  15, 8,  2, 15, 0, 15, // EQ flat
                           0,  0,  50, 1, 0,  50};   // effect controls off
    std::copy(std::begin(common), std::end(common), bytes.begin() + 16);
    std::copy(kDemoEffects.begin(), kDemoEffects.end(), bytes.begin() + 36);
    // Each key plays an empty patch's tone A.
    const PatchBody empty = protocol::EmptyPatchBody();
    for (std::size_t key = 0; key < protocol::kRhythmKeyCount; ++key) {
        const std::size_t at = protocol::kRhythmCommonSize + key * protocol::kRhythmKeySize;
        PutText(bytes, at, kKeyNameSize, "Key " + TwoDigits(static_cast<int>(key + 1)));
        bytes[at + 13] = 100; // effect level
        std::copy(empty.begin() + kPatchToneAOffset, empty.begin() + kPatchToneAOffset + kToneSize,
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + kKeyToneOffset));
    }
    return bytes;
}

// Which bytes of a block are names, kept readable when the rest is filled at random.
bool IsNameByte(BlockKind kind, std::size_t offset) {
    switch (kind) {
    case BlockKind::System:
        return false;
    case BlockKind::Performance:
        return offset < protocol::kPerformanceNameSize;
    case BlockKind::Patch:
        return offset < protocol::kPatchNameSize;
    case BlockKind::RhythmSetup:
        return offset < protocol::kRhythmNameSize ||
               (offset >= protocol::kRhythmCommonSize &&
                (offset - protocol::kRhythmCommonSize) % protocol::kRhythmKeySize < kKeyNameSize);
    }
    return false;
}

std::size_t IndexOf(const MemoryBlock& block) {
    return static_cast<std::size_t>(&block - protocol::MemoryBlocks().data());
}

} // namespace

PatchBody DemoPatch(int patch) {
    PatchBody body = protocol::EmptyPatchBody();
    const std::size_t p = static_cast<std::size_t>(patch) % kInternalPatchCount;
    std::string name = std::string(kDemoAdjectives[p / 8]) + " " + std::string(kDemoNouns[p % 8]);
    name.resize(protocol::kPatchNameSize, ' ');
    std::copy(name.begin(), name.end(), body.begin());
    return body;
}

PatchBody RandomPatch(int patch, std::uint32_t seed) {
    PatchBody body = DemoPatch(patch);
    SplitMix random((static_cast<std::uint64_t>(seed) << 32) ^
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(patch)));
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
        body[i] = random.Next();
    return body;
}

Bytes DemoBlock(const MemoryBlock& block) {
    const bool card = block.area == MemoryArea::Card;
    switch (block.kind) {
    case BlockKind::System:
        return DemoSystem();
    case BlockKind::Performance:
        return DemoPerformance(block.index, card);
    case BlockKind::Patch: {
        const PatchBody body = DemoPatch(block.area == MemoryArea::Internal ? block.index : 0);
        Bytes bytes(body.begin(), body.end());
        if (card)
            PutText(bytes, 0, protocol::kPatchNameSize,
                    "Card Patch " + protocol::SlotIndex{block.index}.Label());
        return bytes;
    }
    case BlockKind::RhythmSetup:
        return DemoRhythmSetup(card);
    }
    return Bytes(block.Size());
}

Bytes RandomBlock(const MemoryBlock& block, std::uint32_t seed) {
    if (block.kind == BlockKind::Patch && block.area != MemoryArea::Card) {
        const PatchBody body =
            RandomPatch(block.area == MemoryArea::Internal ? block.index : 0, seed);
        return Bytes(body.begin(), body.end());
    }
    Bytes bytes = DemoBlock(block);
    // The top bit keeps these streams apart from RandomPatch's, whose low word is a patch
    // number; a block's base tells the blocks apart.
    SplitMix random((static_cast<std::uint64_t>(seed) << 32) ^ (block.base | 0x80000000u));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!IsNameByte(block.kind, i))
            bytes[i] = random.Next();
    return bytes;
}

Jd990Model::Jd990Model() {
    for (const MemoryBlock& block : protocol::MemoryBlocks())
        m_blocks.push_back(DemoBlock(block));
}

void Jd990Model::FillRandomMemory(std::uint32_t seed) {
    std::lock_guard lock(m_mutex);
    for (const MemoryBlock& block : protocol::MemoryBlocks())
        m_blocks[IndexOf(block)] = RandomBlock(block, seed);
}

const MemoryBlock* Jd990Model::ReachableBlockAt(FlatAddress address) const {
    const MemoryBlock* block = protocol::BlockAt(address);
    if (!block || (block->area == MemoryArea::Card && !m_cardInserted))
        return nullptr;
    return block;
}

Bytes& Jd990Model::BlockBytes(const MemoryBlock& block) {
    return m_blocks[IndexOf(block)];
}

const Bytes& Jd990Model::BlockBytes(const MemoryBlock& block) const {
    return m_blocks[IndexOf(block)];
}

Bytes& Jd990Model::PatchBytes(std::uint8_t area, int patch) {
    return BlockBytes(
        *protocol::BlockAt(protocol::FlatAddressOf(area, static_cast<Byte>(patch), 0, 0)));
}

const Bytes& Jd990Model::PatchBytes(std::uint8_t area, int patch) const {
    return BlockBytes(
        *protocol::BlockAt(protocol::FlatAddressOf(area, static_cast<Byte>(patch), 0, 0)));
}

Bytes Jd990Model::Memory(FlatAddress address, std::size_t size) const {
    std::lock_guard lock(m_mutex);
    Bytes bytes(size, 0);
    std::size_t done = 0;
    while (done < size) {
        const FlatAddress at = address + static_cast<FlatAddress>(done);
        if (const MemoryBlock* block = ReachableBlockAt(at)) {
            const Bytes& data = BlockBytes(*block);
            const std::size_t from = at - block->base;
            const std::size_t count = std::min(size - done, data.size() - from);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), count,
                        bytes.begin() + static_cast<std::ptrdiff_t>(done));
            done += count;
            continue;
        }
        // A gap (or a card that is out) reads 0 up to the next block.
        const MemoryBlock* next = protocol::BlockAfter(at);
        if (!next)
            break;
        done = std::min<std::size_t>(size, next->base - address);
    }
    return bytes;
}

void Jd990Model::SetMemory(FlatAddress address, std::span<const Byte> bytes) {
    std::lock_guard lock(m_mutex);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const FlatAddress at = address + static_cast<FlatAddress>(done);
        if (const MemoryBlock* block = protocol::BlockAt(at)) {
            Bytes& data = BlockBytes(*block);
            const std::size_t from = at - block->base;
            const std::size_t count = std::min(bytes.size() - done, data.size() - from);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), count,
                        data.begin() + static_cast<std::ptrdiff_t>(from));
            done += count;
            continue;
        }
        const MemoryBlock* next = protocol::BlockAfter(at);
        if (!next)
            break;
        done = std::min<std::size_t>(bytes.size(), next->base - address);
    }
}

void Jd990Model::SetCardInserted(bool inserted) {
    std::lock_guard lock(m_mutex);
    m_cardInserted = inserted;
}

bool Jd990Model::CardInserted() const {
    std::lock_guard lock(m_mutex);
    return m_cardInserted;
}

InstrumentReply Jd990Model::Receive(std::span<const std::uint8_t> message) {
    InstrumentReply reply;
    std::lock_guard lock(m_mutex);
    m_log.push_back({std::chrono::steady_clock::now(), Bytes(message.begin(), message.end())});
    reply.delay = m_switches.answerDelay;
    if (message.empty())
        return reply;
    if (message[0] != protocol::kExclusiveStart) {
        ChannelMessage(message);
        return reply;
    }
    // A message for another device, another model or with a broken frame is ignored, as the
    // instrument does.
    const Byte device = static_cast<Byte>((m_switches.deviceId - 1) & 0x7F);
    if (message.size() < protocol::kDataSetOverhead || message[1] != protocol::kRolandId ||
        message[2] != device || message[3] != protocol::kJd990ModelId ||
        message.back() != protocol::kEndOfExclusive)
        return reply;
    // A port splits a stream at every status byte, so the instrument never takes a message with
    // one among its data.
    if (std::any_of(message.begin() + 1, message.end() - 1, [](Byte b) { return b >= 0x80; }))
        return reply;
    if (message[4] == protocol::kDataSetCommand) {
        // Counted as they reach the instrument, as a loaded MIDI server drops them.
        ++m_dataSetCount;
        if (m_switches.loseDataSetEvery > 0 && m_dataSetCount % m_switches.loseDataSetEvery == 0)
            return reply;
        StoreDataSet(message);
    } else if (message[4] == protocol::kDataRequestCommand)
        AnswerRequest(message, reply);
    return reply;
}

InstrumentReply Jd990Model::ReceiveShort(std::uint32_t packed) {
    const midi::ShortMessageBytes bytes = midi::UnpackShortMessage(packed);
    return Receive(bytes.Span());
}

void Jd990Model::StoreDataSet(std::span<const std::uint8_t> message) {
    const std::size_t end = message.size() - 2; // the checksum
    if (!ChecksumHolds(message.subspan(5, end - 5 + 1)))
        return;
    const FlatAddress address =
        protocol::FlatAddressOf(message[5], message[6], message[7], message[8]);
    const MemoryBlock* block = ReachableBlockAt(address);
    if (!block)
        return;
    // What runs past the block's end is dropped, as the instrument ignores it.
    Bytes& data = BlockBytes(*block);
    const std::size_t from = address - block->base;
    const std::size_t count = std::min(end - protocol::kDataSetHeaderSize, data.size() - from);
    std::copy_n(message.begin() + protocol::kDataSetHeaderSize, count,
                data.begin() + static_cast<std::ptrdiff_t>(from));
}

namespace {

Bytes StrayOf(const Bytes& answer, StrayAnswer kind) {
    Bytes stray = answer;
    const std::size_t checksum = stray.size() - 2;
    switch (kind) {
    case StrayAnswer::OtherAddress:
        // The same part of the next patch, with its own right checksum.
        stray[6] = static_cast<Byte>((stray[6] + 1) & 0x3F);
        stray[checksum] =
            protocol::RolandChecksum(std::span<const Byte>(stray).subspan(5, checksum - 5));
        break;
    case StrayAnswer::BadChecksum:
        stray[checksum] = static_cast<Byte>((stray[checksum] + 1) & 0x7F);
        break;
    case StrayAnswer::OtherModel:
        stray[3] = 0x3D;
        break;
    }
    return stray;
}

} // namespace

namespace {

// The pieces of an answer for `size` bytes from `offset` in a block of `form`: the parts of the
// block's split that overlap the range, cut to it, and then to at most `most` bytes.
std::vector<std::size_t> AnswerPieces(const protocol::BlockForm& form, std::size_t offset,
                                      std::size_t size, std::size_t most) {
    std::vector<std::size_t> pieces;
    std::size_t splitStart = 0;
    for (const std::size_t length : form.split) {
        const std::size_t from = std::max(offset, splitStart);
        const std::size_t to = std::min(offset + size, splitStart + length);
        for (std::size_t at = from; at < to; at += most)
            pieces.push_back(std::min(most, to - at));
        splitStart += length;
    }
    return pieces;
}

} // namespace

void Jd990Model::AnswerRequest(std::span<const std::uint8_t> message, InstrumentReply& reply) {
    if (message.size() != protocol::kDataRequestSize || !ChecksumHolds(message.subspan(5, 9)))
        return;
    const FlatAddress address =
        protocol::FlatAddressOf(message[5], message[6], message[7], message[8]);
    // What the real instrument does when asked for a card's memory with no card inserted is not
    // known; this one stays silent, as it does for any address outside its memory.
    const MemoryBlock* block = ReachableBlockAt(address);
    if (!block)
        return;
    const std::size_t offset = address - block->base;
    const std::size_t size = (static_cast<std::size_t>(message[9]) << 21) |
                             (static_cast<std::size_t>(message[10]) << 14) |
                             (static_cast<std::size_t>(message[11]) << 7) | message[12];
    // A request that runs past the end of its block is not answered at all.
    if (size == 0 || offset + size > block->Size())
        return;
    ++m_requestCount;
    if (m_switches.silent ||
        (m_switches.dropEvery > 0 && m_requestCount % m_switches.dropEvery == 0))
        return;
    ++m_answered;

    int delta = m_switches.answerLengthDelta;
    if (m_switches.wrongEvery > 0 && m_requestCount % m_switches.wrongEvery == 0)
        delta = -1;
    const std::size_t most = m_switches.splitAnswers
                                 ? std::max<std::size_t>(m_switches.answerPieceBytes, 1)
                                 : kMaxAnswerDataBytes;
    std::vector<std::size_t> pieces = AnswerPieces(block->Form(), offset, size, most);
    // A wrong length shows at the end of the answer: bytes missing from the last pieces (at
    // least one Data Set still comes, perhaps empty), or zeros added to the last one.
    if (delta < 0) {
        std::size_t missing = static_cast<std::size_t>(-delta);
        while (missing > 0 && !pieces.empty()) {
            const std::size_t cut = std::min(missing, pieces.back());
            pieces.back() -= cut;
            missing -= cut;
            if (pieces.back() == 0 && pieces.size() > 1)
                pieces.pop_back();
            else if (pieces.back() == 0)
                break;
        }
    } else {
        pieces.back() += static_cast<std::size_t>(delta);
    }

    const Bytes& data = BlockBytes(*block);
    const protocol::DeviceByte device{static_cast<Byte>((m_switches.deviceId - 1) & 0x7F)};
    std::size_t at = offset;
    for (const std::size_t piece : pieces) {
        Bytes bytes(piece, 0);
        for (std::size_t i = 0; i < piece && at + i < offset + size; ++i)
            bytes[i] = data[at + i];
        Bytes answer =
            protocol::BuildDataSetAt(device, block->base + static_cast<FlatAddress>(at), bytes);
        // A stray message comes before the first.
        if (at == offset && m_switches.strayEvery > 0 &&
            m_requestCount % m_switches.strayEvery == 0)
            reply.messages.push_back(StrayOf(answer, m_switches.stray));
        reply.messages.push_back(std::move(answer));
        at += piece;
    }
}

void Jd990Model::ChannelMessage(std::span<const std::uint8_t> message) {
    const Byte status = message[0];
    if (status >= 0xF0 || (status & 0x0F) != ((m_switches.channel - 1) & 0x0F))
        return;
    if ((status & 0xF0) == 0xC0 && message.size() >= 2 && message[1] < kInternalPatchCount) {
        m_currentPatch = message[1];
        PatchBytes(protocol::kTemporaryPatchArea, 0) =
            PatchBytes(protocol::kInternalPatchArea, message[1]);
    }
}

InstrumentSwitches Jd990Model::Switches() const {
    std::lock_guard lock(m_mutex);
    return m_switches;
}

void Jd990Model::SetSwitches(const InstrumentSwitches& switches) {
    std::lock_guard lock(m_mutex);
    m_switches = switches;
}

namespace {

PatchBody AsPatch(const Bytes& bytes) {
    PatchBody body{};
    std::copy_n(bytes.begin(), body.size(), body.begin());
    return body;
}

} // namespace

PatchBody Jd990Model::InternalPatch(int patch) const {
    std::lock_guard lock(m_mutex);
    if (patch < 0 || patch >= kInternalPatchCount)
        return protocol::EmptyPatchBody();
    return AsPatch(PatchBytes(protocol::kInternalPatchArea, patch));
}

void Jd990Model::SetInternalPatch(int patch, const PatchBody& body) {
    std::lock_guard lock(m_mutex);
    if (patch >= 0 && patch < kInternalPatchCount)
        PatchBytes(protocol::kInternalPatchArea, patch).assign(body.begin(), body.end());
}

PatchBody Jd990Model::TemporaryPatch() const {
    std::lock_guard lock(m_mutex);
    return AsPatch(PatchBytes(protocol::kTemporaryPatchArea, 0));
}

int Jd990Model::CurrentPatch() const {
    std::lock_guard lock(m_mutex);
    return m_currentPatch;
}

std::vector<LoggedMessage> Jd990Model::Log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

void Jd990Model::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

int Jd990Model::AnsweredRequests() const {
    std::lock_guard lock(m_mutex);
    return m_answered;
}

} // namespace tessaloom::instrument
