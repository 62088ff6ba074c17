// tessaloom-cli at the edges a script meets: a full disk, a killed or hung-up receive, names of
// every legal length, names holding a line break, settings files that are no settings files.

#include "base/atomic_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// `status` stays -1 when the process did not exit normally, and `signal` stays 0 when no signal
// ended it.
struct CliRun {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string errors;
};

// Reads a whole log file as text.
std::string Text(const std::filesystem::path& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The tool started with `arguments` as they are (no shell: a name may hold any byte), its output
// going to files of `logs`.
class CliProcess {
public:
    // The log paths are set before fork, so parent and child both know where the output goes.
    CliProcess(const std::vector<std::string>& arguments, const TempDir& logs)
        : m_out(logs / "stdout.txt"), m_errors(logs / "stderr.txt") {
        // The tool's path becomes argv[0], ahead of the arguments.
        std::vector<std::string> all{TESSALOOM_CLI_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        m_pid = ::fork();
        // Only the child, where fork returned 0, runs this block; the parent just keeps the
        // child's PID.
        if (m_pid == 0) {
            // O_TRUNC with mode 0600 gives each run empty log files of its own.
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            // The pointers point into `all`, which lives until execv replaces the process.
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // A process not yet waited for is killed and reaped, so none outlives the test or stays a
    // zombie.
    ~CliProcess() {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }

    // Lets a test send its own signals to the running tool.
    pid_t Pid() const { return m_pid; }

    // Waits at most `limit`; the process is killed when it has not ended by then.
    CliRun Wait(std::chrono::seconds limit = 60s) {
        // Polls with WNOHANG every 10 ms. Once past the deadline it kills the process and waits
        // without limit, so `raw` always ends up holding the ended state.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int raw = 0;
        while (::waitpid(m_pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Set even after a forced kill, so the destructor does not signal a PID already reaped.
        m_waited = true;
        CliRun run;
        // A process ended by a signal gets status -1 and the signal number, which the kill tests
        // check.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
        run.out = Text(m_out);
        run.errors = Text(m_errors);
        return run;
    }

private:
    std::filesystem::path m_out;
    std::filesystem::path m_errors;
    pid_t m_pid = -1;
    bool m_waited = false;
};

// The logs directory outlives Wait, which reads both files before returning.
CliRun RunCli(const std::vector<std::string>& arguments) {
    TempDir logs;
    return CliProcess(arguments, logs).Wait();
}

// Sorted, because directory_iterator gives no fixed order and the tests compare whole lists.
std::vector<std::string> Entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True when any entry in the directory is a name IsTemporaryFileName accepts, meaning a write has
// begun.
bool HasTemporaryFile(const std::filesystem::path& directory) {
    const auto names = Entries(directory);
    return std::any_of(names.begin(), names.end(), IsTemporaryFileName);
}

// Waits until `done` holds, at most `limit`.
template <typename Done> bool WaitFor(Done done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// kBuiltin and kSlow differ only in --timing, and both use the built-in ports.
const std::vector<std::string> kBuiltin{"--in", "built-in", "--out", "built-in", "--timing", "8"};
// 240 ms after each of 192 messages: a receive that runs long enough to be killed.
const std::vector<std::string> kSlow{"--in", "built-in", "--out", "built-in", "--timing", "0"};

// `first` is taken by value and returned with `more` appended.
std::vector<std::string> Args(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// A tmpfs of a few KiB mounted on a fresh directory: a disk that is full. Needs the power to mount
// (root); without it the test is skipped.
class FullDisk {
public:
    // The mount point is a directory inside m_dir, which is constructed before this body runs. A
    // failed mount only leaves m_mounted false.
    FullDisk() {
        std::filesystem::create_directory(m_dir / "disk");
        m_mounted =
            ::mount("tmpfs", Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
    }
    // MNT_DETACH unmounts even while the mount is busy. This runs before m_dir's destructor
    // removes the directory.
    ~FullDisk() {
        if (m_mounted)
            ::umount2(Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::filesystem::path Path() const { return m_dir / "disk"; }

private:
    TempDir m_dir;
    bool m_mounted = false;
};

TEST(TessaloomCliEdges, AFullDiskSavesNothingAndSaysSoWithTheSystemsText) {
    FullDisk disk;
    // Without a tmpfs there is no full disk, so the test has nothing to run on.
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (not root)";
    const std::string dir = disk.Path().string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* said;
    };
    const Case cases[] = {
        {"record",
         {"record", "1", "--in", "built-in", "--seconds", "1", "--program-dir", dir},
         "custom motif 1 was not saved: cannot write "},
        {"receive", Args({"receive", dir + "/dump.syx"}, kBuiltin), "Nothing was saved"},
        {"bank", {"bank", dir + "/bank.syx"}, "cannot save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        // The system's own text for a full disk must appear, as strerror gives it for ENOSPC.
        EXPECT_NE(run.errors.find(std::strerror(ENOSPC)), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("Unknown error"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("stays available"), std::string::npos) << run.errors;
        // A failed save leaves nothing on the disk, not even a temporary file.
        EXPECT_TRUE(Entries(disk.Path()).empty());
    }
}

TEST(TessaloomCliEdges, NamesOfEveryLegalLengthAreWrittenAndReplaced) {
    TempDir dir;
    // The last path component is built to exactly `length` bytes: for 244, that is 240 'd's plus
    // ".syx". 255 is the usual Linux limit for one name.
    for (const std::size_t length : {244u, 249u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = (dir / std::string(length - 4, 'd')).string() + ".syx";
        // Written new, then replaced.
        for (int round = 0; round < 2; ++round) {
            // The first round writes the file new; the second replaces it. Each round both
            // receives into the name and loads and saves it with bank.
            const CliRun receive = RunCli(Args({"receive", name}, kBuiltin));
            EXPECT_EQ(receive.status, 0) << receive.errors;
            const CliRun bank = RunCli({"bank", name, "--load", name});
            EXPECT_EQ(bank.status, 0) << bank.errors;
        }
        EXPECT_EQ(ReadBytes(name).size(), protocol::kDumpFileSize);
    }
    // One file per length, and no temporary file left beside them.
    EXPECT_EQ(Entries(dir.Path()).size(), 3u);
}

TEST(TessaloomCliEdges, AKilledReceiveLeavesNoVisibleFileAndALaterReceiveCleansUpOnceItIsOld) {
    TempDir dir;
    const std::string target = (dir / "backup.syx").string();
    {
        TempDir logs;
        // kSlow keeps the receive running long enough to be killed mid-write.
        CliProcess receive(Args({"receive", target}, kSlow), logs);
        // Killing only once a temporary file exists makes sure the kill lands while the write is
        // under way.
        ASSERT_TRUE(WaitFor([&] { return HasTemporaryFile(dir.Path()); }));
        ::kill(receive.Pid(), SIGKILL);
        EXPECT_EQ(receive.Wait().signal, SIGKILL);
    }
    // Only the hidden temporary file of the killed process is there.
    const auto left = Entries(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsTemporaryFileName(left[0])) << left[0];

    // A young file is left alone: its PID may be of a writer in another PID namespace.
    const CliRun next = RunCli(Args({"receive", target}, kBuiltin));
    EXPECT_EQ(next.status, 0) << next.errors;
    // Entries is sorted, and this expectation relies on the temporary name sorting before
    // "backup.syx".
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{left[0], "backup.syx"}));
    // Left for more than an hour, it goes with the next write.
    std::filesystem::last_write_time(dir / left[0], std::filesystem::file_time_type::clock::now() -
                                                        std::chrono::hours(2));
    const CliRun later = RunCli(Args({"receive", target}, kBuiltin));
    EXPECT_EQ(later.status, 0) << later.errors;
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"backup.syx"});
}

TEST(TessaloomCliEdges, AnEndedReceiveSavesNothingKeepsTheOldFileAndSaysSo) {
    // These three signals can be caught, so the tool exits with status 1 itself instead of dying
    // from the signal.
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const auto target = dir / "backup.syx";
        // An existing target, so the test can check it is left byte for byte unchanged.
        const Bytes old = MakeNamedDump(2);
        WriteBytes(target, old);
        TempDir logs;
        CliProcess receive(Args({"receive", target.string()}, kSlow), logs);
        ASSERT_TRUE(WaitFor([&] { return HasTemporaryFile(dir.Path()); }));
        ::kill(receive.Pid(), signal);
        const CliRun run = receive.Wait();
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find("interrupted: The receive was stopped. Nothing was saved: " +
                                  target.string() + " is unchanged."),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(ReadBytes(target), old);
        // The temporary file is gone too, unlike after SIGKILL.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"backup.syx"});
    }
}

TEST(TessaloomCliEdges, NamesHoldingALineBreakArePrintedEscaped) {
    TempDir dir;
    WriteBytes(dir / "two\nlines.syx", MakeNamedDump(1));
    WriteBytes(dir / "back\\slash.syx", MakeNamedDump(1));
    const CliRun files = RunCli({"files", dir.Path().string()});
    EXPECT_EQ(files.status, 0) << files.errors;
    // Sorted output puts "back" before "two". The backslash is doubled and the line break is
    // printed as \n.
    EXPECT_EQ(files.out, "back\\\\slash.syx\ntwo\\nlines.syx\n");
    const CliRun search = RunCli({"search", "PATCH", dir.Path().string()});
    EXPECT_EQ(search.status, 0) << search.errors;
    // Two lines, one per file: the escaped line break does not split a line.
    EXPECT_EQ(std::count(search.out.begin(), search.out.end(), '\n'), 2) << search.out;
    EXPECT_NE(search.out.find("two\\nlines.syx\t"), std::string::npos) << search.out;
}

// A download cut short: its whole patches on stdout, where it ends on stderr; exit 0 while at
// least one patch is whole.
TEST(TessaloomCliEdges, NamesOfADumpCutShortSayWhereItEnds) {
    TempDir dir;
    protocol::Bytes cut = MakeNamedDump(64);
    cut.resize(20000);
    WriteBytes(dir / "cut.syx", cut);
    protocol::Bytes first = MakeNamedDump(1);
    // 300 bytes of a one-patch dump, so no patch is whole.
    first.resize(300); // part 1 whole, part 2 cut
    WriteBytes(dir / "first.syx", first);

    const std::string path = (dir / "cut.syx").string();
    const CliRun names = RunCli({"names", path});
    EXPECT_EQ(names.status, 0) << names.errors;
    EXPECT_EQ(std::count(names.out.begin(), names.out.end(), '\n'), 38);
    EXPECT_EQ(names.errors, path + " ends inside patch 57: 38 whole patches\n");
    const std::string firstPath = (dir / "first.syx").string();
    const CliRun none = RunCli({"names", firstPath});
    // Exit 1 when not one patch is whole, with nothing on stdout.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.errors, firstPath + " ends inside patch 11: 0 whole patches\n");
}

TEST(TessaloomCliEdges, SendProgressEndsAtAHundredPercent) {
    TempDir dir;
    WriteBytes(dir / "dump.syx", MakeNamedDump(64));
    const CliRun send =
        RunCli({"send", (dir / "dump.syx").string(), "--out", "built-in", "--timing", "8"});
    EXPECT_EQ(send.status, 0) << send.errors;
    // The progress line must reach the dump's full size and 100%.
    const std::string total = std::to_string(protocol::kDumpFileSize);
    EXPECT_NE(send.errors.find("send " + total + "/" + total + " bytes (100%)\n"),
              std::string::npos)
        << send.errors;
}

TEST(TessaloomCliEdges, ASettingsFileThatIsNoSettingsFileIsIgnoredWithOneLine) {
    for (const std::string which : {"FIFO", "link to /dev/zero", "over 1 MiB"}) {
        SCOPED_TRACE(which);
        TempDir dir;
        WriteBytes(dir / "a.syx", MakeNamedDump(1));
        const auto ini = dir / "tessaloom.ini";
        Bytes big;
        if (which == "FIFO") {
            // Opening a FIFO for reading blocks until a writer appears, so the tool must not wait
            // on it. Wait's time limit keeps a hang from stopping the test run.
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
        } else if (which == "link to /dev/zero") {
            // Reading /dev/zero never ends.
            std::filesystem::create_symlink("/dev/zero", ini);
        } else {
            // If these settings were used, the library would be /nowhere and search would not find
            // a.syx. Padding with ';' takes the file to 2 MiB.
            const std::string text = "[device]\nPathDef=/nowhere\n";
            big.assign(text.begin(), text.end());
            big.resize(2 * 1024 * 1024, ';');
            WriteBytes(ini, big);
        }
        // The library directory is then the default one: the program's own directory here.
        const CliRun run = RunCli({"search", "PATCH", "--program-dir", dir.Path().string()});
        EXPECT_EQ(run.status, 0) << run.errors;
        // rfind from position 0 tests that the output starts with the found patch, which proves
        // the default library was searched.
        EXPECT_EQ(run.out.rfind("a.syx\t11- PATCH 1", 0), 0u) << run.out;
        // Exactly one line on stderr for the ignored settings file.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(ini.string() + ": "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("default settings apply"), std::string::npos) << run.errors;
        // Only the large file has content to compare, and it must not be rewritten.
        if (!big.empty()) {
            EXPECT_EQ(ReadBytes(ini), big);
        }
    }
}

} // namespace
} // namespace tessaloom::test
