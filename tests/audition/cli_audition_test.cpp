// tessaloom-cli's audition, preview and record commands as a script runs them, against the
// built-in virtual JD-990: exit status, the motif file, the reason on stderr.

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

// Status stays -1 when the process did not exit normally, for example when a signal ended it.
struct CliRun {
    int status = -1;
    std::string errors;
};

// Paths are single-quoted for the shell, `--program-dir` points the CLI at the test's directory so
// the files it reads and writes stay there, stdout is dropped and stderr is kept in a file.
CliRun RunCli(const std::string& arguments, const TempDir& dir) {
    const auto errors = dir / "stderr.txt";
    const std::string command = std::string("'") + TESSALOOM_CLI_PATH + "' " + arguments +
                                " --program-dir '" + dir.Path().string() + "' >/dev/null 2>'" +
                                errors.string() + "'";
    CliRun run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be unpacked from it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Read back as raw bytes, so the reason text is whatever the CLI wrote, unchanged.
    const Bytes text = ReadBytes(errors);
    run.errors.assign(text.begin(), text.end());
    return run;
}

TEST(TessaloomCliAudition, CommandsRunAgainstTheBuiltInInstrument) {
    TempDir dir;
    // A dump of 16 named patches that the audition command reads by its bank number.
    WriteBytes(dir / "bank.syx", MakeNamedDump(16));
    const std::string dump = "'" + (dir / "bank.syx").string() + "'";
    for (const std::string& arguments :
         {"audition " + dump + " 28 --out built-in --timing 8",
          std::string("preview --out built-in --type arpeggio --range 1 --tempo 200"),
          std::string("preview --out built-in --type custom8")}) {
        SCOPED_TRACE(arguments);
        const CliRun run = RunCli(arguments, dir);
        EXPECT_EQ(run.status, 0) << run.errors;
    }
}

TEST(TessaloomCliAudition, RecordSavesTheMotifFileAndKeepsTheOtherMotifs) {
    TempDir dir;
    // Motif 1 holds one note on at time 0; every motif ends with the terminator -1.
    Bytes file(64000);
    file[0] = 0x90;
    file[1] = 60;
    file[2] = 100;
    for (std::size_t motif = 0; motif < 8; ++motif) {
        // Motif 0 has one entry, so its terminator is the second time slot (4004); each other
        // motif is empty, so its terminator is its first time slot, e.g. motif 2 at 20000.
        const std::size_t terminator = 8000 * motif + 4000 + (motif == 0 ? 4 : 0);
        for (std::size_t i = 0; i < 4; ++i)
            file[terminator + i] = 0xFF;
    }
    WriteBytes(dir / "custom.dat", file);

    const CliRun run = RunCli("record 5 --in built-in --seconds 1", dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    // With no input during the second, the recording keeps nothing.
    EXPECT_NE(run.errors.find("0 messages recorded into custom motif 5"), std::string::npos)
        << run.errors;
    // An empty recording leaves motif 5 as it was, and every other motif is saved back byte for
    // byte.
    EXPECT_EQ(ReadBytes(dir / "custom.dat"), file);
}

TEST(TessaloomCliAudition, WrongArgumentsAndFailuresExitNonZeroWithTheReason) {
    TempDir dir;
    const Bytes dump = MakeNamedDump(1);
    // Only the first 300 bytes, which hold one of the patch's three stored messages whole, as the
    // expected reason says.
    WriteBytes(dir / "short.syx", Bytes(dump.begin(), dump.begin() + 300));
    struct Case {
        std::string arguments;
        int status;
        std::string reason;
    };
    // Argument errors exit with 2; failures while running, such as an unreadable file or no
    // matching port, exit with 1.
    const Case cases[] = {
        {"audition x.syx 19 --out built-in", 2, "11 to 88"},
        {"audition '" + (dir / "missing.syx").string() + "' 11 --out built-in", 1, "cannot read"},
        {"audition '" + (dir / "short.syx").string() + "' 11 --out built-in --timing 8", 1,
         "1 of 3 messages sent"},
        {"audition x.syx 11", 2, "usage"},
        {"preview --out built-in --type chord", 2, "--type takes"},
        {"preview --out built-in --tempo 300", 2, "--tempo takes a number from 40 to 200"},
        {"preview --out nothing-like-this", 1, "no MIDI output matches"},
        {"record 9 --in built-in", 2, "1 to 8"},
        {"record 2 --in built-in --seconds 0", 2, "--seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << run.errors;
        // The reason only has to appear somewhere in stderr, not match it whole.
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
    }
}

} // namespace
} // namespace tessaloom::test
