#pragma once

// How the window shows what the musician keeps about a sound (tags, the favourite mark, a note):
// as a short text for a column, and as a tooltip.

#include "library/tag_store.h"
#include "protocol/sysex_layout.h"

#include <QString>

#include <span>
#include <vector>

namespace tessaloom::library {

// The favourite mark first, then the tags: "favourite, pad, live set 3"; empty for none.
QString SoundTagsText(const SoundTags& tags);
// The lines of a tooltip: "Favourite", "Tags: pad, live set 3", "Note: ..."; empty for none.
QString SoundTagsToolTip(const SoundTags& tags);

// Whether the program directory holds the database: without it no sound has anything kept.
bool SoundTagsKept();
// What the program directory's database keeps about each body, in the bodies' order, read in
// one go without creating the database. A database that cannot be read gives nothing kept (the
// lists are still shown), with the reason in `error`.
std::vector<SoundTags> ReadSoundTags(std::span<const protocol::PatchBody> bodies,
                                     std::string& error);

} // namespace tessaloom::library
