// The reader takes a file in pieces of kReadPieceSize bytes and checks each message's checksum
// as it goes, many bytes at a time: a message that two pieces share is summed in both, and must
// be taken whole when its checksum is right and refused when it is not, wherever the boundary
// falls in it.

#include "protocol/patch_file_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <span>
#include <tuple>

namespace tessaloom::test {
namespace {

using protocol::Byte;
using protocol::Bytes;

// One patch as other tools write it: two Data Sets of 256 and 230 bytes to internal patch 11.
std::pair<Bytes, Bytes> SplitMessages(const protocol::PatchBody& body) {
    Bytes messages[2];
    for (const auto& [n, hi, from, count] :
         {std::tuple{0, 0, 0, 256}, std::tuple{1, 2, 256, 230}}) {
        Bytes& m = messages[n];
        m = {0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, static_cast<Byte>(hi), 0x00};
        m.insert(m.end(), body.begin() + from, body.begin() + from + count);
        m.push_back(protocol::RolandChecksum(std::span<const Byte>(m).subspan(5)));
        m.push_back(0xF7);
    }
    return {messages[0], messages[1]};
}

TEST(PieceBoundary, AMessageSharedByTwoPiecesIsSummedWholeWhereverTheBoundaryFalls) {
    // Data bytes of every value below 80, so that every lane of the sums is used.
    protocol::PatchBody body = MakeBody("ACROSS PIECES", 9);
    for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
        body[i] = static_cast<Byte>((i * 37) & 0x7F);
    const auto [first, second] = SplitMessages(body);
    // Where the boundary falls in the first message: in its header, in its data at either side of
    // 8, 16 and 32 bytes, at its last data byte, its checksum and its F7.
    const std::size_t splits[] = {
        3, 9, 10, 16, 17, 24, 25, 40, 41, 57, 58, 100, 200, 263, 264, 265, first.size() - 1};
    for (const std::size_t split : splits) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "boundary " << split << " bytes into the message"
                                              << (damaged ? ", a data byte changed" : ""));
            TempDir dir;
            Bytes file(protocol::kReadPieceSize - split, 0x00);
            Bytes message = first;
            // A data byte changed on the far side of the boundary (or the near side when the
            // boundary falls after the data): the checksum no longer adds up.
            if (damaged) {
                const std::size_t at = split < 9 + 256 ? std::max<std::size_t>(split, 9) : 9 + 200;
                message[at] ^= 0x01;
            }
            file.insert(file.end(), message.begin(), message.end());
            file.insert(file.end(), second.begin(), second.end());
            WriteBytes(dir / "split.syx", file);

            protocol::PatchFileScanner scanner;
            const auto outcome = scanner.Scan(dir / "split.syx", {0, 1});
            ASSERT_EQ(outcome.status, protocol::PatchFileScanner::Status::Ok);
            if (damaged) {
                // The patch lacks its first part: it is not whole, and not listed.
                EXPECT_EQ(scanner.Count(), 0u);
            } else {
                EXPECT_EQ(outcome.layout, protocol::PatchLayout::Addresses);
                ASSERT_EQ(scanner.Count(), 1u);
                EXPECT_EQ(scanner.Body(0), body);
            }
        }
    }
}

} // namespace
} // namespace tessaloom::test
