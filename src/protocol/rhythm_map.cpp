/*
 * Builds the rhythm setup's two parameter tables once, on first use, from the patch map's rows.
 * Common rows are copied to their setup offsets through kCommonRows. Key rows are the five
 * key-only rows followed by every tone-block row, moved into a key. RhythmSheet then shows the
 * common rows once and the key rows for each key, stepping one key block per key and titling each
 * key's section with RhythmKeyTitle.
 */
#include "protocol/rhythm_map.h"

#include "protocol/sheet_parts.h"

#include <algorithm>

namespace tessaloom::protocol {

namespace {

constexpr const char* kEnvMode[] = {"SUSTAIN", "NO SUSTAIN"};
// Seven modes, matching the Effect Mode row's maxRaw of 6.
constexpr const char* kSetupFxMode[] = {"EQ:MIX", "EQ+R:MIX", "EQ+C+R:MIX", "EQ+D+R:MIX",
                                        "DIR1",   "DIR2",     "DIR3"};

// A patch's common row and where the rhythm setup keeps the same parameter.
struct MovedRow {
    // The row's offset in the patch map; only rows that are not per tone are matched against it.
    int patchOffset;
    // Where the setup's common area keeps the parameter. Setup offsets skip along with the patch
    // rows left out: patch 101 then 103 become 42 then 44.
    int offset;
    const char* label = nullptr; // when the setup's label differs
};

// A patch common row absent from this table has no place in the setup and is dropped. The order
// here does not matter, since Maps keeps the patch map's order.
constexpr MovedRow kCommonRows[] = {
    {16, 16, "Level"}, {17, 17, "Pan"}, {18, 18},  {20, 19},  {21, 20},  {22, 21},  {23, 22},
    {33, 23},          {34, 24},        {35, 25},  {36, 26},  {37, 27},  {38, 28},  {39, 29},
    {63, 30},          {64, 31},        {65, 32},  {66, 33},  {67, 34},  {68, 35},  {95, 36},
    {96, 37},          {97, 38},        {98, 39},  {99, 40},  {100, 41}, {101, 42}, {103, 44},
    {104, 45},         {106, 47},       {107, 48}, {109, 50}, {110, 51}, {111, 52}, {112, 53},
    {113, 54},         {114, 55},       {115, 56}, {116, 57},
};

constexpr int kKeyStart = static_cast<int>(kRhythmCommonSize);
constexpr int kKeySize = static_cast<int>(kRhythmKeySize);
// The name fills a key's first 10 bytes, and four one-byte settings follow it, so the tone starts
// at 14.
constexpr int kKeyNameSize = 10;
// A key's tone follows its name and its four settings.
constexpr int kKeyToneRel = 14;

// Offsets are key 0's; each row is marked per tone with one key block as its stride.
constexpr ParamDef Key(const char* label, int rel, int size, int maxRaw, ShowRule rule,
                       std::span<const char* const> texts = {}) {
    return {"Key", nullptr, label, true, kKeyStart + rel, kKeySize, size, maxRaw,
            rule,  0,       1,     texts};
}

constexpr ParamDef kKeyRows[] = {
    Key("Name", 0, kKeyNameSize, 0, ShowRule::Name),
    Key("Envelope Mode", 10, 1, 1, ShowRule::TwoTexts, kEnvMode),
    Key("Mute Group", 11, 1, 26, ShowRule::MuteGroup),
    Key("Effect Mode", 12, 1, 6, ShowRule::List, kSetupFxMode),
    Key("Effect Level", 13, 1, 100, ShowRule::Number),
};

struct Maps {
    std::vector<ParamDef> common;
    std::vector<ParamDef> key;

    Maps() {
        // In the patch sheet's order, which is the order the instrument's listings keep.
        for (const ParamDef& def : PatchMap()) {
            // The first row with this patch offset wins, and per-tone rows never match even when
            // an offset is listed.
            const auto moved = std::find_if(
                std::begin(kCommonRows), std::end(kCommonRows), [&def](const MovedRow& row) {
                    return !def.perTone && row.patchOffset == def.offset;
                });
            if (moved == std::end(kCommonRows))
                continue;
            // The copy keeps the patch row's range, rule, texts and section; only the offset
            // changes, and the label where one is given.
            ParamDef row = def;
            row.offset = moved->offset;
            if (moved->label)
                row.label = moved->label;
            common.push_back(row);
        }
        key.assign(std::begin(kKeyRows), std::end(kKeyRows));
        for (const ParamDef& def : PatchMap()) {
            // A tone's own block; the tone rows of a patch's common part have no key of theirs.
            if (!def.perTone || def.toneStride != kToneBlockSize)
                continue;
            ParamDef row = def;
            row.section = "Key";
            // A tone row keeps its place within the tone block, moved after the key's name and
            // settings: kToneBlockStart + 5 becomes kKeyStart + 19.
            row.offset = kKeyStart + kKeyToneRel + (def.offset - kToneBlockStart);
            row.toneStride = kKeySize;
            key.push_back(row);
        }
    }
};

// A function-local static, so the tables are built on the first call and, by the language's rules,
// only once even with concurrent callers.
const Maps& TheMaps() {
    static const Maps maps;
    return maps;
}

} // namespace

std::span<const ParamDef> RhythmCommonMap() {
    return TheMaps().common;
}

std::span<const ParamDef> RhythmKeyMap() {
    return TheMaps().key;
}

std::string RhythmKeyTitle(std::span<const Byte> data, int key) {
    const std::size_t start = static_cast<std::size_t>(kKeyStart + key * kKeySize);
    std::string name(reinterpret_cast<const char*>(data.data() + start), kKeyNameSize);
    // Cuts at the first zero byte; with none, find returns npos and all ten bytes are kept.
    name = name.substr(0, name.find('\0'));
    const std::size_t end = name.find_last_not_of(' ');
    const std::string note = NoteName(kRhythmFirstNote + key);
    // A name of only spaces or zeros gives the note alone; key 0 is note 36, which the header
    // names C2.
    return end == std::string::npos ? note : note + " " + name.substr(0, end + 1);
}

std::vector<SheetEntry> RhythmSheet(std::span<const Byte> data) {
    const Maps& maps = TheMaps();
    std::vector<SheetEntry> entries;
    // Reserves the exact count: the common rows plus every key row for each key.
    entries.reserve(maps.common.size() + maps.key.size() * kRhythmKeyCount);
    for (const ParamDef& def : maps.common)
        entries.push_back(ShowParameter(def, data, def.offset));
    for (int key = 0; key < static_cast<int>(kRhythmKeyCount); ++key) {
        const std::string title = RhythmKeyTitle(data, key);
        for (const ParamDef& def : maps.key) {
            SheetEntry entry = ShowParameter(def, data, def.offset + key * def.toneStride);
            // Replaces the section "Key" with the key's title, so each key's rows group under its
            // note and name.
            entry.section = title;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace tessaloom::protocol
