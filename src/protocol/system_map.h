#pragma once

// What the 38 bytes of the system block mean, as a table in the patch map's form. The layout
// rests on a single editor's definitions: a correction changes this table and nothing else.

#include "protocol/memory_blocks.h"
#include "protocol/patch_map.h"

#include <span>
#include <vector>

namespace tessaloom::protocol {

// Every parameter in the sheet's order (grouped by section, not by offset).
std::span<const ParamDef> SystemMap();

std::vector<SheetEntry> SystemSheet(std::span<const Byte> data);

} // namespace tessaloom::protocol
