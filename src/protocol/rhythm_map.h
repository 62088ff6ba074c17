#pragma once

// What the 6,524 bytes of the rhythm setup mean: a common area laid out as the common rows of a
// patch that a drum set keeps (level, bender, EQ, effect controls, chorus, delay, reverb), then
// 61 keys, each a name, four key settings and a tone laid out as a patch's tone. Both tables are
// made from the patch map's rows, moved to their places here, so that a correction of a
// parameter's range or display is made once.

#include "protocol/memory_blocks.h"
#include "protocol/patch_map.h"

#include <span>
#include <string>
#include <vector>

namespace tessaloom::protocol {

// The MIDI note that plays key 0 of the rhythm setup; key k is this + k (C2..C7).
inline constexpr int kRhythmFirstNote = 36;

// The common area's parameters, the name not included.
std::span<const ParamDef> RhythmCommonMap();
// Key 0's parameters (its name first, then its settings and its tone); key k's are `toneStride`
// (one key block) further on per key.
std::span<const ParamDef> RhythmKeyMap();

// "C2 Kick 1": the key's note and its name (trailing spaces dropped), or the note alone.
std::string RhythmKeyTitle(std::span<const Byte> data, int key);

// The sheet of a rhythm setup: "Common", "EQ", "Effects", then one section per key titled as
// RhythmKeyTitle gives it.
std::vector<SheetEntry> RhythmSheet(std::span<const Byte> data);

} // namespace tessaloom::protocol
