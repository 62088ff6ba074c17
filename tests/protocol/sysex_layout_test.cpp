/*
 * Tests the message layout helpers against fixed byte values. They cover the part table that
 * splits a patch body over three messages, the checksum, the data request and data set builders,
 * the patch record that chains three data sets, the mapping from device ID to device byte, and
 * slot labels. Expected messages are written out byte by byte, so any change to a header, address,
 * size or checksum shows up as a mismatch at a known index.
 */
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>

namespace tessaloom::protocol {
namespace {

// Narrows each int to a Byte with no range check; every table here passes values below 0x100 only.
Bytes Hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<Byte>(v));
    return out;
}

// The data lengths 118, 256 and 112 give the body offsets 0, 118 and 374. An offset is sent as two
// seven-bit bytes: 374 is 2 × 128 + 118, so part 3 has hi 0x02 and lo 0x76. Each message adds 11
// bytes to its data (a 9-byte header, the checksum and F7). Part 2 therefore starts at 118 + 11 =
// 129 within a record, and part 3 at 129 + 256 + 11 = 396.
TEST(PartTable, DerivesEveryLayoutFromTheThreeMessageLengths) {
    EXPECT_EQ(Part(1).dataBytes, 118u);
    EXPECT_EQ(Part(2).dataBytes, 256u);
    EXPECT_EQ(Part(3).dataBytes, 112u);
    EXPECT_EQ(Part(2).bodyOffset, 118u);
    EXPECT_EQ(Part(3).bodyOffset, 374u);
    EXPECT_EQ((std::pair{Part(2).offsetHi, Part(2).offsetLo}), (std::pair<Byte, Byte>{0x00, 0x76}));
    EXPECT_EQ((std::pair{Part(3).offsetHi, Part(3).offsetLo}), (std::pair<Byte, Byte>{0x02, 0x76}));
    EXPECT_EQ(Part(2).recordOffset, 129u);
    EXPECT_EQ(Part(3).recordOffset, 396u);
}

// The checksum is the amount that brings the covered bytes to a multiple of 128. 0x01 needs 0x7F,
// and three 0x40 sum to 192, which needs 64. 0x06 + 0x04 + 0x76 is exactly 128, so its checksum is
// 0x00, the same as for an empty span.
TEST(RolandChecksum, CoveredBytesAndChecksumAddUpToAMultipleOf128) {
    EXPECT_EQ(RolandChecksum(Hex({0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76})), 0x00);
    EXPECT_EQ(RolandChecksum(Hex({0x01})), 0x7F);
    EXPECT_EQ(RolandChecksum({}), 0x00);
    EXPECT_EQ(RolandChecksum(Hex({0x40, 0x40, 0x40})), 0x40);
}

// One expected data request. PrintTo makes gtest name a failing instance by its patch and part
// instead of dumping its bytes.
struct RequestCase {
    int patch;
    int part;
    Bytes expected;

    friend void PrintTo(const RequestCase& c, std::ostream* out) {
        *out << "patch " << c.patch << " part " << c.part;
    }
};

class DataRequestGolden : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DataRequestGolden, MatchesTheInstrumentsFormat) {
    const auto message = BuildDataRequest(kFactoryDeviceByte, GetParam().patch, GetParam().part);
    EXPECT_EQ(Bytes(message.begin(), message.end()), GetParam().expected);
}

// Each request is F0 41 10 57 11, a four-byte address (06, patch, offset hi, offset lo), a
// four-byte size, the checksum and F7. Part 2's size, 00 00 02 00, is 256 in seven-bit bytes. For
// patch 0 part 1 the covered bytes sum to 6 + 118 = 124, so the checksum is 4. For patch 63 part 1
// they sum to 6 + 63 + 118 = 187, which is 59 past 128, so the checksum is 0x45.
INSTANTIATE_TEST_SUITE_P(
    Requests, DataRequestGolden,
    ::testing::Values(RequestCase{0, 1,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x76, 0x04, 0xF7})},
                      RequestCase{0, 2,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x00, 0x00, 0x76, 0x00,
                                       0x00, 0x02, 0x00, 0x02, 0xF7})},
                      RequestCase{0, 3,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x00, 0x02, 0x76, 0x00,
                                       0x00, 0x00, 0x70, 0x12, 0xF7})},
                      // The covered bytes add up to exactly 128: the checksum is 0x00, never 0x80.
                      RequestCase{4, 1,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x04, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x76, 0x00, 0xF7})},
                      RequestCase{63, 1,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x3F, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x76, 0x45, 0xF7})},
                      RequestCase{63, 3,
                                  Hex({0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x3F, 0x02, 0x76, 0x00,
                                       0x00, 0x00, 0x70, 0x53, 0xF7})}));

// A data set is the nine-byte header, 118 data bytes, the checksum and F7, 129 bytes in all. The
// empty body's name is "<None>" padded to 16 characters, and the checksum sits at index 127, just
// before F7.
TEST(DataSet, EmptyBodyPartOneToInternalPatchZero) {
    const Bytes message =
        BuildDataSet(kFactoryDeviceByte, kInternalPatchArea, 0, 1, EmptyPatchBody());
    ASSERT_EQ(message.size(), 129u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 9),
              Hex({0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::string(message.begin() + 9, message.begin() + 25), "<None>          ");
    EXPECT_EQ(message[127], 0x30);
    EXPECT_EQ(message[128], 0xF7);
}

// For kTemporaryPatchArea the address is 03 00 followed by the part's offset bytes. The patch
// number 5 given to the builder appears nowhere in it.
TEST(DataSet, TemporaryAreaAddressesIgnoreThePatchNumber) {
    const PatchBody body = EmptyPatchBody();
    const std::array<std::array<int, 4>, 3> addresses = {
        {{0x03, 0x00, 0x00, 0x00}, {0x03, 0x00, 0x00, 0x76}, {0x03, 0x00, 0x02, 0x76}}};
    for (int k = 1; k <= 3; ++k) {
        const Bytes message = BuildDataSet(kFactoryDeviceByte, kTemporaryPatchArea, 5, k, body);
        ASSERT_EQ(message.size(), Part(k).messageLength);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(message[5 + static_cast<std::size_t>(i)],
                      addresses[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i)])
                << "part " << k;
    }
}

// Every builder puts the device byte it is given at byte 2 and nowhere else: the checksum covers
// bytes 5 on, so messages for two devices differ in that one byte.
TEST(DeviceByte, ChangesOnlyByteTwoOfEveryMessage) {
    PatchBody body = EmptyPatchBody();
    body[100] = 0x55;
    // Builds one message of each kind for a device: a data set, a data request, a full patch
    // record, and a data set written into a buffer sized exactly to part 3's message.
    const auto build = [&](DeviceByte device) {
        const auto request = BuildDataRequest(device, 9, 2);
        const PatchRecord record = BuildPatchRecord(device, 9, body);
        Bytes into(Part(3).messageLength);
        BuildDataSetInto(into, device, kTemporaryPatchArea, 0, 3, body);
        return std::vector<Bytes>{BuildDataSet(device, kInternalPatchArea, 9, 1, body),
                                  Bytes(request.begin(), request.end()),
                                  Bytes(record.begin(), record.end()), into};
    };
    // IDs 17, 18 and 1 give device bytes 0x10, 0x11 and 0x00, which is the ID minus one.
    const std::vector<Bytes> with17 = build(DeviceByteForId(17));
    const std::vector<Bytes> with18 = build(DeviceByteForId(18));
    const std::vector<Bytes> with1 = build(DeviceByteForId(1));
    for (std::size_t m = 0; m < with17.size(); ++m) {
        SCOPED_TRACE("message " + std::to_string(m));
        ASSERT_EQ(with17[m].size(), with18[m].size());
        for (std::size_t i = 0; i < with17[m].size(); ++i) {
            // A patch record is three messages, each with its own device byte.
            const bool deviceByte =
                i == 2 ||
                (m == 2 && (i == Part(2).recordOffset + 2 || i == Part(3).recordOffset + 2));
            if (deviceByte) {
                EXPECT_EQ(with17[m][i], 0x10);
                EXPECT_EQ(with18[m][i], 0x11);
                EXPECT_EQ(with1[m][i], 0x00);
            } else {
                EXPECT_EQ(with17[m][i], with18[m][i]) << "byte " << i;
                EXPECT_EQ(with17[m][i], with1[m][i]) << "byte " << i;
            }
        }
    }
    EXPECT_EQ(kFactoryDeviceByte, DeviceByteForId(17));
}

// Every expected byte is the low seven bits of the ID minus one: 200 - 1 = 199 = 0xC7 gives 0x47,
// and 0 gives 0x7F. INT_MIN gives 0x7F and INT_MAX gives 0x7E, as if the subtraction wrapped. No
// case yields a byte with its top bit set.
TEST(DeviceByte, IdOutsideItsRangeNeverPutsAStatusByteIntoTheMessage) {
    const std::pair<int, Byte> cases[] = {{0, 0x7F},   {129, 0x00},     {200, 0x47},    {-3, 0x7C},
                                          {128, 0x7F}, {INT_MIN, 0x7F}, {INT_MAX, 0x7E}};
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(DeviceByteForId(id).value, expected) << "device ID " << id;
        EXPECT_EQ(BuildDataRequest(DeviceByteForId(id), 0, 1)[2], expected) << "device ID " << id;
    }
}

// Records of 129 + 267 + 123 = 519 bytes fill 33216 bytes. Every message in a record must start
// with F0, carry area byte 06, the slot number and the part's offset bytes, and end with F7 at its
// own length.
TEST(PatchRecordLayout, SavedBankOfEmptySlotsNamesEachPatchByItsPosition) {
    Bytes bank;
    for (int p = 0; p < kBankSlots; ++p) {
        const PatchRecord record = BuildPatchRecord(kFactoryDeviceByte, p, EmptyPatchBody());
        bank.insert(bank.end(), record.begin(), record.end());
    }
    ASSERT_EQ(bank.size(), 33216u);
    for (int p = 0; p < kBankSlots; ++p) {
        const std::size_t at = static_cast<std::size_t>(p) * kPatchRecordSize;
        for (int k = 1; k <= 3; ++k) {
            const std::size_t msg = at + Part(k).recordOffset;
            EXPECT_EQ(bank[msg], 0xF0);
            EXPECT_EQ(bank[msg + 5], 0x06);
            EXPECT_EQ(bank[msg + 6], p);
            EXPECT_EQ(bank[msg + 7], Part(k).offsetHi);
            EXPECT_EQ(bank[msg + 8], Part(k).offsetLo);
            EXPECT_EQ(bank[msg + Part(k).messageLength - 1], 0xF7);
        }
    }
}

// The label is the group digit index / 8 + 1 followed by the number digit index % 8 + 1. Index 20
// gives 3 and 5, and index 72 gives 10 and 1, hence "101".
TEST(SlotIndex, ShowsGroupAndNumberDigits) {
    const std::pair<int, const char*> cases[] = {{0, "11"},  {7, "18"},  {8, "21"},  {20, "35"},
                                                 {63, "88"}, {64, "91"}, {72, "101"}};
    for (const auto& [index, label] : cases)
        EXPECT_EQ(SlotIndex{index}.Label(), label);
}

} // namespace
} // namespace tessaloom::protocol
