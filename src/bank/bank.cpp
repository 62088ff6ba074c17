#include "bank/bank.h"

#include "midi/sysex_buffer.h"

#include <algorithm>

namespace tessaloom {

Bank g_bank;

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
    const std::size_t n = std::min(text.size(), kPatchNameSize);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = text[i];
        name[i] =
            c >= kFirstStoredCharacter && c <= kLastStoredCharacter ? static_cast<Byte>(c) : kSpace;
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

bool SendSlotToTemporaryArea(const protocol::PatchBody& slot) {
    for (int part = 1; part <= protocol::kPartCount; ++part) {
        const std::size_t length = protocol::Part(part).messageLength;
        if (!AllocSysexBuffer(static_cast<int>(length)))
            return false;
        protocol::BuildDataSetInto(SysexData().first(length), protocol::kTemporaryPatchArea, 0,
                                   part, slot);
        if (!SendSysexBuffer())
            return false;
    }
    return true;
}

} // namespace bank
} // namespace tessaloom
