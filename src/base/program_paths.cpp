/*
 * Works out where the program keeps its settings file, its motif file and its default library,
 * from the executable's directory and the environment. ProgramPathsForExecutable probes the
 * directory and reads the environment, and ResolveProgramPaths applies the rule. The result
 * belongs in g_programPaths, which ProgramFilePath reads; until it is set, ProgramFilePath gives
 * bare file names.
 */
#include "base/program_paths.h"

#include <cstdlib>
#include <unistd.h>

namespace tessaloom {

ProgramPaths g_programPaths;

ProgramPaths ResolveProgramPaths(const std::filesystem::path& executableDir,
                                 bool executableDirWritable, const std::string& xdgConfigHome,
                                 const std::string& home) {
    if (executableDirWritable)
        return {executableDir, executableDir};
    // With XDG_CONFIG_HOME empty and HOME "/home/u" this gives "/home/u/.config/tessaloom" and
    // "/home/u/Documents/Tessaloom"; with HOME empty as well, both paths are relative.
    const std::filesystem::path config = xdgConfigHome.empty()
                                             ? std::filesystem::path(home) / ".config"
                                             : std::filesystem::path(xdgConfigHome);
    return {config / "tessaloom", std::filesystem::path(home) / "Documents" / "Tessaloom"};
}

bool IsInstalledLayout(const std::filesystem::path& executableDir) {
    std::filesystem::path prefix;
    // "/usr/bin" and "/usr/libexec/tessaloom" both give the prefix "/usr".
    if (executableDir.filename() == "bin")
        prefix = executableDir.parent_path();
    else if (executableDir.filename() == "tessaloom" &&
             executableDir.parent_path().filename() == "libexec")
        prefix = executableDir.parent_path().parent_path();
    else
        return false;
    // A prefix that cannot be examined counts as not installed instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(
        prefix / "share" / "applications" / (std::string(kApplicationId) + ".desktop"), ec);
}

ProgramPaths ProgramPathsForExecutable(const std::filesystem::path& executableDir) {
    const bool writable =
        ::access(executableDir.c_str(), W_OK) == 0 && !IsInstalledLayout(executableDir);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return ResolveProgramPaths(executableDir, writable, xdg ? xdg : "", home ? home : "");
}

std::filesystem::path ProgramFilePath(const std::string& fileName) {
    return g_programPaths.programDir / fileName;
}

} // namespace tessaloom
