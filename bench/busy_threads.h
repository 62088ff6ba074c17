#pragma once

// Threads that spin, as a compile on the other core would keep it busy: the loaded figures of the
// benchmarks.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tessaloom::bench {

class BusyThreads {
public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyThreads() {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace tessaloom::bench
