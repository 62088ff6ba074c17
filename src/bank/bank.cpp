#include "bank/bank.h"

#include "base/utf8.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace tessaloom {

namespace bank {

using protocol::Byte;
using protocol::kPatchNameSize;

namespace {

bool IsAsciiLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

constexpr Byte kSpace = ' ';
constexpr char32_t kFirstStoredCharacter = 32;
constexpr char32_t kLastStoredCharacter = 127;

bool IsStored(char32_t c) {
    return c >= kFirstStoredCharacter && c <= kLastStoredCharacter;
}

// Letters that Unicode does not write as a base letter with a mark, and ligatures, spelled as a
// musician would type them on a keyboard without them.
struct Spelling {
    char32_t letter;
    const char* ascii;
};
constexpr Spelling kSpellings[] = {
    {U'\u00c6', "AE"},  {U'\u00e6', "ae"},  {U'\u00d0', "D"},  {U'\u00f0', "d"},  {U'\u00d8', "O"},
    {U'\u00f8', "o"},   {U'\u00de', "Th"},  {U'\u00fe', "th"}, {U'\u00df', "ss"}, {U'\u0110', "D"},
    {U'\u0111', "d"},   {U'\u0131', "i"},   {U'\u0132', "IJ"}, {U'\u0133', "ij"}, {U'\u0141', "L"},
    {U'\u0142', "l"},   {U'\u0152', "OE"},  {U'\u0153', "oe"}, {U'\u01c7', "LJ"}, {U'\u01c8', "Lj"},
    {U'\u01c9', "lj"},  {U'\u01ca', "NJ"},  {U'\u01cb', "Nj"}, {U'\u01cc', "nj"}, {U'\u01f1', "DZ"},
    {U'\u01f2', "Dz"},  {U'\u01f3', "dz"},  {U'\ufb00', "ff"}, {U'\ufb01', "fi"}, {U'\ufb02', "fl"},
    {U'\ufb03', "ffi"}, {U'\ufb04', "ffl"}, {U'\ufb05', "st"}, {U'\ufb06', "st"},
};

// The base letter of each letter with marks in the Latin blocks, one character per code point
// from the block's first: "\u00dc" -> 'U', also through several marks ("\u01d6" -> 'u'). Digits
// and letters written small or raised keep their plain form ("\u00b2" -> '2'); a space where the
// character has no base letter the display can show.
struct LatinBlock {
    char32_t first;
    std::string_view bases;
};
constexpr LatinBlock kLatinBlocks[] = {
    {U'\u00a0',                           // Latin-1 Supplement, Latin Extended-A and -B
     "          a       23     1o 113 "   // U+00A0
     "AAAAAA CEEEEIIII NOOOOO  UUUUY  "   // U+00C0
     "aaaaaa ceeeeiiii nooooo  uuuuy y"   // U+00E0
     "AaAaAaCcCcCcCcDd  EeEeEeEeEeGgGg"   // U+0100
     "GgGgHh  IiIiIiIiI   JjKk LlLlLlL"   // U+0120
     "l  NnNnNn   OoOoOo  RrRrRrSsSsSs"   // U+0140
     "SsTtTt  UuUuUuUuUuUuWwYyYZzZzZzs"   // U+0160
     "                                "   // U+0180
     "Oo             Uu               "   // U+01A0
     "    DDd      AaIiOoUuUuUuUuUu Aa"   // U+01C0
     "Aa    GgKkOoOo  j   Gg  NnAa    "   // U+01E0
     "AaAaEeEeIiIiOoOoRrRrUuUuSsTt  Hh"   // U+0200
     "      AaEeOoOoOoOoYy            "   // U+0220
     "                "},                 // U+0240
    {U'\u1e00',                           // Latin Extended Additional
     "AaBbBbBbCcDdDdDdDdDdEeEeEeEeEeFf"   // U+1E00
     "GgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMm"   // U+1E20
     "MmMmNnNnNnNnOoOoOoOoPpPpRrRrRrRr"   // U+1E40
     "SsSsSsSsSsTtTtTtTtUuUuUuUuUuVvVv"   // U+1E60
     "WwWwWwWwWwXxXxYyZzZzZzhtwyas    "   // U+1E80
     "AaAaAaAaAaAaAaAaAaAaAaAaEeEeEeEe"   // U+1EA0
     "EeEeEeEeIiIiOoOoOoOoOoOoOoOoOoOo"   // U+1EC0
     "OoOoUuUuUuUuUuUuUuYyYyYyYy      "}, // U+1EE0
};

// The full-width forms of the printable ASCII characters ("\uff21" is a wide 'A').
constexpr char32_t kFirstFullWidth = U'\uff01';
constexpr char32_t kLastFullWidth = U'\uff5e';
constexpr char32_t kFullWidthOffset = kFirstFullWidth - U'!';

// What the instrument's display can show of one character: itself when it is stored as it is;
// the base letter of a letter with marks; a spelling for the letters without a base letter and
// the ligatures; the plain form of a full-width character; otherwise a space.
std::u32string Folded(char32_t c) {
    if (c <= kLastStoredCharacter)
        return std::u32string(1, IsStored(c) ? c : char32_t{kSpace});
    for (const Spelling& spelling : kSpellings) {
        if (spelling.letter == c) {
            std::u32string text;
            for (const char* a = spelling.ascii; *a; ++a)
                text.push_back(static_cast<char32_t>(*a));
            return text;
        }
    }
    if (c >= kFirstFullWidth && c <= kLastFullWidth)
        return std::u32string(1, c - kFullWidthOffset);
    for (const LatinBlock& block : kLatinBlocks)
        if (c >= block.first && c - block.first < block.bases.size())
            return std::u32string(1, static_cast<char32_t>(block.bases[c - block.first]));
    return std::u32string(1, char32_t{kSpace});
}

} // namespace

void ClearBankSlots(Bank& bank) {
    for (protocol::PatchBody& slot : bank.slots)
        slot = protocol::EmptyPatchBody();
}

bool IsEmptySlot(const protocol::PatchBody& slot) {
    return std::equal(protocol::g_emptySlotName.begin(), protocol::g_emptySlotName.end(),
                      slot.begin(), [](char a, Byte b) { return static_cast<Byte>(a) == b; });
}

std::string GroupLabel(int group) {
    const std::string g = std::to_string(group);
    return "Group " + g + "1-" + g + "8";
}

std::string NameText(std::span<const Byte, kPatchNameSize> nameBytes) {
    std::string text = protocol::PatchName(nameBytes);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string BankSlotLabel(const Bank& bank, int slot) {
    const protocol::PatchBody& body = bank.slots[static_cast<std::size_t>(slot)];
    return protocol::SlotIndex{slot}.Label() + "-" +
           NameText(std::span<const Byte, kPatchNameSize>(body.data(), kPatchNameSize));
}

std::u32string AutoCaps(std::u32string_view text) {
    std::u32string result(text);
    bool capitalise = true;
    for (char32_t& c : result) {
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';
        if (capitalise) {
            if (c >= U'a' && c <= U'z')
                c = c - U'a' + U'A';
            capitalise = false;
        }
        if (!IsAsciiLetter(c))
            capitalise = true;
    }
    return result;
}

NameBytes StoredName(std::u32string_view text) {
    NameBytes name;
    name.fill(kSpace);
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < kPatchNameSize; ++i) {
        for (const char32_t c : Folded(text[i])) {
            if (n < kPatchNameSize)
                name[n++] = static_cast<Byte>(c);
        }
    }
    return name;
}

void SetSlotName(protocol::PatchBody& slot, const NameBytes& name) {
    std::copy(name.begin(), name.end(), slot.begin());
}

std::optional<int> ParseSlotDigits(std::string_view digits) {
    if (digits.size() != 2)
        return std::nullopt;
    const int group = digits[0] - '0';
    const int number = digits[1] - '0';
    if (group < 1 || group > kBankGroups || number < 1 || number > kSlotsPerGroup)
        return std::nullopt;
    return (group - 1) * kSlotsPerGroup + (number - 1);
}

std::u32string TextFromUtf8(std::string_view utf8) {
    std::u32string text;
    while (!utf8.empty()) {
        const auto decoded = DecodeUtf8(utf8);
        if (!decoded) {
            text.push_back(U'\ufffd');
            utf8.remove_prefix(1);
            continue;
        }
        text.push_back(decoded->value);
        utf8.remove_prefix(decoded->length);
    }
    return text;
}

} // namespace bank
} // namespace tessaloom
