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

// The program's name for the desktop: its desktop entry (ID.desktop), its AppStream metainfo and
// the application ID that window managers match them by.
inline constexpr const char* kApplicationId = "org.tessaloom.Tessaloom";

// A portable copy (an executable in a directory it may write to, such as a build tree) keeps
// everything beside itself. An installed program uses $XDG_CONFIG_HOME/tessaloom (~/.config when
// XDG_CONFIG_HOME is unset or empty) and ~/Documents/Tessaloom.
ProgramPaths ResolveProgramPaths(const std::filesystem::path& executableDir,
                                 bool executableDirWritable, const std::string& xdgConfigHome,
                                 const std::string& home);

// True for an executable in PREFIX/bin or PREFIX/libexec/tessaloom (tessaloom-cli-full) of an
// installed tree, as `cmake --install` and the Debian package lay it out:
// PREFIX/share/applications holds the program's desktop entry. Such a copy is installed even
// where its directory is writable (a prefix of the user's own, or root).
bool IsInstalledLayout(const std::filesystem::path& executableDir);

// The same rule for the running executable and the process environment: portable when its
// directory is writable and not an installed tree.
ProgramPaths ProgramPathsForExecutable(const std::filesystem::path& executableDir);

// Set by the application object at start.
extern ProgramPaths g_programPaths;

// A file of the program's own directory.
std::filesystem::path ProgramFilePath(const std::string& fileName);

} // namespace tessaloom
