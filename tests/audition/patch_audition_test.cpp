// Hearing a patch: the Program Change for the file the instrument holds, the three Data Set
// messages for any other file, built from the stored record whatever device byte and address it
// carries, and the ways a damaged file ends an audition without a half message.

#include "audition_fixture.h"

#include "audition/patch_audition.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/sysex_buffer.h"

#include <algorithm>
#include <cctype>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using audition::AuditionResult;
using Outcome = AuditionResult::Outcome;
using protocol::Bytes;

// A library file of `count` patches, written with the stored device byte of `storedDeviceId`.
std::vector<protocol::PatchBody> WriteDump(const std::filesystem::path& path, int count,
                                           int storedDeviceId = 17) {
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(MakeBody("PATCH " + std::to_string(i + 1), 7 * i + 3));
    const int deviceId = g_deviceId;
    g_deviceId = storedDeviceId;
    WriteBytes(path, MakeDump(bodies));
    g_deviceId = deviceId;
    return bodies;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

class PatchAuditionTest : public AuditionTest {
protected:
    // The full path of a file of the library directory, as the window passes it.
    std::string Lib(const std::string& name) const { return (library / name).string(); }
};

TEST_F(PatchAuditionTest, PatchOfTheLastSentFileIsSelectedByProgramChangeAlone) {
    WriteDump(library / "bank.syx", 8);
    struct Case {
        int channel;
        std::string lastSent;
        Bytes expected;
    };
    const Case cases[] = {
        {1, (library / "bank.syx").string(), B({0xC0, 0x05})},
        {16, (library / "bank.syx").string(), B({0xCF, 0x05})},
        // The whole path, letters compared without regard to case.
        {1, Upper((library / "bank.syx").string()), B({0xC0, 0x05})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastSent);
        Model().ClearLog();
        g_midiChannel = c.channel;
        g_lastSentFile = c.lastSent;
        EXPECT_EQ(audition::OnPatchSelected(Lib("bank.syx"), 5).outcome, Outcome::ProgramChange);
        EXPECT_EQ(Messages(), std::vector<Bytes>{c.expected});
    }
}

TEST_F(PatchAuditionTest, SameFileNameInAnotherDirectoryIsLoadedByDataSet) {
    WriteDump(library / "bank.syx", 8);
    TempDir other;
    g_lastSentFile = (other / "bank.syx").string();
    EXPECT_EQ(audition::OnPatchSelected(Lib("bank.syx"), 5).outcome, Outcome::Loaded);
    EXPECT_EQ(SysexMessages().size(), 3u);
    EXPECT_TRUE(ChannelMessages().empty());
}

TEST_F(PatchAuditionTest, ThreeDataSetsCarryTheStoredDataWithTheirOwnHeaderAndChecksum) {
    struct Case {
        const char* what;
        int storedDeviceId; // the device byte the file's messages carry
        int deviceId;       // the program's setting now
        int index;
        protocol::Byte deviceByte;
    };
    const Case cases[] = {
        {"device 17, first patch", 17, 17, 0, 0x10},
        {"device 1, a later patch", 17, 1, 5, 0x00},
        {"file stored for another device", 3, 17, 6, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model().ClearLog();
        const auto bodies = WriteDump(library / "file.syx", 8, c.storedDeviceId);
        g_deviceId = c.deviceId;
        auto switches = Model().Switches();
        switches.deviceId = c.deviceId;
        Model().SetSwitches(switches);
        const AuditionResult result = audition::AuditionFilePatch(Lib("file.syx"), c.index);
        EXPECT_EQ(result.outcome, Outcome::Loaded);
        EXPECT_EQ(result.messagesSent, 3);

        const auto body = bodies[static_cast<std::size_t>(c.index)];
        const std::vector<Bytes> sent = SysexMessages();
        ASSERT_EQ(sent.size(), 3u);
        for (int part = 1; part <= 3; ++part) {
            const Bytes& message = sent[static_cast<std::size_t>(part - 1)];
            EXPECT_EQ(message.size(), protocol::Part(part).messageLength);
            EXPECT_EQ(message[2], c.deviceByte);
            EXPECT_EQ(message,
                      protocol::BuildDataSet(protocol::kTemporaryPatchArea, 0, part, body));
        }
        EXPECT_EQ(Model().TemporaryPatch(), body);
    }
}

TEST_F(PatchAuditionTest, AFileThatEndsWithinThePatchSendsOnlyTheCompleteMessages) {
    WriteDump(library / "whole.syx", 2);
    const Bytes whole = ReadBytes(library / "whole.syx");
    const std::size_t record = protocol::kPatchRecordSize;
    struct Case {
        std::size_t keep; // bytes of the file kept
        int index;
        int sent;
    };
    const Case cases[] = {
        {record + 100, 1, 0},             // within the first stored message
        {record + 129 + 200, 1, 1},       // within the second
        {record + 129 + 267 + 50, 1, 2},  // within the third
        {record + 129 + 267 + 120, 1, 2}, // the last data byte missing
        // Only the last checksum and F7 missing: the data is whole, the checksum is new anyway.
        {record + 129 + 267 + 121, 1, 3},
        {record, 1, 0}, // an index past the last record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        Model().ClearLog();
        WriteBytes(library / "cut.syx", Bytes(whole.begin(), whole.begin() + c.keep));
        const AuditionResult result = audition::AuditionFilePatch(Lib("cut.syx"), c.index);
        EXPECT_EQ(result.outcome, c.sent == 3 ? Outcome::Loaded : Outcome::FileEnded);
        EXPECT_EQ(result.messagesSent, c.sent);
        EXPECT_EQ(SysexMessages().size(), static_cast<std::size_t>(c.sent));
        EXPECT_FALSE(SysexBufferHeld());
    }
}

TEST_F(PatchAuditionTest, FilesWithoutAPatchSendNothing) {
    WriteBytes(library / "text.syx", B({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(audition::AuditionFilePatch(Lib("text.syx"), 0).outcome, Outcome::NoRecord);
    EXPECT_EQ(audition::AuditionFilePatch(Lib("missing.syx"), 0).outcome, Outcome::CannotOpen);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(prompter.Warnings().empty());
}

TEST_F(PatchAuditionTest, ADataByteAbove7FIsNeverSent) {
    WriteDump(library / "file.syx", 1);
    Bytes bytes = ReadBytes(library / "file.syx");
    bytes[129 + 9 + 40] = 0x9A; // inside the second part's data
    WriteBytes(library / "file.syx", bytes);
    const AuditionResult result = audition::AuditionFilePatch(Lib("file.syx"), 0);
    EXPECT_EQ(result.outcome, Outcome::DamagedData);
    EXPECT_EQ(SysexMessages().size(), 1u);
    EXPECT_FALSE(SysexBufferHeld());
}

TEST_F(PatchAuditionTest, AHeldSysexBufferRefusesTheAuditionWithoutTakingIt) {
    WriteDump(library / "file.syx", 1);
    ASSERT_TRUE(AllocSysexBuffer(15));
    EXPECT_EQ(audition::AuditionFilePatch(Lib("file.syx"), 0).outcome, Outcome::BufferHeld);
    EXPECT_TRUE(SysexBufferHeld());
    FreeSysexBuffer();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PatchAuditionTest, PausesFollowEachMessageAndThePreviewComesAfterTheLast) {
    WriteDump(library / "file.syx", 1);
    g_midiTiming = 7;
    g_autoPreview = 1;
    const auto start = std::chrono::steady_clock::now();
    audition::OnPatchSelected(Lib("file.syx"), 0);
    ASSERT_TRUE(WaitForLog([](const auto& log) { return log.size() >= 4; }));
    const auto log = Log();
    // Loose lower bounds only, counted from the call: a message can reach the instrument late,
    // never before the pauses ahead of it have passed.
    EXPECT_GE(log[1].at - start, 30ms);
    EXPECT_GE(log[2].at - start, 60ms);
    EXPECT_EQ(log[3].bytes, B({0x90, 60, 100}));
    EXPECT_GE(log[3].at - start, 150ms);
}

TEST_F(PatchAuditionTest, AutoPreviewDecidesWhetherAPreviewFollows) {
    WriteDump(library / "file.syx", 1);
    for (int autoPreview : {0, 1}) {
        SCOPED_TRACE(autoPreview);
        Model().ClearLog();
        g_autoPreview = autoPreview;
        audition::OnPatchSelected(Lib("file.syx"), 0);
        EXPECT_TRUE(audition::WaitForPreviewEnd(5s));
        EXPECT_EQ(SysexMessages().size(), 3u);
        EXPECT_EQ(ChannelMessages().empty(), autoPreview == 0);
    }
}

TEST_F(PatchAuditionTest, NoSelectionDoesNothing) {
    WriteDump(library / "file.syx", 1);
    g_autoPreview = 1;
    EXPECT_EQ(audition::OnPatchSelected("", 0).outcome, Outcome::NoSelection);
    EXPECT_EQ(audition::OnPatchSelected(Lib("file.syx"), -1).outcome, Outcome::NoSelection);
    EXPECT_FALSE(audition::PreviewPlaying());
    EXPECT_TRUE(Messages().empty());
}

} // namespace
} // namespace tessaloom::test
