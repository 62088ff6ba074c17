// The virtual JD-990's message parser on any bytes, as a port would hand them over: the input
// split into messages the way a MIDI parser splits a stream (F0 up to F7, otherwise a status byte
// with its data bytes), or taken as one message whole.
//
// Whatever it is sent, the instrument answers only with well-formed Data Sets (F0 ... F7, 7-bit
// bytes between, a checksum that holds) and keeps only 7-bit bytes in its memory.

#include "instrument/jd990_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <span>

namespace {

using namespace tessaloom;
using protocol::Byte;

// A broken promise: reported with its line, and a crash for libFuzzer to keep the input.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

void CheckAnswer(const protocol::Bytes& answer) {
    Check(answer.size() >= protocol::kDataSetOverhead);
    Check(answer.front() == protocol::kExclusiveStart &&
          answer.back() == protocol::kEndOfExclusive);
    Check(std::all_of(answer.begin() + 1, answer.end() - 1, [](Byte b) { return b < 0x80; }));
    Check(answer[4] == protocol::kDataSetCommand);
    const unsigned covered = std::accumulate(answer.begin() + 5, answer.end() - 1, 0u);
    Check(covered % 128 == 0);
}

void Send(instrument::Jd990Model& model, std::span<const Byte> message) {
    const instrument::InstrumentReply reply = model.Receive(message);
    for (const protocol::Bytes& answer : reply.messages)
        CheckAnswer(answer);
}

bool IsSevenBit(const protocol::PatchBody& body) {
    return std::all_of(body.begin(), body.end(), [](Byte b) { return b < 0x80; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes set the switches that change answers; the device ID and channel stay
    // at their defaults (17, 1) so that the seeds' messages reach the instrument.
    instrument::InstrumentSwitches switches;
    switches.silent = data[0] & 0x01;
    switches.answerLengthDelta = static_cast<int>((data[0] >> 1) & 0x07) - 4; // -4..3
    switches.wrongEvery = data[0] >> 4 & 0x03;
    const bool whole = data[1] & 0x01;
    const std::span<const Byte> stream(data + 2, size - 2);

    instrument::Jd990Model model;
    model.SetSwitches(switches);
    if (whole) {
        Send(model, stream);
    } else {
        std::size_t at = 0;
        while (at < stream.size()) {
            std::size_t end = at + 1;
            if (stream[at] == protocol::kExclusiveStart) {
                while (end < stream.size() && stream[end - 1] != protocol::kEndOfExclusive)
                    ++end;
            } else {
                while (end < stream.size() && end - at < 3 && stream[end] < 0x80)
                    ++end;
            }
            Send(model, stream.subspan(at, end - at));
            at = end;
        }
    }

    for (int p = 0; p < instrument::kInternalPatchCount; ++p)
        Check(IsSevenBit(model.InternalPatch(p)));
    Check(IsSevenBit(model.TemporaryPatch()));
    Check(model.CurrentPatch() >= 0 && model.CurrentPatch() < instrument::kInternalPatchCount);
    return 0;
}
