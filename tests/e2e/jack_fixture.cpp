#include "jack_fixture.h"

#include "base/midi_settings.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessaloom::test {

namespace {

using namespace std::chrono_literals;

std::filesystem::path FindInPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// JACK keeps its servers in a registry in /dev/shm with room for eight, and takes back the entry
// of a server that died (a test that crashed) only for a server of the same name. So the servers
// of one test program are named after the program's own path: a test after a crash takes back
// its predecessor's entry, and tests of another build tree (or a user's servers) are never
// touched. The end-to-end tests run one at a time, so one name a program suffices.
std::string OwnServerName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::size_t hash =
        std::hash<std::string>{}(exe.string() + ":" + std::to_string(::getuid()));
    std::ostringstream name;
    name << "tessaloom-e2e-" << std::hex << (hash & 0xFFFFFFFFu);
    return name.str();
}

} // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::filesystem::path& output) {
    const std::filesystem::path program = FindInPath(argv.at(0));
    if (program.empty())
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_exitStatus.reset();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setpgid(0, 0);
        // A test that crashes cannot stop what it started: the server and the instrument then
        // end with it instead of lingering.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also here, so that a Stop right away finds the group
    m_pid = pid;
    return true;
}

bool ChildProcess::Reap(bool block) {
    if (m_pid <= 0)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        if (r == m_pid && WIFEXITED(status))
            m_exitStatus = WEXITSTATUS(status);
        m_pid = -1;
        return true;
    }
    return false;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return m_exitStatus;
}

bool ChildProcess::Running() {
    return !Reap(false);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0)
        return;
    const pid_t group = m_pid;
    ::kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!Reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The leader if it is still there, and anything it left behind in its group.
    ::kill(-group, SIGKILL);
    Reap(true);
}

void ChildProcess::Kill() {
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    Reap(true);
}

JackFixture::JackFixture(int periodFrames)
    : m_periodFrames(std::to_string(periodFrames)), m_serverName(OwnServerName()) {
    ::setenv("JACK_DEFAULT_SERVER", m_serverName.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

JackFixture::~JackFixture() {
    m_instrument.Stop();
    StopServer();
}

void JackFixture::StopServer() {
    // A port's close that began while the server ran (LetGoWithin gives up waiting for a slow
    // one, it does not stop it) must not meet the server's end half-way: its calls would go to
    // a client that libjack has torn down. Generous: a loaded machine, a sanitizer build.
    WaitForLetGo(std::chrono::steady_clock::now() + 30s);
    m_server.Stop();
}

std::vector<std::string> JackFixture::ServerPorts() const {
    ChildProcess list;
    std::vector<std::string> ports;
    std::error_code ignored;
    std::filesystem::remove(m_dir / "jack_lsp.out", ignored); // the output is appended to
    if (!list.Start({"jack_lsp", "-s", m_serverName}, m_dir / "jack_lsp.out"))
        return ports;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (list.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    list.Stop();
    std::istringstream lines(OutputOf("jack_lsp.out"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ports.push_back(line);
    return ports;
}

std::string JackFixture::OutputOf(const char* file) const {
    std::ifstream in(m_dir / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool JackFixture::StartServer(bool realtime, ServerMode mode) {
    if (FindInPath("jackd").empty()) {
        m_error = "jackd is not installed: the end-to-end tests need a JACK server "
                  "(package jackd2, installed by scripts/setup-debian.sh)";
        return false;
    }
    // Without realtime scheduling on a busy machine a client may miss its cycle; in synchronous
    // mode the server waits for it (up to the time-out) instead of dropping that cycle's MIDI.
    // An asynchronous server, as jackd runs by default, drops it: what a musician's setup does
    // under load.
    std::vector<std::string> argv = {"jackd", realtime ? "--realtime" : "--no-realtime"};
    if (mode == ServerMode::Synchronous)
        argv.insert(argv.end(), {"--sync", "--timeout", "500"});
    argv.insert(argv.end(),
                {"-n", m_serverName, "-d", "dummy", "-r", "48000", "-p", m_periodFrames});
    if (!m_server.Start(argv, m_dir / "jackd.out")) {
        m_error = "jackd could not be started";
        return false;
    }
    // jack_wait comes with jackd and asks the server itself whether it answers; asked every
    // 20 ms (its own waiting looks once a second).
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        if (!m_server.Running())
            break;
        std::error_code ignored;
        std::filesystem::remove(m_dir / "jack_wait.out", ignored); // the output is appended to
        ChildProcess check;
        if (!check.Start({"jack_wait", "-s", m_serverName, "-c"}, m_dir / "jack_wait.out")) {
            m_error = "jack_wait (part of jackd2) is missing";
            return false;
        }
        const auto checkDeadline = std::chrono::steady_clock::now() + 5s;
        while (check.Running() && std::chrono::steady_clock::now() < checkDeadline)
            std::this_thread::sleep_for(2ms);
        check.Stop();
        // "running", or "not running" while the server is still on its way.
        if (("\n" + OutputOf("jack_wait.out")).find("\nrunning\n") != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(20ms);
    }
    m_error = "the JACK server \"" + m_serverName + "\" did not start:\n" + OutputOf("jackd.out");
    return false;
}

bool JackFixture::StartInstrument(const std::vector<std::string>& options,
                                  midi::MidiDriver& driver) {
    std::vector<std::string> argv = {TESSALOOM_VIRTUAL_JD990_PATH, "--api", "jack", "--log",
                                     LogPath().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto readyLines = [this] {
        const std::string out = OutputOf("instrument.out");
        std::size_t count = 0;
        for (std::size_t at = out.find("ready:"); at != std::string::npos;
             at = out.find("ready:", at + 1))
            ++count;
        return count;
    };
    const std::size_t readyBefore = readyLines();
    // One instrument at a time: one left from a server that ended would otherwise live on,
    // its JACK clients dead, beside the new one.
    m_instrument.Stop();
    if (!m_instrument.Start(argv, m_dir / "instrument.out")) {
        m_error = std::string("cannot start ") + TESSALOOM_VIRTUAL_JD990_PATH;
        return false;
    }
    // The driver looks only once the instrument has its ports: a JACK server that has just
    // started can keep a client that opens while another one does waiting for many seconds.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readyLines() == readyBefore && m_instrument.Running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto outputs = driver.OutputNames();
        const auto inputs = driver.InputNames();
        if (std::find(outputs.begin(), outputs.end(), InstrumentInputName()) != outputs.end() &&
            std::find(inputs.begin(), inputs.end(), InstrumentOutputName()) != inputs.end())
            return true;
        if (!m_instrument.Running())
            break;
        std::this_thread::sleep_for(50ms);
    }
    m_error = "the virtual JD-990's ports did not appear:\n" + OutputOf("instrument.out");
    return false;
}

bool JackFixture::StartProgramSide(std::shared_ptr<midi::RtMidiDriver>& driver,
                                   const std::vector<std::string>& options,
                                   midi::MidiListener* listener, ServerMode mode) {
    if (!StartServer(false, mode))
        return false;
    driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
    if (driver->ApiName() != "jack") {
        m_error = "the program's driver did not reach JACK: " + driver->StartupError();
        return false;
    }
    if (!StartInstrument(options, *driver))
        return false;
    g_midiDriver = driver;
    g_midiOutName = InstrumentInputName();
    g_midiInName = InstrumentOutputName();
    OpenMidiOut(g_midiOutName, g_midiOut, listener);
    if (!g_midiOut.IsOpen()) {
        m_error = "the program's output on the instrument did not open";
        return false;
    }
    return true;
}

void JackFixture::StopProgramSide(std::shared_ptr<midi::RtMidiDriver>& driver) {
    CloseMidiPorts();
    QCoreApplication::processEvents();
    g_midiInName = kNoPortName;
    g_midiOutName = kNoPortName;
    g_midiDriver.reset();
    driver.reset();
}

std::vector<LogLine> JackFixture::ReadLog() const {
    std::vector<LogLine> lines;
    std::ifstream in(LogPath());
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LogLine line;
        if (!(fields >> line.ms))
            continue;
        std::string hex;
        while (fields >> hex)
            line.bytes.push_back(
                static_cast<protocol::Byte>(std::strtol(hex.c_str(), nullptr, 16)));
        lines.push_back(std::move(line));
    }
    return lines;
}

bool JackFixture::WaitForLog(const std::function<bool(const std::vector<LogLine>&)>& done,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(ReadLog())) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace tessaloom::test
