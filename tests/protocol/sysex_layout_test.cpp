#include "base/midi_settings.h"
#include "protocol/sysex_layout.h"

#include <gtest/gtest.h>

namespace tessaloom::protocol {
namespace {

// Restores the device ID a test changed.
class DeviceIdGuard {
public:
    explicit DeviceIdGuard(int id) : m_saved(g_deviceId.exchange(id)) {}
    ~DeviceIdGuard() { g_deviceId = m_saved; }

private:
    int m_saved;
};

Bytes Hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<Byte>(v));
    return out;
}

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

TEST(RolandChecksum, CoveredBytesAndChecksumAddUpToAMultipleOf128) {
    EXPECT_EQ(RolandChecksum(Hex({0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76})), 0x00);
    EXPECT_EQ(RolandChecksum(Hex({0x01})), 0x7F);
    EXPECT_EQ(RolandChecksum({}), 0x00);
    EXPECT_EQ(RolandChecksum(Hex({0x40, 0x40, 0x40})), 0x40);
}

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
    DeviceIdGuard guard(17);
    const auto message = BuildDataRequest(GetParam().patch, GetParam().part);
    EXPECT_EQ(Bytes(message.begin(), message.end()), GetParam().expected);
}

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

TEST(DataSet, EmptyBodyPartOneToInternalPatchZero) {
    DeviceIdGuard guard(17);
    const Bytes message = BuildDataSet(kInternalPatchArea, 0, 1, EmptyPatchBody());
    ASSERT_EQ(message.size(), 129u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 9),
              Hex({0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::string(message.begin() + 9, message.begin() + 25), "<None>          ");
    EXPECT_EQ(message[127], 0x30);
    EXPECT_EQ(message[128], 0xF7);
}

TEST(DataSet, TemporaryAreaAddressesIgnoreThePatchNumber) {
    const PatchBody body = EmptyPatchBody();
    const std::array<std::array<int, 4>, 3> addresses = {
        {{0x03, 0x00, 0x00, 0x00}, {0x03, 0x00, 0x00, 0x76}, {0x03, 0x00, 0x02, 0x76}}};
    for (int k = 1; k <= 3; ++k) {
        const Bytes message = BuildDataSet(kTemporaryPatchArea, 5, k, body);
        ASSERT_EQ(message.size(), Part(k).messageLength);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(message[5 + static_cast<std::size_t>(i)], addresses[k - 1][i])
                << "part " << k;
    }
}

TEST(DataSet, DeviceIdChangesOnlyByteTwo) {
    PatchBody body = EmptyPatchBody();
    body[100] = 0x55;
    Bytes with17, with18, with1;
    {
        DeviceIdGuard guard(17);
        with17 = BuildDataSet(kInternalPatchArea, 9, 1, body);
    }
    {
        DeviceIdGuard guard(18);
        with18 = BuildDataSet(kInternalPatchArea, 9, 1, body);
    }
    {
        DeviceIdGuard guard(1);
        with1 = BuildDataSet(kInternalPatchArea, 9, 1, body);
    }
    ASSERT_EQ(with17.size(), with18.size());
    for (std::size_t i = 0; i < with17.size(); ++i) {
        if (i == 2)
            continue;
        EXPECT_EQ(with17[i], with18[i]) << "byte " << i;
    }
    EXPECT_EQ(with17[2], 0x10);
    EXPECT_EQ(with18[2], 0x11);
    EXPECT_EQ(with1[2], 0x00);
}

TEST(DataSet, DeviceIdOutsideItsRangeNeverPutsAStatusByteIntoTheMessage) {
    for (int id : {0, 129, 200, -3}) {
        DeviceIdGuard guard(id);
        EXPECT_LT(BuildDataRequest(0, 1)[2], 0x80) << "device ID " << id;
    }
}

TEST(PatchRecordLayout, SavedBankOfEmptySlotsNamesEachPatchByItsPosition) {
    Bytes bank;
    for (int p = 0; p < kBankSlots; ++p) {
        const PatchRecord record = BuildPatchRecord(p, EmptyPatchBody());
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

TEST(SlotIndex, ShowsGroupAndNumberDigits) {
    const std::pair<int, const char*> cases[] = {{0, "11"},  {7, "18"},  {8, "21"},  {20, "35"},
                                                 {63, "88"}, {64, "91"}, {72, "101"}};
    for (const auto& [index, label] : cases)
        EXPECT_EQ(SlotIndex{index}.Label(), label);
}

} // namespace
} // namespace tessaloom::protocol
