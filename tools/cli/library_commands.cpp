#include "library_commands.h"

#include "base/profile_file.h"
#include "base/program_paths.h"
#include "command_args.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "printed_name.h"
#include "protocol/patch_file_reader.h"
#include "sound_commands.h"
#include "usage.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tessaloom::cli {

namespace {

constexpr const char* kSearchUsage = "usage: tessaloom-cli search QUERY [DIR] [--program-dir D]\n";

int Names(const std::string& file) {
    const protocol::PatchNames result = protocol::ReadPatchNames(file);
    const std::string damage =
        result.damage.empty() ? std::string() : file + ": damaged MIDI file: " + result.damage;
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        std::cerr << "cannot read " << file << ": " << result.error << '\n';
        return 1;
    case protocol::PatchNames::Status::NoRecord:
        if (!damage.empty())
            std::cerr << damage << "; no patch was found before it\n";
        else
            std::cerr << file << ": no patch record\n";
        return 1;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i)
        std::cout << library::PatchEntryText(static_cast<int>(i), result.names[i]) << '\n';
    if (!damage.empty()) {
        std::cerr << damage << "; the patches found before it are listed\n";
        if (result.names.empty()) {
            FinishOutput();
            return 1;
        }
    }
    return FinishOutput();
}

int Files(const std::string& directory) {
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << directory << ": not a directory\n";
        return 1;
    }
    const std::vector<std::string> names = library::ListDumpFiles(directory, &ec);
    if (ec) {
        std::cerr << "cannot list " << directory << ": " << ec.message() << '\n';
        return 1;
    }
    for (const std::string& name : names)
        std::cout << PrintedName(name) << '\n';
    return FinishOutput();
}

} // namespace

int FinishOutput() {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "cannot write the output: " << std::strerror(errno ? errno : EIO) << '\n';
        return 1;
    }
    return 0;
}

std::filesystem::path SettingsLibraryDir(const std::string& programDir) {
    if (programDir.empty()) {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        g_programPaths = ProgramPathsForExecutable(exe.parent_path());
    } else {
        g_programPaths = ProgramPaths{programDir, programDir};
    }
    g_profile.SetPath(ProgramFilePath("tessaloom.ini"));
    return g_profile.GetString("device", "PathDef", g_programPaths.defaultLibraryDir.string());
}

int SearchCommand(const std::vector<std::string>& args) {
    const auto split = SplitValuesAndProgramDir(args);
    if (!split) {
        std::cerr << kSearchUsage;
        return 2;
    }
    const std::vector<std::string>& positional = split->values;
    const std::string& programDir = split->programDir;
    if (positional.empty() || positional.size() > 2) {
        std::cerr << kSearchUsage;
        return 2;
    }
    const std::filesystem::path directory = positional.size() == 2
                                                ? std::filesystem::path(positional[1])
                                                : SettingsLibraryDir(programDir);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << directory.string() << ": not a directory\n";
        return 1;
    }
    const std::string query = library::QueryFromUtf8(positional[0]);
    const std::vector<std::string> files = library::ListDumpFiles(directory);
    const library::PatchSearchResult result = library::FindPatchesInFiles(directory, files, query);
    for (const library::FoundPatch& patch : result.found)
        std::cout << library::FindResultLine(PrintedName(files[patch.file]), patch.record,
                                             patch.Name())
                  << '\n';
    std::cout.flush();
    // After every hit: each file that could not be read, and a failure status.
    for (const library::UnreadFile& unread : result.unread)
        std::cerr << "cannot read " << PrintedName((directory / files[unread.file]).string())
                  << ": " << unread.error << "\n";
    return result.unread.empty() ? 0 : 1;
}

std::optional<int> RunLibraryCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return std::nullopt;
    const std::string& command = args[0];
    if (command == "search")
        return SearchCommand(args);
    if (command == "show")
        return ShowCommand(args);
    if (command == "diff")
        return DiffCommand(args);
    if (command == "duplicates")
        return DuplicatesCommand(args);
    if (args.size() == 2 && command == "names")
        return Names(args[1]);
    if (args.size() == 2 && command == "files")
        return Files(args[1]);
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        std::cout << kUsage;
        return FinishOutput();
    }
    if (args.size() == 1 && command == "--version") {
        std::cout << "tessaloom-cli " << TESSALOOM_VERSION << '\n';
        return FinishOutput();
    }
    return std::nullopt;
}

} // namespace tessaloom::cli
