// Banks on disk: the bytes of a saved bank, loading any dump file, and what a failed save leaves.

#include "bank/bank_file.h"
#include "file_failures.h"
#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessaloom::bank {
namespace {

using protocol::Byte;
using protocol::Bytes;
using protocol::PatchBody;
using test::MakeBody;
using test::MakeDump;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The device byte used for every save except the second save in the device test; the first test
// expects it to appear as 0x10 in byte 2 of each message.
constexpr protocol::DeviceByte kDevice = protocol::kFactoryDeviceByte;

// Each test gets its own TempDir, so files written by one test never reach another.
class BankFileTest : public ::testing::Test {
protected:
    // Each slot gets a body with its own name and seed, so a slot moved, dropped or swapped shows
    // up as an inequality in comparisons.
    static Bank FilledBank() {
        Bank bank;
        for (int s = 0; s < protocol::kBankSlots; ++s)
            bank.slots[static_cast<std::size_t>(s)] = MakeBody("SLOT " + std::to_string(s), s);
        return bank;
    }

    // Names of the files left in the directory: a failed save must not leave a temporary one.
    std::vector<std::string> DirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        // Sorted so the comparisons below do not depend on the order the directory iterator
        // returns entries in.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_F(BankFileTest, AnEmptyBankIs192DataSetsToTheInternalPatchesWithValidChecksums) {
    Bank bank;
    ClearBankSlots(bank);
    const auto path = dir / "bank.syx";
    ASSERT_TRUE(SaveBankFile(bank, path, kDevice).saved);
    const Bytes file = ReadBytes(path);
    // 64 slots times three messages of 129 + 267 + 123 = 519 bytes gives 64 * 519 = 33216 bytes,
    // with nothing before, between or after them.
    ASSERT_EQ(file.size(), 33216u);

    // Each part's length and the last two bytes of its address, slot by slot.
    struct PartHead {
        std::size_t length;
        Byte offsetHi;
        Byte offsetLo;
    };
    // The three lengths add up to 519, one patch's share of the file.
    const PartHead parts[3] = {{129, 0x00, 0x00}, {267, 0x00, 0x76}, {123, 0x02, 0x76}};
    std::size_t at = 0;
    for (int s = 0; s < 64; ++s) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t length = parts[k].length;
            SCOPED_TRACE("slot " + std::to_string(s) + " part " + std::to_string(k + 1));
            // The first nine bytes of each message: F0, three fixed bytes, the device byte, 0x12,
            // 0x06, the slot number s, then the part's two address bytes.
            const Bytes head(file.begin() + static_cast<long>(at),
                             file.begin() + static_cast<long>(at) + 9);
            EXPECT_EQ(head, (Bytes{0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, static_cast<Byte>(s),
                                   parts[k].offsetHi, parts[k].offsetLo}));
            EXPECT_EQ(file[at + length - 1], 0xF7);
            // The checksum rule: the bytes from the first address byte through the checksum byte
            // must sum to a multiple of 128, so the checksum byte itself is counted and the
            // closing F7 is not.
            unsigned sum = 0;
            for (std::size_t i = at + 5; i < at + length - 1; ++i)
                sum += file[i];
            EXPECT_EQ(sum % 128, 0u);
            at += length;
        }
    }
    // An empty slot reads back as "<None>" padded with spaces to 16 characters.
    const protocol::PatchNames names = protocol::ReadPatchNames(path);
    ASSERT_EQ(names.names.size(), 64u);
    for (const std::string& name : names.names)
        EXPECT_EQ(name, "<None>          ");
    PatchBody body{};
    // Reads one patch, index 40, back out of the saved file; it must equal the empty body.
    protocol::ReadPatchBody(body, path.string(), 40);
    EXPECT_EQ(body, protocol::EmptyPatchBody());
}

TEST_F(BankFileTest, FileCarriesTheDeviceByteItIsSavedWith) {
    const Bank bank = FilledBank();
    ASSERT_TRUE(SaveBankFile(bank, dir / "five.syx", protocol::DeviceByteForId(5)).saved);
    const Bytes file = ReadBytes(dir / "five.syx");
    ASSERT_EQ(file.size(), 33216u);
    // SysEx data bytes stay below 0x80, so any 0xF0 byte in the file is the start of a message.
    for (std::size_t at = 0; at < file.size(); ++at) {
        if (file[at] == 0xF0) {
            ASSERT_EQ(file[at + 2], 0x04) << "message at " << at;
        }
    }
    // Saved again with the other device ID, only byte 2 of each message differs.
    ASSERT_TRUE(SaveBankFile(bank, dir / "seventeen.syx", kDevice).saved);
    const Bytes again = ReadBytes(dir / "seventeen.syx");
    int differences = 0;
    for (std::size_t at = 0; at < file.size(); ++at)
        differences += file[at] != again[at];
    // 192 is one differing byte per message: 64 slots times 3 messages.
    EXPECT_EQ(differences, 192);
}

TEST_F(BankFileTest, SaveThenLoadRestoresEverySlotByteForByte) {
    const Bank saved = FilledBank();
    const auto path = dir / "round trip.syx";
    ASSERT_TRUE(SaveBankFile(saved, path, kDevice).saved);
    EXPECT_EQ(ReadBytes(path), BankFileBytes(saved, kDevice));

    Bank loaded;
    // Cleared first, so a slot the load failed to fill would show up as empty instead of matching
    // by chance.
    ClearBankSlots(loaded);
    ASSERT_EQ(LoadBankFile(loaded, path).status, BankLoadResult::Status::Loaded);
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(loaded.slots[static_cast<std::size_t>(s)],
                  saved.slots[static_cast<std::size_t>(s)])
            << "slot " << s;
    // And saved again, the same file.
    ASSERT_TRUE(SaveBankFile(loaded, dir / "again.syx", kDevice).saved);
    EXPECT_EQ(ReadBytes(dir / "again.syx"), ReadBytes(path));
}

TEST_F(BankFileTest, SaveOverAnExistingFileReplacesItWhole) {
    const auto path = dir / "bank.syx";
    // The old file is longer than the 33216 bytes written over it, so any of its tail left behind
    // would make the bytes differ.
    WriteBytes(path, Bytes(50000, 0x55));
    ASSERT_TRUE(SaveBankFile(FilledBank(), path, kDevice).saved);
    EXPECT_EQ(ReadBytes(path), BankFileBytes(FilledBank(), kDevice));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"bank.syx"});
}

TEST_F(BankFileTest, RecordSGoesToSlotSWhateverPatchItIsAddressedTo) {
    // A dump whose records are addressed to patches 9, 8, 7..., after some bytes of another kind.
    Bytes file = {0x01, 0x02, 0xF7};
    std::vector<PatchBody> bodies;
    for (int r = 0; r < 70; ++r) {
        bodies.push_back(MakeBody("REC " + std::to_string(r), 200 + r));
        // Addresses run 9, 8, ..., 0, then (9 - 10) & 0x3F = 63, 62, and so on; records 64 to 69
        // have nowhere to go, so slots 0 to 63 must hold records 0 to 63 in file order.
        const auto record =
            protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, (9 - r) & 0x3F, bodies.back());
        file.insert(file.end(), record.begin(), record.end());
    }
    WriteBytes(dir / "other.syx", file);
    Bank bank;
    ClearBankSlots(bank);
    ASSERT_EQ(LoadBankFile(bank, dir / "other.syx").status, BankLoadResult::Status::Loaded);
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(bank.slots[static_cast<std::size_t>(s)], bodies[static_cast<std::size_t>(s)]);
}

TEST_F(BankFileTest, SlotsPastAShortFilesLastRecordStayEmpty) {
    WriteBytes(dir / "three.syx",
               MakeDump({MakeBody("ONE", 1), MakeBody("TWO", 2), MakeBody("THREE", 3)}));
    // Filled beforehand, so the test shows that slots the file does not reach are emptied, not
    // left as they were.
    Bank bank = FilledBank();
    const BankLoadResult loaded = LoadBankFile(bank, dir / "three.syx");
    ASSERT_EQ(loaded.status, BankLoadResult::Status::Loaded);
    EXPECT_EQ(bank.slots[2], MakeBody("THREE", 3));
    for (int s = 3; s < 64; ++s)
        ASSERT_EQ(bank.slots[static_cast<std::size_t>(s)], protocol::EmptyPatchBody())
            << "slot " << s;
    // Slot index 3 is labeled 14: the labels count from 11, as slot 38 is labeled 57 and slot 63
    // is labeled 88 in the next test.
    EXPECT_EQ(BankSlotLabel(bank, 3), "14-<None>");
    EXPECT_EQ(loaded.note, "");
}

// A download cut short: 38 whole patches, the 39th cut inside its second message. Only whole
// patches are taken; the cut one's first part is not, and the note says so.
TEST_F(BankFileTest, ADumpCutShortGivesOnlyItsWholePatches) {
    std::vector<PatchBody> bodies;
    for (int s = 0; s < 64; ++s)
        bodies.push_back(MakeBody("CUT " + std::to_string(s), 100 + s));
    Bytes file = MakeDump(bodies);
    // Each patch takes 519 bytes, so 38 whole patches take 19722; the 278 bytes left cover the
    // 39th patch's first message (129 bytes) and stop 149 bytes into its second message of 267.
    file.resize(20000);
    WriteBytes(dir / "cut.syx", file);
    Bank bank = FilledBank();
    const BankLoadResult loaded = LoadBankFile(bank, dir / "cut.syx");
    ASSERT_EQ(loaded.status, BankLoadResult::Status::Loaded);
    for (int s = 0; s < 38; ++s)
        ASSERT_EQ(bank.slots[static_cast<std::size_t>(s)], bodies[static_cast<std::size_t>(s)]);
    for (int s = 38; s < 64; ++s)
        ASSERT_EQ(BankSlotLabel(bank, s), protocol::SlotIndex{s}.Label() + "-<None>") << s;
    EXPECT_EQ(loaded.note, "cut.syx ends inside patch 57: 38 whole patches. Its patch 57 is not "
                           "whole and was not taken: slots 57-88 stay empty.");
}

TEST_F(BankFileTest, AFileThatCannotBeReadOrHoldsNoRecordLeavesTheBankUntouched) {
    WriteBytes(dir / "text.syx", Bytes{'h', 'e', 'l', 'l', 'o'});
    const Bank before = FilledBank();
    Bank bank = before;
    const BankLoadResult missing = LoadBankFile(bank, dir / "missing.syx");
    EXPECT_EQ(missing.status, BankLoadResult::Status::CannotOpen);
    // The error carries the system's own message text for the missing file.
    EXPECT_EQ(missing.error, std::strerror(ENOENT));
    EXPECT_EQ(LoadBankFile(bank, dir / "text.syx").status, BankLoadResult::Status::NoRecord);
    // A directory given as the path also fails to open.
    EXPECT_EQ(LoadBankFile(bank, dir.Path()).status, BankLoadResult::Status::CannotOpen);
    // None of the three failures changes any slot.
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(bank.slots[static_cast<std::size_t>(s)],
                  before.slots[static_cast<std::size_t>(s)]);
}

TEST_F(BankFileTest, AFailedSaveLeavesTheOldFileWholeAndGivesTheSystemsReason) {
    const Bytes old = MakeDump({MakeBody("OLD BANK", 1)});
    {
        SCOPED_TRACE("read-only directory");
        WriteBytes(dir / "bank.syx", old);
        // Saving into a directory that cannot be written must fail with the permission error; the
        // file and entry checks run after the block closes, once readOnly has gone out of scope.
        test::ReadOnlyDirectory readOnly(dir.Path());
        const BankSaveResult result = SaveBankFile(FilledBank(), dir / "bank.syx", kDevice);
        EXPECT_FALSE(result.saved);
        EXPECT_NE(result.error.find(std::strerror(EACCES)), std::string::npos) << result.error;
    }
    EXPECT_EQ(ReadBytes(dir / "bank.syx"), old);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"bank.syx"});
    {
        SCOPED_TRACE("full device");
        // A size limit of 10000 bytes, below the 33216 a bank needs, makes the write fail partway
        // with EFBIG.
        test::FileSizeLimit full(10000);
        const BankSaveResult result = SaveBankFile(FilledBank(), dir / "bank.syx", kDevice);
        EXPECT_FALSE(result.saved);
        EXPECT_NE(result.error.find(std::strerror(EFBIG)), std::string::npos) << result.error;
    }
    EXPECT_EQ(ReadBytes(dir / "bank.syx"), old);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"bank.syx"});
    {
        SCOPED_TRACE("missing directory");
        const BankSaveResult result =
            SaveBankFile(FilledBank(), dir / "gone" / "bank.syx", kDevice);
        EXPECT_FALSE(result.saved);
        EXPECT_NE(result.error.find(std::strerror(ENOENT)), std::string::npos) << result.error;
        // A failed save does not create the missing directory.
        EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    }
}

} // namespace
} // namespace tessaloom::bank
