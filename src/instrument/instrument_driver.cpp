/*
 * Runs the virtual instrument behind one worker thread. Output ports and InjectInput push Jobs
 * onto Core's queue under its mutex. The worker hands each job to the model, or sends injected
 * jobs straight to the inputs, and files the model's delayed answers in a time-ordered delivery
 * queue. Output ports get their done tickets from the worker, either held until Reset or after a
 * wire-time sleep. Input ports are registered weakly in Core and each receives every delivered
 * message. The driver and every port share Core, so a port that outlives the driver gets an error
 * once Stop has run.
 */
#include "instrument/instrument_driver.h"

#include "midi/input_buffer_queue.h"

#include "midi/short_message.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tessaloom::instrument {

using protocol::Bytes;

namespace {

class InstrumentInPort;
class InstrumentOutPort;

} // namespace

struct InstrumentDriver::Core {
    enum class Source { OutputLong, OutputShort, Injected };
    struct Job {
        Source source;
        Bytes bytes;
        // This is a weak pointer, so a port closed before its job runs is not kept alive; its done
        // notice is then dropped.
        std::weak_ptr<InstrumentOutPort> from;
        midi::DoneTicket ticket = midi::kNoTicket;
    };
    struct Delivery {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };

    Jd990Model model;
    // These flags are atomics because the worker and the ports read them without the mutex.
    std::atomic<bool> holdDone{false};
    std::atomic<bool> doneAfterWire{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    bool stopping = false;
    std::deque<Job> jobs;
    std::deque<Delivery> deliveries; // in order of their due time
    // Both counters are changed only under the mutex; WaitUntilIdle waits until processed catches
    // up with submitted.
    std::uint64_t submitted = 0;
    std::uint64_t processed = 0;
    // Inputs are held weakly so that closing an input frees it; Deliver removes the expired
    // entries.
    std::vector<std::weak_ptr<InstrumentInPort>> inputs;
    std::thread worker;

    bool Submit(Job job);
    void Run();
    void Process(Job& job);
    void Deliver(const Bytes& bytes);
    void Stop();
};

namespace {

class InstrumentOutPort : public midi::MidiOutPort,
                          public std::enable_shared_from_this<InstrumentOutPort> {
public:
    InstrumentOutPort(std::shared_ptr<InstrumentDriver::Core> core, midi::MidiListener* listener)
        : m_core(std::move(core)), m_listener(listener) {}

    void Reset() override {
        std::vector<midi::DoneTicket> held;
        {
            std::lock_guard lock(m_mutex);
            // The tickets are swapped out under the lock and notified after it is released, so the
            // listener never runs while m_mutex is held.
            held.swap(m_heldDone);
        }
        for (const midi::DoneTicket ticket : held)
            Notify(ticket);
    }

    midi::MidiStatus SendShort(std::uint32_t packed) override {
        const midi::ShortMessageBytes message = midi::UnpackShortMessage(packed);
        // A packed value that unpacks to no bytes is accepted without queuing anything.
        if (message.size == 0)
            return midi::MidiStatus::Ok();
        return Submit(message.Span(), InstrumentDriver::Core::Source::OutputShort);
    }

    midi::MidiStatus SendLong(std::span<const std::uint8_t> message,
                              midi::DoneTicket ticket) override {
        return Submit(message, InstrumentDriver::Core::Source::OutputLong, ticket);
    }

    // On the driver's worker, once the message has been handed over.
    void Done(midi::DoneTicket ticket) {
        // holdDone is checked for each notice, so switching it off does not release tickets
        // already held; only Reset does.
        if (m_core->holdDone) {
            std::lock_guard lock(m_mutex);
            m_heldDone.push_back(ticket);
            return;
        }
        Notify(ticket);
    }

private:
    midi::MidiStatus Submit(std::span<const std::uint8_t> message,
                            InstrumentDriver::Core::Source source,
                            midi::DoneTicket ticket = midi::kNoTicket) {
        // The bytes are copied because the worker reads them later, after the caller's span may be
        // gone.
        InstrumentDriver::Core::Job job{source, Bytes(message.begin(), message.end()),
                                        weak_from_this(), ticket};
        if (!m_core->Submit(std::move(job)))
            return midi::MidiStatus::Error("The virtual JD-990 has been switched off.");
        return midi::MidiStatus::Ok();
    }

    void Notify(midi::DoneTicket ticket) {
        if (m_listener)
            m_listener->OnLongMessageDone(ticket, std::chrono::steady_clock::now());
    }

    std::shared_ptr<InstrumentDriver::Core> m_core;
    midi::MidiListener* m_listener;
    std::mutex m_mutex;
    std::vector<midi::DoneTicket> m_heldDone; // in the order they were handed over
};

class InstrumentInPort : public midi::MidiInPort {
public:
    explicit InstrumentInPort(midi::MidiListener* listener) : m_queue(listener) {}

    void Reset() override { m_queue.Reset(); }
    void Start() override { m_queue.Start(); }
    void Stop() override { m_queue.Stop(); }
    midi::MidiStatus AddBuffer(midi::InputBuffer* buffer) override { return m_queue.Add(buffer); }

    // On the driver's worker.
    void Deliver(const Bytes& bytes) { m_queue.Deliver(bytes); }

private:
    midi::InputBufferQueue m_queue;
};

} // namespace

bool InstrumentDriver::Core::Submit(Job job) {
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        jobs.push_back(std::move(job));
        // The count rises under the same lock as the push, so a WaitUntilIdle that starts
        // afterwards includes this job.
        ++submitted;
    }
    // The notify comes after the unlock, so the woken worker does not block on the mutex.
    wake.notify_one();
    return true;
}

void InstrumentDriver::Core::Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!jobs.empty()) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // The lock is released while the job runs because Process and Deliver take the same
            // non-recursive mutex themselves.
            lock.unlock();
            Process(job);
            lock.lock();
            // processed rises only after Process returns, so any answers delivered without delay
            // are already out when the job counts as done.
            ++processed;
            if (jobs.empty())
                idle.notify_all();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // Jobs come before deliveries; only the front delivery needs checking, since the queue is
        // sorted by due time.
        if (!deliveries.empty() && deliveries.front().due <= now) {
            Bytes bytes = std::move(deliveries.front().bytes);
            deliveries.pop_front();
            lock.unlock();
            Deliver(bytes);
            lock.lock();
            continue;
        }
        // Only this thread adds deliveries; a new job or the end wakes it.
        const auto woken = [this] { return stopping || !jobs.empty(); };
        if (deliveries.empty())
            wake.wait(lock, woken);
        else
            wake.wait_until(lock, deliveries.front().due, woken);
    }
}

void InstrumentDriver::Core::Process(Job& job) {
    if (job.source == Source::Injected) {
        Deliver(job.bytes);
        return;
    }
    if (job.source == Source::OutputLong) {
        // The sleep runs on the single worker, so it also delays every later job and delivery.
        if (doneAfterWire)
            std::this_thread::sleep_for(midi::WireTime(job.bytes.size()));
        if (auto port = job.from.lock())
            port->Done(job.ticket);
    }
    // Every job that is not injected reaches the model, but only long messages produce a done
    // notice.
    InstrumentReply reply = model.Receive(job.bytes);
    for (Bytes& answer : reply.messages) {
        if (reply.delay.count() <= 0) {
            Deliver(answer);
            continue;
        }
        // With a delay of 50 ms, the answer is due 50 ms from now. upper_bound puts it after
        // entries with the same due time, so such answers keep their order.
        const auto due = std::chrono::steady_clock::now() + reply.delay;
        std::lock_guard lock(mutex);
        auto at = std::upper_bound(deliveries.begin(), deliveries.end(), due,
                                   [](auto t, const Delivery& d) { return t < d.due; });
        deliveries.insert(at, Delivery{due, std::move(answer)});
    }
}

void InstrumentDriver::Core::Deliver(const Bytes& bytes) {
    // Live ports are collected under the lock and fed after it is released, so the input queues
    // and their listeners run without the core mutex.
    std::vector<std::shared_ptr<InstrumentInPort>> open;
    {
        std::lock_guard lock(mutex);
        std::erase_if(inputs, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : inputs)
            if (auto port = weak.lock())
                open.push_back(std::move(port));
    }
    for (const auto& port : open)
        port->Deliver(bytes);
}

void InstrumentDriver::Core::Stop() {
    {
        std::lock_guard lock(mutex);
        // Once stopping is set, Run exits without handling the jobs and deliveries still queued,
        // and Submit refuses new jobs.
        stopping = true;
    }
    wake.notify_all();
    // Waking idle releases any WaitUntilIdle caller, which then returns false.
    idle.notify_all();
    if (worker.joinable())
        worker.join();
}

InstrumentDriver::InstrumentDriver(std::string deviceName)
    : m_deviceName(std::move(deviceName)), m_core(std::make_shared<Core>()) {
    // The thread gets a raw pointer; the destructor joins it through Stop before m_core is
    // released.
    m_core->worker = std::thread([core = m_core.get()] { core->Run(); });
}

InstrumentDriver::~InstrumentDriver() {
    m_core->Stop();
}

Jd990Model& InstrumentDriver::Model() {
    return m_core->model;
}

void InstrumentDriver::SetHoldDoneNotices(bool hold) {
    m_core->holdDone = hold;
}

void InstrumentDriver::SetDoneAfterWireTime(bool wire) {
    m_core->doneAfterWire = wire;
}

void InstrumentDriver::InjectInput(std::span<const std::uint8_t> message) {
    m_core->Submit(Core::Job{Core::Source::Injected, Bytes(message.begin(), message.end()), {}});
}

bool InstrumentDriver::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_core->mutex);
    // The target is a snapshot of submitted. If 5 jobs have been submitted and 3 processed, the
    // call waits for 2 more; jobs submitted later do not lengthen the wait.
    const std::uint64_t target = m_core->submitted;
    return m_core->idle.wait_for(lock, timeout, [&] {
        return m_core->stopping || m_core->processed >= target;
    }) && !m_core->stopping;
}

std::vector<std::string> InstrumentDriver::OutputNames() {
    return {m_deviceName};
}

std::vector<std::string> InstrumentDriver::InputNames() {
    return {m_deviceName};
}

midi::OpenResult<midi::MidiOutPort> InstrumentDriver::OpenOutput(std::size_t index,
                                                                 midi::MidiListener* listener) {
    // Each direction has exactly one device, so index 0 is the only one accepted.
    if (index != 0)
        return {nullptr, "There is no MIDI output with this number."};
    return {std::make_shared<InstrumentOutPort>(m_core, listener), {}};
}

midi::OpenResult<midi::MidiInPort> InstrumentDriver::OpenInput(std::size_t index,
                                                               midi::MidiListener* listener) {
    if (index != 0)
        return {nullptr, "There is no MIDI input with this number."};
    auto port = std::make_shared<InstrumentInPort>(listener);
    {
        // The list is changed under the mutex because the worker reads and prunes it in Deliver.
        std::lock_guard lock(m_core->mutex);
        m_core->inputs.push_back(port);
    }
    return {port, {}};
}

std::string InstrumentDriver::NotOpenText() const {
    return midi::kMidiPortNotOpenText;
}

} // namespace tessaloom::instrument
