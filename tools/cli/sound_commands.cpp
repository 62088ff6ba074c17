#include "sound_commands.h"

#include "base/profile_file.h"
#include "base/program_paths.h"
#include "command_args.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "library/sound_index.h"
#include "library/sound_search.h"
#include "library_commands.h"
#include "printed_name.h"
#include "protocol/block_sheet.h"
#include "protocol/file_contents.h"
#include "protocol/patch_file_reader.h"
#include "protocol/patch_map.h"
#include "usage.h"
#include "words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

namespace tessaloom::cli {

namespace {

// diff's status when it cannot compare, as diff(1) has it: 1 means "another sound".
constexpr int kDiffTrouble = 2;

// `status`, or `failure` after saying so when what was printed did not reach its destination.
int Finish(int status, int failure = kFailureStatus) {
    return FinishOutput() == 0 ? status : failure;
}

// A patch number as the patch list shows it: group digits, then a number digit 1..8 ("11",
// "88", and "91" for a 65th record).
std::optional<int> PatchRecord(const std::string& digits) {
    if (digits.size() < 2 || digits.size() > 6 || digits[0] == '0')
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    if (digits.back() < '1' || digits.back() > '8')
        return std::nullopt;
    return library::RecordOfPatchNumber(std::stoi(digits));
}

// A patch that could not be had, with the status it ends the command with; the message is out.
struct LoadedPatch {
    std::optional<protocol::PatchBody> body;
    int status = kFailureStatus;
};

// Patch `digits` of `file`, or a message on stderr. The file is read up to that patch only: its
// other bodies are never copied out.
LoadedPatch LoadPatch(const std::string& file, const std::string& digits, const char* command) {
    const std::optional<int> record = PatchRecord(digits);
    if (!record)
        return {std::nullopt,
                UsageError("unknown patch \"" + PrintedName(digits) +
                               "\": a patch is numbered as the patch list shows it, 11..88",
                           command)};
    protocol::PatchFileScanner scanner;
    const protocol::PatchFileScanner::Outcome outcome = scanner.Scan(file, {*record, 1});
    switch (outcome.status) {
    case protocol::PatchFileScanner::Status::CannotOpen:
        std::cerr << CannotReadText(file, outcome.error) << '\n';
        return {};
    case protocol::PatchFileScanner::Status::NoRecord:
        std::cerr << NoPatchText(file) << '\n';
        return {};
    case protocol::PatchFileScanner::Status::Ok:
        break;
    }
    if (static_cast<std::size_t>(*record) >= scanner.Count()) {
        std::cerr << PrintedName(file) << " has no patch " << digits << " (it holds "
                  << Patches(scanner.Count()) << ")\n";
        return {};
    }
    return {scanner.Body(static_cast<std::size_t>(*record)), 0};
}

// What show and diff accept: a patch by its number in the file, or any block of the instrument's
// memory by its label.
constexpr const char* kBlockWords =
    "a patch is numbered as the patch list shows it (11..88); the other blocks are P01..P16, "
    "RHYTHM and SYSTEM, and a card's CP01..CP16, C11..C88 and CRHYTHM";

// A block a command line names, or the status it ends the command with; the message is out.
struct LoadedBlock {
    bool ok = false;
    int status = kFailureStatus;
    protocol::BlockKind kind = protocol::BlockKind::Patch;
    std::string label; // as the output names it: "P03", "C11", "11"
    int record = -1;   // a patch named by its number: its record in the file
    protocol::Bytes data;
    protocol::ProgramNames names; // what a performance's parts refer to in the same file
};

// The labels of the whole blocks of `contents`, when they are few enough to name in a message.
std::string HeldLabels(const protocol::FileContents& contents) {
    constexpr std::size_t kFewBlocks = 6;
    std::vector<std::string> labels;
    for (const protocol::HeldBlock& held : contents.blocks)
        if (held.Whole())
            labels.push_back(held.block->Label());
    if (labels.empty())
        return "it holds no block whole";
    if (labels.size() > kFewBlocks)
        return "see its blocks with `tessaloom-cli contents`";
    std::string text = "it holds";
    for (std::size_t i = 0; i < labels.size(); ++i)
        text += (i == 0 ? " " : ", ") + labels[i];
    return text;
}

// Block `label` of `file`: a patch number reads as show has always read it (the file's records in
// order); any other label is the block of the instrument's memory the file's Data Sets fill.
LoadedBlock LoadBlock(const std::string& file, const std::string& label, const char* command) {
    LoadedBlock loaded;
    if (!label.empty() && label[0] >= '0' && label[0] <= '9') {
        LoadedPatch patch = LoadPatch(file, label, command);
        loaded.status = patch.status;
        if (!patch.body)
            return loaded;
        loaded.ok = true;
        loaded.label = label;
        loaded.record = *PatchRecord(label);
        loaded.data.assign(patch.body->begin(), patch.body->end());
        return loaded;
    }
    std::string wanted = label;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const protocol::MemoryBlock* block = protocol::BlockLabelled(wanted);
    if (!block) {
        loaded.status =
            UsageError("unknown block \"" + PrintedName(label) + "\": " + kBlockWords, command);
        return loaded;
    }
    const protocol::FileContents contents = protocol::ReadFileContents(file);
    if (contents.status == protocol::FileContents::Status::CannotOpen) {
        std::cerr << CannotReadText(file, contents.error) << '\n';
        return loaded;
    }
    if (contents.status == protocol::FileContents::Status::NoData) {
        std::cerr << NoDataText(file) << '\n';
        return loaded;
    }
    const auto held =
        std::find_if(contents.blocks.begin(), contents.blocks.end(),
                     [&](const protocol::HeldBlock& h) { return h.block->base == block->base; });
    const std::string what = protocol::BlockKindWord(block->kind) + " " + block->Label();
    if (held == contents.blocks.end()) {
        std::cerr << PrintedName(file) << " holds no " << what << " (" << HeldLabels(contents)
                  << ")\n";
        return loaded;
    }
    if (!held->Whole()) {
        std::cerr << PrintedName(file) << " holds only " << held->bytesGiven << " of the "
                  << block->Size() << " bytes of " << what << ": a sheet needs the whole block\n";
        return loaded;
    }
    loaded.ok = true;
    loaded.status = 0;
    loaded.kind = block->kind;
    loaded.label = block->Label();
    loaded.data = held->data;
    loaded.names = protocol::ProgramNamesOf(contents);
    return loaded;
}

// "FILE:LABEL", split at the last colon (a path may hold colons).
LoadedBlock LoadBlockRef(const std::string& ref) {
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        LoadedBlock loaded;
        loaded.status = UsageError("diff: " + PrintedName(ref) + " is not FILE:PATCH", "diff");
        return loaded;
    }
    return LoadBlock(ref.substr(0, colon), ref.substr(colon + 1), "diff");
}

protocol::PatchBody BodyOf(const LoadedBlock& loaded) {
    protocol::PatchBody body{};
    std::copy_n(loaded.data.begin(), std::min(loaded.data.size(), body.size()), body.begin());
    return body;
}

std::string PrintName(std::string_view name) {
    return PrintedName(name);
}

// DIR when given, otherwise the settings' library directory; nothing (after saying why) when it
// is no directory.
std::optional<std::filesystem::path> LibraryDirectory(const std::vector<std::string>& given,
                                                      const std::string& programDir) {
    const std::filesystem::path directory =
        given.empty() ? SettingsLibraryDir(programDir) : std::filesystem::path(given[0]);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << PrintedName(directory.string()) << ": not a directory\n";
        return std::nullopt;
    }
    return directory;
}

// Each file that could not be read, after the results; false when there was one.
bool SayUnread(const std::filesystem::path& directory, const std::vector<std::string>& files,
               const std::vector<library::UnreadDumpFile>& unread) {
    std::cout.flush();
    for (const library::UnreadDumpFile& file : unread)
        std::cerr << CannotReadText((directory / files[file.file]).string(), file.error)
                  << "; its patches are left out\n";
    return unread.empty();
}

// How many lines `similar` prints unless told.
constexpr std::size_t kSimilarLines = 20;
constexpr std::size_t kMostSimilarLines = 1000000;

} // namespace

int ShowCommand(const std::vector<std::string>& args) {
    const ValuesAndJson split = SplitValuesAndJson(args);
    if (!split.unknownOption.empty())
        return UsageError("show: unknown option " + PrintedName(split.unknownOption), "show");
    const std::vector<std::string>& positional = split.values;
    const bool json = split.json;
    if (positional.size() != 2)
        return UsageError("show needs FILE and PATCH (or another block's label)", "show");
    const LoadedBlock loaded = LoadBlock(positional[0], positional[1], "show");
    if (!loaded.ok)
        return loaded.status;
    if (loaded.kind != protocol::BlockKind::Patch) {
        std::cout << (json ? protocol::BlockSheetJson(loaded.kind, loaded.label, loaded.data,
                                                      loaded.names)
                           : protocol::BlockSheetText(loaded.kind, loaded.label, loaded.data,
                                                      loaded.names, &PrintName));
        return Finish(0);
    }
    const protocol::PatchBody body = BodyOf(loaded);
    if (json) {
        // The name's bytes go out as JSON escapes: the text is valid JSON for any name.
        std::cout << (loaded.record >= 0 ? protocol::SheetJson(body, loaded.record)
                                         : protocol::SheetJson(body, loaded.label));
    } else {
        // The first line names the patch; its name is printed escaped, as every name is.
        const std::string name = PrintedName(protocol::StoredName(body));
        const std::string sheet = protocol::SheetText(body, std::max(loaded.record, 0));
        std::cout << (loaded.record >= 0 ? library::PatchEntryText(loaded.record, name)
                                         : loaded.label + "- " + name)
                  << sheet.substr(std::min(sheet.find('\n'), sheet.size()));
    }
    return Finish(0);
}

int DiffCommand(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0)
        return UsageError("diff needs two FILE:PATCH", "diff");
    // A failure to compare is diff's 2; a wrong command line is 2 as for every command.
    const LoadedBlock before = LoadBlockRef(args[1]);
    if (!before.ok)
        return before.status == kUsageStatus ? kUsageStatus : kDiffTrouble;
    const LoadedBlock after = LoadBlockRef(args[2]);
    if (!after.ok)
        return after.status == kUsageStatus ? kUsageStatus : kDiffTrouble;
    if (before.kind != after.kind)
        return UsageError("diff compares two blocks of one kind: " + before.label + " is a " +
                              protocol::BlockKindWord(before.kind) + ", " + after.label + " a " +
                              protocol::BlockKindWord(after.kind),
                          "diff");
    const bool patches = before.kind == protocol::BlockKind::Patch;
    std::vector<protocol::SheetDifference> differences =
        patches ? protocol::CompareSheets(BodyOf(before), BodyOf(after))
                : protocol::CompareBlocks(before.kind, before.data, after.data, before.names,
                                          after.names);
    for (protocol::SheetDifference& difference : differences) {
        // A name's difference shows the names' bytes, escaped.
        difference.before = PrintedName(difference.before);
        difference.after = PrintedName(difference.after);
        std::cout << protocol::DifferenceLine(difference) << '\n';
    }
    // The name is shown among the differences, but two blocks that differ only in their names
    // hold the same sound or setting.
    const bool same = patches ? protocol::SameSound(BodyOf(before), BodyOf(after))
                              : protocol::SameBlockContent(before.kind, before.data, after.data);
    return Finish(same ? 0 : 1, kDiffTrouble);
}

int DuplicatesCommand(const std::vector<std::string>& args) {
    const ValuesAndProgramDir split = SplitValuesAndProgramDir(args);
    if (!split.error.empty())
        return UsageError(split.error, "duplicates");
    const std::vector<std::string>& positional = split.values;
    const std::string& programDir = split.programDir;
    if (positional.size() > 1)
        return UsageError("duplicates takes at most one DIR", "duplicates");
    const std::filesystem::path settingsLibrary = SettingsLibraryDir(programDir);
    const std::filesystem::path directory =
        positional.empty() ? settingsLibrary : std::filesystem::path(positional[0]);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << PrintedName(directory.string()) << ": not a directory\n";
        return kFailureStatus;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(directory, ec);
    const library::SoundIndex index =
        library::SoundIndex::Build(ec ? directory : absolute.lexically_normal(),
                                   ProgramFilePath(library::kSoundIndexFileName));
    const auto& files = index.Files();
    if (positional.empty() && files.empty())
        SayEmptyLibrary(directory);
    bool firstGroup = true;
    for (const auto& group : index.Duplicates()) {
        if (!firstGroup)
            std::cout << '\n';
        firstGroup = false;
        for (const library::NamedPlace& patch : group.patches)
            std::cout << library::FindResultLine(PrintedName(files[patch.place.file].name),
                                                 static_cast<int>(patch.place.record),
                                                 PrintedName(patch.Name()))
                      << '\n';
    }
    int status = 0;
    for (const library::IndexedFile& file : files) {
        if (!file.readable) {
            std::cerr << CannotReadText((directory / file.name).string(), file.error)
                      << "; its patches are left out\n";
            status = kFailureStatus;
        }
    }
    return Finish(status);
}

int SimilarCommand(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string programDir;
    std::size_t count = kSimilarLines;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--program-dir" || args[i] == "--count") {
            if (i + 1 >= args.size())
                return UsageError("similar: " + args[i] + " needs a value", "similar");
            const std::string& value = args[++i];
            if (args[i - 1] == "--program-dir") {
                programDir = value;
                continue;
            }
            const bool digits = !value.empty() && value.size() <= 7 &&
                                std::all_of(value.begin(), value.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || std::stoul(value) < 1 || std::stoul(value) > kMostSimilarLines)
                return UsageError("similar: --count takes a number 1.." +
                                      std::to_string(kMostSimilarLines) + ", not " +
                                      PrintedName(value),
                                  "similar");
            count = std::stoul(value);
        } else if (args[i].rfind("--", 0) == 0) {
            return UsageError("similar: unknown option " + PrintedName(args[i]), "similar");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return UsageError("similar needs FILE and PATCH, and takes at most one DIR", "similar");
    const LoadedPatch patch = LoadPatch(positional[0], positional[1], "similar");
    if (!patch.body)
        return patch.status;
    const std::vector<std::string> given(positional.begin() + 2, positional.end());
    const std::optional<std::filesystem::path> directory = LibraryDirectory(given, programDir);
    if (!directory)
        return kFailureStatus;
    const std::vector<std::string> files = library::ListDumpFiles(*directory);
    if (given.empty() && files.empty())
        SayEmptyLibrary(*directory);
    const library::SoundRanking ranking =
        library::RankBySound(*patch.body, *directory, files, count);
    for (const library::RankedPatch& ranked : ranking.nearest) {
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.3f", ranked.distance);
        std::cout << distance << '\t'
                  << library::FindResultLine(PrintedName(files[ranked.place.file]),
                                             static_cast<int>(ranked.place.record),
                                             PrintedName(ranked.Name()))
                  << '\n';
    }
    const bool allRead = SayUnread(*directory, files, ranking.unread);
    return Finish(allRead ? 0 : kFailureStatus);
}

int FindCommand(const std::vector<std::string>& args) {
    const ValuesAndProgramDir split = SplitValuesAndProgramDir(args);
    if (!split.error.empty())
        return UsageError(split.error, "find");
    std::vector<std::string> values = split.values;
    // DIR comes first: the first value when it is a directory, or when it is followed by others
    // and has no operator, as every condition has.
    std::vector<std::string> given;
    std::error_code ec;
    if (!values.empty() &&
        (std::filesystem::is_directory(values[0], ec) ||
         (values.size() > 1 && values[0].find_first_of("=<>~") == std::string::npos))) {
        given.push_back(values[0]);
        values.erase(values.begin());
    }
    if (values.empty())
        return UsageError("find needs at least one CONDITION", "find");
    std::vector<library::SoundCondition> conditions;
    for (const std::string& value : values) {
        const library::ParsedCondition parsed = library::ParseSoundCondition(value);
        if (!parsed.ok)
            return UsageError("find: " + PrintedName(parsed.error), "find");
        conditions.push_back(parsed.condition);
    }
    const std::optional<std::filesystem::path> directory =
        LibraryDirectory(given, split.programDir);
    if (!directory)
        return kFailureStatus;
    const std::vector<std::string> files = library::ListDumpFiles(*directory);
    if (given.empty() && files.empty())
        SayEmptyLibrary(*directory);
    const library::SoundSearch search = library::FindBySound(conditions, *directory, files);
    for (const library::FoundSound& found : search.found)
        std::cout << library::FindResultLine(PrintedName(files[found.place.file]),
                                             static_cast<int>(found.place.record),
                                             PrintedName(found.Name()))
                  << '\n';
    const bool allRead = SayUnread(*directory, files, search.unread);
    return Finish(allRead ? 0 : kFailureStatus);
}

} // namespace tessaloom::cli
