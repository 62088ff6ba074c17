// The settings file as a user's editor left it: a write changes one line and keeps the rest,
// line ends included.

#include "base/profile_file.h"
#include "file_failures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace tessaloom::test {
namespace {

// Reads the whole file in binary mode, so every byte, CR included, is compared as it is stored.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file and writes the text exactly, so each case starts from known bytes
// and line ends.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each case reads 17, writes 18, and expects the file to differ only in that digit: the comment,
// the other section and every line end survive. The second GetInt shows that reads follow the
// write.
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

// A file that does not yet exist is created holding just the section header and the key, with LF
// line ends.
TEST(ProfileFile, NewFileGetsPlainLineEnds) {
    TempDir dir;
    ProfileFile profile(dir / "tessaloom.ini");
    ASSERT_TRUE(profile.WriteString("config", "DerPath", "/a.syx"));
    EXPECT_EQ(Read(dir / "tessaloom.ini"), "[config]\nDerPath=/a.syx\n");
}

// Each file here is refused as a whole: reads give the defaults, the write fails, and exactly one
// warning line is printed for all three calls together.
TEST(ProfileFile, AFileThatIsNoSettingsFileIsIgnoredOnceOnStderrAndNotOverwritten) {
    struct Case {
        const char* name;
        const char* said;
    };
    const Case cases[] = {
        {"a FIFO", "not a regular file"},
        {"a link to /dev/zero", "not a regular file"},
        {"over 1 MiB", "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "tessaloom.ini";
        const std::string name(c.name);
        std::string big;
        if (name == "a FIFO") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (name == "a link to /dev/zero") {
            std::filesystem::create_symlink("/dev/zero", path);
        } else {
            // The valid header plus kMaxSettingsFileSize semicolons exceeds the limit by the
            // header's length, so the readable MidiID=5 must still yield the default 17.
            big = "[device]\nMidiID=5\n" + std::string(kMaxSettingsFileSize, ';');
            Write(path, big);
        }
        ProfileFile profile(path);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(profile.GetInt("device", "MidiID", 17), 17);
        EXPECT_EQ(profile.GetString("device", "MidiOut", "<none>"), "<none>");
        EXPECT_FALSE(profile.WriteInt("device", "MidiID", 18));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(path.string() + ": " + c.said), std::string::npos) << said;
        EXPECT_NE(said.find("default settings apply"), std::string::npos) << said;
        // After the refused write, each file is still what it was: the FIFO, the link, or the same
        // bytes.
        if (name == "a FIFO")
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        else if (name == "a link to /dev/zero")
            EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/zero");
        else
            EXPECT_EQ(Read(path), big);
        // A refused file is not counted as a failed write, so there is nothing left to report at
        // the end.
        EXPECT_EQ(profile.TakeUntoldWriteFailure(), "");
    }
}

TEST(ProfileFile, ALinkedSettingsFileIsWrittenThrough) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dotfiles");
    Write(dir / "dotfiles" / "tessaloom.ini", "[device]\nMidiID=17\n");
    std::filesystem::create_symlink("dotfiles/tessaloom.ini", dir / "tessaloom.ini");
    ProfileFile profile(dir / "tessaloom.ini");
    ASSERT_TRUE(profile.WriteInt("device", "MidiID", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "tessaloom.ini"));
    EXPECT_EQ(Read(dir / "dotfiles" / "tessaloom.ini"), "[device]\nMidiID=3\n");
    // One entry in the linked-to directory shows that no temporary file was left beside the real
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "dotfiles"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ProfileFile, AFailedWriteIsReportedOnceAndLeavesNothingBehind) {
    TempDir dir;
    const auto path = dir / "tessaloom.ini";
    Write(path, "[device]\nMidiID=17\n");
    ProfileFile profile(path);
    std::vector<std::string> told;
    bool tell = false;
    // The report records each text and returns tell, which is false here, so the profile treats
    // the failure as not yet told to the user.
    profile.SetFailureReport([&](const std::string& text) {
        told.push_back(text);
        return tell;
    });
    {
        // Both writes fail while the directory is read-only; the second failure must not be
        // reported again.
        ReadOnlyDirectory readOnly(dir.Path());
        EXPECT_FALSE(profile.WriteInt("device", "MidiID", 18));
        EXPECT_FALSE(profile.WriteInt("device", "MidiChanel", 2));
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("The settings could not be saved to \"" + path.string() +
                           "\": Permission denied."),
              std::string::npos)
        << told[0];
    // Not told by the report: kept for the end of the program, once.
    EXPECT_EQ(profile.TakeUntoldWriteFailure(), told[0]);
    // Taking the untold failure clears it, so a second call gives an empty string.
    EXPECT_EQ(profile.TakeUntoldWriteFailure(), "");
    // The original file is unchanged and is the only entry in the directory.
    EXPECT_EQ(Read(path), "[device]\nMidiID=17\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A value can never write a key: whatever bytes it holds (a file name is any bytes but '/' and
// NUL), it stays on its own line and comes back byte for byte, and the other keys keep theirs.
TEST(ProfileFile, HostileValuesStayOnTheirLineAndComeBackAsWritten) {
    struct Case {
        const char* what;
        std::string value;
    };
    const Case cases[] = {
        {"a line end", "/lib/evil\nSendNoAsk=1.syx"},
        {"a carriage return", "/lib/evil\rSendNoAsk=1.syx"},
        {"CR LF and a section", "/lib/x\r\n[device]\r\nMidiID=99"},
        {"a tab", "/lib/tab\there.syx"},
        {"an escape sequence", "/lib/\x1b]0;owned\x07\x1b[2J.syx"},
        {"invalid UTF-8", "/lib/caf\xe9 \xff\xfe.syx"},
        {"valid UTF-8", "/lib/caf\xc3\xa9.syx"},
        {"backslashes", "/lib/a\\nb\\\\c\\x41\\"},
        {"spaces at both ends", "  /lib/spaced.syx  "},
        {"a NUL byte", std::string("/lib/nul\0here", 13)},
        {"a comment and an equals sign", "; x = [y]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir / "tessaloom.ini";
        // Four lines, two sections, so any value that broke out of its line would show up as an
        // extra key or section.
        Write(path, "[config]\nSendNoAsk=0\n[device]\nMidiID=17\n");
        ProfileFile profile(path);
        ASSERT_TRUE(profile.WriteString("config", "DerPath", c.value));
        // GetString undoes the escaping exactly, down to the embedded NUL of the 13-byte case.
        EXPECT_EQ(profile.GetString("config", "DerPath", "?"), c.value);
        // Keys on either side of the new value keep theirs, so no part of the value was read as a
        // key or section.
        EXPECT_EQ(profile.GetInt("config", "SendNoAsk", -1), 0);
        EXPECT_EQ(profile.GetInt("device", "MidiID", -1), 17);
        // Four lines before, five after: the value took exactly one.
        const std::string text = Read(path);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
        // A CR in a value is escaped as well, and the file itself has only LF line ends.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // Again, over its own escaped line.
        ASSERT_TRUE(profile.WriteString("config", "DerPath", c.value + "2"));
        EXPECT_EQ(profile.GetString("config", "DerPath", "?"), c.value + "2");
    }
}

// Several keys in one replacement of the file.
TEST(ProfileFile, WriteValuesStoresEveryEntryInOneWrite) {
    TempDir dir;
    const auto path = dir / "tessaloom.ini";
    Write(path, "[device]\nMidiID=17\n");
    ProfileFile profile(path);
    // MidiOut joins the existing [device] section, [config] is appended after it, and the line end
    // in "Synth\nA" is stored as a backslash and n.
    ASSERT_TRUE(profile.WriteValues({{"device", "MidiID", "3"},
                                     {"device", "MidiOut", "Synth\nA"},
                                     {"config", "DerPath", "/a.syx"}}));
    EXPECT_EQ(Read(path), "[device]\nMidiID=3\nMidiOut=Synth\\nA\n[config]\nDerPath=/a.syx\n");
    // An empty list of values still succeeds.
    EXPECT_TRUE(profile.WriteValues({}));
}

// A hand-typed backslash before anything that is no escape is kept as typed.
TEST(ProfileFile, AStrayBackslashIsReadAsItStands) {
    TempDir dir;
    const auto path = dir / "tessaloom.ini";
    // PathDef ends in a backslash just before the line end, and MidiOut has \x followed by a
    // single hex digit; neither counts as an escape, so both read back as typed.
    Write(path, "[device]\nPathDef=C:\\Music\\JD\\\nMidiOut=a\\x4\n");
    ProfileFile profile(path);
    EXPECT_EQ(profile.GetString("device", "PathDef", "?"), "C:\\Music\\JD\\");
    EXPECT_EQ(profile.GetString("device", "MidiOut", "?"), "a\\x4");
}

} // namespace
} // namespace tessaloom::test
