// The program's one writer: whole or not at all, through links, beside names of any legal length,
// and nothing left behind: not by a failure, and not for long by a killed writer.

#include "base/atomic_file.h"
#include "file_failures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

std::vector<std::string> Entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The PID of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

void Touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

TEST(AtomicFile, ReplacesTheTargetOnlyAtTheCommitAndLeavesNothingBeside) {
    struct Case {
        const char* name;
        bool targetExists;
        bool commit;
    };
    const Case cases[] = {
        {"new, committed", false, true},
        {"new, discarded", false, false},
        {"existing, committed", true, true},
        {"existing, discarded", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir / "bank.syx";
        const Bytes before{1, 2, 3};
        const Bytes after(5000, 0x42);
        if (c.targetExists)
            WriteBytes(target, before);
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target, error)) << error;
        EXPECT_EQ(file.TargetExisted(), c.targetExists);
        ASSERT_TRUE(file.Write(after, error)) << error;
        // The new file is hidden and short, whatever the target is called.
        const auto during = Entries(dir.Path());
        ASSERT_EQ(during.size(), c.targetExists ? 2u : 1u);
        EXPECT_TRUE(IsTemporaryFileName(during.front())) << during.front();
        EXPECT_EQ(during.front().front(), '.');
        if (c.commit) {
            ASSERT_TRUE(file.Commit(error)) << error;
            EXPECT_EQ(ReadBytes(target), after);
        } else {
            file.Discard();
        }
        const bool present = c.commit || c.targetExists;
        EXPECT_EQ(Entries(dir.Path()),
                  present ? std::vector<std::string>{"bank.syx"} : std::vector<std::string>{});
        if (!c.commit && c.targetExists) {
            EXPECT_EQ(ReadBytes(target), before);
        }
    }
}

TEST(AtomicFile, NamesOfEveryLegalLengthCanBeWrittenAndReplaced) {
    TempDir dir;
    for (const std::size_t length : {200u, 244u, 249u, 254u, 255u}) {
        SCOPED_TRACE(length);
        const auto target = dir / std::string(length, 'n');
        std::string error;
        for (const Bytes& content : {Bytes{1}, Bytes{2, 2}}) {
            ASSERT_TRUE(WriteFileAtomically(target, content, error)) << error;
            EXPECT_EQ(ReadBytes(target), content);
        }
    }
    EXPECT_EQ(Entries(dir.Path()).size(), 5u);
}

TEST(AtomicFile, ALinkIsWrittenThroughAndAReplacedFileKeepsItsPermissions) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    const auto real = dir / "real" / "tessaloom.ini";
    WriteBytes(real, {1});
    ::chmod(real.c_str(), 0600);
    std::filesystem::create_symlink("real/tessaloom.ini", dir / "tessaloom.ini");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / "tessaloom.ini", Bytes{7, 7}, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "tessaloom.ini"));
    EXPECT_EQ(ReadBytes(real), (Bytes{7, 7}));
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"tessaloom.ini"});

    // A link to a file not there yet makes that file, and stays a link.
    std::filesystem::create_symlink("real/later.dat", dir / "later.dat");
    ASSERT_TRUE(WriteFileAtomically(dir / "later.dat", Bytes{3}, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "later.dat"));
    EXPECT_EQ(ReadBytes(dir / "real" / "later.dat"), Bytes{3});
}

TEST(AtomicFile, AFailureGivesTheSystemsTextAndLeavesTheTargetAndNoTemporaryFile) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"a full disk", "File too large"},
        {"a read-only directory", "Permission denied"},
        {"a directory of that name", "Is a directory"},
        {"a device of that name", "Invalid argument"},
        {"a write-protected file", "Existing file * is not writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name(c.name);
        auto target = dir / "bank.syx";
        const Bytes before{1, 2, 3};
        if (name == "a directory of that name")
            std::filesystem::create_directory(target);
        else if (name == "a device of that name")
            std::filesystem::create_symlink("/dev/null", target);
        else
            WriteBytes(target, before);
        std::string error;
        bool written = false;
        if (name == "a full disk") {
            FileSizeLimit full(1000);
            written = WriteFileAtomically(target, Bytes(5000, 0x42), error);
        } else if (name == "a read-only directory") {
            ReadOnlyDirectory readOnly(dir.Path());
            written = WriteFileAtomically(target, Bytes(5000, 0x42), error);
        } else if (name == "a write-protected file") {
            std::filesystem::permissions(target, std::filesystem::perms::owner_read);
            FilePermissionsHold asAnyUser;
            written = WriteFileAtomically(target, Bytes(5000, 0x42), error);
        } else {
            written = WriteFileAtomically(target, Bytes(5000, 0x42), error);
        }
        EXPECT_FALSE(written);
        std::string expected = c.text;
        if (const auto star = expected.find('*'); star != std::string::npos)
            expected.replace(star, 1, target.string());
        EXPECT_EQ(error, expected);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"bank.syx"});
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) {
            EXPECT_EQ(ReadBytes(target), before);
        }
    }
}

// Set the time of last change of `path` to `age` ago.
void MakeOld(const std::filesystem::path& path, std::chrono::seconds age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

TEST(AtomicFile, TemporaryFilesOfEndedWritersAreRemovedByTheNextWriterOnceOld) {
    using std::chrono::hours;
    using std::chrono::minutes;
    TempDir dir;
    // Removed: an old file of a process that has ended.
    const std::string stale = ".tessaloom-" + std::to_string(EndedProcess()) + "-3.tmp";
    // Not removed: a young file of a PID no process here has (the writer may run in another PID
    // namespace: a container, a Flatpak, another machine sharing the folder), an old file of a
    // running writer (this process's, the init process's), names the program never gives, and a
    // directory of a temporary file's name.
    const std::string otherNamespace = ".tessaloom-" + std::to_string(EndedProcess()) + "-7.tmp";
    const std::string running = ".tessaloom-" + std::to_string(::getpid()) + "-0.tmp";
    const std::string init = ".tessaloom-1-0.tmp";
    const std::string foreign[] = {"tessaloom-99999-1.tmp", ".tessaloom-x-1.tmp",
                                   ".tessaloom-1.tmp", ".other-99999-1.tmp"};
    Touch(dir / stale);
    MakeOld(dir / stale, hours(2));
    Touch(dir / otherNamespace);
    MakeOld(dir / otherNamespace, minutes(50));
    Touch(dir / running);
    MakeOld(dir / running, hours(2));
    Touch(dir / init);
    MakeOld(dir / init, hours(2));
    for (const std::string& name : foreign) {
        Touch(dir / name);
        MakeOld(dir / name, hours(2));
    }
    const std::string staleDir = ".tessaloom-" + std::to_string(EndedProcess()) + "-4.tmp";
    std::filesystem::create_directory(dir / staleDir);
    MakeOld(dir / staleDir, hours(2));

    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / "dump.syx", Bytes{1}, error)) << error;
    std::vector<std::string> expected{"dump.syx", otherNamespace, running, init, staleDir};
    expected.insert(expected.end(), std::begin(foreign), std::end(foreign));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.Path()), expected);

    // The other writer's file, once it has been left for more than an hour, goes too.
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.Path(), std::chrono::system_clock::now() + minutes(11)),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / otherNamespace));
}

// A file that must be new is never written over: a second writer of the same name fails with the
// system's "File exists", and the first one's bytes stay.
TEST(AtomicFile, ANewFileNeverReplacesAnExistingOne) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteNewFileAtomically(dir / "recovered.syx", Bytes{1, 2}, error)) << error;
    EXPECT_FALSE(WriteNewFileAtomically(dir / "recovered.syx", Bytes{3}, error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(ReadBytes(dir / "recovered.syx"), (Bytes{1, 2}));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"recovered.syx"});
}

} // namespace
} // namespace tessaloom::test
