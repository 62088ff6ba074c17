#pragma once

// A private JACK server (dummy driver, no sound hardware) and the standalone virtual JD-990 on it,
// for tests that exchange real MIDI bytes. Everything started here is stopped again when the
// fixture goes, also when a test fails half-way.

#include "midi/midi_driver.h"
#include "midi/rtmidi_driver.h"
#include "protocol/sysex_layout.h"
#include "test_support.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::test {

// A process started in a process group of its own, so that it can be stopped with every child.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH) with stdout and stderr going to `output`.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& output);
    bool Running();
    // SIGTERM to the group, SIGKILL when it has not ended within the grace time.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    void Kill();
    pid_t Pid() const { return m_pid; }
    // Waits up to `limit` for the process to end by itself; its exit status, or none when it
    // has not ended (it is left running) or ended by a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

private:
    bool Reap(bool block);
    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
};

struct LogLine {
    long long ms = 0;
    protocol::Bytes bytes;
};

// Synchronous: the server waits for a late client (up to a time-out) rather than dropping the MIDI
// of that cycle, so a loaded machine only slows the tests down. Asynchronous: as jackd runs by
// default, and as a musician's server drops messages when the machine is loaded.
enum class ServerMode { Synchronous, Asynchronous };

class JackFixture {
public:
    // Names a server of this test program's own and points JACK_DEFAULT_SERVER at it, so that every
    // JACK client the test makes (RtMidi's included) reaches this server only. A MIDI event waits
    // up to one period (at 48 kHz) to go through the server.
    explicit JackFixture(int periodFrames = 256);
    ~JackFixture();

    // False, with Error() telling why, when jackd is missing or does not answer. The tests' server
    // runs without realtime scheduling, so that a loaded machine only slows it down;
    // `realtime` asks for it, as a musician's JACK does (where the system refuses, the server
    // says so and does without).
    bool StartServer(bool realtime = false, ServerMode mode = ServerMode::Synchronous);
    // Starts tessaloom-virtual-jd990 on the server with the given extra options and a log, and
    // waits until `driver` lists both of its ports.
    bool StartInstrument(const std::vector<std::string>& options, midi::MidiDriver& driver);
    // The program's side of an end-to-end test, the same for every one: the server, the
    // program's RtMidi driver on it (`driver`, installed as g_midiDriver), the instrument started
    // with `options` and seen by that driver, the MIDI settings' names on its two ports and the
    // output open on its input, reporting to `listener`. False, with Error() telling why.
    bool StartProgramSide(std::shared_ptr<midi::RtMidiDriver>& driver,
                          const std::vector<std::string>& options, midi::MidiListener* listener,
                          ServerMode mode = ServerMode::Synchronous);
    // Closes the ports and lets go of the driver, so that its JACK clients close before the
    // server stops; the names go back to "<none>".
    static void StopProgramSide(std::shared_ptr<midi::RtMidiDriver>& driver);

    // Ends the server as its user would (SIGTERM); StartServer starts it again under its name.
    // Waits first for the program's ports that are still closing on threads of their own.
    void StopServer();
    // Ends the server as a crash would (SIGKILL): its clients hear of it only from their
    // sockets.
    void KillServer() { m_server.Kill(); }
    void KillInstrument() { m_instrument.Kill(); }
    void StopInstrument() { m_instrument.Stop(); }

    const std::string& Error() const { return m_error; }
    const std::string& ServerName() const { return m_serverName; }
    std::filesystem::path LogPath() const { return m_dir / "instrument.log"; }

    // The instrument's ports as the program's driver names them: the program sends to its input.
    static std::string InstrumentInputName() { return "Tessaloom Virtual JD-990 In:MIDI In"; }
    static std::string InstrumentOutputName() { return "Tessaloom Virtual JD-990 Out:MIDI Out"; }

    // Every port of the server, as `jack_lsp` (part of jackd2) lists them.
    std::vector<std::string> ServerPorts() const;

    std::vector<LogLine> ReadLog() const;
    // Polls the instrument's log until `done` holds for it; false on time-out.
    bool WaitForLog(const std::function<bool(const std::vector<LogLine>&)>& done,
                    std::chrono::milliseconds timeout) const;

private:
    std::string OutputOf(const char* file) const;

    TempDir m_dir;
    std::string m_periodFrames;
    std::string m_serverName;
    std::string m_error;
    ChildProcess m_server;
    ChildProcess m_instrument;
};

} // namespace tessaloom::test
