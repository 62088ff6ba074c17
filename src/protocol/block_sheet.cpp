/*
 * Builds, prints and compares the parameter sheet of one memory block by choosing the table for
 * its kind. BlockSheet is the common source: BlockSheetText and BlockSheetJson render its entries,
 * and CompareBlocks diffs two of them. Patches go through the patch sheet on a copied PatchBody.
 * Every other kind is read through its BlockForm, whose name bytes are handled apart from the
 * parameters. ProgramNamesOf collects the names from a file that a performance's sheet shows for
 * the programs it refers to.
 */
#include "protocol/block_sheet.h"

#include "protocol/rhythm_map.h"
#include "protocol/system_map.h"

#include <algorithm>

namespace tessaloom::protocol {

std::string BlockKindWord(BlockKind kind) {
    switch (kind) {
    case BlockKind::System:
        return "system block";
    case BlockKind::Performance:
        return "performance";
    case BlockKind::Patch:
        return "patch";
    case BlockKind::RhythmSetup:
        return "rhythm setup";
    }
    // Reached only for a value outside the listed kinds, which gets an empty word.
    return {};
}

ProgramNames ProgramNamesOf(const FileContents& contents) {
    ProgramNames names;
    for (const HeldBlock& held : contents.blocks) {
        const MemoryBlock& block = *held.block;
        // Blocks without a given name, and the temporary area's, contribute nothing; a later block
        // for the same slot overwrites an earlier one.
        if (!held.nameGiven || block.area == MemoryArea::Temporary)
            continue;
        const bool card = block.area == MemoryArea::Card;
        // A patch index outside 0..kBankSlots-1 is skipped instead of indexing past the array.
        if (block.kind == BlockKind::Patch && block.index >= 0 && block.index < kBankSlots) {
            auto& patches = card ? names.cardPatches : names.internalPatches;
            patches[static_cast<std::size_t>(block.index)] = held.name;
        } else if (block.kind == BlockKind::RhythmSetup) {
            (card ? names.cardRhythm : names.internalRhythm) = held.name;
        }
    }
    return names;
}

std::string BlockName(BlockKind kind, std::span<const Byte> data) {
    const BlockForm& form = FormOf(kind);
    // Reads nameLength bytes at nameOffset unchanged, so `data` must reach nameOffset +
    // nameLength.
    return std::string(reinterpret_cast<const char*>(data.data() + form.nameOffset),
                       form.nameLength);
}

std::vector<SheetEntry> BlockSheet(BlockKind kind, std::span<const Byte> data,
                                   const ProgramNames& names) {
    switch (kind) {
    case BlockKind::System:
        return SystemSheet(data);
    case BlockKind::Performance:
        return PerformanceSheet(data, names);
    case BlockKind::Patch: {
        PatchBody body{};
        // Data shorter than a PatchBody leaves the rest zero; longer data is cut to the body's
        // size.
        std::copy_n(data.begin(), std::min(data.size(), body.size()), body.begin());
        return Sheet(body);
    }
    case BlockKind::RhythmSetup:
        return RhythmSheet(data);
    }
    return {};
}

namespace {

std::string Printed(std::string_view text, NamePrinter printName) {
    return printName ? printName(text) : std::string(text);
}

std::string ShownWithMark(const SheetEntry& entry, NamePrinter printName) {
    if (entry.isName)
        return Printed(entry.shown, printName);
    if (!entry.outOfRange)
        return entry.shown;
    return entry.shown + " (raw " + std::to_string(entry.raw) + ", out of range)";
}

} // namespace

std::string BlockSheetText(BlockKind kind, std::string_view label, std::span<const Byte> data,
                           const ProgramNames& names, NamePrinter printName) {
    std::string out(label);
    if (FormOf(kind).nameLength > 0)
        out += "- " + Printed(BlockName(kind, data), printName);
    out += "\n";
    std::string section;
    std::string group;
    bool first = true;
    for (const SheetEntry& entry : BlockSheet(kind, data, names)) {
        // `first` forces a heading for the first entry even when its section is empty. Clearing
        // `group` makes a group title repeat under each new section.
        if (first || entry.section != section) {
            first = false;
            section = entry.section;
            group.clear();
            // A rhythm key's section is titled with its name.
            out += Printed(section, printName) + "\n";
        }
        if (entry.group != group) {
            group = entry.group;
            out += "\t" + group + "\n";
        }
        // Entries in a group sit two tabs deep; entries with no group sit one tab deep.
        out += group.empty() ? "\t" : "\t\t";
        out += entry.ListedLabel() + ": " + ShownWithMark(entry, printName) + "\n";
    }
    return out;
}

std::string BlockSheetJson(BlockKind kind, std::string_view label, std::span<const Byte> data,
                           const ProgramNames& names) {
    std::string out = "{\"block\": ";
    AppendJsonString(out, label);
    out += ", \"kind\": ";
    AppendJsonString(out, BlockKindWord(kind));
    out += ", \"name\": ";
    if (FormOf(kind).nameLength > 0)
        AppendJsonString(out, BlockName(kind, data));
    else
        out += "null";
    AppendParametersJson(out, BlockSheet(kind, data, names), true);
    out += "}\n";
    return out;
}

std::vector<SheetDifference> CompareBlocks(BlockKind kind, std::span<const Byte> before,
                                           std::span<const Byte> after,
                                           const ProgramNames& namesBefore,
                                           const ProgramNames& namesAfter) {
    // A patch is compared by its own sheet on zero-padded copies, like BlockSheet does for it.
    if (kind == BlockKind::Patch) {
        PatchBody a{};
        PatchBody b{};
        std::copy_n(before.begin(), std::min(before.size(), a.size()), a.begin());
        std::copy_n(after.begin(), std::min(after.size(), b.size()), b.begin());
        return CompareSheets(a, b);
    }
    std::vector<SheetDifference> differences;
    const BlockForm& form = FormOf(kind);
    // Limiting to the shortest of the form and both inputs keeps the leftover-byte scan inside
    // both spans.
    const std::size_t size = std::min({form.size, before.size(), after.size()});
    const std::size_t nameEnd = form.nameOffset + form.nameLength;
    if (!std::ranges::equal(before.subspan(form.nameOffset, form.nameLength),
                            after.subspan(form.nameOffset, form.nameLength)))
        differences.push_back(
            {"Common", "Name", BlockName(kind, before), BlockName(kind, after), 0});
    const std::vector<SheetEntry> a = BlockSheet(kind, before, namesBefore);
    const std::vector<SheetEntry> b = BlockSheet(kind, after, namesAfter);
    // Bytes some parameter accounts for; a differing byte left over is named alone.
    std::vector<bool> covered(size, false);
    for (std::size_t at = form.nameOffset; at < nameEnd; ++at)
        covered[at] = true;
    // Entries are paired by index, which relies on both sheets coming from the same table in the
    // same order.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const SheetEntry& x = a[i];
        const SheetEntry& y = b[i];
        const auto from = static_cast<std::size_t>(x.offset);
        const auto to = from + static_cast<std::size_t>(x.size);
        for (std::size_t at = from; at < to; ++at)
            covered[at] = true;
        // A value shown differently only because another parameter changed (a program with its
        // bank, a reverb time with its type) is not a difference of its own.
        if (std::ranges::equal(before.subspan(from, to - from), after.subspan(from, to - from)))
            continue;
        SheetDifference d{x.Path(), x.unit == y.unit ? x.ListedLabel() : x.label, x.shown, y.shown,
                          x.offset};
        // Differing bytes that show the same text get their raw values, e.g. before "Off (raw 0)"
        // and after "Off (raw 2)", so the line does not read as no change.
        if (x.shown == y.shown) {
            d.before += " (raw " + std::to_string(x.raw) + ")";
            d.after += " (raw " + std::to_string(y.raw) + ")";
        }
        differences.push_back(std::move(d));
    }
    // Any differing byte that neither the name nor a parameter covers is reported under its
    // offset.
    for (std::size_t at = 0; at < size; ++at) {
        if (before[at] == after[at] || covered[at])
            continue;
        differences.push_back({"Block", "Byte " + std::to_string(at), std::to_string(before[at]),
                               std::to_string(after[at]), static_cast<int>(at)});
    }
    return differences;
}

bool SameBlockContent(BlockKind kind, std::span<const Byte> a, std::span<const Byte> b) {
    const BlockForm& form = FormOf(kind);
    const std::size_t from = form.nameOffset + form.nameLength;
    // Blocks of different sizes, or too short to hold the name, count as different. Two blocks
    // that differ only in their names count as the same.
    if (a.size() != b.size() || a.size() < from)
        return false;
    return std::ranges::equal(a.subspan(from), b.subspan(from));
}

} // namespace tessaloom::protocol
