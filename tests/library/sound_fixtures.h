#pragma once

// Patches whose parameters all hold values the instrument uses, and a way to set one parameter by
// the path the sheet gives it, for the tests of finding sounds.

#include "protocol/patch_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace tessaloom::test {

// A parameter's bytes in a body: where, how many, and the values the instrument uses.
struct ParamSlot {
    int offset = 0;
    int size = 1;
    int minRaw = 0;
    int maxRaw = 0;
};

// Every parameter of the sound but the tone switches, each tone's once.
inline std::vector<ParamSlot> SoundSlots() {
    std::vector<ParamSlot> slots;
    for (const protocol::ParamDef& def : protocol::PatchMap()) {
        if (def.rule == protocol::ShowRule::ToneSwitch)
            continue;
        const int tones = def.perTone ? protocol::kToneCount : 1;
        for (int tone = 0; tone < tones; ++tone)
            slots.push_back({def.offset + tone * def.toneStride, def.size, def.minRaw, def.maxRaw});
    }
    return slots;
}

inline void SetSlot(protocol::PatchBody& body, const ParamSlot& slot, int high, int low) {
    if (slot.size == 2) {
        body[static_cast<std::size_t>(slot.offset)] = static_cast<protocol::Byte>(high);
        body[static_cast<std::size_t>(slot.offset + 1)] = static_cast<protocol::Byte>(low);
    } else {
        body[static_cast<std::size_t>(slot.offset)] = static_cast<protocol::Byte>(low);
    }
}

inline void Rename(protocol::PatchBody& body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
}

// A patch of random in-range values; `tones` the bits of the switched-on tones.
inline protocol::PatchBody RandomSound(const std::string& name, std::uint32_t seed,
                                       int tones = 0x0F) {
    std::mt19937 random(seed);
    protocol::PatchBody body{};
    Rename(body, name);
    for (const ParamSlot& slot : SoundSlots()) {
        std::uniform_int_distribution<int> value(slot.minRaw, slot.maxRaw);
        SetSlot(body, slot, slot.size == 2 ? static_cast<int>(random() % 2) : 0, value(random));
    }
    body[24] = static_cast<protocol::Byte>(tones);
    body[25] = 0;
    return body;
}

// The offset of the parameter the sheet names `path` ("Tone B > TVF > Cutoff Frequency").
inline int OffsetOf(const std::string& path) {
    for (const protocol::SheetEntry& entry : protocol::Sheet(protocol::PatchBody{}))
        if (entry.Path() + " > " + entry.label == path)
            return entry.offset;
    ADD_FAILURE() << "no parameter " << path;
    return 16;
}

inline int Get(const protocol::PatchBody& body, const std::string& path) {
    return body[static_cast<std::size_t>(OffsetOf(path))];
}

inline void Set(protocol::PatchBody& body, const std::string& path, int raw) {
    body[static_cast<std::size_t>(OffsetOf(path))] = static_cast<protocol::Byte>(raw);
}

} // namespace tessaloom::test
