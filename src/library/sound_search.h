#pragma once

// Finding sounds by what they hold rather than by name: how far one patch's sound is from
// another's, the library ranked by that distance, and the patches whose parameters meet a few
// conditions ("Tone * > TVF > Filter Mode = LF").
//
// The distance is read off the patch map, parameter by parameter. It is a sum of non-negative
// terms, one per parameter:
//   - the name does not count;
//   - a tone switched off in both patches counts nothing, whatever its parameters hold; a tone on
//     in one and off in the other counts kToneSwitchWeight plus its parameters' terms;
//   - a number (a level, a time, a note, a rate) counts |a - b| / range, at most 1;
//   - a choice (a waveform, a wave source, a filter mode, a structure, any list or switch) counts
//     0 when the same and kChoiceWeight when different, so another waveform weighs more than a
//     small change of a level; a value that is a number or a text by turns (a tone's pan, an LFO's
//     delay, a delay tap) counts as a number while both are numbers and as a choice otherwise.
// So the distance is symmetric, 0 between two patches of the same sound (also when a switched-off
// tone differs), and monotonic: changing one more parameter of a patch away from another's, or
// moving a value farther from the other's, never makes the two nearer.

#include "library/sound_index.h"
#include "protocol/patch_map.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaloom::library {

inline constexpr double kChoiceWeight = 3.0;
inline constexpr double kToneSwitchWeight = 20.0;

// How far apart the sounds of two patches are: 0 for the same sound, names aside.
double SoundDistance(const protocol::PatchBody& a, const protocol::PatchBody& b);

// SoundDistance from one patch to many others. Each term's value for every byte a parameter can
// hold is worked out once for the one patch, so measuring another patch is a sum of lookups, in
// the same order as SoundDistance sums its terms: the result is the same to the last bit.
class SoundDistanceFrom {
public:
    explicit SoundDistanceFrom(const protocol::PatchBody& target);
    double operator()(const protocol::PatchBody& body) const;
    // The distance when it is at most `limit`; otherwise some value above `limit` (the sum so
    // far, given up once past it: every term is non-negative, so the rest can only add).
    double Within(const protocol::PatchBody& body, double limit) const;

private:
    // One parameter: its byte and where its table starts, or a two-byte value worked out as
    // SoundDistance does.
    struct Step {
        std::uint16_t offset = 0;
        std::int32_t table = -1; // index of the first of 256 entries, or -1
        std::int32_t wide = -1;  // the two-byte term's index among all terms, or -1
    };
    struct Part {
        std::vector<Step> steps;
    };
    double SumPart(const Part& part, const protocol::PatchBody& body, double sum) const;

    protocol::PatchBody m_target;
    Part m_common;
    std::array<Part, protocol::kToneCount> m_tones;
    std::vector<double> m_tables;
};

// A patch of the library and its distance from the one asked about.
struct RankedPatch {
    double distance = 0;
    SoundPlace place;
    PatchName name{};
    std::string Name() const { return {name.data(), name.size()}; }
};

// What was found for each sound seen so far, by fingerprint: open addressing, as the
// fingerprints are well mixed already, with no allocation per sound.
template <typename Value> class SoundTable {
public:
    // The entry for `key` and whether it was just made (holding Value{}). The entry stays where
    // it is until the next call.
    std::pair<Value*, bool> Emplace(const SoundKey& key) {
        if ((m_used + 1) * 2 > m_slots.size())
            Grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(key.a) & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot.used = true;
                slot.key = key;
                ++m_used;
                return {&slot.value, true};
            }
            if (slot.key == key)
                return {&slot.value, false};
        }
    }

private:
    struct Slot {
        SoundKey key;
        Value value{};
        bool used = false;
    };
    void Grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.used)
                *Emplace(slot.key).first = slot.value;
    }
    std::vector<Slot> m_slots; // a power of two, at most half full
    std::size_t m_used = 0;
};

// The `count` patches nearest to `target` of all that are added, nearest first; patches equally
// far in the order they were added. Each distinct sound is measured once, however many patches
// hold it.
class SoundRanker {
public:
    SoundRanker(const protocol::PatchBody& target, std::size_t count);
    void Add(SoundPlace place, const protocol::PatchBody& body);
    std::vector<RankedPatch> Nearest() const;

private:
    SoundDistanceFrom m_distance;
    std::size_t m_count;
    SoundTable<double> m_measured;
    // A max-heap of the nearest so far: its front is the farthest of them.
    std::vector<RankedPatch> m_nearest;
};

struct UnreadDumpFile {
    std::size_t file = 0; // position in the list of names
    std::string error;
};

struct SoundRanking {
    std::vector<RankedPatch> nearest; // place.file: the position in the list of names
    std::vector<UnreadDumpFile> unread;
};

// The patches of the files `fileNames` of `directory` (the library view's reading of each) ranked
// by SoundDistance from `target`.
SoundRanking RankBySound(const protocol::PatchBody& target, const std::filesystem::path& directory,
                         const std::vector<std::string>& fileNames, std::size_t count);

// One condition on a patch, as the command line gives it: "PARAM OP VALUE", PARAM a parameter's
// path as the JSON sheet names it ("Common > Patch Level", "Tone B > TVF > Cutoff Frequency"),
// with "Tone *" for any switched-on tone; or "name ~ TEXT".
struct SoundCondition {
    enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, NameContains };
    enum class Compare { Raw, Number, Text, Wave };
    const protocol::ParamDef* def = nullptr; // none for a name condition
    int tone = -1;                           // 0..3; -1 with anyTone, or for a common parameter
    bool anyTone = false;
    Op op = Op::Equal;
    Compare compare = Compare::Text;
    double number = 0; // Raw, Number; for Wave, a wave number, or 0 for a name
    std::string text;  // Text (upper case); Wave: a wave's name; the name's query
};

struct ParsedCondition {
    bool ok = false;
    SoundCondition condition;
    std::string error; // what is wrong, naming the parameter and its values
};

ParsedCondition ParseSoundCondition(std::string_view text);

// True when the condition holds for the patch. A condition on "Tone *" holds when any switched-on
// tone meets it (each such condition by a tone of its own); a tone named is looked at, on or off.
bool ConditionHolds(const SoundCondition& condition, const protocol::PatchBody& body);
// True when every condition holds.
bool AllConditionsHold(const std::vector<SoundCondition>& conditions,
                       const protocol::PatchBody& body);

struct FoundSound {
    SoundPlace place; // file: the position in the list of names
    PatchName name{};
    std::string Name() const { return {name.data(), name.size()}; }
};

struct SoundSearch {
    std::vector<FoundSound> found; // in file and record order
    std::vector<UnreadDumpFile> unread;
};

// The patches of the files `fileNames` of `directory` for which every condition holds. The
// conditions on parameters are tried once for each distinct sound.
SoundSearch FindBySound(const std::vector<SoundCondition>& conditions,
                        const std::filesystem::path& directory,
                        const std::vector<std::string>& fileNames);

} // namespace tessaloom::library
