// Where the program keeps its own files.

#include "base/program_paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessaloom::test {
namespace {

TEST(ProgramPathsTest, PortableCopyKeepsEverythingBesideTheExecutable) {
    struct Case {
        const char* name;
        bool writable;
        const char* xdg;
        const char* program;
        const char* library;
    };
    const Case cases[] = {
        {"writable executable directory", true, "/cfg", "/opt/t", "/opt/t"},
        {"installed, XDG set", false, "/cfg", "/cfg/tessaloom", "/home/u/Documents/Tessaloom"},
        {"installed, XDG unset", false, "", "/home/u/.config/tessaloom",
         "/home/u/Documents/Tessaloom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramPaths paths = ResolveProgramPaths("/opt/t", c.writable, c.xdg, "/home/u");
        EXPECT_EQ(paths.programDir, std::filesystem::path(c.program));
        EXPECT_EQ(paths.defaultLibraryDir, std::filesystem::path(c.library));
    }
}

// An installed copy keeps its settings in the user's configuration directory even when it may
// write beside itself (installed into a prefix of the user's own, or run as root); a build tree
// or an unpacked portable copy keeps them beside the executable.
TEST(ProgramPathsTest, AnInstalledTreeUsesTheConfigurationDirectoryEvenWhenWritable) {
    TempDir dir;
    const std::filesystem::path config = dir / "config";
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    struct Case {
        const char* name;
        const char* exeDir;
        const char* desktopEntry; // written under the tree, or none
        bool installed;
    };
    const Case cases[] = {
        {"cmake --install prefix", "prefix/bin", "prefix/share/applications", true},
        {"the full command-line tool installed", "usr/libexec/tessaloom", "usr/share/applications",
         true},
        {"another program's libexec folder", "opt/libexec/other", "opt/share/applications", false},
        {"build tree", "build/src/app", nullptr, false},
        {"portable copy in a bin folder", "portable/bin", nullptr, false},
        {"desktop entry of a tree above", "outer/inner/bin", "outer/share/applications", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path exeDir = dir / c.exeDir;
        std::filesystem::create_directories(exeDir);
        if (c.desktopEntry) {
            std::filesystem::create_directories(dir / c.desktopEntry);
            std::ofstream(dir / c.desktopEntry / (std::string(kApplicationId) + ".desktop"))
                << "[Desktop Entry]\n";
        }
        EXPECT_EQ(IsInstalledLayout(exeDir), c.installed);
        const ProgramPaths paths = ProgramPathsForExecutable(exeDir);
        EXPECT_EQ(paths.programDir, c.installed ? config / "tessaloom" : exeDir);
    }

    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace tessaloom::test
