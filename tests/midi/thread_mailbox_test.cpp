#include "base/ui/qt_thread_mailbox.h"
#include "midi/thread_mailbox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

// The two ways a thread serves its mailbox: the window's Qt event loop, and the command-line
// tool's main thread waiting in the mailbox itself.
struct MailboxKind {
    const char* name;
    std::function<std::unique_ptr<ThreadMailbox>()> make;
    std::function<void(ThreadMailbox&, const std::function<bool()>&)> serveUntil;
};

const MailboxKind kKinds[] = {
    {"Qt event loop", [] { return std::make_unique<QtThreadMailbox>(); },
     [](ThreadMailbox&, const std::function<bool()>& done) { RunEventsUntil(done); }},
    {"served by its thread", [] { return std::make_unique<ServedMailbox>(); },
     [](ThreadMailbox& mailbox, const std::function<bool()>& done) {
         static_cast<ServedMailbox&>(mailbox).ServeUntil(done, std::chrono::seconds(20));
     }},
};

class ThreadMailboxTest : public ::testing::TestWithParam<MailboxKind> {};

std::string KindName(const ::testing::TestParamInfo<MailboxKind>& kind) {
    return kind.param.name[0] == 'Q' ? "Qt" : "Served";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadMailboxTest, ::testing::ValuesIn(kKinds), KindName);

// Two workers post at once, each its own numbered values, some of them long strings (what a
// transfer's progress and outcome carry): each worker's calls arrive whole, in the order posted,
// on the mailbox's thread.
TEST_P(ThreadMailboxTest, CallsOfSeveralThreadsArriveWholeAndInOrder) {
    const std::unique_ptr<ThreadMailbox> owned = GetParam().make();
    ThreadMailbox& mailbox = *owned;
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
    GetParam().serveUntil(
        mailbox, [&] { return received[0].size() + received[1].size() == 2 * kPerThread; });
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
TEST(QtThreadMailboxTest, ANestedEventLoopRunsTheCallsBehindIt) {
    QtThreadMailbox mailbox;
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
TEST_P(ThreadMailboxTest, AClosedMailboxRunsNothingMore) {
    const std::unique_ptr<ThreadMailbox> owned = GetParam().make();
    ThreadMailbox& mailbox = *owned;
    int ran = 0;
    std::thread([&] { mailbox.Post([&] { ++ran; }); }).join();
    mailbox.Close();
    std::thread([&] { mailbox.Post([&] { ++ran; }); }).join();
    int rounds = 0;
    GetParam().serveUntil(mailbox, [&] { return ++rounds > 3; });
    EXPECT_EQ(ran, 0);
}

// The tool's main thread waits in its mailbox: a post from a worker ends the wait at once, not at
// the next look at `done`.
TEST(ServedMailboxTest, APostEndsTheWaitAtOnce) {
    ServedMailbox mailbox;
    bool ran = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mailbox.Post([&] { ran = true; });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mailbox.ServeUntil([&] { return ran; }, std::chrono::seconds(20),
                                   std::chrono::seconds(10)));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(mailbox.ServeUntil([] { return false; }, std::chrono::milliseconds(30)));
}

} // namespace
} // namespace tessaloom::midi
