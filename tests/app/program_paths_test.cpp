// Where the program keeps its own files.

#include "base/program_paths.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tessaloom::test
