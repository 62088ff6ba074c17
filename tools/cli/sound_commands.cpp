#include "sound_commands.h"

#include "base/profile_file.h"
#include "base/program_paths.h"
#include "command_args.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "library/sound_index.h"
#include "library_commands.h"
#include "printed_name.h"
#include "protocol/patch_file_reader.h"
#include "protocol/patch_map.h"
#include "usage.h"
#include "words.h"

#include <cerrno>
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

// "FILE:PATCH", split at the last colon (a path may hold colons).
LoadedPatch LoadPatchRef(const std::string& ref) {
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return {std::nullopt,
                UsageError("diff: " + PrintedName(ref) + " is not FILE:PATCH", "diff")};
    return LoadPatch(ref.substr(0, colon), ref.substr(colon + 1), "diff");
}

} // namespace

int ShowCommand(const std::vector<std::string>& args) {
    const ValuesAndJson split = SplitValuesAndJson(args);
    if (!split.unknownOption.empty())
        return UsageError("show: unknown option " + PrintedName(split.unknownOption), "show");
    const std::vector<std::string>& positional = split.values;
    const bool json = split.json;
    if (positional.size() != 2)
        return UsageError("show needs FILE and PATCH", "show");
    const LoadedPatch loaded = LoadPatch(positional[0], positional[1], "show");
    if (!loaded.body)
        return loaded.status;
    const protocol::PatchBody& body = *loaded.body;
    const int record = *PatchRecord(positional[1]);
    if (json) {
        // The name's bytes go out as JSON escapes: the text is valid JSON for any name.
        std::cout << protocol::SheetJson(body, record);
    } else {
        // The first line names the patch; its name is printed escaped, as every name is.
        const std::string sheet = protocol::SheetText(body, record);
        std::cout << library::PatchEntryText(record, PrintedName(protocol::StoredName(body)))
                  << sheet.substr(std::min(sheet.find('\n'), sheet.size()));
    }
    return Finish(0);
}

int DiffCommand(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0)
        return UsageError("diff needs two FILE:PATCH", "diff");
    // A failure to compare is diff's 2; a wrong command line is 2 as for every command.
    const LoadedPatch before = LoadPatchRef(args[1]);
    if (!before.body)
        return before.status == kUsageStatus ? kUsageStatus : kDiffTrouble;
    const LoadedPatch after = LoadPatchRef(args[2]);
    if (!after.body)
        return after.status == kUsageStatus ? kUsageStatus : kDiffTrouble;
    for (protocol::SheetDifference difference :
         protocol::CompareSheets(*before.body, *after.body)) {
        // The name's difference shows the names' bytes, escaped.
        difference.before = PrintedName(difference.before);
        difference.after = PrintedName(difference.after);
        std::cout << protocol::DifferenceLine(difference) << '\n';
    }
    // The name is shown among the differences, but two patches that differ only in their names
    // hold the same sound.
    return Finish(protocol::SameSound(*before.body, *after.body) ? 0 : 1, kDiffTrouble);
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

} // namespace tessaloom::cli
