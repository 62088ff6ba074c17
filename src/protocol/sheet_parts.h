#pragma once

// What the sheets of the instrument's blocks share with the patch sheet: the lists that more than
// one block's table names, and how one parameter's bytes become the text shown.

#include "protocol/patch_map.h"

#include <span>
#include <string>

namespace tessaloom::protocol {

inline constexpr const char* kDelayMode[] = {"NORMAL", "MIDI TEMPO", "MANUAL TEMPO"};
inline constexpr const char* kRevType[] = {"ROOM1", "ROOM2", "HALL1",   "HALL2",   "HALL3",
                                           "HALL4", "GATE",  "REVERSE", "FLYING1", "FLYING2"};
inline constexpr const char* kHfDamp[] = {
    "500 Hz", "630 Hz", "800 Hz",  "1 kHz", "1.25 kHz", "1.6 kHz",  "2 kHz",  "2.5 kHz", "3.15 kHz",
    "4 kHz",  "5 kHz",  "6.3 kHz", "8 kHz", "10 kHz",   "12.5 kHz", "16 kHz", "BYPASS"};
// A tempo-synced delay tap's note values.
inline constexpr const char* kDelayNote[] = {
    "16th",         "Triplet 8th",    "8th",  "Triple Quarter", "Dotted 8th", "Quarter",
    "Triplet half", "Dotted quarter", "Half", "Whole"};
inline constexpr PiecewiseSegment kRateHz[] = {{0, 0.1, 0.1}};

// One parameter of a block whose (first) byte is at `offset` of `data`; `tone` picks the bit of a
// tone switch. The entry's section is the table's; a sheet that repeats a block renames it.
SheetEntry ShowParameter(const ParamDef& def, std::span<const Byte> data, int offset, int tone = 0);

// A note number as the instrument names it: 0 is C-1, 60 is C4.
std::string NoteName(int note);

// A computed value without trailing zeros: "0.1", "5.5", "20".
std::string FormatNumber(double value);

} // namespace tessaloom::protocol
