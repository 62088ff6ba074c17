#pragma once

// The sheet of any block of the instrument's memory a file holds (a performance, the rhythm
// setup, the system block, or a patch), printed, as JSON, and compared, in the same form as a
// patch's sheet. The tables behind it are the blocks' maps.

#include "protocol/file_contents.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_map.h"
#include "protocol/performance_map.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::protocol {

// "performance", "rhythm setup", "system block", "patch".
std::string BlockKindWord(BlockKind kind);

// What the performances of `contents` refer to: the names of the patches and rhythm setups the
// file holds.
ProgramNames ProgramNamesOf(const FileContents& contents);

// The block's stored name, padding kept; empty for the system block.
std::string BlockName(BlockKind kind, std::span<const Byte> data);

// The sheet of `data` (the block's Size() bytes): every parameter in its table's order, the
// block's name not included. `names` serves a performance only.
std::vector<SheetEntry> BlockSheet(BlockKind kind, std::span<const Byte> data,
                                   const ProgramNames& names = {});

// Turns stored text (a name) into what a line of output may hold.
using NamePrinter = std::string (*)(std::string_view);

// The printed sheet: "LABEL- NAME" ("SYSTEM" alone), then each section and subsection on its own
// line and one "Label: value" line per parameter, indented by one tab per level. A value outside
// the range the instrument uses says so after it: "27 (raw 27, out of range)". Names (the
// block's, a rhythm key's) go through `printName` when one is given.
std::string BlockSheetText(BlockKind kind, std::string_view label, std::span<const Byte> data,
                           const ProgramNames& names = {}, NamePrinter printName = nullptr);
// The same as a JSON object: {"block": "P03", "kind": "performance", "name": ..., "parameters":
// [{"section", "label", "offset", "raw", "shown", "outOfRange"}, ...]}; "name" is null for the
// system block.
std::string BlockSheetJson(BlockKind kind, std::string_view label, std::span<const Byte> data,
                           const ProgramNames& names = {});

// The parameters whose bytes differ between two whole blocks of one kind, the block's name first
// ("Common > Name"), in the sheet's order; values that show alike carry their raw values, and a
// byte no parameter uses is named by its offset ("Block > Byte 59").
std::vector<SheetDifference> CompareBlocks(BlockKind kind, std::span<const Byte> before,
                                           std::span<const Byte> after,
                                           const ProgramNames& namesBefore = {},
                                           const ProgramNames& namesAfter = {});

// True when two blocks of one kind hold the same bytes after their names.
bool SameBlockContent(BlockKind kind, std::span<const Byte> a, std::span<const Byte> b);

} // namespace tessaloom::protocol
