#include "bank/bank.h"

#include <QChar>
#include <QString>

#include <algorithm>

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

// Letters that Unicode does not write as a base letter with a mark, spelled as a musician would
// type them on a keyboard without them.
struct Spelling {
    char32_t letter;
    const char* ascii;
};
constexpr Spelling kSpellings[] = {
    {U'\u00c6', "AE"}, {U'\u00e6', "ae"}, {U'\u00d0', "D"},  {U'\u00f0', "d"},
    {U'\u00d8', "O"},  {U'\u00f8', "o"},  {U'\u00de', "Th"}, {U'\u00fe', "th"},
    {U'\u00df', "ss"}, {U'\u0110', "D"},  {U'\u0111', "d"},  {U'\u0131', "i"},
    {U'\u0141', "L"},  {U'\u0142', "l"},  {U'\u0152', "OE"}, {U'\u0153', "oe"},
};

// What the instrument's display can show of one character: itself when it is stored as it is;
// the base letter of a letter with marks ("\u00dc" -> "U", also through several marks); a
// spelling for the few letters without a base letter; otherwise a space.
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
    char32_t base = c;
    // A canonical decomposition puts the base letter first; compatibility ones (full-width
    // letters, ligatures such as "\ufb01") spell the character in plainer ones.
    for (int depth = 0; depth < 4 && !IsStored(base); ++depth) {
        const QString decomposed = QChar::decomposition(base);
        if (decomposed.isEmpty())
            break;
        const std::u32string parts = decomposed.toStdU32String();
        if (parts.size() > 1 && std::all_of(parts.begin(), parts.end(), IsStored) &&
            QChar::decompositionTag(base) != QChar::Canonical)
            return parts;
        base = parts.front();
    }
    return std::u32string(1, IsStored(base) ? base : char32_t{kSpace});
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

} // namespace bank
} // namespace tessaloom
