// tessaloom-cli: the librarian's engines for scripts, without the window.

#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;

constexpr const char* kUsage = "usage: tessaloom-cli names FILE\n"
                               "       tessaloom-cli files DIR\n";

int Names(const std::string& file) {
    const protocol::PatchNames result = protocol::ReadPatchNames(file);
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        std::cerr << "cannot open " << file << ": " << result.error << '\n';
        return 1;
    case protocol::PatchNames::Status::NoRecord:
        std::cerr << file << ": no patch record\n";
        return 1;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i)
        std::cout << library::PatchEntryText(static_cast<int>(i), result.names[i]) << '\n';
    return 0;
}

int Files(const std::string& directory) {
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << directory << ": not a directory\n";
        return 1;
    }
    for (const std::string& name : library::ListDumpFiles(directory))
        std::cout << name << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "names")
        return Names(args[1]);
    if (args.size() == 2 && args[0] == "files")
        return Files(args[1]);
    std::cerr << kUsage;
    return 2;
}
