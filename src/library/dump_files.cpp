#include "library/dump_files.h"

#include "protocol/sysex_layout.h"

#include <algorithm>
#include <cctype>

namespace tessaloom::library {

namespace {
int Lower(unsigned char c) {
    return std::tolower(c);
}
} // namespace

bool HasDumpExtension(const std::string& fileName) {
    // SysEx dumps, and MIDI files, in which archives ship dumps as SysEx events.
    static const std::string kExtensions[] = {".syx", ".mid", ".midi"};
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const std::string& e) {
        return fileName.size() > e.size() &&
               std::equal(e.rbegin(), e.rend(), fileName.rbegin(),
                          [](char a, char b) { return Lower(a) == Lower(b); });
    });
}

std::vector<std::string> ListDumpFiles(const std::filesystem::path& directory,
                                       std::error_code* error) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!HasDumpExtension(name))
            continue;
        // Only files are dump files: no directory, and no device or pipe, whose reading could
        // block or never end. A link to nowhere stays listed, as a file that cannot be opened.
        std::error_code typeError;
        const std::filesystem::file_type type = it->status(typeError).type();
        if (type != std::filesystem::file_type::regular &&
            type != std::filesystem::file_type::not_found)
            continue;
        names.push_back(name);
    }
    if (error)
        *error = ec;
    SortFileList(names);
    return names;
}

std::string PatchEntryText(int slotIndex, const std::string& name) {
    return protocol::SlotIndex{slotIndex}.Label() + "- " + name;
}

} // namespace tessaloom::library
