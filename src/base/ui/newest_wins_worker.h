#pragma once

// A worker thread for the window's slow reads (a large file), the newest request winning: a
// request made while an older one waits replaces it, and only the newest request's result is
// handed over, on the window's thread, through the window thread's mailbox (a bare wake-up in
// Qt's event queue); the result itself waits under the worker's own lock. The window's thread never
// waits for a read, except when the worker goes (bounded by the one read under way).

#include "base/ui/qt_thread_mailbox.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tessaloom::ui {

template <typename Result> class NewestWinsWorker {
public:
    using Job = std::function<Result()>;

    // `ready` runs on the thread that makes this object (the window's) with the result of the
    // newest request, unless a newer request or a Cancel came meanwhile.
    explicit NewestWinsWorker(std::function<void(Result)> ready) : m_ready(std::move(ready)) {}
    ~NewestWinsWorker() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        m_mailbox.Close();
    }
    NewestWinsWorker(const NewestWinsWorker&) = delete;
    NewestWinsWorker& operator=(const NewestWinsWorker&) = delete;

    // Runs `job` on the worker (started at the first request). Window's thread only.
    void Request(Job job) {
        ++m_generation;
        m_awaited = true;
        {
            std::lock_guard lock(m_mutex);
            m_request.emplace(m_generation, std::move(job));
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_wake.notify_one();
    }
    // No result of a request made so far is handed over. Window's thread only.
    void Cancel() {
        ++m_generation;
        m_awaited = false;
        std::lock_guard lock(m_mutex);
        m_request.reset();
    }
    // Whether a request's result is still to come. Window's thread only.
    bool Awaited() const { return m_awaited; }

private:
    void Run() {
        for (;;) {
            std::pair<unsigned, Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || m_request.has_value(); });
                if (m_stopping)
                    return;
                job = std::move(*m_request);
                m_request.reset();
            }
            Result result = job.second();
            {
                std::lock_guard lock(m_mutex);
                m_result.emplace(job.first, std::move(result));
            }
            // Dropped when the worker goes before the wake-up is served.
            m_mailbox.Post([this] { TakeResult(); });
        }
    }

    void TakeResult() {
        std::optional<std::pair<unsigned, Result>> result;
        {
            std::lock_guard lock(m_mutex);
            result.swap(m_result);
        }
        if (!result || !m_awaited || result->first != m_generation)
            return;
        m_awaited = false;
        m_ready(std::move(result->second));
    }

    std::function<void(Result)> m_ready;
    // The window's thread's own: the generation of the newest request, and whether its result
    // is still to come.
    unsigned m_generation = 0;
    bool m_awaited = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<unsigned, Job>> m_request;
    std::optional<std::pair<unsigned, Result>> m_result;
    bool m_stopping = false;
    // Runs TakeResult on the window's thread; closed once the thread is joined, dropping any
    // call not yet served.
    QtThreadMailbox m_mailbox;
    std::thread m_thread;
};

} // namespace tessaloom::ui
