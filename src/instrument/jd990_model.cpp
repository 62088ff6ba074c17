#include "instrument/jd990_model.h"

#include "midi/short_message.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace tessaloom::instrument {

using protocol::Byte;
using protocol::Bytes;
using protocol::PatchBody;

namespace {

// 8 x 8 invented names, each at most 16 characters, all different.
constexpr std::array<std::string_view, 8> kDemoAdjectives = {"Warm",   "Glass",  "Dusty",  "Bright",
                                                             "Hollow", "Velvet", "Frozen", "Amber"};
constexpr std::array<std::string_view, 8> kDemoNouns = {"Pad",   "Bell", "Strings", "Brass",
                                                        "Choir", "Lead", "Bass",    "Keys"};

bool ChecksumHolds(std::span<const Byte> covered) {
    return std::accumulate(covered.begin(), covered.end(), 0u) % 128 == 0;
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
    // SplitMix64: the same bytes on every platform and standard library.
    std::uint64_t state = (static_cast<std::uint64_t>(seed) << 32) ^
                          static_cast<std::uint64_t>(static_cast<std::uint32_t>(patch));
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        body[i] = static_cast<Byte>((z ^ (z >> 31)) & 0x7F);
    }
    return body;
}

Jd990Model::Jd990Model() {
    for (int p = 0; p < kInternalPatchCount; ++p)
        m_internal[static_cast<std::size_t>(p)] = DemoPatch(p);
    m_temporary = m_internal[0];
}

void Jd990Model::FillRandomMemory(std::uint32_t seed) {
    std::lock_guard lock(m_mutex);
    for (int p = 0; p < kInternalPatchCount; ++p)
        m_internal[static_cast<std::size_t>(p)] = RandomPatch(p, seed);
    m_temporary = m_internal[0];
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

PatchBody* Jd990Model::Area(std::uint8_t a0, std::uint8_t a1) {
    if (a0 == protocol::kTemporaryPatchArea && a1 == 0)
        return &m_temporary;
    if (a0 == protocol::kInternalPatchArea && a1 < kInternalPatchCount)
        return &m_internal[a1];
    return nullptr;
}

void Jd990Model::StoreDataSet(std::span<const std::uint8_t> message) {
    const std::size_t end = message.size() - 2; // the checksum
    if (!ChecksumHolds(message.subspan(5, end - 5 + 1)))
        return;
    PatchBody* body = Area(message[5], message[6]);
    if (!body)
        return;
    const std::size_t offset = static_cast<std::size_t>(message[7]) * 128 + message[8];
    for (std::size_t i = protocol::kDataSetHeaderSize; i < end; ++i) {
        const std::size_t at = offset + i - protocol::kDataSetHeaderSize;
        if (at >= body->size())
            break;
        (*body)[at] = message[i];
    }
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

void Jd990Model::AnswerRequest(std::span<const std::uint8_t> message, InstrumentReply& reply) {
    if (message.size() != protocol::kDataRequestSize || !ChecksumHolds(message.subspan(5, 9)))
        return;
    const PatchBody* body = Area(message[5], message[6]);
    if (!body)
        return;
    const std::size_t offset = static_cast<std::size_t>(message[7]) * 128 + message[8];
    const std::size_t size = (static_cast<std::size_t>(message[9]) << 21) |
                             (static_cast<std::size_t>(message[10]) << 14) |
                             (static_cast<std::size_t>(message[11]) << 7) | message[12];
    if (size == 0 || offset + size > body->size())
        return;
    ++m_requestCount;
    if (m_switches.silent ||
        (m_switches.dropEvery > 0 && m_requestCount % m_switches.dropEvery == 0))
        return;
    ++m_answered;

    int delta = m_switches.answerLengthDelta;
    if (m_switches.wrongEvery > 0 && m_requestCount % m_switches.wrongEvery == 0)
        delta = -1;
    std::size_t dataBytes = size;
    if (delta < 0)
        dataBytes =
            size > static_cast<std::size_t>(-delta) ? size - static_cast<std::size_t>(-delta) : 0;
    else
        dataBytes = size + static_cast<std::size_t>(delta);

    // One Data Set, or with splitAnswers pieces of at most answerPieceBytes; a stray message
    // comes before the first.
    const std::size_t piece = m_switches.splitAnswers
                                  ? std::max<std::size_t>(m_switches.answerPieceBytes, 1)
                                  : std::max<std::size_t>(dataBytes, 1);
    for (std::size_t from = 0; from == 0 || from < dataBytes; from += piece) {
        const std::size_t at = offset + from;
        Bytes answer{protocol::kExclusiveStart,
                     protocol::kRolandId,
                     static_cast<Byte>((m_switches.deviceId - 1) & 0x7F),
                     protocol::kJd990ModelId,
                     protocol::kDataSetCommand,
                     message[5],
                     message[6],
                     static_cast<Byte>((at >> 7) & 0x7F),
                     static_cast<Byte>(at & 0x7F)};
        for (std::size_t i = from; i < std::min(dataBytes, from + piece); ++i)
            answer.push_back(i < size ? (*body)[offset + i] : Byte{0});
        answer.push_back(protocol::RolandChecksum(std::span<const Byte>(answer).subspan(5)));
        answer.push_back(protocol::kEndOfExclusive);
        if (from == 0 && m_switches.strayEvery > 0 && m_requestCount % m_switches.strayEvery == 0)
            reply.messages.push_back(StrayOf(answer, m_switches.stray));
        reply.messages.push_back(std::move(answer));
    }
}

void Jd990Model::ChannelMessage(std::span<const std::uint8_t> message) {
    const Byte status = message[0];
    if (status >= 0xF0 || (status & 0x0F) != ((m_switches.channel - 1) & 0x0F))
        return;
    if ((status & 0xF0) == 0xC0 && message.size() >= 2 && message[1] < kInternalPatchCount) {
        m_currentPatch = message[1];
        m_temporary = m_internal[message[1]];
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

PatchBody Jd990Model::InternalPatch(int patch) const {
    std::lock_guard lock(m_mutex);
    if (patch < 0 || patch >= kInternalPatchCount)
        return protocol::EmptyPatchBody();
    return m_internal[static_cast<std::size_t>(patch)];
}

void Jd990Model::SetInternalPatch(int patch, const PatchBody& body) {
    std::lock_guard lock(m_mutex);
    if (patch >= 0 && patch < kInternalPatchCount)
        m_internal[static_cast<std::size_t>(patch)] = body;
}

PatchBody Jd990Model::TemporaryPatch() const {
    std::lock_guard lock(m_mutex);
    return m_temporary;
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
