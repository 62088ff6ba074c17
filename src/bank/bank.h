#pragma once

// The bank being built: 64 patch bodies in memory, filled slot by slot from patches of many dump
// files, renamed, and stored as a dump file that the instrument takes as its internal patches.
// The bank builder never interprets a patch's parameters; it moves them unchanged.

#include "protocol/sysex_layout.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaloom {

inline constexpr int kBankGroups = 8;
inline constexpr int kSlotsPerGroup = 8;
static_assert(kBankGroups * kSlotsPerGroup == protocol::kBankSlots);

// 64 PatchBody slots back to back: slot s starts at byte s * 486.
struct Bank {
    std::array<protocol::PatchBody, protocol::kBankSlots> slots{};
};
static_assert(sizeof(Bank) == protocol::kBankSlots * protocol::kPatchBodySize);

namespace bank {

using NameBytes = std::array<protocol::Byte, protocol::kPatchNameSize>;

// Every slot empty: parameters zero, the name "<None>" padded with spaces.
void ClearBankSlots(Bank& bank);

// A slot is empty when its name bytes are exactly the empty name; a real patch renamed "<None>"
// counts as empty too.
bool IsEmptySlot(const protocol::PatchBody& slot);

// "Group 11-18" .. "Group 81-88" for group 1..8.
std::string GroupLabel(int group);

// The label of slot s: its two digits, a hyphen and its name without trailing spaces ("23-Warm
// Pad", "11-<None>"). The name ends early at a zero byte. Bytes as stored (the instrument's
// single-byte characters).
std::string BankSlotLabel(const Bank& bank, int slot);

// The name a rename starts from: the 16 name bytes up to a zero byte, trailing spaces removed.
std::string NameText(std::span<const protocol::Byte, protocol::kPatchNameSize> nameBytes);

// Auto-Caps: the first character and every character after a non-letter become capitals, all
// other letters small. Only the ASCII letters A-Z and a-z are letters here; every other
// character, typed or not, counts as a separator and stays as it is. The length never changes.
std::u32string AutoCaps(std::u32string_view text);

// The 16 name bytes that a confirmed rename stores: the text's first 16 characters as the
// instrument can show them, padded with spaces. A name stays within what a SysEx data byte can
// carry: a letter with marks keeps its base letter ("\u00dc" -> "U", "\u00e9" -> "e"), the few
// letters without one are spelled in plain letters ("\u00df" -> "ss", "\u00d8" -> "O"), and
// everything else outside 32..127 (control characters, symbols, other scripts) becomes a space.
NameBytes StoredName(std::u32string_view text);

// A name typed as UTF-8 (the command line's) as characters; each byte that is not part of a valid
// UTF-8 sequence becomes U+FFFD, which StoredName makes a space.
std::u32string TextFromUtf8(std::string_view utf8);

// Writes a name into a slot's first 16 bytes.
void SetSlotName(protocol::PatchBody& slot, const NameBytes& name);

// The slot written as two digits "11".."88" (group, number), or none for anything else.
std::optional<int> ParseSlotDigits(std::string_view digits);

} // namespace bank
} // namespace tessaloom
