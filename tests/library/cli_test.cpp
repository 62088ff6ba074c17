// tessaloom-cli as a script runs it, against the built-in virtual JD-990: exit status, the file,
// and the error text on stderr.

#include "instrument/jd990_model.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

struct CliRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs the tool with its standard output going to `output` (a file of `dir` when empty), as the
// user `runAs` when given.
CliRun RunCli(const std::string& arguments, const TempDir& dir, std::string output = {},
              const std::string& runAs = {}) {
    const auto errors = dir / "stderr.txt";
    const bool captured = output.empty();
    if (captured)
        output = (dir / "stdout.txt").string();
    const std::string command = runAs + "'" + TESSALOOM_CLI_PATH + "' " + arguments + " >'" +
                                output + "' 2>'" + errors.string() + "'";
    CliRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes text = ReadBytes(errors);
    run.errors.assign(text.begin(), text.end());
    if (captured) {
        const Bytes out = ReadBytes(output);
        run.output.assign(out.begin(), out.end());
    }
    return run;
}

constexpr const char* kBuiltin = " --in built-in --out built-in --timing 8";

TEST(TessaloomCli, ReceivesTheBuiltInInstrumentsPatchesAndSendsThemBack) {
    TempDir dir;
    const auto path = dir / "backup.syx";
    const CliRun receive = RunCli("receive '" + path.string() + "'" + kBuiltin, dir);
    ASSERT_EQ(receive.status, 0) << receive.errors;
    Bytes demo;
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        const auto record =
            protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p, instrument::DemoPatch(p));
        demo.insert(demo.end(), record.begin(), record.end());
    }
    EXPECT_EQ(ReadBytes(path), demo);
    // The built-in instrument's patches are demo data that a user may send on to a real JD-990:
    // the invented names, and every parameter byte zero as in an empty bank slot.
    const protocol::PatchNames names = protocol::ReadPatchNames(path);
    ASSERT_EQ(names.names.size(), 64u);
    EXPECT_EQ(names.names[0], "Warm Pad        ");
    EXPECT_EQ(names.names[63], "Amber Keys      ");
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        protocol::PatchBody body;
        body.fill(0x55);
        protocol::ReadPatchBody(body, path.string(), p);
        EXPECT_EQ(protocol::PatchName(std::span(body).first(protocol::kPatchNameSize)),
                  names.names[static_cast<std::size_t>(p)]);
        EXPECT_TRUE(std::all_of(body.begin() + protocol::kPatchNameSize, body.end(),
                                [](protocol::Byte b) { return b == 0; }))
            << "patch " << p;
    }
    EXPECT_NE(receive.errors.find("192/192 parts"), std::string::npos) << receive.errors;

    const CliRun send = RunCli("send '" + path.string() + "' --out built-in --timing 8", dir);
    EXPECT_EQ(send.status, 0) << send.errors;
    // The window's outcome line.
    EXPECT_EQ(send.output.rfind("Sent backup.syx (64 patches) in ", 0), 0u) << send.output;
    EXPECT_TRUE(send.output.ends_with(" s\n")) << send.output;

    const CliRun verified = RunCli("send '" + path.string() + "' --verify" + kBuiltin, dir);
    EXPECT_EQ(verified.status, 0) << verified.errors;
    EXPECT_EQ(verified.output.rfind("Sent backup.syx (64 patches) in ", 0), 0u) << verified.output;
    EXPECT_TRUE(verified.output.ends_with(" s. All 64 patches verified\n")) << verified.output;
    EXPECT_NE(verified.errors.find("verify 192/192 parts"), std::string::npos) << verified.errors;
}

// A backup of the whole instrument goes back block for block and is read back block for block.
TEST(TessaloomCli, SendsAndVerifiesAWholeBackup) {
    TempDir dir;
    const auto path = dir / "whole.syx";
    WriteBytes(path, MakeBlocksFile(protocol::InternalBackupBlocks(), 12));
    const CliRun run = RunCli("send '" + path.string() + "' --verify" + kBuiltin, dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output.rfind("Sent whole.syx (64 patches) in ", 0), 0u) << run.output;
    EXPECT_TRUE(run.output.ends_with(" s. Everything verified: the system settings, 16 "
                                     "performances, 64 patches and the rhythm setup\n"))
        << run.output;
    // Every piece the instrument sends the blocks in: one for the system, two a performance,
    // three a patch, the rhythm setup's common area and its 61 keys.
    EXPECT_NE(run.errors.find("verify 287/287 parts"), std::string::npos) << run.errors;
}

TEST(TessaloomCli, VerifyIsAnOptionOfSendAndNeedsTheInput) {
    TempDir dir;
    const auto path = dir / "one.syx";
    WriteBytes(path, MakeNamedDump(1));
    for (const std::string& arguments :
         {"send '" + path.string() + "' --verify --out built-in",
          "receive '" + path.string() + "' --verify" + std::string(kBuiltin)}) {
        const CliRun run = RunCli(arguments, dir);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_FALSE(run.errors.empty()) << arguments;
    }
}

// The whole instrument in one file, each block in the Data Sets the instrument sends it in, in
// address order; and the card of an instrument that has none gives its own message and no file.
TEST(TessaloomCli, ReceivesTheWholeInstrumentAndTellsAMissingCard) {
    TempDir dir;
    const auto whole = dir / "whole.syx";
    const CliRun run = RunCli("receive '" + whole.string() + "' --all" + kBuiltin, dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    const instrument::Jd990Model demo;
    Bytes expected;
    for (const protocol::MemoryBlock& block : protocol::InternalBackupBlocks()) {
        const Bytes messages = protocol::BuildBlockMessages(protocol::kFactoryDeviceByte, block,
                                                            demo.Memory(block.base, block.Size()));
        expected.insert(expected.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(ReadBytes(whole), expected);
    EXPECT_EQ(run.output.rfind("Received the whole instrument (system, 16 performances, 64 "
                               "patches, rhythm setup) into whole.syx in ",
                               0),
              0u)
        << run.output;
    EXPECT_NE(run.errors.find("287/287 Data Sets"), std::string::npos) << run.errors;

    // The built-in instrument has no card.
    const auto card = dir / "card.syx";
    const CliRun noCard = RunCli("receive '" + card.string() + "' --card" + kBuiltin, dir);
    EXPECT_EQ(noCard.status, 1);
    EXPECT_NE(noCard.errors.find("No card answers: is a memory card in the instrument?"),
              std::string::npos)
        << noCard.errors;
    EXPECT_EQ(noCard.output, "");
    EXPECT_FALSE(std::filesystem::exists(card));
}

// A receive never replaces a file that its owner protected from writing: it stops before asking
// the instrument for anything, with the words of a bank save's refusal.
TEST(TessaloomCli, ReceiveRefusesAWriteProtectedFile) {
    TempDir dir;
    const auto path = dir / "kept.syx";
    const Bytes before = MakeNamedDump(1);
    WriteBytes(path, before);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // Permissions do not hold for root: the tool then runs as an ordinary user, in a directory
    // it may write to, so that nothing but the file's protection stands in the way.
    std::string runAs;
    if (::geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv";
        runAs = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    }
    const CliRun run =
        RunCli("receive '" + path.string() + "'" + kBuiltin, dir, "/dev/null", runAs);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("Existing file " + path.string() + " is not writable"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("parts"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadBytes(path), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // the file and the tool's error output
}

TEST(TessaloomCli, FailuresExitNonZeroWithTheReason) {
    TempDir dir;
    struct Case {
        std::string arguments;
        std::string reason;
    };
    const Case cases[] = {
        {"receive /dev/full" + std::string(kBuiltin), std::strerror(ENOSPC)},
        {"send '" + (dir / "missing.syx").string() + "' --out built-in", std::strerror(ENOENT)},
        {"send x.syx --out no-such-port", "no MIDI output matches \"no-such-port\""},
        {"receive x.syx --in built-in --out built-in --timing 9", "--timing takes"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.arguments << "\n"
                                                                << run.errors;
    }
}

// A damaged MIDI file: the patches before the damage are listed and the damage is told; the
// status is 0 when a patch was found.
TEST(TessaloomCli, NamesOfADamagedMidiFileAreThoseBeforeTheDamage) {
    TempDir dir;
    const Bytes record = MakeNamedDump(1);
    // One F0 packet a message: delta 0, F0, the length as two 7-bit bytes, the message after
    // its F0.
    Bytes events;
    std::size_t offset = 0;
    for (const std::size_t length : protocol::kPartMessageLengths) {
        events.insert(events.end(),
                      {0x00, 0xF0, static_cast<protocol::Byte>(0x80 | (length - 1) >> 7),
                       static_cast<protocol::Byte>((length - 1) & 0x7F)});
        events.insert(events.end(), record.begin() + static_cast<long>(offset + 1),
                      record.begin() + static_cast<long>(offset + length));
        offset += length;
    }
    // The track says it is 100,000 bytes long: the file ends inside it.
    Bytes midi = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0,    0,    0,
                  1,   0,   96,  'M', 'T', 'r', 'k', 0, 0x01, 0x86, 0xA0};
    midi.insert(midi.end(), events.begin(), events.end());
    WriteBytes(dir / "cut.mid", midi);
    const CliRun run = RunCli("names '" + (dir / "cut.mid").string() + "'", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "11- PATCH 1         \n");
    EXPECT_NE(run.errors.find("damaged MIDI file"), std::string::npos) << run.errors;

    // Damaged before any patch: nothing listed, status 1.
    WriteBytes(dir / "early.mid", Bytes(midi.begin(), midi.begin() + 100));
    const CliRun early = RunCli("names '" + (dir / "early.mid").string() + "'", dir);
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.output, "");
    EXPECT_NE(early.errors.find("damaged MIDI file"), std::string::npos) << early.errors;
}

// Every failure a script can meet ends with a message and a non-zero status, never silently
// with 0; and nothing blocks (a pipe named like a dump file) or reads without end (a device).
TEST(TessaloomCli, BadInputsGiveAMessageAndANonZeroStatus) {
    TempDir dir;
    const auto dump = dir / "dump.syx";
    WriteBytes(dump, MakeNamedDump(2));
    WriteBytes(dir / "empty.syx", {});
    const std::string text = "a text file, not a dump\n";
    WriteBytes(dir / "notes.syx", Bytes(text.begin(), text.end()));
    WriteBytes(dir / "huge.syx", MakeNamedDump(1));
    std::filesystem::resize_file(dir / "huge.syx", protocol::kMaxDumpFileSize + 1);
    ASSERT_EQ(::mkfifo((dir / "pipe.syx").c_str(), 0600), 0);
    const auto quoted = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
    struct Case {
        std::string arguments;
        std::string output; // where standard output goes; a file when empty
        std::string reason;
    };
    const Case cases[] = {
        {"names " + quoted("dump.syx"), "/dev/full", std::strerror(ENOSPC)},
        {"files " + dir.Path().string(), "/dev/full", std::strerror(ENOSPC)},
        {"names /dev/zero", "", "not a regular file"},
        {"names " + quoted("pipe.syx"), "", "not a regular file"},
        {"names " + quoted("huge.syx"), "", "larger than 64 MiB"},
        {"send " + quoted("empty.syx") + " --out built-in --timing 8", "",
         "holds no patch for the JD990"},
        {"send " + quoted("notes.syx") + " --out built-in --timing 8", "",
         "holds no patch for the JD990"},
        {"send " + quoted("huge.syx") + " --out built-in --timing 8", "", "larger than 64 MiB"},
        {"send " + quoted("dump.syx") + " --out ''", "", "an empty name names no MIDI output"},
        {"receive x.syx --in '' --out built-in", "", "an empty name names no MIDI"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments, dir, c.output);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.arguments << "\n"
                                                                << run.errors;
    }
}

TEST(TessaloomCli, UnreadableDirectoryIsAnErrorNotAnEmptyList) {
    TempDir dir;
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    WriteBytes(locked / "a.syx", MakeNamedDump(1));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Permissions do not hold for root: the tool then runs as an ordinary user.
    std::string runAs;
    if (::geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv";
        runAs = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const CliRun run = RunCli("files '" + locked.string() + "'", dir, "/dev/null", runAs);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(std::strerror(EACCES)), std::string::npos) << run.errors;
}

TEST(TessaloomCli, HelpAndVersionAreAnswersNotErrors) {
    TempDir dir;
    const CliRun help = RunCli("--help", dir);
    EXPECT_EQ(help.status, 0) << help.errors;
    EXPECT_EQ(help.output.rfind("usage: tessaloom-cli", 0), 0u) << help.output;
    EXPECT_TRUE(help.errors.empty()) << help.errors;

    const CliRun version = RunCli("--version", dir);
    EXPECT_EQ(version.status, 0) << version.errors;
    EXPECT_EQ(version.output, std::string("tessaloom-cli ") + TESSALOOM_VERSION + "\n");
}

} // namespace
} // namespace tessaloom::test
