// The settings file as a user's editor left it: a write changes one line and keeps the rest,
// line ends included.

#include "base/profile_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tessaloom::test {
namespace {

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ProfileFile, WriteKeepsTheFilesLineEnds) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"CR LF", "[device]\r\nMidiID=17\r\n; a comment\r\n[config]\r\nDerPath=\r\n",
         "[device]\r\nMidiID=18\r\n; a comment\r\n[config]\r\nDerPath=\r\n"},
        {"LF", "[device]\nMidiID=17\n; a comment\n[config]\nDerPath=\n",
         "[device]\nMidiID=18\n; a comment\n[config]\nDerPath=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "tessaloom.ini";
        Write(path, c.before);
        ProfileFile profile(path);
        EXPECT_EQ(profile.GetInt("device", "MidiID", 0), 17);
        ASSERT_TRUE(profile.WriteInt("device", "MidiID", 18));
        EXPECT_EQ(Read(path), c.after);
        EXPECT_EQ(profile.GetInt("device", "MidiID", 0), 18);
    }
}

TEST(ProfileFile, NewFileGetsPlainLineEnds) {
    TempDir dir;
    ProfileFile profile(dir / "tessaloom.ini");
    ASSERT_TRUE(profile.WriteString("config", "DerPath", "/a.syx"));
    EXPECT_EQ(Read(dir / "tessaloom.ini"), "[config]\nDerPath=/a.syx\n");
}

} // namespace
} // namespace tessaloom::test
