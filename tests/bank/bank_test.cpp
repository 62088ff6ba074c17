// The bank in memory: empty slots, labels, the rename's name rules and Auto-Caps.

#include "bank/bank.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QString>

namespace tessaloom::bank {
namespace {

using protocol::Byte;
using protocol::PatchBody;
using test::MakeBody;

// Copies every byte of the name array into a std::string, zero bytes included, so expectations can
// compare stored names as plain text.
std::string NameOf(const NameBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::u32string U32(const char* utf8) {
    return QString::fromUtf8(utf8).toStdU32String();
}

// Every slot first gets a non-empty name, so a ClearBankSlots that skipped a slot or left a byte
// behind would fail here.
TEST(Bank, ClearedSlotsAreEmptyWithZeroParametersAndNoneLabels) {
    Bank bank;
    for (PatchBody& slot : bank.slots)
        slot = MakeBody("FULL", 3);
    ClearBankSlots(bank);
    for (int s = 0; s < protocol::kBankSlots; ++s) {
        const PatchBody& slot = bank.slots[static_cast<std::size_t>(s)];
        EXPECT_TRUE(IsEmptySlot(slot)) << s;
        // An empty slot's first sixteen bytes are "<None>" padded with spaces, and every byte
        // after them is zero.
        EXPECT_EQ(std::string(slot.begin(), slot.begin() + 16), "<None>          ");
        EXPECT_TRUE(std::all_of(slot.begin() + 16, slot.end(), [](Byte b) { return b == 0; }));
        // The label's two digits are the group s / 8 + 1 and then the number s % 8 + 1, so slot 10
        // gives "23" and slot 63 gives "88".
        const std::string digits = std::to_string(s / 8 + 1) + std::to_string(s % 8 + 1);
        EXPECT_EQ(BankSlotLabel(bank, s), digits + "-<None>");
    }
    // GroupLabel takes the 1-based group and names the eight slot numbers it spans.
    EXPECT_EQ(GroupLabel(1), "Group 11-18");
    EXPECT_EQ(GroupLabel(8), "Group 81-88");
}

// Emptiness is an exact match on the name bytes only, so a different case, a leading space, an
// extra character or an empty name each make a non-empty slot.
TEST(Bank, EmptyMeansExactlyTheEmptyNameWhateverTheParameters) {
    struct Case {
        const char* name;
        bool empty;
    };
    const Case cases[] = {
        {"<None>", true}, // a real patch renamed "<None>" counts as empty
        {"<none>", false}, {" <None>", false}, {"<None>x", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsEmptySlot(MakeBody(c.name, 9)), c.empty) << c.name;
}

TEST(Bank, SlotLabelShowsTheNameWithoutTrailingSpaces) {
    struct Case {
        int slot;
        PatchBody body;
        const char* label;
    };
    // With byte 2 (the space) set to zero, the label ends there: "AB CD" shows as "AB".
    PatchBody zeroInside = MakeBody("AB CD", 1);
    zeroInside[2] = 0;
    const Case cases[] = {
        {10, MakeBody("Warm Pad", 1), "23-Warm Pad"},
        {0, MakeBody("16 CHARACTERS OK", 1), "11-16 CHARACTERS OK"},
        {63, MakeBody("  Lead  ", 1), "88-  Lead"},
        {7, MakeBody("", 1), "18-"},
        {8, zeroInside, "21-AB"},
    };
    // Only trailing spaces are trimmed; slot 63 keeps the leading spaces of "  Lead  ".
    for (const Case& c : cases) {
        Bank bank;
        bank.slots[static_cast<std::size_t>(c.slot)] = c.body;
        EXPECT_EQ(BankSlotLabel(bank, c.slot), c.label);
    }
}

// Every letter that does not start a word is lowercased, and any non-letter, digits and
// apostrophes included, starts a new word, so "2nd" becomes "2Nd" and "a1b" becomes "A1B".
TEST(Bank, AutoCapsCapitalisesTheFirstLetterAndEveryLetterAfterANonLetter) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"FAT BASS-2", "Fat Bass-2"},
        {"2nd voice", "2Nd Voice"},
        {"o'brien", "O'Brien"},
        {"ABC DEF", "Abc Def"},
        {"a1b", "A1B"},
        {"", ""},
        {"  pad", "  Pad"},
        {"x", "X"},
        {"MIXED cAsE", "Mixed Case"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoCaps(U32(c.text)), U32(c.expected)) << c.text;
}

// The result is always exactly sixteen bytes, cut or padded with spaces. Marks are dropped, some
// letters are spelled out in full, other characters become a space, and so do control characters,
// while 32 and 127 stay.
TEST(Bank, ConfirmedNameIsSixteenBytesPaddedWithSpacesWithinSevenBits) {
    struct Case {
        const char* what;
        std::u32string text;
        std::string stored;
    };
    const Case cases[] = {
        {"empty", U"", std::string(16, ' ')},
        {"short", U"Pad", "Pad             "},
        {"exactly 16", U"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"longer than 16", U"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOP"},
        // A letter with marks keeps its base letter, as the instrument's display has no marks.
        {"accented letters", U32("Caf\u00e9 \u00c9t\u00e9 \u00dcber"), "Cafe Ete Uber   "},
        {"two marks", U32("\u01d6\u1ec7"), "ue              "},
        {"letters without a base letter", U32("Stra\u00dfe \u00d8l \u00c6"), "Strasse Ol AE   "},
        {"a spelling cut at 16", U32("ABCDEFGHIJKLMNO\u00df"), "ABCDEFGHIJKLMNOs"},
        {"ligature and full-width", U32("\ufb01\uff21"), "fiA             "},
        {"beyond Latin-1", U32("\u20ac1"), " 1              "},
        {"control characters", U"a\tb\x1f", "a b             "},
        {"32 and 127 stay", U" \x7f", " \x7f              "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameOf(StoredName(c.text)), c.stored) << c.what;
}

// A name from the command line: valid UTF-8 as Qt reads it, and every byte of a broken sequence a
// replacement character, which the stored name shows as a space.
TEST(Bank, NameTypedAsUtf8) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u32string text;
    };
    const Case cases[] = {
        {"ASCII", "Pad", U"Pad"},
        {"Latin-1 and beyond", "\xc3\x9c\xe2\x82\xac\xf0\x9f\x8e\xb9", U"\u00dc\u20ac\U0001f3b9"},
        {"stray continuation byte",
         "a\x80"
         "b",
         U"a\ufffdb"},
        {"overlong form", "\xc0\xafx", U"\ufffd\ufffdx"},
        {"surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
        {"cut short", "ab\xe2\x82", U"ab\ufffd\ufffd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextFromUtf8(c.utf8), c.text) << c.what;
        // Qt's decoding is used as a cross-check only for valid input; where a replacement
        // character appears, only TextFromUtf8's own per-byte rule is checked.
        if (c.text.find(U'\ufffd') == std::u32string::npos) {
            EXPECT_EQ(TextFromUtf8(c.utf8), U32(c.utf8.c_str())) << c.what;
        }
    }
    // The 0xff byte decodes to a replacement character, which is stored as a space, and the first
    // letter keeps only its base letter.
    EXPECT_EQ(NameOf(StoredName(TextFromUtf8("\xc3\x9c\xff!"))), "U !             ");
}

TEST(Bank, RenameStartsFromTheNameWithoutTrailingSpaces) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {std::string(16, ' '), ""},
        {"Pad             ", "Pad"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {std::string("AB\0CD           ", 16), "AB"},
        {" X              ", " X"},
    };
    for (const Case& c : cases) {
        // The array is zero-initialised, so each sixteen-byte case fills it exactly.
        NameBytes bytes{};
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin());
        EXPECT_EQ(NameText(bytes), c.text);
        // What the dialog shows and OK stores again gives the same name.
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(StoredName(QString::fromLatin1(NameText(bytes)).toStdU32String()), bytes);
        }
    }
}

// Only two characters, each 1 to 8 with the group first, give a slot: "35" is (3 − 1) * 8 + (5 −
// 1) = 20. A wrong length, 0, 9, a letter or a trailing space gives no slot.
TEST(Bank, SlotDigitsAreGroupAndNumberOneToEight) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"11", 0},  {"18", 7},  {"21", 8},  {"88", 63},  {"35", 20}, {"", {}},   {"1", {}},
        {"00", {}}, {"19", {}}, {"91", {}}, {"81x", {}}, {"x1", {}}, {"1 ", {}},
    };
    for (const auto& [digits, slot] : cases)
        EXPECT_EQ(ParseSlotDigits(digits), slot) << '"' << digits << '"';
}

} // namespace
} // namespace tessaloom::bank
