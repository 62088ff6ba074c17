#pragma once

// A model of the JD-990's side of the SysEx dialogue. It holds the instrument's whole memory: the
// system block, the temporary patch, 16 performances, 64 patches and the rhythm setup, and the
// same again on a memory card when one is inserted. At start it holds invented demo contents
// (names on plain settings; the patches carry the parameters of an empty bank slot, so a received
// demo dump is safe to send on to a real instrument). It stores Data Sets, answers Data Requests
// in the Data Sets the instrument would send, selects a patch on Program Change and keeps a
// time-stamped log of every message it is given. Switches make it misbehave the ways a real
// setup can.
//
// Thread-safe: a port's thread feeds it while a test reads its memory and log or sets switches.

#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tessaloom::instrument {

inline constexpr int kInternalPatchCount = 64;
// The most data bytes the real instrument puts in one Data Set of an answer.
inline constexpr std::size_t kMaxAnswerDataBytes = 256;

// A message of an answer's length that comes in before the answer: another device on the same
// cable, or an answer gone wrong on the way.
enum class StrayAnswer { OtherAddress, BadChecksum, OtherModel };

struct InstrumentSwitches {
    bool silent = false;       // never answers a request
    int answerLengthDelta = 0; // every answer this many bytes longer (> 0) or shorter (< 0)
    std::chrono::milliseconds answerDelay{0};
    int wrongEvery = 0; // every k-th request is answered one byte short; 0: never
    int dropEvery = 0;  // every k-th request is not answered at all; 0: never
    int strayEvery = 0; // a stray message comes before the answer to every k-th request; 0: never
    int loseDataSetEvery = 0; // every k-th Data Set is lost on the way, never stored; 0: never
    // An answer comes as the Data Sets the instrument sends the block in (its split), each cut
    // to at most kMaxAnswerDataBytes. With splitAnswers the pieces are at most answerPieceBytes
    // instead, each at its own address, one right after the other.
    bool splitAnswers = false;
    std::size_t answerPieceBytes = kMaxAnswerDataBytes; // with splitAnswers; at least 1
    StrayAnswer stray = StrayAnswer::OtherAddress;
    int deviceId = 17; // as the user counts: listens to device byte deviceId - 1
    int channel = 1;   // 1..16
};

struct LoggedMessage {
    std::chrono::steady_clock::time_point at;
    protocol::Bytes bytes;
};

// Answers to send back for one received message, all after `delay`.
struct InstrumentReply {
    std::vector<protocol::Bytes> messages;
    std::chrono::milliseconds delay{0};
};

class Jd990Model {
public:
    Jd990Model();

    // One whole message as it came off the wire: a SysEx message or a channel message of one to
    // three bytes.
    InstrumentReply Receive(std::span<const std::uint8_t> message);
    // A channel message packed as the program sends it (status in bits 0..7).
    InstrumentReply ReceiveShort(std::uint32_t packed);

    // Fills every block, the card's too, with RandomBlock(block, seed) (the internal patches with
    // RandomPatch(p, seed), the temporary patch with patch 0's), for tests that must tell every
    // byte's place apart.
    void FillRandomMemory(std::uint32_t seed);

    // Bytes of memory from `address` on; a byte outside every block (or of a card that is not
    // inserted) reads 0.
    protocol::Bytes Memory(protocol::FlatAddress address, std::size_t size) const;
    // Writes what falls inside blocks and drops the rest. The card keeps what is written while
    // it is out, so a test can fill a card before inserting it.
    void SetMemory(protocol::FlatAddress address, std::span<const protocol::Byte> bytes);
    // Default: no card. Taking the card out keeps its contents for when it goes back in.
    void SetCardInserted(bool inserted);
    bool CardInserted() const;

    InstrumentSwitches Switches() const;
    void SetSwitches(const InstrumentSwitches& switches);

    // An empty body for a patch number outside 0..63.
    protocol::PatchBody InternalPatch(int patch) const;
    void SetInternalPatch(int patch, const protocol::PatchBody& body);
    protocol::PatchBody TemporaryPatch() const;
    int CurrentPatch() const;

    std::vector<LoggedMessage> Log() const;
    void ClearLog();
    // Requests it has answered (including those answered wrongly on purpose).
    int AnsweredRequests() const;

private:
    void StoreDataSet(std::span<const std::uint8_t> message);
    void AnswerRequest(std::span<const std::uint8_t> message, InstrumentReply& reply);
    void ChannelMessage(std::span<const std::uint8_t> message);
    // The block at `address` if the instrument can reach it now (a card's only when inserted).
    const protocol::MemoryBlock* ReachableBlockAt(protocol::FlatAddress address) const;
    protocol::Bytes& BlockBytes(const protocol::MemoryBlock& block);
    const protocol::Bytes& BlockBytes(const protocol::MemoryBlock& block) const;
    protocol::Bytes& PatchBytes(std::uint8_t area, int patch);
    const protocol::Bytes& PatchBytes(std::uint8_t area, int patch) const;

    mutable std::mutex m_mutex;
    InstrumentSwitches m_switches;
    // One buffer per block of protocol::MemoryBlocks(), in the same order.
    std::vector<protocol::Bytes> m_blocks;
    bool m_cardInserted = false;
    int m_currentPatch = 0;
    int m_requestCount = 0;
    int m_dataSetCount = 0;
    int m_answered = 0;
    std::vector<LoggedMessage> m_log;
};

// The demo patch the model holds at start in internal patch p: an invented name of its own and
// the 470 parameter bytes of an empty bank slot, all zero.
protocol::PatchBody DemoPatch(int patch);

// Patch p's demo name with parameters 0..127 drawn from `seed`, different from patch to patch and
// from seed to seed. Test data: the values need not lie in the instrument's parameter ranges.
protocol::PatchBody RandomPatch(int patch, std::uint32_t seed);

// What the model holds at start in `block`: DemoPatch for internal patches (the temporary patch
// holds patch 0's), invented names on plausible settings for the others.
protocol::Bytes DemoBlock(const protocol::MemoryBlock& block);

// The block's demo names with every other byte 0..127 drawn from `seed`, different from block to
// block and from seed to seed; RandomPatch(p, seed) for internal patch p (the temporary patch:
// patch 0's). Test data, as RandomPatch's.
protocol::Bytes RandomBlock(const protocol::MemoryBlock& block, std::uint32_t seed);

} // namespace tessaloom::instrument
