#include "library/dump_files.h"

#include "protocol/sysex_layout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#if defined(__unix__) || defined(__APPLE__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tessaloom::library {

namespace {
int Lower(unsigned char c) {
    return std::tolower(c);
}
} // namespace

bool HasDumpExtension(std::string_view fileName) {
    // SysEx dumps, and MIDI files, in which archives ship dumps as SysEx events.
    static constexpr std::string_view kExtensions[] = {".syx", ".mid", ".midi"};
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](std::string_view e) {
        return fileName.size() > e.size() &&
               std::equal(e.rbegin(), e.rend(), fileName.rbegin(), [](char a, char b) {
                   return Lower(static_cast<unsigned char>(a)) ==
                          Lower(static_cast<unsigned char>(b));
               });
    });
}

#if defined(__unix__) || defined(__APPLE__)

std::vector<std::string> ListDumpFiles(const std::filesystem::path& directory,
                                       std::error_code* error) {
    // Read with the system's own calls: each name comes with its type from the listing, and no
    // path object is built per name (std::filesystem would split each into its components).
    std::vector<std::string> names;
    errno = 0;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        if (error)
            *error = std::error_code(errno ? errno : EIO, std::generic_category());
        return names;
    }
    const int dirFd = ::dirfd(dir);
    std::error_code ec;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno)
                ec = std::error_code(errno, std::generic_category());
            break;
        }
        const std::string_view name(entry->d_name);
        if (!HasDumpExtension(name))
            continue;
        // Only files are dump files: no directory, and no device or pipe, whose reading could
        // block or never end. The type is the one the listing gave; only a symbolic link is
        // followed, and a link to nowhere stays listed, as a file that cannot be opened. A file
        // system whose listing gives no types is asked name by name.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(dirFd, entry->d_name, &status, 0) == 0) {
                if (!S_ISREG(status.st_mode))
                    continue;
            } else if (errno != ENOENT) {
                continue;
            }
        } else if (entry->d_type != DT_REG) {
            continue;
        }
        names.emplace_back(name);
    }
    ::closedir(dir);
    if (error)
        *error = ec;
    SortFileList(names);
    return names;
}

#else

std::vector<std::string> ListDumpFiles(const std::filesystem::path& directory,
                                       std::error_code* error) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!HasDumpExtension(name))
            continue;
        // As above; directory_entry keeps the listing's type for is_symlink and is_regular_file.
        std::error_code typeError;
        if (it->is_symlink(typeError)) {
            const std::filesystem::file_type type = it->status(typeError).type();
            if (type != std::filesystem::file_type::regular &&
                type != std::filesystem::file_type::not_found)
                continue;
        } else if (!it->is_regular_file(typeError)) {
            continue;
        }
        names.push_back(name);
    }
    if (error)
        *error = ec;
    SortFileList(names);
    return names;
}

#endif

std::string PatchEntryText(int slotIndex, const std::string& name) {
    return protocol::SlotIndex{slotIndex}.Label() + "- " + name;
}

} // namespace tessaloom::library
