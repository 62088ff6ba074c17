#include "sound_commands.h"

#include "base/profile_file.h"
#include "base/program_paths.h"
#include "command_args.h"
#include "library/patch_finder.h"
#include "library/sound_index.h"
#include "library_commands.h"
#include "protocol/patch_map.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

namespace tessaloom::cli {

namespace {

constexpr const char* kShowUsage = "usage: tessaloom-cli show FILE PATCH [--json]\n";
constexpr const char* kDiffUsage = "usage: tessaloom-cli diff FILE:PATCH FILE:PATCH\n";
constexpr const char* kDuplicatesUsage =
    "usage: tessaloom-cli duplicates [DIR] [--program-dir D]\n";

int Finish(int status) {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "cannot write the output: " << std::strerror(errno ? errno : EIO) << '\n';
        return 2;
    }
    return status;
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

// Patch `digits` of `file`, or a message on stderr.
std::optional<protocol::PatchBody> LoadPatch(const std::string& file, const std::string& digits) {
    const std::optional<int> record = PatchRecord(digits);
    if (!record) {
        std::cerr << "unknown patch \"" << digits
                  << "\": a patch is numbered as the patch list shows it, 11..88\n";
        return std::nullopt;
    }
    const library::FileBodies bodies = library::ReadFileBodies(file);
    if (!bodies.read) {
        std::cerr << "cannot read " << file << ": " << bodies.error << '\n';
        return std::nullopt;
    }
    if (bodies.bodies.empty()) {
        std::cerr << file << ": no patch record\n";
        return std::nullopt;
    }
    if (static_cast<std::size_t>(*record) >= bodies.bodies.size()) {
        std::cerr << file << " has no patch " << digits << " (it holds " << bodies.bodies.size()
                  << " patches)\n";
        return std::nullopt;
    }
    return bodies.bodies[static_cast<std::size_t>(*record)];
}

// "FILE:PATCH", split at the last colon (a path may hold colons).
std::optional<protocol::PatchBody> LoadPatchRef(const std::string& ref) {
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        std::cerr << ref << ": expected FILE:PATCH\n";
        return std::nullopt;
    }
    return LoadPatch(ref.substr(0, colon), ref.substr(colon + 1));
}

} // namespace

int ShowCommand(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i].rfind("--", 0) == 0) {
            std::cerr << kShowUsage;
            return 2;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) {
        std::cerr << kShowUsage;
        return 2;
    }
    const std::optional<protocol::PatchBody> body = LoadPatch(positional[0], positional[1]);
    if (!body)
        return 1;
    const int record = *PatchRecord(positional[1]);
    std::cout << (json ? protocol::SheetJson(*body, record) : protocol::SheetText(*body, record));
    return Finish(0);
}

int DiffCommand(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0) {
        std::cerr << kDiffUsage;
        return 2;
    }
    const std::optional<protocol::PatchBody> before = LoadPatchRef(args[1]);
    if (!before)
        return 2;
    const std::optional<protocol::PatchBody> after = LoadPatchRef(args[2]);
    if (!after)
        return 2;
    for (const protocol::SheetDifference& difference : protocol::CompareSheets(*before, *after))
        std::cout << protocol::DifferenceLine(difference) << '\n';
    // The name is shown among the differences, but two patches that differ only in their names
    // hold the same sound.
    return Finish(protocol::SameSound(*before, *after) ? 0 : 1);
}

int DuplicatesCommand(const std::vector<std::string>& args) {
    const auto split = SplitValuesAndProgramDir(args);
    if (!split) {
        std::cerr << kDuplicatesUsage;
        return 2;
    }
    const std::vector<std::string>& positional = split->values;
    const std::string& programDir = split->programDir;
    if (positional.size() > 1) {
        std::cerr << kDuplicatesUsage;
        return 2;
    }
    const std::filesystem::path settingsLibrary = SettingsLibraryDir(programDir);
    const std::filesystem::path directory =
        positional.empty() ? settingsLibrary : std::filesystem::path(positional[0]);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << directory.string() << ": not a directory\n";
        return 2;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(directory, ec);
    const library::SoundIndex index =
        library::SoundIndex::Build(ec ? directory : absolute.lexically_normal(),
                                   ProgramFilePath(library::kSoundIndexFileName));
    const auto& files = index.Files();
    bool firstGroup = true;
    for (const auto& group : index.Duplicates()) {
        if (!firstGroup)
            std::cout << '\n';
        firstGroup = false;
        for (const library::NamedPlace& patch : group.patches)
            std::cout << library::FindResultLine(files[patch.place.file].name,
                                                 static_cast<int>(patch.place.record), patch.Name())
                      << '\n';
    }
    int status = 0;
    for (const library::IndexedFile& file : files) {
        if (!file.readable) {
            std::cerr << "cannot read " << (directory / file.name).string() << ": " << file.error
                      << "; its patches are left out\n";
            status = 1;
        }
    }
    return Finish(status);
}

} // namespace tessaloom::cli
