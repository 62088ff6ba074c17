/*
 * Holds the SysEx buffers given to an input and fills them from whole messages on the driver's
 * thread. Add queues a buffer, Deliver takes the front one for each SysEx message, and Reset hands
 * all of them back unfilled; Start and Stop gate delivery. The mutex guards the flag and the
 * queue, and the listener is always called after it is released.
 */
#include "midi/input_buffer_queue.h"

#include "midi/short_message.h"

#include <algorithm>

namespace tessaloom::midi {

namespace {
constexpr std::uint8_t kSysexStart = 0xF0;
}

void InputBufferQueue::Reset() {
    // Buffers are moved out under the lock and handed back outside it, so a listener that queues
    // one again through Add cannot block on the non-recursive mutex.
    std::deque<InputBuffer*> handedBack;
    {
        std::lock_guard lock(m_mutex);
        m_started = false;
        handedBack.swap(m_buffers);
    }
    for (InputBuffer* buffer : handedBack)
        if (m_listener)
            m_listener->OnLongData(buffer);
}

void InputBufferQueue::Start() {
    std::lock_guard lock(m_mutex);
    m_started = true;
}

void InputBufferQueue::Stop() {
    std::lock_guard lock(m_mutex);
    m_started = false;
}

MidiStatus InputBufferQueue::Add(InputBuffer* buffer) {
    // A reused buffer is cleared first so it never looks filled before a message reaches it.
    buffer->bytesRecorded = 0;
    buffer->filled.store(false);
    std::lock_guard lock(m_mutex);
    m_buffers.push_back(buffer);
    return MidiStatus::Ok();
}

void InputBufferQueue::Deliver(std::span<const std::uint8_t> message) {
    if (message.empty())
        return;
    if (message[0] == kSysexStart) {
        InputBuffer* buffer = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_started || m_buffers.empty())
                return;
            buffer = m_buffers.front();
            m_buffers.pop_front();
            // A 300-byte message in a 256-byte buffer records 256 bytes; the remaining 44 are
            // lost.
            const std::size_t n = std::min(message.size(), buffer->data.size());
            std::copy_n(message.begin(), n, buffer->data.begin());
            buffer->bytesRecorded = n;
            // Release ordering makes the copied bytes visible to a thread that reads the flag with
            // acquire ordering.
            buffer->filled.store(true, std::memory_order_release);
        }
        if (m_listener)
            m_listener->OnLongData(buffer);
        return;
    }
    // Messages longer than three bytes that are not SysEx are dropped.
    if (message.size() > 3)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            return;
    }
    if (m_listener)
        m_listener->OnShortData(PackShortBytes(message));
}

} // namespace tessaloom::midi
