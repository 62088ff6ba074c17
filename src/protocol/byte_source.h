#pragma once

// The bytes of a file, read in pieces into one buffer, or of a stream already in memory: what the
// reader of outside files walks through. Not for use beyond the reader.

#include "protocol/sysex_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <unistd.h>

namespace tessaloom::protocol {

class ByteSource {
public:
    // `buffer` holds the file's current piece; made when first needed (left as it comes: every
    // byte used is read into it first), it serves file after file.
    using Buffer = std::unique_ptr<Byte[]>;
    ByteSource(Buffer& buffer, std::size_t pieceSize, std::uint64_t limit)
        : m_buffer(buffer), m_pieceSize(pieceSize), m_limit(limit) {}

    void OpenFile(int fd, std::uint64_t size) {
        Reset();
        m_fd = fd;
        m_size = size;
    }
    void OpenMemory(std::span<const Byte> bytes) {
        Reset();
        m_memory = bytes;
        m_size = bytes.size();
    }

    // The bytes from `offset` on, as many as are at hand: none only at the end (or on an error,
    // or past the limit).
    std::span<const Byte> At(std::uint64_t offset) {
        if (m_fd < 0)
            return offset < m_memory.size() ? m_memory.subspan(static_cast<std::size_t>(offset))
                                            : std::span<const Byte>{};
        if (offset >= m_pieceStart && offset < m_pieceStart + m_pieceLength) {
            const auto skip = static_cast<std::size_t>(offset - m_pieceStart);
            return {m_buffer.get() + skip, m_pieceLength - skip};
        }
        if (m_end && offset >= *m_end)
            return {};
        if (!m_buffer)
            m_buffer.reset(new Byte[m_pieceSize]);
        ssize_t got = 0;
        do {
            got = ::pread(m_fd, m_buffer.get(), m_pieceSize, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            m_error = std::strerror(errno);
        if (got <= 0) {
            m_end = offset;
            return {};
        }
        // The file may have grown since it was opened, but is never read past the limit.
        if (offset + static_cast<std::uint64_t>(got) > m_limit) {
            m_tooLarge = true;
            m_end = offset;
            return {};
        }
        m_pieceStart = offset;
        m_pieceLength = static_cast<std::size_t>(got);
        return {m_buffer.get(), m_pieceLength};
    }

    // `count` bytes from `offset` on in one span: in place when one piece holds them, else
    // copied into `scratch`. Fewer when the file ends first.
    std::span<const Byte> Range(std::uint64_t offset, std::size_t count, Bytes& scratch) {
        std::span<const Byte> piece = At(offset);
        if (piece.size() >= count || piece.empty())
            return piece.first(std::min(count, piece.size()));
        scratch.clear();
        while (scratch.size() < count && !piece.empty()) {
            const std::size_t take = std::min(count - scratch.size(), piece.size());
            scratch.insert(scratch.end(), piece.begin(),
                           piece.begin() + static_cast<std::ptrdiff_t>(take));
            piece = At(offset + scratch.size());
        }
        return scratch;
    }

    // The size the file had when it was opened.
    std::uint64_t Size() const { return m_size; }
    bool TooLarge() const { return m_tooLarge; }
    const std::string& Error() const { return m_error; }
    bool Failed() const { return m_tooLarge || !m_error.empty(); }

private:
    void Reset() {
        m_fd = -1;
        m_memory = {};
        m_size = 0;
        m_pieceStart = 0;
        m_pieceLength = 0;
        m_end.reset();
        m_tooLarge = false;
        m_error.clear();
    }

    Buffer& m_buffer;
    std::size_t m_pieceSize;
    std::uint64_t m_limit;
    int m_fd = -1;
    std::span<const Byte> m_memory;
    std::uint64_t m_size = 0;
    std::uint64_t m_pieceStart = 0;
    std::size_t m_pieceLength = 0;
    std::optional<std::uint64_t> m_end;
    bool m_tooLarge = false;
    std::string m_error;
};

// The bytes of a source one at a time, from an offset on.
class Cursor {
public:
    Cursor(ByteSource& source, std::uint64_t offset) : m_source(source), m_offset(offset) {}

    bool Next(Byte& b) {
        if (m_at == m_piece.size()) {
            m_piece = m_source.At(m_offset);
            m_at = 0;
            if (m_piece.empty())
                return false;
        }
        b = m_piece[m_at++];
        ++m_offset;
        return true;
    }
    // Passes over `count` bytes; false when the source ends first.
    bool Skip(std::uint64_t count) {
        while (count > 0) {
            if (m_at == m_piece.size()) {
                m_piece = m_source.At(m_offset);
                m_at = 0;
                if (m_piece.empty())
                    return false;
            }
            const auto step =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, m_piece.size() - m_at));
            m_at += step;
            m_offset += step;
            count -= step;
        }
        return true;
    }
    // Appends the next `count` bytes to `out`; false when the source ends first.
    bool Append(Bytes& out, std::uint64_t count) {
        while (count > 0) {
            if (m_at == m_piece.size()) {
                m_piece = m_source.At(m_offset);
                m_at = 0;
                if (m_piece.empty())
                    return false;
            }
            const auto step =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, m_piece.size() - m_at));
            out.insert(out.end(), m_piece.begin() + static_cast<std::ptrdiff_t>(m_at),
                       m_piece.begin() + static_cast<std::ptrdiff_t>(m_at + step));
            m_at += step;
            m_offset += step;
            count -= step;
        }
        return true;
    }
    std::uint64_t Offset() const { return m_offset; }

private:
    ByteSource& m_source;
    std::uint64_t m_offset;
    std::span<const Byte> m_piece;
    std::size_t m_at = 0;
};

} // namespace tessaloom::protocol
