// Hearing a patch through the audition worker, in simulated time: the Program Change for the file
// the instrument holds, the three Data Set messages for any other file, built from the stored
// record whatever device byte and address it carries, the ways a damaged file ends an audition
// without a half message, the pauses, and the newest selection winning over the ones before.

#include "audition_fixture.h"

#include "audition/audition_worker.h"
#include "audition/patch_audition.h"
#include "audition/preview_settings.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "midi/sysex_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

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
    WriteBytes(path, MakeDump(bodies, protocol::DeviceByteForId(storedDeviceId)));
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
};

// The last-sent file as the window keeps it: the path and the file's stamp when it was sent.
LastSentFile SentNow(const std::filesystem::path& path) {
    return {path.string(), StampOfFile(path)};
}

TEST_F(PatchAuditionTest, PatchOfTheLastSentFileIsSelectedByProgramChangeAlone) {
    WriteDump(library / "bank.syx", 8);
    for (const int channel : {1, 16}) {
        SCOPED_TRACE(channel);
        ClearLog();
        g_midiChannel = channel;
        const auto request =
            audition::SelectionRequest(library / "bank.syx", 5, SentNow(library / "bank.syx"));
        EXPECT_EQ(request.kind, audition::AuditionRequest::Kind::ProgramChange);
        EXPECT_EQ(Hear(request).outcome, Outcome::ProgramChange);
        EXPECT_EQ(Messages(), std::vector<Bytes>{B({static_cast<int>(0xBF + channel), 0x05})});
    }
}

// Only the exact file the instrument holds, as it was sent, is heard by Program Change: a file
// whose name differs in its letters or is a prefix of it, or the same file written again since,
// holds other sounds, and its patch goes in with Data Sets.
TEST_F(PatchAuditionTest, EveryOtherFileThanTheExactLastSentOneIsLoadedByDataSet) {
    WriteDump(library / "src64.syx", 8);
    const LastSentFile sent = SentNow(library / "src64.syx");
    WriteDump(library / "SRC64.SYX", 8, 16);
    WriteDump(library / "src64.syx.bak", 8);
    WriteDump(library / "src6", 8);
    struct Case {
        const char* what;
        std::filesystem::path selected;
        LastSentFile lastSent;
    };
    const Case cases[] = {
        {"the name in capitals", library / "SRC64.SYX", sent},
        {"the sent name in capitals",
         library / "src64.syx",
         {Upper((library / "src64.syx").string()), sent.stamp}},
        {"a longer name", library / "src64.syx.bak", sent},
        {"a prefix", library / "src6", sent},
        {"no stamp stored", library / "src64.syx", {sent.path, std::nullopt}},
        {"another size",
         library / "src64.syx",
         {sent.path, FileStamp{sent.stamp->size + 1, sent.stamp->modified}}},
        {"another time",
         library / "src64.syx",
         {sent.path, FileStamp{sent.stamp->size, sent.stamp->modified - 1}}},
        {"nothing sent", library / "src64.syx", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        const auto request = audition::SelectionRequest(c.selected, 5, c.lastSent);
        EXPECT_EQ(request.kind, audition::AuditionRequest::Kind::FilePatch);
        EXPECT_EQ(Hear(request).outcome, Outcome::Loaded);
        EXPECT_EQ(SysexMessages().size(), 3u);
        EXPECT_TRUE(ChannelMessages().empty());
    }

    // Written again after the send, with the same size: the time stamp tells.
    ClearLog();
    struct timespec past[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (library / "src64.syx").c_str(), past, 0), 0);
    EXPECT_EQ(Hear(audition::SelectionRequest(library / "src64.syx", 5, sent)).outcome,
              Outcome::Loaded);
    EXPECT_EQ(
        Hear(audition::SelectionRequest(library / "src64.syx", 5, SentNow(library / "src64.syx")))
            .outcome,
        Outcome::ProgramChange);
}

TEST_F(PatchAuditionTest, SameFileNameInAnotherDirectoryIsLoadedByDataSet) {
    WriteDump(library / "bank.syx", 8);
    TempDir other;
    WriteDump(other / "bank.syx", 8);
    EXPECT_EQ(Hear(audition::SelectionRequest(library / "bank.syx", 5, SentNow(other / "bank.syx")))
                  .outcome,
              Outcome::Loaded);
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
        ClearLog();
        const auto bodies = WriteDump(library / "file.syx", 8, c.storedDeviceId);
        g_deviceId = c.deviceId;
        auto switches = Model().Switches();
        switches.deviceId = c.deviceId;
        Model().SetSwitches(switches);
        const AuditionResult result = Hear(FilePatch(library / "file.syx", c.index));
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
                      protocol::BuildDataSet(protocol::DeviceByteForId(c.deviceId),
                                             protocol::kTemporaryPatchArea, 0, part, body));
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
        ClearLog();
        WriteBytes(library / "cut.syx",
                   Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        const AuditionResult result = Hear(FilePatch(library / "cut.syx", c.index));
        EXPECT_EQ(result.outcome, c.sent == 3 ? Outcome::Loaded : Outcome::FileEnded);
        EXPECT_EQ(result.messagesSent, c.sent);
        EXPECT_EQ(SysexMessages().size(), static_cast<std::size_t>(c.sent));
        EXPECT_FALSE(SysexBufferHeld());
    }
}

TEST_F(PatchAuditionTest, FilesWithoutAPatchSendNothing) {
    WriteBytes(library / "text.syx", B({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(Hear(FilePatch(library / "text.syx", 0)).outcome, Outcome::NoRecord);
    EXPECT_EQ(Hear(FilePatch(library / "missing.syx", 0)).outcome, Outcome::CannotOpen);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(prompter.Warnings().empty());
}

TEST_F(PatchAuditionTest, ADataByteAbove7FIsNeverSent) {
    WriteDump(library / "file.syx", 1);
    Bytes bytes = ReadBytes(library / "file.syx");
    bytes[129 + 9 + 40] = 0x9A; // inside the second part's data
    WriteBytes(library / "file.syx", bytes);
    const AuditionResult result = Hear(FilePatch(library / "file.syx", 0));
    EXPECT_EQ(result.outcome, Outcome::DamagedData);
    EXPECT_EQ(SysexMessages().size(), 1u);
    EXPECT_FALSE(SysexBufferHeld());
}

TEST_F(PatchAuditionTest, AHeldSysexBufferRefusesTheAuditionWithoutTakingIt) {
    WriteDump(library / "file.syx", 1);
    ASSERT_TRUE(AllocSysexBuffer(15));
    EXPECT_EQ(Hear(FilePatch(library / "file.syx", 0)).outcome, Outcome::BufferHeld);
    EXPECT_TRUE(SysexBufferHeld());
    FreeSysexBuffer();
    EXPECT_TRUE(Messages().empty());
}

// A file's patch (the patch list, a search result) and a bank slot are written alike: each Data
// Set is followed by one pause, counted from the message's end (the done notice, which the
// in-process instrument gives at once, so each wait is the whole pause but for the moments the
// notice took to arrive), and the preview's note comes when the last pause is over, not later.
TEST_F(PatchAuditionTest, AFilePatchAndABankSlotArePacedAlikeAndTheNoteFollowsTheLastPause) {
    const auto bodies = WriteDump(library / "file.syx", 1);
    audition::AuditionRequest slot;
    slot.kind = audition::AuditionRequest::Kind::SlotBody;
    slot.body = MakeBody("SLOT", 9);
    g_previewSettings.autoPreview = 1;
    struct Case {
        const char* what;
        audition::AuditionRequest request;
        protocol::PatchBody heard;
    };
    const Case cases[] = {
        {"a file's patch", FilePatch(library / "file.syx", 0), bodies[0]},
        {"a bank slot", slot, slot.body},
    };
    for (const int timing : {0, 2}) {
        const long long pause = 240 - 30 * timing;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at timing " << timing);
            g_midiTiming = timing;
            ClearLog();
            const std::size_t waitsBefore = waiter.Waits().size();
            const long long start = waiter.Elapsed().count();
            EXPECT_EQ(Hear(c.request).outcome, Outcome::Loaded);
            ASSERT_TRUE(player.WaitForEnd(5s));

            const auto log = Log();
            ASSERT_EQ(log.size(), 7u);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(log[i].bytes.size(),
                          protocol::Part(static_cast<int>(i) + 1).messageLength);
            EXPECT_EQ(log[3].bytes, B({0x90, 60, 100}));
            EXPECT_EQ(Model().TemporaryPatch(), c.heard);

            // The worker's waits come before the note; the player's own come after it.
            const auto waits = waiter.Waits();
            ASSERT_GE(waits.size(), waitsBefore + 3);
            std::vector<long long> gaps;
            for (std::size_t i = 0; i < 3; ++i)
                gaps.push_back(waits[waitsBefore + i].count());
            for (const long long gap : gaps) {
                EXPECT_LE(gap, pause);
                EXPECT_GE(gap, pause / 2);
            }
            // Simulated time moves only in waits: the note is handed over the moment the third
            // message's pause ends (a millisecond of rounding for each figure).
            ASSERT_FALSE(SentAt().empty());
            const long long note = SentAt()[0] - start;
            EXPECT_LE(std::llabs(note - (gaps[0] + gaps[1] + gaps[2])), 4) << note;
        }
    }
}

TEST_F(PatchAuditionTest, AutoPreviewDecidesWhetherAPreviewFollows) {
    WriteDump(library / "file.syx", 1);
    protocol::PatchBody slot = MakeBody("SLOT", 9);
    audition::AuditionRequest slotRequest;
    slotRequest.kind = audition::AuditionRequest::Kind::SlotBody;
    slotRequest.body = slot;
    struct Case {
        const char* what;
        audition::AuditionRequest request;
        int autoPreview;
        bool plays;
    };
    const Case cases[] = {
        {"file, off", FilePatch(library / "file.syx", 0), 0, false},
        {"file, on", FilePatch(library / "file.syx", 0), 1, true},
        // What the instrument holds plays, though the file could not be read.
        {"missing file, on", FilePatch(library / "missing.syx", 0), 1, true},
        {"slot, on", slotRequest, 1, true},
        {"slot, off", slotRequest, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        g_previewSettings.autoPreview = c.autoPreview;
        Hear(c.request);
        EXPECT_TRUE(player.WaitForEnd(5s));
        EXPECT_EQ(ChannelMessages().empty(), !c.plays);
    }
}

TEST_F(PatchAuditionTest, ABankSlotGoesOutWithoutStoppingThePreview) {
    const protocol::PatchBody slot = MakeBody("SLOT", 9);
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::SlotBody;
    request.body = slot;
    g_midiTiming = 0;
    g_previewSettings.tempo =
        40; // a note of 1.5 s (simulated), still playing when the slot goes out
    // The player's clock stands still until the slot is written.
    waiter.At(100ms, [&] {
        worker.Submit(request);
        EXPECT_TRUE(worker.WaitIdle(5s));
    });
    player.Start();
    EXPECT_TRUE(player.WaitForEnd(5s));
    EXPECT_TRUE(worker.WaitIdle(5s));
    EXPECT_EQ(worker.LastResult().outcome, Outcome::Loaded);
    const auto log = Log(); // once the instrument has taken everything
    EXPECT_EQ(Model().TemporaryPatch(), slot);
    ASSERT_EQ(log.size(), 7u);
    // Note On, the three Data Sets, then the note goes on to its end.
    EXPECT_EQ(log[0].bytes, B({0x90, 60, 100}));
    for (int part = 1; part <= 3; ++part)
        EXPECT_EQ(log[static_cast<std::size_t>(part)].bytes,
                  protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                         protocol::kTemporaryPatchArea, 0, part, slot));
    EXPECT_EQ(log[4].bytes, B({0x80, 60, 100}));
    EXPECT_EQ(SentAt()[1], 1500);
}

// Selections that come while a patch is being written: the message on the wire ends with its
// pause, the rest of that patch is dropped, the waiting selections but the newest are dropped,
// and the newest is written whole.
TEST_F(PatchAuditionTest, TheNewestSelectionWinsAndIsWrittenWhole) {
    const auto bodies = WriteDump(library / "file.syx", 8);
    g_midiTiming = 0; // pauses of 240 ms
    struct Case {
        const char* what;
        std::chrono::milliseconds at; // when the later selections come
        std::size_t firstWritten;     // messages of the first patch that go out
    };
    const Case cases[] = {
        {"during the pause after the first message", 100ms, 1},
        {"during the pause after the second", 300ms, 2},
        {"during the pause after the third", 600ms, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        const auto base = waiter.Elapsed();
        waiter.At(base + c.at, [&] {
            for (int index = 1; index <= 6; ++index)
                worker.Submit(FilePatch(library / "file.syx", index));
        });
        worker.Submit(FilePatch(library / "file.syx", 0));
        ASSERT_TRUE(worker.WaitIdle(10s));
        EXPECT_EQ(worker.LastResult().outcome, Outcome::Loaded);
        const std::vector<Bytes> sent = SysexMessages();
        ASSERT_EQ(sent.size(), c.firstWritten + 3);
        for (std::size_t i = 0; i < c.firstWritten; ++i)
            EXPECT_EQ(sent[i], protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                                      protocol::kTemporaryPatchArea, 0,
                                                      static_cast<int>(i) + 1, bodies[0]));
        for (int part = 1; part <= 3; ++part)
            EXPECT_EQ(sent[c.firstWritten + static_cast<std::size_t>(part) - 1],
                      protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                             protocol::kTemporaryPatchArea, 0, part, bodies[6]));
        EXPECT_EQ(Model().TemporaryPatch(), bodies[6]);
    }
}

TEST_F(PatchAuditionTest, AProgramChangeGoesThroughTheSameWorker) {
    WriteDump(library / "bank.syx", 8);
    g_midiTiming = 0;
    const LastSentFile lastSent = SentNow(library / "bank.syx");
    // The Program Change waits for the message on the wire and its pause.
    waiter.At(waiter.Elapsed() + 100ms, [&] {
        worker.Submit(audition::SelectionRequest(library / "bank.syx", 3, lastSent));
    });
    worker.Submit(FilePatch(library / "bank.syx", 0));
    ASSERT_TRUE(worker.WaitIdle(10s));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 129u);
    EXPECT_EQ(messages[1], B({0xC0, 0x03}));
}

} // namespace
} // namespace tessaloom::test
