#include "midi/thread_mailbox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tessaloom::midi {
namespace {

void RunEventsUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Two workers post at once, each its own numbered values, some of them long strings (what a
// transfer's progress and outcome carry): each worker's calls arrive whole, in the order posted,
// on the mailbox's thread.
TEST(ThreadMailboxTest, CallsOfSeveralThreadsArriveWholeAndInOrder) {
    ThreadMailbox mailbox;
    constexpr int kPerThread = 3000;
    std::vector<std::vector<std::string>> received(2);
    const std::thread::id mailboxThread = std::this_thread::get_id();
    bool wrongThread = false;
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerThread; ++i)
                mailbox.Post([&, w, text = std::to_string(i) + std::string(40, 'x')] {
                    wrongThread |= std::this_thread::get_id() != mailboxThread;
                    received[static_cast<std::size_t>(w)].push_back(text);
                });
        });
    RunEventsUntil([&] { return received[0].size() + received[1].size() == 2 * kPerThread; });
    for (std::thread& t : workers)
        t.join();
    EXPECT_FALSE(wrongThread);
    for (const auto& calls : received) {
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)], std::to_string(i) + std::string(40, 'x'));
    }
}

// A call that waits in a nested event loop (a message box) does not hold back the calls behind
// it, and they still run in order.
TEST(ThreadMailboxTest, ANestedEventLoopRunsTheCallsBehindIt) {
    ThreadMailbox mailbox;
    std::vector<int> order;
    mailbox.Post([&] {
        order.push_back(1);
        QEventLoop nested;
        QTimer::singleShot(0, &nested, [&] {
            RunEventsUntil([&] { return order.size() == 3; });
            nested.quit();
        });
        nested.exec();
        order.push_back(4);
    });
    std::thread worker([&] {
        mailbox.Post([&] { order.push_back(2); });
        mailbox.Post([&] { order.push_back(3); });
    });
    worker.join();
    RunEventsUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// Closed, the mailbox drops what waits and whatever comes later; nothing runs.
TEST(ThreadMailboxTest, AClosedMailboxRunsNothingMore) {
    ThreadMailbox mailbox;
    int ran = 0;
    std::thread([&] { mailbox.Post([&] { ++ran; }); }).join();
    mailbox.Close();
    std::thread([&] { mailbox.Post([&] { ++ran; }); }).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace tessaloom::midi
