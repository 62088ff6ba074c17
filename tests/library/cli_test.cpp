// tessaloom-cli as a script runs it, against the built-in virtual JD-990: exit status, the file,
// and the error text on stderr.

#include "instrument/jd990_model.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

struct CliRun {
    int status = -1;
    std::string errors;
};

CliRun RunCli(const std::string& arguments, const TempDir& dir) {
    const auto errors = dir / "stderr.txt";
    const std::string command = std::string("'") + TESSALOOM_CLI_PATH + "' " + arguments +
                                " >/dev/null 2>'" + errors.string() + "'";
    CliRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes text = ReadBytes(errors);
    run.errors.assign(text.begin(), text.end());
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
        const auto record = protocol::BuildPatchRecord(p, instrument::DemoPatch(p));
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

} // namespace
} // namespace tessaloom::test
