/*
 * Exercises the built-in JD-990 model one patch part at a time: its demo and random start
 * contents, answers to Data Requests, stored and rejected Data Sets, program change and the
 * switches that alter answers. Model tests call Receive or ReceiveShort directly and inspect the
 * returned InstrumentReply. Driver tests instead go through opened output and input ports, with a
 * counting relay on a Qt mailbox, and pump events until the relay reports a received message.
 */
#include "base/ui/qt_thread_mailbox.h"
#include "midi_test_support.h"

#include "base/midi_settings.h"
#include "instrument/instrument_driver.h"
#include "instrument/jd990_model.h"
#include "protocol/sysex_layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

namespace tessaloom::instrument {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// The byte count of each answer message in order, so a whole reply compares against a short list;
// a reply with no messages gives an empty list.
std::vector<std::size_t> AnswerLengths(const InstrumentReply& reply) {
    std::vector<std::size_t> lengths;
    for (const auto& m : reply.messages)
        lengths.push_back(m.size());
    return lengths;
}

// Copies the built Data Request for one part of one patch into Bytes, the form Receive and
// SendLong take; the device byte defaults to the factory one.
Bytes Request(int patch, int part, protocol::DeviceByte device = protocol::kFactoryDeviceByte) {
    const auto request = protocol::BuildDataRequest(device, patch, part);
    return Bytes(request.begin(), request.end());
}

// What the built-in instrument holds may end up in a real JD-990 (a received demo dump sent on,
// or a bank built from it): invented names on an empty patch's parameters, never random values.
TEST(Jd990Model, DemoPatchesAreSixtyFourNamesOnEmptyParameters) {
    Jd990Model model;
    const protocol::PatchBody empty = protocol::EmptyPatchBody();
    // A set keeps one copy of each name, so its size at the end counts distinct names.
    std::set<std::string> names;
    for (int p = 0; p < kInternalPatchCount; ++p) {
        const auto body = model.InternalPatch(p);
        const std::string name =
            protocol::PatchName(std::span(body).first(protocol::kPatchNameSize));
        names.insert(name);
        EXPECT_NE(name, std::string(protocol::g_emptySlotName.data(), protocol::kPatchNameSize));
        // Everything after the name must match the empty patch body byte for byte, so a demo patch
        // differs from an empty one only in its name.
        EXPECT_TRUE(std::equal(body.begin() + protocol::kPatchNameSize, body.end(),
                               empty.begin() + protocol::kPatchNameSize))
            << "patch " << p;
        EXPECT_EQ(body, DemoPatch(p));
    }
    EXPECT_EQ(names.size(), 64u);
    // Before any program change the temporary patch holds patch 0.
    EXPECT_EQ(model.TemporaryPatch(), DemoPatch(0));
}

TEST(Jd990Model, RandomMemoryTellsEveryPatchAndSeedApart) {
    Jd990Model model;
    model.FillRandomMemory(990);
    std::set<protocol::PatchBody> bodies;
    for (int p = 0; p < kInternalPatchCount; ++p) {
        const auto body = model.InternalPatch(p);
        EXPECT_EQ(body, RandomPatch(p, 990));
        const protocol::PatchBody demo = DemoPatch(p);
        // Random memory keeps each demo name and randomises only the parameters after it.
        EXPECT_TRUE(
            std::equal(demo.begin(), demo.begin() + protocol::kPatchNameSize, body.begin()));
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](auto b) { return b < 0x80; }));
        bodies.insert(body);
    }
    // Sixty-four distinct bodies show that no two patches were filled alike.
    EXPECT_EQ(bodies.size(), 64u);
    EXPECT_EQ(model.TemporaryPatch(), RandomPatch(0, 990));
    EXPECT_NE(RandomPatch(5, 990), RandomPatch(5, 991));
    // Within one body, the parts are not copies of each other: a byte taken from the wrong place
    // shows.
    const auto body = RandomPatch(5, 990);
    // Offset 16 to 118 is part 1 after the name, and the second check covers part 3 at 374 to the
    // end; each is compared with the same length starting at part 2's offset 118, so a part copied
    // from another would make these equal.
    EXPECT_FALSE(std::equal(body.begin() + 16, body.begin() + 118, body.begin() + 118));
    EXPECT_FALSE(std::equal(body.begin() + 374, body.end(), body.begin() + 118));
}

TEST(Jd990Model, AnswersARequestWithTheOneDataSetOfThatPart) {
    Jd990Model model;
    model.FillRandomMemory(17);
    for (int part = 1; part <= 3; ++part) {
        SCOPED_TRACE(part);
        const InstrumentReply reply = model.Receive(Request(5, part));
        ASSERT_EQ(reply.messages.size(), 1u);
        EXPECT_EQ(reply.messages[0],
                  protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea,
                                         5, part, RandomPatch(5, 17)));
    }
    // Part 2 carries 256 data bytes, and with 11 bytes of framing (start, maker, device, model,
    // command, four address bytes, checksum, end) the answer is 267 bytes long.
    const Bytes answer = model.Receive(Request(5, 2)).messages.at(0);
    EXPECT_EQ(answer.size(), 267u);
    EXPECT_EQ(answer[2], 0x10); // its own device byte
    // The sum starts at the first address byte and stops before the end byte, so it includes the
    // checksum.
    const unsigned covered = std::accumulate(answer.begin() + 5, answer.end() - 1, 0u);
    EXPECT_EQ(covered % 128, 0u); // address, data and checksum add up to a multiple of 128
}

TEST(Jd990Model, StoresDataSetsInInternalAndTemporaryPatches) {
    Jd990Model model;
    const protocol::PatchBody body = test::MakeBody("STORED PATCH", 9);
    for (int part = 1; part <= 3; ++part) {
        model.Receive(protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                             protocol::kInternalPatchArea, 5, part, body));
        model.Receive(protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                             protocol::kTemporaryPatchArea, 0, part, body));
    }
    EXPECT_EQ(model.InternalPatch(5), body);
    EXPECT_EQ(model.TemporaryPatch(), body);
    EXPECT_EQ(model.InternalPatch(4), DemoPatch(4));
    // What was stored is what a later request gets.
    EXPECT_EQ(model.Receive(Request(5, 2)).messages.at(0),
              protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 5,
                                     2, body));
    // Six Data Sets (three parts into two patches) plus one request: the log holds seven messages.
    EXPECT_EQ(model.Log().size(), 7u);
}

TEST(Jd990Model, IgnoresBrokenDataSets) {
    const Bytes good =
        protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kInternalPatchArea, 3, 1,
                               test::MakeBody("BROKEN", 1));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> breakIt;
    };
    const Case cases[] = {
        {"wrong checksum", [](Bytes& m) { m[m.size() - 2] ^= 0x01; }},
        {"no end byte", [](Bytes& m) { m.pop_back(); }},
        {"other model", [](Bytes& m) { m[3] = 0x3D; }},
        // A data byte with its top bit set, the checksum still holding: a port splits a stream
        // at every status byte, so the instrument never takes such a message whole (found by
        // the instrument fuzzer: the model stored the byte and sent it back in an answer).
        {"status byte among the data",
         [](Bytes& m) {
             // Index 20 lies inside the data, past the header and the four address bytes.
             m[20] = 0x9F;
             // The checksum is recomputed over address and data (all but the five header bytes and
             // the last two), so the status byte is the only fault.
             m[m.size() - 2] = protocol::RolandChecksum(std::span(m).subspan(5, m.size() - 7));
         }},
    };
    for (const Case& c : cases) {
        Jd990Model model;
        Bytes message = good;
        c.breakIt(message);
        model.Receive(message);
        // A rejected message must leave the stored patch as it was and also keep the next answer
        // built from the demo contents.
        EXPECT_EQ(model.InternalPatch(3), DemoPatch(3)) << c.what;
        EXPECT_TRUE(model.Receive(Request(3, 1)).messages.at(0) ==
                    protocol::BuildDataSet(protocol::kFactoryDeviceByte,
                                           protocol::kInternalPatchArea, 3, 1, DemoPatch(3)))
            << c.what;
    }
}

TEST(Jd990Model, ProgramChangeOnItsChannelSelectsThePatch) {
    Jd990Model model;
    model.FillRandomMemory(3);
    // The model takes only program changes on channel 1, so this one on channel 2 must leave the
    // current patch at 0.
    model.ReceiveShort(PackShortMessage(ChannelStatus(kProgramChange, 2), 9)); // other channel
    EXPECT_EQ(model.CurrentPatch(), 0);
    model.ReceiveShort(PackShortMessage(ChannelStatus(kProgramChange, 1), 9));
    EXPECT_EQ(model.CurrentPatch(), 9);
    // Selecting a patch copies it into the temporary patch.
    EXPECT_EQ(model.TemporaryPatch(), RandomPatch(9, 3));
    EXPECT_EQ(model.Log().size(), 2u); // the log keeps everything received
}

struct SwitchCase {
    const char* name;
    InstrumentSwitches switches;
    int deviceIdSent;
    std::vector<std::vector<std::size_t>> answers; // lengths per request, four requests
};

TEST(Jd990Model, SwitchesChangeTheAnswers) {
    InstrumentSwitches silent;
    silent.silent = true;
    InstrumentSwitches shortBy3;
    shortBy3.answerLengthDelta = -3;
    InstrumentSwitches longBy2;
    longBy2.answerLengthDelta = 2;
    InstrumentSwitches everySecond;
    everySecond.wrongEvery = 2;
    InstrumentSwitches otherId;
    otherId.deviceId = 18;
    // Each case sends four identical part-2 requests; the lengths follow from 267, e.g. 267 − 3 =
    // 264 for the short case, and with wrongEvery 2 the second and fourth answers are one byte
    // short.
    const std::vector<SwitchCase> cases = {
        {"normal", {}, 17, {{267}, {267}, {267}, {267}}},
        {"silent", silent, 17, {{}, {}, {}, {}}},
        {"short", shortBy3, 17, {{264}, {264}, {264}, {264}}},
        {"long", longBy2, 17, {{269}, {269}, {269}, {269}}},
        {"every second wrong", everySecond, 17, {{267}, {266}, {267}, {266}}},
        {"other device id", otherId, 17, {{}, {}, {}, {}}},
        {"matching other device id", otherId, 18, {{267}, {267}, {267}, {267}}},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Jd990Model model;
        model.SetSwitches(c.switches);
        for (const auto& expected : c.answers) {
            const InstrumentReply reply =
                model.Receive(Request(5, 2, protocol::DeviceByteForId(c.deviceIdSent)));
            EXPECT_EQ(AnswerLengths(reply), expected);
            for (const auto& answer : reply.messages) {
                // The answer's device byte is the model's id minus one, so the default 17 gives
                // 0x10.
                EXPECT_EQ(answer[2], (c.switches.deviceId - 1) & 0x7F);
                EXPECT_EQ(answer.back(), 0xF7);
            }
        }
    }
}

TEST(InstrumentDriver, LateAnswersComeAfterTheirDelay) {
    InstrumentDriver driver;
    InstrumentSwitches late;
    late.answerDelay = 300ms;
    driver.Model().SetSwitches(late);
    QtThreadMailbox context;
    test::RecordingTarget target;
    test::CountingRelay relay(&context, &target);
    auto out = driver.OpenOutput(0, &relay).port;
    auto in = driver.OpenInput(0, &relay).port;
    // The buffer is queued before the request is sent so the delayed answer has somewhere to land.
    std::array<std::uint8_t, 2048> data{};
    midi::InputBuffer buffer{data};
    in->Start();
    in->AddBuffer(&buffer);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(out->SendLong(Request(0, 1), midi::kNoTicket));
    ASSERT_TRUE(test::PumpUntil([&] { return relay.received == 1; }, 5s));
    // 290 ms rather than 300 leaves room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
    EXPECT_EQ(relay.sent, 1);
    // Part 1 has 118 data bytes, and 118 + 11 = 129.
    EXPECT_EQ(buffer.bytesRecorded, 129u);
}

TEST(InstrumentDriver, AnswerWithoutAQueuedBufferIsLostAndALongOneIsCut) {
    InstrumentDriver driver;
    QtThreadMailbox context;
    test::RecordingTarget target;
    test::CountingRelay relay(&context, &target);
    auto out = driver.OpenOutput(0, &relay).port;
    auto in = driver.OpenInput(0, &relay).port;
    in->Start();
    ASSERT_TRUE(out->SendLong(Request(0, 2), midi::kNoTicket)); // no buffer queued
    // Waiting until the driver is idle makes sure the first answer has already been delivered, and
    // lost, before the buffer is queued.
    ASSERT_TRUE(driver.WaitUntilIdle(5s));
    // A 100-byte buffer is smaller than the 267-byte answer, so the recorded bytes stop at the
    // buffer's size.
    std::array<std::uint8_t, 100> small{};
    midi::InputBuffer buffer{small};
    in->AddBuffer(&buffer);
    ASSERT_TRUE(out->SendLong(Request(0, 2), midi::kNoTicket));
    ASSERT_TRUE(test::PumpUntil([&] { return relay.received == 1; }, 5s));
    EXPECT_EQ(buffer.bytesRecorded, 100u);
    // Both requests count as sent, while only the second answer was received.
    EXPECT_EQ(relay.sent, 2);
}

} // namespace
} // namespace tessaloom::instrument
