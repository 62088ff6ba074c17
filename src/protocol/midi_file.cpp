/*
 * Collects the SysEx messages of a Standard MIDI File and joins them into one stream ordered by
 * time. MidiReader walks the header and then each chunk; in each MTrk track it decodes delta times
 * and channel, meta and SysEx events. It appends SysEx bytes to a shared buffer and records each
 * completed message's start, length and track time. A message may span several F0 and F7 packets
 * and closes only when its bytes end with F7; one left open is cut from the buffer. ReadMidiSysex
 * then stable-sorts the records by time and copies their bytes out.
 */
#include "protocol/midi_file.h"

#include <algorithm>
#include <vector>

namespace tessaloom::protocol {

namespace {

// One message's bytes in the collected bytes, and when it began.
struct Message {
    // Ticks from the start of the message's own track, since each track's time starts again at
    // zero.
    std::uint64_t time = 0;
    // Offset in the collected buffer where the message's F0 lies.
    std::size_t start = 0;
    std::size_t length = 0;
};

class MidiReader {
public:
    // The cursor starts at byte 0 of the source; the caller owns collected and messages.
    MidiReader(ByteSource& source, Bytes& collected, std::vector<Message>& messages)
        : m_source(source), m_cursor(source, 0), m_collected(collected), m_messages(messages) {}

    // Reading stopped at kMaxMidiSysexMessages.
    bool TooMany() const { return m_tooMany; }

    // Reads every chunk; the damage, if any, is returned.
    std::string ReadAll() {
        std::uint64_t headerLength = 0;
        // The chunk type is skipped unchecked; lengths are 4-byte big-endian, so 00 00 00 06 reads
        // as 6.
        if (!m_cursor.Skip(4) || !ReadLength(headerLength))
            return Damage("the file ends inside its header");
        if (headerLength < 6)
            return Damage("its header is shorter than 6 bytes");
        // Header bytes past the first six are skipped, so a longer header is accepted.
        if (!m_cursor.Skip(headerLength))
            return Damage("the file ends inside its header");
        for (;;) {
            const std::uint64_t chunkStart = m_cursor.Offset();
            Byte type[4];
            std::size_t got = 0;
            while (got < 4 && m_cursor.Next(type[got]))
                ++got;
            // The file ends cleanly only when no byte of a new chunk header is present.
            if (got == 0)
                return {};
            std::uint64_t length = 0;
            if (got < 4 || !ReadLength(length))
                return Damage("the file ends inside the chunk header at byte " +
                              std::to_string(chunkStart));
            const std::uint64_t end = m_cursor.Offset() + length;
            // Only track chunks are read; any other chunk is skipped by its length.
            if (std::equal(type, type + 4, "MTrk")) {
                if (std::string damage = ReadTrack(end); !damage.empty())
                    return damage;
                // Reaching the message cap ends the whole file, not just this track.
                if (m_tooMany)
                    return {};
            } else {
                m_cursor.Skip(length);
            }
            // Checked after the chunk is read, so the messages a short final chunk gives are kept
            // before the damage is reported.
            if (end > m_source.Size())
                return Damage("the chunk at byte " + std::to_string(chunkStart) +
                              " runs past the end of the file");
        }
    }

private:
    std::string Damage(const std::string& what) { return what; }

    bool ReadLength(std::uint64_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            Byte b = 0;
            if (!m_cursor.Next(b))
                return false;
            value = value << 8 | b;
        }
        return true;
    }

    // A byte of the track; false at its end or the file's.
    bool Next(Byte& b, std::uint64_t end) { return m_cursor.Offset() < end && m_cursor.Next(b); }

    enum class Varlen { Ok, Ended, TooLong };
    // Reads up to four bytes of seven bits each, high bits first; a fourth byte that still carries
    // the continuation bit is TooLong. Example: 81 00 reads as 128.
    Varlen ReadVarlen(std::uint64_t& value, std::uint64_t end) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            Byte b = 0;
            if (!Next(b, end))
                return Varlen::Ended;
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                return Varlen::Ok;
        }
        return Varlen::TooLong;
    }

    std::string EndedText(std::uint64_t end) const {
        const std::uint64_t at = m_cursor.Offset();
        return at < end ? "the file ends inside a track at byte " + std::to_string(at)
                        : "an event runs past the end of its track at byte " + std::to_string(at);
    }

    // Appends `length` bytes of the track to the collected bytes.
    bool Collect(std::uint64_t length, std::uint64_t end) {
        // The bytes left in the track, clamped so that a cursor past end gives zero instead of
        // wrapping.
        const std::uint64_t left = end - std::min(end, m_cursor.Offset());
        // Appends what fits, but fails when length overruns the track, so the caller drops the
        // partial packet.
        return m_cursor.Append(m_collected, std::min(length, left)) && length <= left;
    }

    std::string ReadTrack(std::uint64_t end) {
        std::uint64_t time = 0;
        Byte running = 0;
        // The message whose F7 has not come yet: it is the last thing collected.
        std::optional<Message> open;
        // Cuts the buffer back to where the open message began, removing its partial bytes.
        auto dropOpen = [&] {
            if (open)
                m_collected.resize(open->start);
            open.reset();
        };
        auto closeIfEnded = [&] {
            // A message is complete when the last collected byte is F7; until then later F7
            // packets extend it.
            if (open && m_collected.size() > open->start && m_collected.back() == kEndOfExclusive) {
                open->length = m_collected.size() - open->start;
                m_messages.push_back(*open);
                open.reset();
            }
        };
        for (;;) {
            // Checked before each event, so at most kMaxMidiSysexMessages messages are recorded.
            if (m_messages.size() >= kMaxMidiSysexMessages) {
                dropOpen();
                m_tooMany = true;
                return {};
            }
            // Running off the track or the file without an end-of-track event is not reported
            // here; ReadAll checks the chunk length against the file size.
            if (m_cursor.Offset() >= end || m_cursor.Offset() >= m_source.Size()) {
                dropOpen();
                return {};
            }
            const std::uint64_t eventStart = m_cursor.Offset();
            std::uint64_t delta = 0;
            switch (ReadVarlen(delta, end)) {
            case Varlen::Ok:
                break;
            case Varlen::Ended:
                dropOpen();
                return EndedText(end);
            case Varlen::TooLong:
                dropOpen();
                return "a delta time of more than four bytes at byte " + std::to_string(eventStart);
            }
            // Every event's delta is added, so messages carry their absolute time in the track.
            time += delta;
            Byte status = 0;
            if (!Next(status, end)) {
                dropOpen();
                return EndedText(end);
            }
            std::uint64_t length = 0;
            // Covers running status (a byte below 80) and the channel statuses 80 to EF.
            if (status < 0x80 || (status >= 0x80 && status < 0xF0)) {
                // A channel message; a data byte first is running status, as in the file.
                int dataBytes = 0;
                if (status < 0x80) {
                    if (running == 0) {
                        dropOpen();
                        return "a data byte without a status at byte " + std::to_string(eventStart);
                    }
                    // Under running status the first data byte has already been read as status, so
                    // C0 to DF need no more bytes and the other statuses one more.
                    dataBytes = (running & 0xE0) == 0xC0 ? 0 : 1;
                } else {
                    running = status;
                    // A new channel status is kept for running status; C0 to DF take one data byte
                    // and the other statuses take two.
                    dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
                }
                Byte data = 0;
                for (int i = 0; i < dataBytes; ++i) {
                    if (!Next(data, end)) {
                        dropOpen();
                        return EndedText(end);
                    }
                }
                // Channel data is read and discarded.
                continue;
            }
            if (status == 0xFF) {
                Byte type = 0;
                if (!Next(type, end)) {
                    dropOpen();
                    return EndedText(end);
                }
                const Varlen v = ReadVarlen(length, end);
                if (v != Varlen::Ok) {
                    dropOpen();
                    return v == Varlen::TooLong ? "a length of more than four bytes at byte " +
                                                      std::to_string(eventStart)
                                                : EndedText(end);
                }
                // The length is checked against the track before skipping, so an oversized meta
                // event is reported as damage.
                if (length > end - m_cursor.Offset() || !m_cursor.Skip(length)) {
                    dropOpen();
                    return EndedText(end);
                }
                // At end of track the open message is dropped and any bytes left in the chunk are
                // skipped.
                if (type == 0x2F) { // end of track
                    dropOpen();
                    m_cursor.Skip(end - std::min(end, m_cursor.Offset()));
                    return {};
                }
                continue;
            }
            // Any other byte from F1 to FE is not a valid event here.
            if (status != kExclusiveStart && status != kEndOfExclusive) {
                dropOpen();
                return "an unknown event at byte " + std::to_string(eventStart);
            }
            const Varlen v = ReadVarlen(length, end);
            if (v != Varlen::Ok) {
                dropOpen();
                return v == Varlen::TooLong ? "a length of more than four bytes at byte " +
                                                  std::to_string(eventStart)
                                            : EndedText(end);
            }
            if (status == kExclusiveStart) {
                // A new message: one that was still open was never ended.
                dropOpen();
                // The collected message starts with F0, which the event's length-counted data does
                // not repeat.
                open = Message{time, m_collected.size(), 0};
                m_collected.push_back(kExclusiveStart);
                if (!Collect(length, end)) {
                    dropOpen();
                    return EndedText(end);
                }
                // A single packet that ends in F7 closes at once; otherwise the message stays open
                // for continuation packets.
                closeIfEnded();
            } else if (open) {
                // The next packet of the open message.
                if (!Collect(length, end)) {
                    dropOpen();
                    return EndedText(end);
                }
                closeIfEnded();
            } else {
                // An escape: bytes to send as they are. Only a message is taken from it.
                const std::size_t start = m_collected.size();
                if (!Collect(length, end)) {
                    m_collected.resize(start);
                    return EndedText(end);
                }
                // Example: an escape packet F0 ... F7 is taken as a whole message; escape content
                // that does not begin with F0 is discarded.
                if (length > 0 && m_collected[start] == kExclusiveStart) {
                    open = Message{time, start, 0};
                    closeIfEnded();
                } else {
                    m_collected.resize(start);
                }
            }
        }
    }

    ByteSource& m_source;
    Cursor m_cursor;
    Bytes& m_collected;
    std::vector<Message>& m_messages;
    bool m_tooMany = false;
};

} // namespace

void ReadMidiSysex(ByteSource& source, MidiSysexStream& out) {
    Bytes collected;
    // Reserves at most 1 << 20 bytes, and never more than the file size, which bounds the SysEx
    // bytes.
    collected.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), 1 << 20)));
    std::vector<Message> messages;
    MidiReader reader(source, collected, messages);
    // The damage text is empty for an undamaged file; messages collected before any damage are
    // kept.
    out.damage = reader.ReadAll();
    out.tooManyMessages = reader.TooMany();
    // Stable, so messages at the same time keep their read order: earlier tracks first, then file
    // order within a track.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.time < b.time; });
    out.bytes.clear();
    out.bytes.reserve(collected.size());
    // Only closed messages are recorded, so only they are copied; the stream follows time order,
    // not file position.
    for (const Message& m : messages) {
        const auto begin = collected.begin() + static_cast<std::ptrdiff_t>(m.start);
        out.bytes.insert(out.bytes.end(), begin, begin + static_cast<std::ptrdiff_t>(m.length));
    }
}

} // namespace tessaloom::protocol
