#pragma once

// What the 144 bytes of a performance mean, as tables in the patch map's form: the common area,
// then one table for a part, repeated for parts 1..8 (part 8 plays the rhythm setup). The layout
// rests on a single editor's definitions: a correction changes these tables and nothing else.

#include "protocol/memory_blocks.h"
#include "protocol/patch_map.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::protocol {

inline constexpr int kRhythmPart = 7; // part 8, 0-based

// The common area's parameters, the name not included.
std::span<const ParamDef> PerformanceCommonMap();
// Part 1's parameters; part n's are `toneStride` further on per part.
std::span<const ParamDef> PerformancePartMap();

// The names of the preset patches A11..A88 (index 0..63) and B11..B88 (64..127).
std::span<const char* const> PresetPatchNames();

// What a performance's parts refer to, as the file the performance comes from knows it: the
// stored names of the patches and rhythm setups it holds (the name as stored, padding kept).
struct ProgramNames {
    std::array<std::optional<std::string>, kBankSlots> internalPatches; // I11..I88
    std::array<std::optional<std::string>, kBankSlots> cardPatches;     // C11..C88
    std::optional<std::string> internalRhythm;
    std::optional<std::string> cardRhythm;
};

// The sheet of a performance: the common area, then "Part 1" .. "Part 8 (Rhythm)". A part's
// program is named as `names` knows it: "I14 (Warm Pad)", "I14" for a patch the file does not
// hold, "C14 (...)", "A23 (Crystal Rhodes 2)", and for part 8 the rhythm setup.
std::vector<SheetEntry> PerformanceSheet(std::span<const Byte> data, const ProgramNames& names);

} // namespace tessaloom::protocol
