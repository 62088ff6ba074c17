/*
 * Lets a test's main thread serve queued Qt calls while it waits, and runs transfer-like work on a
 * worker thread that owns the received-SysEx event. RunAsWorker returns only once the worker has
 * finished and been joined.
 */
#include "midi_test_support.h"

#include "midi/midi_ports.h"

#include <QCoreApplication>

#include <thread>

namespace tessaloom::test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last unbounded pass delivers calls queued just as done() turned true.
    QCoreApplication::processEvents();
    return true;
}

void RunAsWorker(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        g_sysexReceivedEvent.Create();
        work();
        g_sysexReceivedEvent.Close();
        finished = true;
    });
    PumpUntil([&] { return finished.load(); }, std::chrono::seconds(30));
    worker.join();
}

} // namespace tessaloom::test
