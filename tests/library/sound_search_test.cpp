// How far apart two sounds are and the library's patches ranked by it; the conditions of `find`,
// as they are read from the command line and as they hold for a patch.

#include "library/sound_search.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tessaloom::test {
namespace {

using library::SoundDistance;
using protocol::PatchBody;

// Tests the distance between two patch bodies, the rankers built on it and the conditions that
// `find` reads and checks. Test patches come from RandomSound and are edited by name through Set,
// Rename and OffsetOf, or by WithLevelsMoved, which nudges the parameters listed in kLevels. Each
// ranking test builds its own reference by computing SoundDistance for every patch and sorting. It
// then requires SoundRanker, RankBySound or FindBySound to give exactly that order. The condition
// tests parse a table of texts, check them against the one patch made by ConditionBody, and match
// the error messages of malformed texts against what they must say.
const std::vector<std::string> kLevels = {
    "Common > Patch Level",          "Tone A > TVA > Level",     "Tone B > TVA > Level",
    "Tone C > TVA > Level",          "Tone A > TVF > Resonance", "Tone B > TVF > Resonance",
    "Tone C > TVF > Resonance",      "Tone A > LFO 1 > Rate",    "Tone B > LFO 1 > Rate",
    "Tone C > LFO 1 > Rate",         "Effects > Chorus Level",   "Effects > Reverb Level",
    "Tone A > TVF Envelope > Time 1"};

// `base` with the first `count` of kLevels moved by 20 (of 100) towards the middle.
PatchBody WithLevelsMoved(PatchBody body, int count) {
    // Takes kLevels in its listed order, so `count` must stay within 0..13; a count of 0 returns
    // the body unchanged.
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(OffsetOf(kLevels[static_cast<std::size_t>(i)]));
        // A value below 50 goes up by 20 and any other value goes down by 20, so every listed
        // parameter really changes and a 0..100 value stays in range. For example, 30 becomes 50,
        // 50 becomes 30 and 90 becomes 70.
        body[at] = static_cast<protocol::Byte>(body[at] < 50 ? body[at] + 20 : body[at] - 20);
    }
    return body;
}

TEST(SoundDistanceTest, PlantedVariantsRankInTheOrderOfTheirChanges) {
    // Tone D is off: what it holds makes no sound.
    const PatchBody base = RandomSound("Base", 7, 0x07);
    // A renamed copy differs only in the name bytes, which SoundDistance must ignore.
    PatchBody renamed = base;
    Rename(renamed, "Another Name");
    PatchBody silentToneChanged = base;
    Set(silentToneChanged, "Tone D > TVF > Cutoff Frequency",
        (Get(base, "Tone D > TVF > Cutoff Frequency") + 50) % 100);
    // The waveform is stored in two bytes, as ConditionBody writes it, so flipping bit 0 of the
    // second byte moves the waveform number by one.
    silentToneChanged[static_cast<std::size_t>(OffsetOf("Tone D > WG > Waveform") + 1)] ^= 1;
    Set(silentToneChanged, "Tone D > TVF > Filter Mode",
        (Get(base, "Tone D > TVF > Filter Mode") + 1) % 3);
    PatchBody otherWave = base;
    otherWave[static_cast<std::size_t>(OffsetOf("Tone A > WG > Waveform") + 1)] ^= 1;
    PatchBody otherFilter = base;
    Set(otherFilter, "Tone B > TVF > Filter Mode",
        (Get(base, "Tone B > TVF > Filter Mode") + 1) % 3);
    PatchBody toneOff = base;
    // Byte 24 holds one switch bit per tone. Base was made with 0x07, and 0x03 keeps only the two
    // low bits, so tone C goes off.
    toneOff[24] = 0x03;

    struct Variant {
        const char* what;
        PatchBody body;
    };
    // In the order expected, nearest first; added to the ranking in another order.
    const std::vector<Variant> expected = {
        {"itself", base},
        {"renamed", renamed},
        {"a switched-off tone changed", silentToneChanged},
        {"one level", WithLevelsMoved(base, 1)},
        {"three levels", WithLevelsMoved(base, 3)},
        {"ten levels", WithLevelsMoved(base, 10)},
        {"another waveform", otherWave},
        {"another filter mode and ten levels", WithLevelsMoved(otherFilter, 10)},
        {"tone C switched off", toneOff},
    };
    // The name and anything held by a switched-off tone count for nothing, and a different
    // waveform weighs more than one level moved by 20.
    EXPECT_EQ(SoundDistance(base, renamed), 0.0);
    EXPECT_EQ(SoundDistance(base, silentToneChanged), 0.0);
    EXPECT_GT(SoundDistance(base, otherWave), SoundDistance(base, WithLevelsMoved(base, 1)));

    // Room for all nine variants, so none is dropped and only the order is tested.
    library::SoundRanker ranker(base, expected.size());
    // A shuffled permutation, so a ranker that kept the order of adding would fail.
    const std::vector<std::size_t> order = {8, 3, 0, 6, 5, 1, 7, 4, 2};
    for (const std::size_t i : order)
        ranker.Add({static_cast<std::uint32_t>(i), 0}, expected[i].body);
    const std::vector<library::RankedPatch> ranked = ranker.Nearest();
    ASSERT_EQ(ranked.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ranked[i].place.file, i) << expected[i].what << " ranked " << i;
        EXPECT_EQ(ranked[i].distance, SoundDistance(base, expected[i].body)) << expected[i].what;
    }
    // The first three variants all lie at distance 0 and tie, so only from the fourth on must each
    // variant be strictly farther than the one before.
    for (std::size_t i = 3; i < ranked.size(); ++i)
        EXPECT_GT(ranked[i].distance, ranked[i - 1].distance) << expected[i].what;
}

TEST(SoundDistanceTest, KeepsOnlyTheNearestAndTiesInTheOrderAdded) {
    const PatchBody base = RandomSound("Base", 3);
    // A capacity of 3 with five patches added: the ones with 5 and 8 levels moved drop out. That
    // leaves {2, 0} with one level moved, then the two with two levels moved.
    library::SoundRanker ranker(base, 3);
    ranker.Add({0, 0}, WithLevelsMoved(base, 5));
    ranker.Add({0, 1}, WithLevelsMoved(base, 2));
    ranker.Add({1, 0}, WithLevelsMoved(base, 8));
    ranker.Add({1, 1}, WithLevelsMoved(base, 2)); // as near as {0, 1}: after it
    ranker.Add({2, 0}, WithLevelsMoved(base, 1));
    const std::vector<library::RankedPatch> ranked = ranker.Nearest();
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].place, (library::SoundPlace{2, 0}));
    EXPECT_EQ(ranked[1].place, (library::SoundPlace{0, 1}));
    EXPECT_EQ(ranked[2].place, (library::SoundPlace{1, 1}));
}

TEST(SoundDistanceTest, IsSymmetricZeroOnItselfAndNeverNegative) {
    // The third argument runs through all 16 values of seed % 16 for `a`, and `b` gets (seed / 16)
    // % 16, so many pairings of switched-on tones are compared.
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const PatchBody a = RandomSound("A", seed, static_cast<int>(seed % 16));
        const PatchBody b = RandomSound("B", seed + 1000, static_cast<int>((seed / 16) % 16));
        EXPECT_EQ(SoundDistance(a, a), 0.0) << seed;
        EXPECT_EQ(SoundDistance(a, b), SoundDistance(b, a)) << seed;
        EXPECT_GE(SoundDistance(a, b), 0.0) << seed;
        // Also for bytes the instrument never uses.
        PatchBody wild = a;
        std::mt19937 random(seed);
        // Every byte after the name gets 0..127, ignoring each parameter's range. Symmetry and
        // zero on itself must hold even for such bodies.
        for (std::size_t i = protocol::kPatchNameSize; i < wild.size(); ++i)
            wild[i] = static_cast<protocol::Byte>(random() % 128);
        EXPECT_EQ(SoundDistance(a, wild), SoundDistance(wild, a)) << seed;
        EXPECT_EQ(SoundDistance(wild, wild), 0.0) << seed;
    }
}

TEST(SoundDistanceTest, MeasuringFromOnePatchGivesSoundDistanceExactly) {
    // Patches of in-range values, near variants of the one asked about (which share most
    // values, so single terms matter), and bytes the instrument never sends.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        // One generator per seed drives the wild bytes, the changed positions and the limits, so a
        // failing seed can be rerun exactly.
        std::mt19937 random(seed);
        const PatchBody target = RandomSound("T", seed, static_cast<int>(seed % 16));
        // Built once from the target and then applied to each of the other patches. Its result
        // must equal SoundDistance bit for bit, since the comparison is EXPECT_EQ on doubles.
        const library::SoundDistanceFrom from(target);
        std::vector<PatchBody> others = {
            target, RandomSound("B", seed + 500, static_cast<int>((seed / 16) % 16)),
            WithLevelsMoved(target, static_cast<int>(seed % kLevels.size()))};
        PatchBody wild = target;
        for (std::size_t i = protocol::kPatchNameSize; i < wild.size(); ++i)
            wild[i] = static_cast<protocol::Byte>(random() % 256);
        others.push_back(wild);
        PatchBody fewChanged = target;
        // Five XORs with 0x41 at random positions past the name. A position hit twice is restored,
        // so `fewChanged` may equal the target; then the expected distance is 0 and the limit
        // checks below are skipped.
        for (int i = 0; i < 5; ++i)
            fewChanged[protocol::kPatchNameSize +
                       random() % (fewChanged.size() - protocol::kPatchNameSize)] ^= 0x41;
        others.push_back(fewChanged);
        for (std::size_t i = 0; i < others.size(); ++i) {
            const double expected = SoundDistance(target, others[i]);
            EXPECT_EQ(from(others[i]), expected) << seed << " " << i;
            // Within a limit: exact when at most the limit, past the limit otherwise.
            EXPECT_EQ(from.Within(others[i], expected), expected) << seed << " " << i;
            if (expected > 0) {
                // The limit is 0%..99% of the exact distance. For example, an exact distance of
                // 4.0 with random() % 100 == 25 gives a limit of 1.0, and Within must then return
                // a value above 1.0 and at most 4.0.
                const double limit = expected * static_cast<double>(random() % 100) / 100.0;
                EXPECT_GT(from.Within(others[i], limit), limit) << seed << " " << i;
                EXPECT_LE(from.Within(others[i], limit), expected) << seed << " " << i;
            }
        }
    }
}

TEST(SoundDistanceTest, RankingEqualsAFullSortOfAllPatches) {
    // Many patches, some sounds repeated under other names and places, some at equal
    // distances: the ranker's nearest are exactly the first of all patches sorted by distance
    // and then by place, for any count.
    const PatchBody target = RandomSound("T", 77, 0x0B);
    struct Added {
        library::SoundPlace place;
        PatchBody body;
    };
    std::vector<Added> added;
    std::mt19937 random(99);
    // More sounds than the table of sounds measured first makes room for.
    for (std::uint32_t i = 0; i < 1500; ++i) {
        // Every third patch is the target with 0..6 levels moved, and i % 7 == 0 leaves it equal
        // to the target. A patch with i % 5 == 0 copies an earlier body; the first such index is
        // 5, so `added` is never empty when it is drawn from.
        PatchBody body = i % 3 == 0   ? WithLevelsMoved(target, static_cast<int>(i % 7))
                         : i % 5 == 0 ? added[random() % added.size()].body
                                      : RandomSound("R", i, static_cast<int>(random() % 16));
        // Renaming keeps copies at the same distance while giving them different names, which
        // makes ties.
        Rename(body, "P" + std::to_string(i));
        // 37 and 1500 share no factor, so (i * 37) % 1500 takes each file number once and every
        // place is distinct. Sorting by distance and then by place is therefore a total order.
        added.push_back({{(i * 37) % 1500, i % 4}, body});
    }
    std::vector<library::RankedPatch> all;
    for (const Added& a : added)
        all.push_back({SoundDistance(target, a.body), a.place, {}});
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
        return std::tie(x.distance, x.place.file, x.place.record) <
               std::tie(y.distance, y.place.file, y.place.record);
    });
    // Counts range from a single patch up to twice the number added. With 3000, every patch must
    // come back.
    for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{20},
                                    std::size_t{150}, std::size_t{1500}, std::size_t{3000}}) {
        library::SoundRanker ranker(target, count);
        for (const Added& a : added)
            ranker.Add(a.place, a.body);
        const std::vector<library::RankedPatch> nearest = ranker.Nearest();
        ASSERT_EQ(nearest.size(), std::min(count, all.size())) << count;
        for (std::size_t i = 0; i < nearest.size(); ++i) {
            EXPECT_EQ(nearest[i].place, all[i].place) << count << " " << i;
            EXPECT_EQ(nearest[i].distance, all[i].distance) << count << " " << i;
        }
    }
}

// A library of many files, read on several threads: what similar and find give is what one
// pass over the files in order gives, whichever thread read which file.
TEST(SoundSearchOverFilesTest, RankingAndFindingAreInTheOrderOfTheFiles) {
    test::TempDir dir;
    const PatchBody target = RandomSound("Target", 5, 0x07);
    std::vector<std::string> names;
    // In file and then record order, which is also place order, so a stable sort by distance alone
    // breaks ties by place.
    std::vector<std::pair<library::SoundPlace, PatchBody>> patches; // readable ones, in order
    std::mt19937 random(21);
    std::vector<PatchBody> earlier;
    for (std::uint32_t file = 0; file < 90; ++file) {
        const std::string name = "bank" + std::to_string(1000 + file) + ".syx";
        names.push_back(name);
        // Files 4, 17, 30, 43, 56, 69 and 82 are named but never written: seven missing files.
        if (file % 13 == 4)
            continue; // listed but gone: unread, and the others still searched
        std::vector<PatchBody> bodies;
        for (std::uint32_t record = 0; record < 5; ++record) {
            // Record 0 repeats an earlier sound (except in the first file written), record 1 is
            // the target with file % 4 levels moved, and the rest are random.
            PatchBody body = record == 0 && !earlier.empty()
                                 ? earlier[random() % earlier.size()] // the same sound again
                             : record == 1 ? WithLevelsMoved(target, static_cast<int>(file % 4))
                                           : RandomSound("R", file * 5 + record,
                                                         static_cast<int>(random() % 16));
            // Odd records are named "Pad N" and even ones "Lead N", so "name ~ Pad" can only match
            // records 1 and 3.
            Rename(body, (record % 2 ? "Pad " : "Lead ") + std::to_string(file));
            bodies.push_back(body);
            earlier.push_back(body);
            patches.push_back({{file, record}, body});
        }
        test::WriteBytes(dir / name, test::MakeDump(bodies));
    }

    std::vector<library::RankedPatch> all;
    for (const auto& [place, body] : patches)
        all.push_back({SoundDistance(target, body), place, {}});
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& x, const auto& y) { return x.distance < y.distance; });
    for (const std::size_t count : {std::size_t{1}, std::size_t{20}, std::size_t{1000}}) {
        // Counts of 1, 20 and 1000; 1000 exceeds the 415 readable patches, so all of them come
        // back.
        const library::SoundRanking ranking =
            library::RankBySound(target, dir.Path(), names, count);
        ASSERT_EQ(ranking.nearest.size(), std::min(count, all.size())) << count;
        for (std::size_t i = 0; i < ranking.nearest.size(); ++i) {
            EXPECT_EQ(ranking.nearest[i].place, all[i].place) << count << " " << i;
            EXPECT_EQ(ranking.nearest[i].distance, all[i].distance) << count << " " << i;
        }
        std::vector<std::size_t> unread;
        for (const auto& u : ranking.unread)
            unread.push_back(u.file);
        // The unread list holds the indices of the missing names, in the same order as `names`.
        EXPECT_EQ(unread, (std::vector<std::size_t>{4, 17, 30, 43, 56, 69, 82}));
    }

    std::vector<library::SoundCondition> conditions;
    for (const char* text : {"Tone * > TVF > Resonance >= 50", "name ~ Pad"})
        conditions.push_back(library::ParseSoundCondition(text).condition);
    std::vector<library::SoundPlace> expected;
    for (const auto& [place, body] : patches)
        if (library::AllConditionsHold(conditions, body))
            expected.push_back(place);
    const library::SoundSearch search = library::FindBySound(conditions, dir.Path(), names);
    std::vector<library::SoundPlace> found;
    for (const library::FoundSound& f : search.found)
        found.push_back(f.place);
    // A guard that the two conditions select neither almost nothing nor most patches, so an equal
    // result means something.
    EXPECT_GT(expected.size(), 10u);
    EXPECT_LT(expected.size(), patches.size() / 2);
    // Found places must follow file and then record order, whichever thread read each file.
    EXPECT_EQ(found, expected);
    EXPECT_EQ(search.unread.size(), 7u);
}

TEST(SoundDistanceTest, MoreChangedParametersNeverMakeAPatchNearer) {
    const std::vector<ParamSlot> slots = SoundSlots();
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const PatchBody a = RandomSound("A", seed, static_cast<int>(seed % 16));
        // Each step changes one more parameter, or switches one more tone, each only once.
        std::vector<int> steps(slots.size() + protocol::kToneCount);
        for (std::size_t i = 0; i < steps.size(); ++i)
            steps[i] = static_cast<int>(i);
        std::shuffle(steps.begin(), steps.end(), random);
        PatchBody b = a;
        double last = 0;
        for (const int step : steps) {
            if (step >= static_cast<int>(slots.size())) {
                // Flips the switch bit of one tone in byte 24. After all steps, every tone switch
                // differs from `a`, which is why `last` must end above 0.
                b[24] ^= static_cast<protocol::Byte>(1 << (step - static_cast<int>(slots.size())));
            } else {
                const ParamSlot& slot = slots[static_cast<std::size_t>(step)];
                std::uniform_int_distribution<int> value(slot.minRaw, slot.maxRaw);
                // The new value is drawn from the slot's full raw range and may equal the old one,
                // so the distance may stay level; the check is therefore >= and not >.
                SetSlot(b, slot, slot.size == 2 ? static_cast<int>(random() % 2) : 0,
                        value(random));
            }
            const double now = SoundDistance(a, b);
            // ASSERT stops this seed at the first step that brings the patch nearer, and names the
            // seed and step.
            ASSERT_GE(now, last) << "seed " << seed << ", step " << step;
            last = now;
        }
        EXPECT_GT(last, 0.0);
    }
}

TEST(SoundDistanceTest, ALargerChangeOfANumberNeverMakesAPatchNearer) {
    const PatchBody a = RandomSound("A", 11);
    int checked = 0;
    for (const protocol::ParamDef& def : protocol::PatchMap()) {
        // Only one-byte plain numbers are walked; Structure Type is left out.
        if (def.rule != protocol::ShowRule::Number || def.size != 1 ||
            std::string(def.section) == "Structure Type")
            continue;
        // For a per-tone parameter, one toneStride past the base offset, so the copy of the next
        // tone is the one walked.
        const auto at = static_cast<std::size_t>(def.offset + (def.perTone ? def.toneStride : 0));
        for (const int direction : {-1, 1}) {
            PatchBody b = a;
            double last = 0;
            // Walks from a's raw value outward to the end of the range, one step at a time. For
            // example, 40 in 0..100 walks 41..100 upwards and 39..0 downwards. Each step must be
            // strictly farther, and the first must exceed 0.
            for (int raw = a[at] + direction; raw >= def.minRaw && raw <= def.maxRaw;
                 raw += direction) {
                b[at] = static_cast<protocol::Byte>(raw);
                const double now = SoundDistance(a, b);
                ASSERT_GT(now, last) << def.section << " > " << def.label << " at " << raw;
                last = now;
                ++checked;
            }
        }
    }
    // Guards against a map in which no parameter passed the filter, which would leave the test
    // checking nothing.
    EXPECT_GT(checked, 0);
}

// A patch for the conditions: tones A and B on, C off.
PatchBody ConditionBody() {
    // Mask 0x03 switches on tones A and B only.
    PatchBody body = RandomSound("Warm Pad 2", 5, 0x03);
    Set(body, "Common > Patch Level", 80);
    Set(body, "Tone A > TVF > Filter Mode", 0);       // HP
    Set(body, "Tone B > TVF > Filter Mode", 2);       // LF
    Set(body, "Tone C > TVF > Filter Mode", 1);       // BP, but the tone is off
    Set(body, "Tone A > TVF > Cutoff Frequency", 30); // B is above 60, C (off) at 90
    Set(body, "Tone B > TVF > Cutoff Frequency", 70);
    Set(body, "Tone C > TVF > Cutoff Frequency", 90);
    Set(body, "Tone A > WG > Pitch Coarse", 60); // +12 semitones
    body[static_cast<std::size_t>(OffsetOf("Tone A > WG > Wave Source"))] = 0;
    body[static_cast<std::size_t>(OffsetOf("Tone A > WG > Waveform"))] = 0;
    body[static_cast<std::size_t>(OffsetOf("Tone A > WG > Waveform") + 1)] = 11; // 12 Syn Sine
    Set(body, "Tone A > Key Range Low", 36);                                     // C2
    Set(body, "Tone A > LFO 1 > Delay", 101);                                    // REL
    Set(body, "Tone B > LFO 1 > Delay", 40);
    Set(body, "Effects > Chorus Feedback", 53); // shown (53 - 49) * 2 = 8
    return body;
}

struct HoldCase {
    const char* condition;
    bool holds;
};

// Values are written as shown to the user (semitones, note names, waveform names or numbers, REL),
// or as raw numbers after "#". Parameter names and names after "~" match without case. "Tone *"
// holds when any switched-on tone holds, while a tone named outright is checked even if it is off.
const HoldCase kHoldCases[] = {
    {"Common > Patch Level = 80", true},
    {"Common > Patch Level != 80", false},
    {"Common > Patch Level < 80", false},
    {"Common > Patch Level < 81", true},
    {"Common > Patch Level <= 80", true},
    {"Common > Patch Level > 80", false},
    {"Common > Patch Level > 79", true},
    {"Common > Patch Level >= 80", true},
    {"Common > Patch Level>=81", false},
    {"common > patch level == 80", true},
    {"Tone A > TVF > Filter Mode = hp", true},
    {"Tone A > TVF > Filter Mode != HP", false},
    {"Tone * > TVF > Filter Mode = LF", true},
    {"Tone * > TVF > Filter Mode = BP", false}, // only the switched-off tone C has it
    {"Tone C > TVF > Filter Mode = BP", true},  // a tone named is looked at, on or off
    {"Tone * > TVF > Cutoff Frequency > 60", true},
    {"Tone * > TVF > Cutoff Frequency > 75", false},
    {"Tone * > TVF > Cutoff Frequency < 20", false},
    {"Tone A > WG > Pitch Coarse (semitones) = 12", true},
    {"Tone A > WG > Pitch Coarse = 12 semitones", true},
    {"Tone A > WG > Pitch Coarse > 12", false},
    {"Tone A > WG > Waveform = Syn Sine", true},
    {"Tone A > WG > Waveform = 12", true},
    {"Tone A > WG > Waveform = 12 (Syn Sine)", true},
    {"Tone A > WG > Waveform != syn sine", false},
    {"Tone A > WG > Waveform = Triangle", false},
    {"Tone A > Key Range Low = C2", true},
    {"Tone A > Key Range Low > B1", true},
    {"Tone A > Key Range Low >= C#2", false},
    {"Tone A > LFO 1 > Delay = REL", true},
    {"Tone * > LFO 1 > Delay < 50", true},
    {"Tone A > LFO 1 > Delay < 50", false},
    {"Tone A > LFO 1 > Delay != 50", true},
    {"Effects > Chorus Feedback = 8", true},
    {"Common > Patch Level = #80", true},
    {"Tone * > TVF > Cutoff Frequency >= #70", true},
    {"Tone * > TVF > Filter Mode = #1", false},
    {"Tone * > TVF > Filter Mode = #2", true},
    {"Tone A > Enabled = ON", true},
    {"Tone C > Enabled = ON", false},
    {"name ~ pad", true},
    {"NAME ~ WARM PAD 2", true},
    {"name ~ strings", false},
};

TEST(SoundConditionTest, EachOperatorAndKindOfValueHoldsAsShown) {
    const PatchBody body = ConditionBody();
    for (const HoldCase& c : kHoldCases) {
        // Every text in the table must parse; a parse error is printed with the text that caused
        // it.
        const library::ParsedCondition parsed = library::ParseSoundCondition(c.condition);
        ASSERT_TRUE(parsed.ok) << c.condition << ": " << parsed.error;
        EXPECT_EQ(library::ConditionHolds(parsed.condition, body), c.holds) << c.condition;
    }
}

struct ErrorCase {
    const char* condition;
    std::vector<const char*> said; // what the message must say
};

// Each message must name the parameter and what it accepts: the operators allowed for a choice,
// the choices, or the range in the units written.
const ErrorCase kErrorCases[] = {
    {"Common > Patch Levle = 3", {"unknown parameter \"Common > Patch Levle\"", "show --json"}},
    {"Tone E > TVF > Cutoff Frequency > 3", {"unknown parameter \"Tone E > TVF > Cutoff"}},
    {"Common > Patch Level", {"unknown parameter"}},
    {"Tone * > TVF > Filter Mode < LF", {"Tone * > TVF > Filter Mode", "= or !="}},
    {"Tone * > TVF > Filter Mode = XP", {"Tone * > TVF > Filter Mode", "HP, BP, LF", "XP"}},
    {"Common > Patch Level = 101", {"Common > Patch Level", "0..100"}},
    {"Common > Patch Pan = -51", {"Common > Patch Pan", "-50..50"}},
    {"Common > Patch Level = loud", {"Common > Patch Level", "0..100"}},
    {"Common > Patch Level = #101", {"Common > Patch Level", "#0..#100"}},
    {"Tone A > WG > Pitch Coarse = 49 semitones", {"Pitch Coarse", "-48..48 semitones"}},
    {"Tone A > WG > Waveform = Nowave", {"Waveform", "1..256"}},
    {"Tone A > WG > Waveform > 12", {"Waveform", "= or !="}},
    {"Tone A > LFO 1 > Delay > REL", {"Tone A > LFO 1 > Delay", "= or !="}},
    {"Tone A > LFO 1 > Delay = SOON", {"Tone A > LFO 1 > Delay", "0..100 or one of REL"}},
    {"Tone A > Key Range Low = H2", {"Key Range Low", "C-1..G9"}},
    {"Common > Patch Level =", {"Common > Patch Level", "value"}},
    {"name = Pad", {"name", "~"}},
};

TEST(SoundConditionTest, AWrongConditionNamesTheParameterAndItsValues) {
    for (const ErrorCase& c : kErrorCases) {
        const library::ParsedCondition parsed = library::ParseSoundCondition(c.condition);
        // Each fragment in `said` is searched for separately, so one message must contain all of
        // them.
        EXPECT_FALSE(parsed.ok) << c.condition;
        for (const char* said : c.said)
            EXPECT_NE(parsed.error.find(said), std::string::npos)
                << c.condition << ": " << parsed.error << " (should say " << said << ")";
    }
}

TEST(SoundConditionTest, AllConditionsMustHold) {
    const PatchBody body = ConditionBody();
    std::vector<library::SoundCondition> conditions;
    for (const char* text : {"name ~ pad", "Tone * > TVF > Filter Mode = LF"})
        conditions.push_back(library::ParseSoundCondition(text).condition);
    // Both conditions hold, and adding one that fails makes the whole set fail: AllConditionsHold
    // requires every condition.
    EXPECT_TRUE(library::AllConditionsHold(conditions, body));
    conditions.push_back(library::ParseSoundCondition("Common > Patch Level < 50").condition);
    EXPECT_FALSE(library::AllConditionsHold(conditions, body));
}

} // namespace
} // namespace tessaloom::test
