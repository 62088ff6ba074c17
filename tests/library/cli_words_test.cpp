// tessaloom-cli's words as a script and a terminal meet them: what a wrong command line is told
// and its status, the status of each failure, and names that would forge lines or drive the
// terminal, through every command that prints them.

#include "cli_run.h"
#include "test_support.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessaloom::test {
namespace {

using protocol::PatchBody;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Nothing in `text` a terminal would obey or a reader would take for the name's own line: no
// control character but the line ends and the separators `tabs` a line may hold, no byte outside
// valid UTF-8 and no C1 control character.
void ExpectNothingRaw(const std::string& text, std::size_t tabsPerLine, const std::string& what) {
    for (const std::string& line : Lines(text)) {
        EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')), tabsPerLine)
            << what << ": " << line;
        const QString decoded = QString::fromUtf8(line);
        EXPECT_EQ(decoded.toUtf8().toStdString(), line) << what << ": not UTF-8: " << line;
        for (const QChar c : decoded) {
            const char16_t u = c.unicode();
            EXPECT_TRUE(u == u'\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u > 0x9F)))
                << what << ": character " << int{u} << " in " << line;
        }
    }
}

// A wrong command line names what is wrong and the command's own usage, never the whole help,
// and ends with status 2; nothing goes to stdout.
TEST(CliWordsTest, EveryWrongCommandLineNamesItsFaultAndEndsWithTwo) {
    TempDir dir;
    struct Case {
        std::string arguments;
        std::string fault;
        std::string usage; // the first line after the fault; empty: points to --help
    };
    const Case cases[] = {
        {"send", "send needs one FILE", "usage: tessaloom-cli send FILE --out PORT"},
        {"send x.syx", "send needs --out PORT", "usage: tessaloom-cli send FILE --out PORT"},
        {"send x.syx --verify --out built-in", "send --verify needs --in PORT",
         "usage: tessaloom-cli send"},
        {"send x.syx --out", "send: --out needs a value", "usage: tessaloom-cli send"},
        {"send x.syx --out built-in --bogus 1", "send: unknown option --bogus",
         "usage: tessaloom-cli send"},
        {"send x.syx --out built-in --timing 9", "--timing takes a number from 0 to 8", ""},
        {"send x.syx --out built-in --api coreaudio", "--api takes alsa or jack", ""},
        {"receive x.syx --out built-in", "receive needs --in PORT",
         "usage: tessaloom-cli receive FILE [--all | --card] --in PORT --out PORT"},
        {"receive x.syx --in built-in", "receive needs --out PORT", "usage: tessaloom-cli receive"},
        {"receive x.syx --verify --in built-in --out built-in", "--verify is an option of send",
         "usage: tessaloom-cli receive"},
        {"receive x.syx --all --card --in built-in --out built-in",
         "receive takes --all or --card, not both", "usage: tessaloom-cli receive"},
        {"send x.syx --all --out built-in", "--all is an option of receive",
         "usage: tessaloom-cli send"},
        {"send x.syx --card --out built-in", "--card is an option of receive",
         "usage: tessaloom-cli send"},
        {"audition x.syx --out built-in", "audition needs FILE and PATCH",
         "usage: tessaloom-cli audition"},
        {"audition x.syx 11", "audition needs --out PORT", "usage: tessaloom-cli audition"},
        {"audition x.syx 19 --out built-in", "PATCH is a patch number from 11 to 88",
         "usage: tessaloom-cli audition"},
        {"preview", "preview needs --out PORT", "usage: tessaloom-cli preview --out PORT"},
        {"record 1", "record needs --in PORT", "usage: tessaloom-cli record"},
        {"record 9 --in built-in", "MOTIF is a custom motif number from 1 to 8",
         "usage: tessaloom-cli record"},
        {"ports extra", "ports takes no value", "usage: tessaloom-cli ports"},
        {"names", "names takes one FILE", "usage: tessaloom-cli names FILE"},
        {"files a b", "files takes one DIR", "usage: tessaloom-cli files DIR"},
        {"search", "search needs QUERY", "usage: tessaloom-cli search QUERY"},
        {"search a b c", "search takes QUERY and at most one DIR", "usage: tessaloom-cli search"},
        {"search a --bogus", "search: unknown option --bogus", "usage: tessaloom-cli search"},
        {"search a --program-dir", "search: --program-dir needs a directory",
         "usage: tessaloom-cli search"},
        {"show x.syx", "show needs FILE and PATCH", "usage: tessaloom-cli show FILE PATCH"},
        {"show x.syx 19", "unknown patch \"19\"", "usage: tessaloom-cli show"},
        {"show x.syx 11 --yaml", "show: unknown option --yaml", "usage: tessaloom-cli show"},
        {"diff a", "diff needs two FILE:PATCH", "usage: tessaloom-cli diff"},
        {"diff a b", "diff: a is not FILE:PATCH", "usage: tessaloom-cli diff"},
        {"diff x.syx:99 x.syx:11", "unknown patch \"99\"", "usage: tessaloom-cli diff"},
        {"duplicates a b", "duplicates takes at most one DIR", "usage: tessaloom-cli duplicates"},
        {"bank", "bank needs OUT", "usage: tessaloom-cli bank OUT"},
        {"bank out.syx --set", "bank: --set needs a value", "usage: tessaloom-cli bank"},
        {"bank a.syx b.syx", "bank takes one OUT; b.syx is one too many",
         "usage: tessaloom-cli bank"},
        {"frobnicate", "unknown command frobnicate", "see tessaloom-cli --help"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.errors;
        EXPECT_EQ(run.out, "") << c.arguments;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_FALSE(lines.empty()) << c.arguments;
        EXPECT_NE(lines[0].find(c.fault), std::string::npos) << c.arguments << "\n" << run.errors;
        if (!c.usage.empty()) {
            ASSERT_GE(lines.size(), 2u) << c.arguments << "\n" << run.errors;
            EXPECT_EQ(lines[1].rfind(c.usage, 0), 0u) << c.arguments << "\n" << run.errors;
        }
        // Only the command's own usage: not the help of every command and option.
        EXPECT_EQ(run.errors.find("options:"), std::string::npos) << c.arguments;
        EXPECT_LE(lines.size(), 3u) << c.arguments << "\n" << run.errors;
    }
}

// A command that was understood but failed ends with 1 and says why in the window's words, the
// counts in their right number. diff alone keeps 1 for "another sound" and fails with 2.
TEST(CliWordsTest, EveryFailureEndsWithOneInTheWindowsWords) {
    TempDir dir;
    WriteBytes(dir / "one.syx", MakeDump({MakeBody("Warm Pad", 1)}));
    const std::string text = "a text file, not a dump\n";
    WriteBytes(dir / "notes.syx", protocol::Bytes(text.begin(), text.end()));
    struct Case {
        std::string arguments;
        std::string reason;
        int status = 1;
    };
    const Case cases[] = {
        {"names missing.syx", "cannot read missing.syx: "},
        {"names notes.syx", "notes.syx holds no JD-990 patch"},
        {"show notes.syx 11", "notes.syx holds no JD-990 patch"},
        {"show one.syx 12", "one.syx has no patch 12 (it holds 1 patch)"},
        {"bank out.syx --set 11=one.syx:12", "one.syx has no patch 12 (it holds 1 patch)"},
        {"bank out.syx --load notes.syx", "notes.syx holds no JD-990 patch"},
        {"audition notes.syx 11 --out built-in", "notes.syx holds no JD-990 patch"},
        {"send x.syx --out no-such-port", "no MIDI output matches \"no-such-port\""},
        {"record 1 --in no-such-port --program-dir .", "no MIDI input matches \"no-such-port\""},
        {"duplicates not-a-dir", "cannot list not-a-dir: not a directory"},
        {"search pad not-a-dir", "cannot list not-a-dir: not a directory"},
        {"diff missing.syx:11 one.syx:11", "cannot read missing.syx: ", 2},
        // The instrument ignores a request for another device ID: no answer.
        {"receive x.syx --in built-in --out built-in --timing 8 --device-id 5",
         "Do --out and --in name the ports the JD-990 is connected to"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.arguments << "\n"
                                                                << run.errors;
        // The command line has options, not the window's settings dialog.
        EXPECT_EQ(run.errors.find("Midi Settings"), std::string::npos) << c.arguments << "\n"
                                                                       << run.errors;
    }
}

// search and duplicates without DIR look in the library of the settings; an empty one is said
// by name, not left as an empty answer.
TEST(CliWordsTest, AnEmptyLibraryOfTheSettingsIsNamed) {
    TempDir dir;
    std::filesystem::create_directories(dir / "program");
    std::filesystem::create_directories(dir / "empty library");
    std::ofstream(dir / "program" / "tessaloom.ini")
        << "[device]\nPathDef=" << (dir / "empty library").string() << "\n";
    for (const std::string command : {"search pad", "duplicates"}) {
        const CliRun run = RunCli(command + " --program-dir program", dir);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.errors;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.errors.find("the library directory " + (dir / "empty library").string() +
                                  " (of the settings) holds no dump file"),
                  std::string::npos)
            << command << "\n"
            << run.errors;
    }
    // A DIR given is what the script asked for: no word about the settings.
    EXPECT_EQ(RunCli("search pad 'empty library'", dir).errors, "");
}

// Names that would forge a line, split a line at its separator, or drive the terminal (a title
// change, a clear, an 8-bit escape), in patches and in file names: every command prints them
// escaped as `files` does, one line a patch, and show --json stays valid JSON.
TEST(CliWordsTest, HostileNamesAreEscapedInEveryCommandsOutput) {
    struct Hostile {
        const char* what;
        std::string name;    // a patch name (7-bit, as the instrument keeps it)
        std::string escaped; // as every command prints it, before the padding to 16 characters
        std::string Printed() const {
            return escaped + std::string(protocol::kPatchNameSize - name.size(), ' ');
        }
    };
    const Hostile patches[] = {
        {"newline", "fake.syx\n88- X", "fake.syx\\n88- X"},
        {"tab", "a\tb", "a\\tb"},
        {"title escape", "\x1b]0;owned\x07", "\\033]0;owned\\007"},
        {"clear escape", "\x1b[2J\x1b[H", "\\033[2J\\033[H"},
        {"backslash", "a\\n", "a\\\\n"},
    };
    struct HostileFile {
        const char* what;
        std::string name;
        std::string printed;
    };
    const HostileFile files[] = {
        {"newline", "evil\nx.syx", "evil\\nx.syx"},
        {"invalid UTF-8", "bad\xff\xfe.syx", "bad\\377\\376.syx"},
        {"C1 control as UTF-8",
         "csi\xc2\x9b"
         "2J.syx",
         "csi\\302\\2332J.syx"},
        {"escape", "esc\x1b[31m.syx", "esc\\033[31m.syx"},
        {"plain UTF-8 stays",
         "\xc3\x9c"
         "ber.syx",
         "\xc3\x9c"
         "ber.syx"},
    };
    TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    std::vector<PatchBody> bodies;
    for (std::size_t i = 0; i < std::size(patches); ++i)
        bodies.push_back(MakeBody(patches[i].name, 7)); // one sound under every name
    for (const HostileFile& file : files)
        WriteBytes(dir / "lib" / file.name, MakeDump(bodies));

    const std::string first = (dir / "lib" / files[0].name).string();
    const CliRun names = RunCli("names '" + first + "'", dir);
    ASSERT_EQ(names.status, 0) << names.errors;
    ExpectNothingRaw(names.out, 0, "names");
    ASSERT_EQ(Lines(names.out).size(), std::size(patches));
    for (std::size_t i = 0; i < std::size(patches); ++i)
        EXPECT_EQ(Lines(names.out)[i], "1" + std::to_string(i + 1) + "- " + patches[i].Printed())
            << patches[i].what;

    const CliRun listed = RunCli("files lib", dir);
    ExpectNothingRaw(listed.out, 0, "files");
    EXPECT_EQ(Lines(listed.out).size(), std::size(files));

    // Every patch of every file: one line each, FILE<TAB>NN- NAME with one tab.
    const CliRun search = RunCli("search '' lib", dir);
    ASSERT_EQ(search.status, 0) << search.errors;
    ExpectNothingRaw(search.out, 1, "search");
    EXPECT_EQ(Lines(search.out).size(), std::size(files) * std::size(patches));
    for (const HostileFile& file : files)
        EXPECT_NE(search.out.find(file.printed + "\t14- " + patches[3].Printed() + "\n"),
                  std::string::npos)
            << file.what << "\n"
            << search.out;

    // Every patch holds the same sound: one group of all of them.
    const CliRun duplicates = RunCli("duplicates lib --program-dir .", dir);
    ASSERT_EQ(duplicates.status, 0) << duplicates.errors;
    ExpectNothingRaw(duplicates.out, 1, "duplicates");
    EXPECT_EQ(Lines(duplicates.out).size(), std::size(files) * std::size(patches));
    EXPECT_NE(duplicates.out.find(files[1].printed + "\t12- " + patches[1].Printed() + "\n"),
              std::string::npos)
        << duplicates.out;

    for (std::size_t i = 0; i < std::size(patches); ++i) {
        const std::string number = "1" + std::to_string(i + 1);
        const CliRun show = RunCli("show '" + first + "' " + number, dir);
        ASSERT_EQ(show.status, 0) << show.errors;
        EXPECT_EQ(Lines(show.out).at(0), number + "- " + patches[i].Printed()) << patches[i].what;
        ExpectNothingRaw(Lines(show.out).at(0), 0, "show");

        const CliRun json = RunCli("show '" + first + "' " + number + " --json", dir);
        ASSERT_EQ(json.status, 0) << json.errors;
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << patches[i].what << ": " << error.errorString().toStdString();
        std::string stored = patches[i].name;
        stored.resize(protocol::kPatchNameSize, ' ');
        EXPECT_EQ(document.object().value("name").toString().toStdString(), stored)
            << patches[i].what;

        // Two patches of the same sound: only the names differ, and they are shown escaped.
        const CliRun diff = RunCli("diff '" + first + "':11 '" + first + "':" + number, dir);
        EXPECT_EQ(diff.status, 0) << diff.errors;
        ExpectNothingRaw(diff.out, 0, "diff");
        if (i > 0) {
            EXPECT_EQ(diff.out, "Common > Name: " + patches[0].Printed() + " -> " +
                                    patches[i].Printed() + "\n")
                << patches[i].what;
        }
    }

    // A file name in a message is escaped as well.
    const CliRun missing = RunCli("names 'lib/gone\n\x1b[2J.syx'", dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot read lib/gone\\n\\033[2J.syx: "), std::string::npos)
        << missing.errors;
}

} // namespace
} // namespace tessaloom::test
