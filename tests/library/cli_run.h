#pragma once

// Runs the command-line tool (TESSALOOM_CLI_PATH, set by the test's build) through the shell in a
// directory of the test's, with its output and errors kept as text.

#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace tessaloom::test {

struct CliRun {
    int status = -1;
    std::string out;
    std::string errors;
};

inline std::string Text(const std::filesystem::path& path) {
    const protocol::Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The tool started in `dir` with `arguments` as a shell reads them.
inline CliRun RunCli(const std::string& arguments, const TempDir& dir) {
    const auto out = dir / "stdout.txt";
    const auto errors = dir / "stderr.txt";
    const std::string command = "cd '" + dir.Path().string() + "' && '" + TESSALOOM_CLI_PATH +
                                "' " + arguments + " >'" + out.string() + "' 2>'" +
                                errors.string() + "'";
    CliRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Text(out);
    run.errors = Text(errors);
    return run;
}

} // namespace tessaloom::test
