#pragma once

// Where the program keeps its own files ("tessaloom.ini", "custom.dat") and where the library is
// when the settings name none.

#include <filesystem>
#include <string>

namespace tessaloom {

struct ProgramPaths {
    std::filesystem::path programDir;        // the settings file and the motif file live here
    std::filesystem::path defaultLibraryDir; // PathDef when the settings hold none
};

// A portable copy (an executable in a directory it may write to, such as a build tree) keeps
// everything beside itself. An installed program uses $XDG_CONFIG_HOME/tessaloom (~/.config when
// XDG_CONFIG_HOME is unset or empty) and ~/Documents/Tessaloom.
ProgramPaths ResolveProgramPaths(const std::filesystem::path& executableDir,
                                 bool executableDirWritable, const std::string& xdgConfigHome,
                                 const std::string& home);

// The same rule for the running executable and the process environment.
ProgramPaths ProgramPathsForExecutable(const std::filesystem::path& executableDir);

// Set by the application object at start.
extern ProgramPaths g_programPaths;

// A file of the program's own directory.
std::filesystem::path ProgramFilePath(const std::string& fileName);

} // namespace tessaloom
