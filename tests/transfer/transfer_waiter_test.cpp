// A transfer's waits through a waiter of simulated time: what a fuzzer relies on to run a whole
// receive in microseconds. A wait that a signal has already ended costs nothing; one that nothing
// ends lets its whole time pass at once; a stop ends every wait without more time passing.

#include "midi/midi_ports.h"
#include "transfer/transfer_control.h"

#include <gtest/gtest.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;

class SimulatedWaiter : public transfer::TransferWaiter {
public:
    Clock::time_point Now() override { return m_now; }
    void PassUntil(Clock::time_point deadline) override { m_now = std::max(m_now, deadline); }

private:
    Clock::time_point m_now{};
};

TEST(TransferWaiter, WaitsLetTheirTimePassAtOnceAndEndAtASignalOrAStop) {
    const auto waiter = std::make_shared<SimulatedWaiter>();
    transfer::TransferTimings timings;
    timings.pause = 240ms;
    transfer::TransferControl control(nullptr, timings, waiter);
    const auto start = control.Now();

    EXPECT_TRUE(control.Sleep(10min));
    EXPECT_EQ(control.Now() - start, 10min);
    EXPECT_TRUE(control.PauseAfter(control.Now()));
    EXPECT_EQ(control.Now() - start, 10min + 240ms);

    control.InstallEvents(true);
    EXPECT_EQ(control.WaitForReceived(2s), transfer::TransferControl::Wait::TimedOut);
    EXPECT_EQ(control.Now() - start, 10min + 240ms + 2s);
    g_sysexReceivedEvent.Set();
    EXPECT_EQ(control.WaitForReceived(2s), transfer::TransferControl::Wait::Signalled);
    EXPECT_EQ(control.Now() - start, 10min + 240ms + 2s);

    control.RequestStop();
    EXPECT_FALSE(control.Sleep(1h));
    EXPECT_FALSE(control.PauseAfter(control.Now()));
    EXPECT_EQ(control.WaitForReceived(2s), transfer::TransferControl::Wait::Stopped);
    EXPECT_EQ(control.Now() - start, 10min + 240ms + 2s);
    control.RemoveEvents();
}

} // namespace
} // namespace tessaloom::test
