// Files as musicians have them: patches split otherwise than the instrument splits them, MIDI
// files, a single patch of the temporary area, backups with other data between the patches, and
// damaged ones. Each is written to disk and read back through every way in: names, one body, a
// bank's worth of bodies, and the messages a send would carry.

#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace tessaloom::protocol {
namespace {

using test::MakeBody;
using test::MakeDump;
using test::MidiFileOf;
using test::TempDir;
using test::WriteBytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A Data Set F0 41 10 57 12 a1 a2 a3 a4 data sum F7 with a right checksum.
Bytes DataSet(Byte a1, Byte a2, Byte a3, Byte a4, std::span<const Byte> data) {
    Bytes m = {kExclusiveStart, kRolandId, 0x10, kJd990ModelId, kDataSetCommand, a1, a2, a3, a4};
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(RolandChecksum(std::span<const Byte>(m).subspan(5)));
    m.push_back(kEndOfExclusive);
    return m;
}

// A patch as other tools write it: 256 bytes at offset 0, 230 at offset 256 (02 00).
Bytes Split256(Byte area, Byte patch, const PatchBody& body) {
    const std::span<const Byte> b(body);
    return Concat(
        {DataSet(area, patch, 0, 0, b.first(256)), DataSet(area, patch, 2, 0, b.subspan(256))});
}

// The instrument's own split, to any area.
Bytes Standard(Byte area, Byte patch, const PatchBody& body) {
    Bytes all;
    for (const PartLayout& part : kParts) {
        const Bytes m =
            DataSet(area, patch, part.offsetHi, part.offsetLo,
                    std::span<const Byte>(body).subspan(part.bodyOffset, part.dataBytes));
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

// Standard MIDI File pieces.
Bytes Varlen(std::uint32_t value) {
    Bytes out = {static_cast<Byte>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<Byte>(0x80 | (value & 0x7F)));
    return out;
}
Bytes Be32(std::uint32_t v) {
    return {static_cast<Byte>(v >> 24), static_cast<Byte>(v >> 16), static_cast<Byte>(v >> 8),
            static_cast<Byte>(v)};
}
// An F0 or F7 packet at `delta` ticks: status, length, bytes (after the F0 for an F0 packet).
Bytes Packet(std::uint32_t delta, Byte status, std::span<const Byte> bytes) {
    return Concat({Varlen(delta),
                   {status},
                   Varlen(static_cast<std::uint32_t>(bytes.size())),
                   Bytes(bytes.begin(), bytes.end())});
}
// Each whole message of `sysex` as one F0 packet at `delta` ticks from the one before.
Bytes Packets(const Bytes& sysex, std::uint32_t delta) {
    Bytes out;
    for (std::size_t at = 0; at < sysex.size();) {
        const std::size_t end =
            static_cast<std::size_t>(
                std::find(sysex.begin() + static_cast<long>(at), sysex.end(), kEndOfExclusive) -
                sysex.begin()) +
            1;
        const Bytes packet =
            Packet(delta, 0xF0, std::span<const Byte>(sysex).subspan(at + 1, end - at - 1));
        out.insert(out.end(), packet.begin(), packet.end());
        at = end;
    }
    return out;
}
Bytes Track(const Bytes& events) {
    const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    return Concat(
        {{'M', 'T', 'r', 'k'}, Be32(static_cast<std::uint32_t>(events.size() + 4)), events, end});
}
Bytes Smf(int format, const std::vector<Bytes>& tracks) {
    Bytes file =
        Concat({{'M', 'T', 'h', 'd'},
                Be32(6),
                {0, static_cast<Byte>(format), 0, static_cast<Byte>(tracks.size()), 0x01, 0xE0}});
    for (const Bytes& t : tracks)
        file = Concat({file, Track(t)});
    return file;
}

const PatchBody kA = MakeBody("ALPHA", 1);
const PatchBody kB = MakeBody("BRAVO", 2);
const PatchBody kC = MakeBody("CHARLIE", 3);

// Patch A as three messages, the first split over an F0 packet and an F7 packet with channel
// events between (the second in running status).
Bytes SplitPacketEvents(std::uint32_t delta) {
    const Bytes m1 = DataSet(6, 0, 0, 0, std::span<const Byte>(kA).first(118));
    const std::span<const Byte> body(m1);
    const Bytes between = {0x00, 0x90, 60, 100, 0x10, 62, 90, 0x00, 0xB0, 7, 100};
    return Concat(
        {Packet(delta, 0xF0, body.subspan(1, 50)), between, Packet(0, 0xF7, body.subspan(51)),
         Packets(Concat({DataSet(6, 0, 0, 0x76, std::span<const Byte>(kA).subspan(118, 256)),
                         DataSet(6, 0, 2, 0x76, std::span<const Byte>(kA).subspan(374))}),
                 0)});
}

struct Case {
    const char* what;
    Bytes file;
    std::vector<PatchBody> expected; // in the order listed
    PatchLayout layout = PatchLayout::Addresses;
    bool damaged = false;
};

std::vector<Case> Cases() {
    Bytes badChecksum = Split256(6, 0, kA);
    badChecksum[267 + 241 - 2] ^= 0x01; // the second message's checksum
    Bytes highByte = Split256(6, 2, kC);
    highByte[9 + 40] = 0x85;
    const Bytes system = DataSet(0x00, 0x00, 0x00, 0x00, Bytes(30, 0x11));
    const Bytes rhythm = DataSet(0x07, 0x00, 0x00, 0x00, Bytes(200, 0x22));
    const Bytes card = DataSet(0x0A, 0x00, 0x00, 0x00, std::span<const Byte>(kC).first(256));
    const Bytes twoPatches = Packets(Concat({Standard(6, 0, kA), Standard(6, 1, kB)}), 10);
    const Bytes truncatedMidi = [&] {
        const Bytes whole = Smf(0, {twoPatches});
        return Bytes(whole.begin(), whole.end() - 300); // inside patch B's last message
    }();
    Bytes longVarlen = Smf(0, {Concat({Packets(Standard(6, 0, kA), 0),
                                       {0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100},
                                       Packets(Standard(6, 1, kB), 0)})});

    return {
        {"256 + 230 split", Concat({Split256(6, 0, kA), Split256(6, 1, kB)}), {kA, kB}},
        {"a single patch of 256 + 230 bytes (no whole stride)", Split256(6, 5, kB), {kB}},
        {"MIDI file, format 0, a message over an F0 and an F7 packet",
         Smf(0, {Concat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                         Packets(Split256(6, 1, kB), 0),
                         SplitPacketEvents(5)})}),
         {kB, kA}},
        // Track 2's patch comes first in time (in track order the file would be a standard
        // record and a piece too short for a stride); the channel events of track 1 stand
        // between the packets of a split message.
        {"MIDI file, format 1, tracks merged in time order",
         Smf(1, {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                 SplitPacketEvents(500),
                 Packets(Split256(6, 1, kB), 10)}),
         {kB, kA}},
        {"a standard dump in a MIDI file", Smf(0, {twoPatches}), {kA, kB}, PatchLayout::Strides},
        {"a single patch of the temporary area", Standard(3, 0, kC), {kC}},
        {"system data before, rhythm and card data between the patches",
         Concat({system, Standard(6, 0, kA), rhythm, card, Standard(6, 1, kB)}),
         {kA, kB}},
        {"a message with a wrong checksum is left out",
         Concat({badChecksum, Split256(6, 1, kB)}),
         {kB}},
        {"a message with a byte above 7F is left out",
         Concat({highByte, Split256(6, 1, kB)}),
         {kB}},
        // Later data replaces earlier; the patch keeps the place of its first message.
        {"the same patch twice",
         Concat({Split256(6, 4, kA), Split256(6, 7, kC), Split256(6, 4, kB)}),
         {kB, kC}},
        {"a patch given in part is not listed",
         Concat({Split256(6, 0, kA), Bytes(DataSet(6, 1, 0, 0, Bytes(100, 0x30)))}),
         {kA}},
        {"a MIDI file cut short", truncatedMidi, {kA}, PatchLayout::Strides, true},
        {"a MIDI file with a delta time of five bytes",
         longVarlen,
         {kA},
         PatchLayout::Strides,
         true},
    };
}

TEST(OutsideFiles, EachFileGivesItsPatchesByEveryWayIn) {
    TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "file.syx";
        WriteBytes(path, c.file);

        const PatchNames names = ReadPatchNames(path);
        ASSERT_EQ(names.status, PatchNames::Status::Ok);
        EXPECT_EQ(names.damage.empty(), !c.damaged) << names.damage;
        ASSERT_EQ(names.names.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(names.names[i], PatchName(c.expected[i])) << "patch " << i;

        PatchFileScanner scanner;
        const auto outcome = scanner.Scan(path, {0, kBankSlots});
        EXPECT_EQ(outcome.layout, c.layout);
        ASSERT_EQ(scanner.BodyCount(), static_cast<std::size_t>(kBankSlots));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(scanner.Body(i), c.expected[i]) << "patch " << i;
            EXPECT_EQ(scanner.BodyBytesRead(i), kPatchBodySize);
            PatchBody one{};
            ReadPatchBody(one, path, static_cast<int>(i));
            EXPECT_EQ(one, c.expected[i]) << "patch " << i;
        }
        // A slot past the patches read by address gets a blank patch, as a bank loaded from a
        // short dump does (by strides it gets what the file holds there, as always).
        if (c.layout == PatchLayout::Addresses) {
            EXPECT_EQ(PatchName(scanner.Body(c.expected.size())), std::string(16, ' '));
        }

        // Walked body by body (the sound index, the sheet, show and diff): the listed patches,
        // in the listed order, nothing more.
        std::vector<PatchBody> walked;
        PatchFileScanner walker;
        ForEachListedBody(c.file, walker, [&](const PatchBody& body) { walked.push_back(body); });
        EXPECT_EQ(walked, c.expected);

        // The same bytes under a .mid name, and in memory, read the same.
        WriteBytes(dir / "file.MID", c.file);
        EXPECT_EQ(ReadPatchNames(dir / "file.MID").names, names.names);
        PatchBody inMemory{};
        ASSERT_TRUE(ReadPatchBody(inMemory, c.file, 0));
        EXPECT_EQ(inMemory, c.expected[0]);
    }
}

TEST(OutsideFiles, ASendCarriesTheMessagesNeverTheMidiFilesOwnBytes) {
    TempDir dir;
    const Bytes split = Concat({Split256(6, 0, kA), Split256(6, 1, kB)});
    // A .syx file goes out as it is stored, its own split kept.
    WriteBytes(dir / "split.syx", split);
    const SysexMessages syx = ReadSysexMessages(dir / "split.syx");
    EXPECT_TRUE(syx.opened && syx.holdsPatch && syx.patchesInPlace);
    EXPECT_EQ(syx.bytes, split);

    // A MIDI file: the messages it carries, the split one put back together.
    const Bytes midi = Smf(0, {Concat({SplitPacketEvents(0), Packets(Split256(6, 1, kB), 3)})});
    WriteBytes(dir / "song.mid", midi);
    const SysexMessages fromMidi = ReadSysexMessages(dir / "song.mid");
    EXPECT_TRUE(fromMidi.opened && fromMidi.holdsPatch && fromMidi.patchesInPlace);
    EXPECT_EQ(fromMidi.bytes, Concat({Standard(6, 0, kA), Split256(6, 1, kB)}));

    // Patches written elsewhere than 11, 12, ...: the instrument does not hold patch i in i.
    for (const Bytes& file : {Split256(6, 3, kA), Standard(3, 0, kA)}) {
        WriteBytes(dir / "elsewhere.syx", file);
        const SysexMessages elsewhere = ReadSysexMessages(dir / "elsewhere.syx");
        EXPECT_TRUE(elsewhere.holdsPatch);
        EXPECT_FALSE(elsewhere.patchesInPlace);
    }

    WriteBytes(dir / "text.syx", Bytes(40, 'x'));
    EXPECT_FALSE(ReadSysexMessages(dir / "text.syx").holdsPatch);
}

TEST(OutsideFiles, ADamagedMidiFileWithoutPatchesHoldsNone) {
    TempDir dir;
    const Bytes header = Smf(0, {});
    // The track says it is longer than the file.
    const Bytes cut = Concat({header, {'M', 'T', 'r', 'k'}, Be32(1000), {0x00, 0xF0, 0x03, 0x41}});
    WriteBytes(dir / "cut.mid", cut);
    const PatchNames names = ReadPatchNames(dir / "cut.mid");
    EXPECT_EQ(names.status, PatchNames::Status::NoRecord);
    EXPECT_FALSE(names.damage.empty());
    EXPECT_TRUE(names.names.empty());
}

// Memory that a read costs, measured in a child process of its own: the most it ever held
// (ru_maxrss, in KiB) after reading `path`, less what it held before.
long ReadCostKiB(const std::filesystem::path& path) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        PatchFileScanner scanner;
        scanner.Scan(path, {0, kBankSlots});
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        [[maybe_unused]] const auto n = ::write(pipeFds[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long grown = -1;
    if (::read(pipeFds[0], &grown, sizeof grown) != sizeof grown)
        grown = -1;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return grown;
}

TEST(OutsideFiles, ALargeFileCostsNoMoreMemoryThanASmallOne) {
    TempDir dir;
    // 60 MB of patches read by address (so every byte is looked at), and 100 MB that is refused.
    const Bytes patch = Split256(6, 0, kA);
    {
        std::ofstream out(dir / "large.syx", std::ios::binary);
        for (std::size_t written = 0; written < 60'000'000; written += patch.size())
            out.write(reinterpret_cast<const char*>(patch.data()),
                      static_cast<std::streamsize>(patch.size()));
    }
    {
        std::ofstream out(dir / "huge.syx", std::ios::binary);
        out.write(reinterpret_cast<const char*>(patch.data()),
                  static_cast<std::streamsize>(patch.size()));
    }
    std::filesystem::resize_file(dir / "huge.syx", 100'000'000);

    PatchFileScanner scanner;
    EXPECT_EQ(scanner.Scan(dir / "large.syx").status, PatchFileScanner::Status::Ok);
    EXPECT_EQ(scanner.Count(), 1u);
    const auto huge = scanner.Scan(dir / "huge.syx");
    EXPECT_EQ(huge.status, PatchFileScanner::Status::CannotOpen);
    EXPECT_TRUE(huge.tooLarge);

    // A few MiB at most: the reader's piece, not the file.
    for (const char* name : {"large.syx", "huge.syx"}) {
        const long kib = ReadCostKiB(dir / name);
        EXPECT_GE(kib, 0) << name;
        EXPECT_LT(kib, 4 * 1024) << name;
    }
}

// A download cut short: 38 whole patches, the 39th cut inside its second message. The whole
// patches are listed and the reader says that the file ends inside patch 57; a send carries the
// whole messages only, never the cut-off one.
TEST(OutsideFiles, ADumpCutShortSaysWhereItEndsAndGivesOnlyWholeMessages) {
    TempDir dir;
    std::vector<PatchBody> bodies;
    for (int s = 0; s < kBankSlots; ++s)
        bodies.push_back(MakeBody("CUT " + std::to_string(s), 100 + s));
    Bytes cut = MakeDump(bodies);
    cut.resize(20000);
    WriteBytes(dir / "cut.syx", cut);
    WriteBytes(dir / "whole.syx", MakeDump(bodies));
    // One patch of 256 + 230 bytes whose second message is cut: read by address.
    Bytes split = Split256(6, 0, kA);
    split.resize(split.size() - 40);
    WriteBytes(dir / "split.syx", split);

    const PatchNames names = ReadPatchNames(dir / "cut.syx");
    ASSERT_EQ(names.status, PatchNames::Status::Ok);
    EXPECT_EQ(names.names.size(), 38u);
    EXPECT_EQ(names.names.back(), "CUT 37          ");
    EXPECT_TRUE(names.endsInsidePatch);
    EXPECT_EQ(EndsInsidePatchText("cut.syx", names.names.size()),
              "cut.syx ends inside patch 57: 38 whole patches");
    EXPECT_EQ(EndsInsidePatchText("one.syx", 1), "one.syx ends inside patch 12: 1 whole patch");
    EXPECT_FALSE(ReadPatchNames(dir / "whole.syx").endsInsidePatch);
    const PatchNames splitNames = ReadPatchNames(dir / "split.syx");
    EXPECT_TRUE(splitNames.names.empty());
    EXPECT_TRUE(splitNames.endsInsidePatch);

    const SysexMessages messages = ReadSysexMessages(dir / "cut.syx");
    ASSERT_TRUE(messages.holdsPatch);
    EXPECT_TRUE(messages.endsInsidePatch);
    EXPECT_EQ(messages.wholePatches, 38u);
    ASSERT_EQ(messages.whole.size(), 38u * 3 + 1);
    EXPECT_EQ(messages.whole.back().offset + messages.whole.back().length, 38u * 519 + 129);
    EXPECT_TRUE(messages.split.endsInsideMessage);
    EXPECT_EQ(messages.split.leftOutBytes, 20000u - (38u * 519 + 129));
    for (const MessageSpan& m : messages.whole)
        ASSERT_EQ(messages.bytes[m.offset + m.length - 1], kEndOfExclusive);
}

// Only F0, a Roland header, data bytes and F7 make a whole message; anything else is left out.
TEST(SplitMessages, TakesOnlyWholeRolandMessages) {
    const Bytes roland = {0xF0, 0x41, 0x10, 0x57, 0x12, 0x01, 0xF7};
    struct SplitCase {
        const char* what;
        Bytes bytes;
        std::size_t whole;
        std::size_t leftOut;
        std::size_t broken;
        bool endsInside;
    };
    const SplitCase cases[] = {
        {"one message", roland, 1, 0, 0, false},
        {"bytes before and between", Concat({{0x0A, 0x0D}, roland, {0x20}, roland}), 2, 3, 0,
         false},
        {"another maker's message", Concat({{0xF0, 0x43, 0x10, 0x01, 0xF7}, roland}), 1, 5, 1,
         false},
        {"a message cut off by the next", Concat({{0xF0, 0x41, 0x10, 0x57}, roland}), 1, 4, 1,
         false},
        {"a message cut off by a status byte", Concat({{0xF0, 0x41, 0x10, 0x90, 0xF7}, roland}), 1,
         5, 1, false},
        {"a message cut off by the end", Concat({roland, {0xF0, 0x41, 0x10, 0x57, 0x12}}), 1, 5, 1,
         true},
    };
    for (const SplitCase& c : cases) {
        MessageSplit split;
        const std::vector<MessageSpan> whole = SplitMessages(c.bytes, &split);
        EXPECT_EQ(whole.size(), c.whole) << c.what;
        for (const MessageSpan& m : whole)
            EXPECT_EQ(Bytes(c.bytes.begin() + static_cast<long>(m.offset),
                            c.bytes.begin() + static_cast<long>(m.offset + m.length)),
                      roland)
                << c.what;
        EXPECT_EQ(split.leftOutBytes, c.leftOut) << c.what;
        EXPECT_EQ(split.brokenMessages, c.broken) << c.what;
        EXPECT_EQ(split.endsInsideMessage, c.endsInside) << c.what;
    }
}

// A message with a wrong checksum, which the instrument ignores, marks its patch: in a standard
// dump (read by strides, checksums otherwise not looked at) and in a file read by address.
TEST(OutsideFiles, APatchWithAWrongChecksumIsMarked) {
    TempDir dir;
    Bytes dump = MakeDump({kA, kB, kC});
    dump[519 + 129 + 265] ^= 0x01; // patch 12, part 2: its checksum
    WriteBytes(dir / "dump.syx", dump);
    Bytes byAddress = Concat({Split256(6, 3, kA), Split256(6, 4, kB)});
    Bytes bad = DataSet(6, 4, 0, 0, std::span<const Byte>(kC).first(16));
    bad[bad.size() - 2] ^= 0x01;
    byAddress = Concat({byAddress, bad});
    WriteBytes(dir / "address.syx", byAddress);

    const PatchNames dumpNames = ReadPatchNames(dir / "dump.syx");
    ASSERT_EQ(dumpNames.names.size(), 3u);
    EXPECT_EQ(dumpNames.damaged, std::vector<int>{1});
    const PatchNames addressNames = ReadPatchNames(dir / "address.syx");
    ASSERT_EQ(addressNames.names.size(), 2u);
    EXPECT_EQ(addressNames.names[1], "BRAVO           ");
    EXPECT_EQ(addressNames.damaged, std::vector<int>{1});
    WriteBytes(dir / "sound.syx", MakeDump({kA, kB, kC}));
    EXPECT_TRUE(ReadPatchNames(dir / "sound.syx").damaged.empty());
}

// A MIDI file of millions of one-byte SysEx events costs memory by the events kept, which are
// bounded, not by the events it holds: reading stops at the bound and says so.
TEST(OutsideFiles, AMidiFileOfManyTinyEventsIsReadOnlyToTheBound) {
    TempDir dir;
    const Bytes patch = Standard(6, 0, kA);
    Bytes events = Packets(patch, 0);
    const Bytes tiny = {0x00, 0xF0, 0x01, 0xF7}; // at once, F0, one byte: F7
    const std::size_t count = 60'000'000 / tiny.size();
    const std::size_t head = events.size();
    events.resize(head + count * tiny.size());
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(events.data() + head + i * tiny.size(), tiny.data(), tiny.size());
    WriteBytes(dir / "tiny.mid", Smf(0, {events}));
    events = Bytes();

    const auto start = std::chrono::steady_clock::now();
    const PatchNames names = ReadPatchNames(dir / "tiny.mid");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(names.status, PatchNames::Status::Ok);
    EXPECT_EQ(names.names, std::vector<std::string>{"ALPHA           "});
    EXPECT_TRUE(names.tooManyMessages);
    EXPECT_TRUE(names.damage.empty());
    EXPECT_EQ(TooManyMessagesText("tiny.mid"),
              "tiny.mid holds more than 4096 SysEx messages, far more than a dump: only the "
              "patches of the first 4096 are listed");
    // Loose bounds on a shared machine: without the bound this took seconds and 600 MB.
    EXPECT_LT(took, std::chrono::seconds(3));
    const long kib = ReadCostKiB(dir / "tiny.mid");
    EXPECT_GE(kib, 0);
    EXPECT_LT(kib, 16 * 1024);
    // A file of fewer messages is read whole and says nothing.
    WriteBytes(dir / "few.mid", MidiFileOf(patch));
    EXPECT_FALSE(ReadPatchNames(dir / "few.mid").tooManyMessages);
}

// One image read file after file, as a search does: each read gives that file's bytes whole,
// whatever the one before left in the buffer, and one that cannot be read gives nothing.
TEST(OutsideFiles, AKeptImageGivesEachFileItsOwnBytes) {
    TempDir dir;
    const Bytes large = MakeDump({MakeBody("LARGE", 1), MakeBody("LARGE 2", 2)});
    // Larger than one piece of the reader.
    Bytes huge(kReadPieceSize * 2 + 3);
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i] = static_cast<Byte>(i % 251);
    WriteBytes(dir / "large.syx", large);
    WriteBytes(dir / "small.syx", Bytes{0xF0, 0x41, 0xF7});
    WriteBytes(dir / "huge.syx", huge);
    WriteBytes(dir / "empty.syx", Bytes{});
    std::filesystem::create_directory(dir / "folder.syx");
    WriteBytes(dir / "too large.syx", Bytes{1});
    std::filesystem::resize_file(dir / "too large.syx", kMaxDumpFileSize + 1);

    FileImage image;
    for (const char* name : {"large.syx", "small.syx", "huge.syx", "missing.syx", "large.syx",
                             "empty.syx", "folder.syx", "too large.syx", "small.syx"}) {
        SCOPED_TRACE(name);
        ReadFileImage(dir / name, image);
        const FileImage whole = ReadFileImage(dir / name);
        EXPECT_EQ(image.opened, whole.opened);
        EXPECT_EQ(image.tooLarge, whole.tooLarge);
        EXPECT_EQ(image.error, whole.error);
        EXPECT_EQ(image.bytes, whole.bytes);
        if (whole.opened) {
            EXPECT_EQ(image.bytes, test::ReadBytes(dir / name));
        }
    }
}

} // namespace
} // namespace tessaloom::protocol
