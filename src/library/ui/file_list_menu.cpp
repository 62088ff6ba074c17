/*
 * Adds a context menu to the library's file list with five actions: show the folder, rename,
 * duplicate, move to the trash and copy the path. Each action reads the selected file from the
 * LibraryView. Rename and trash refuse a file that m_fileInTransfer reports as being sent or
 * received. Rename and duplicate never replace an existing file: RenameWithoutReplacing tries the
 * kernel's no-replace rename, then a hard link, then a checked rename, and CopyToNewFile writes
 * through an AtomicFile. After a change, the list is refreshed and a fitting entry is selected.
 */
#include "library/ui/file_list_menu.h"

#include "base/atomic_file.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::library {

namespace {

// Far more copies of one file than anybody makes; the search for a free name ends there.
constexpr int kMaxCopyNumber = 10000;
// Each read asks for up to 64 KiB.
constexpr std::size_t kCopyChunk = 64 * 1024;

// With the error_code form nothing throws. An error other than not-found gives file_type::none, so
// a name that cannot be checked counts as taken.
bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    // A dangling link is a name that exists as well.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

// Only the file name is quoted: "/lib/bank.syx" gives "\"bank.syx\"".
std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.filename().string() + "\"";
}

// Copies the regular file `from` to the new file `to`, whole or not at all, never replacing one.
bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error) {
    // Not blocking: a pipe of a dump's name must not stop the window.
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    struct stat info {};
    // The check is made on the open descriptor, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "it is not a regular file";
        return false;
    }
    AtomicFile file;
    // If Open fails, the loop never runs, and the file is discarded below.
    bool ok = file.Open(to, error);
    std::array<std::uint8_t, kCopyChunk> buffer{};
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = SystemErrorText(errno);
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            // Only the `got` bytes just read are written.
            ok = file.Write(std::span(buffer.data(), static_cast<std::size_t>(got)), error);
        }
    }
    ::close(fd);
    if (!ok) {
        // After a failed read or write, the partial copy is dropped, so `to` never appears
        // half-written.
        file.Discard();
        return false;
    }
    return file.CommitAsNewFile(error);
}

} // namespace

// "/lib/bank.syx" gives "/lib/bank copy.syx", then "bank copy 2.syx", "bank copy 3.syx" and so on.
// If every name up to "bank copy 10000.syx" exists, that last name is returned even though it is
// taken.
std::filesystem::path DuplicateName(const std::filesystem::path& file) {
    const std::filesystem::path directory = file.parent_path();
    // For "a.b.syx" the stem is "a.b" and the extension ".syx"; a name without a dot has an empty
    // extension.
    const std::string stem = file.stem().native();
    const std::string extension = file.extension().native();
    std::filesystem::path candidate = directory / (stem + " copy" + extension);
    for (int number = 2; Exists(candidate) && number <= kMaxCopyNumber; ++number)
        candidate = directory / (stem + " copy " + std::to_string(number) + extension);
    return candidate;
}

std::string NewFileNameProblem(const std::filesystem::path& directory, const std::string& name) {
    if (name.empty())
        return "Type a name for the file.";
    if (name == "." || name == "..")
        return "\"" + name + "\" cannot be a file name. Type another name.";
    // A NUL would cut the name short in the C calls that use it.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return "A file name cannot hold \"/\". Type the name without it.";
    // Any existing entry counts, a dangling link included.
    if (Exists(directory / name))
        return "\"" + name +
               "\" already exists in the library folder. Type another name, or move that file "
               "away first.";
    // An empty text means the name is acceptable.
    return {};
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string& error) {
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these errors mean the call or flag is not supported here; any other error, EEXIST
    // included, is reported as is.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = SystemErrorText(errno);
        return false;
    }
    // A file system that cannot refuse to replace in the rename itself: a hard link can never
    // replace a file, and the old name goes once the new one is there.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // If the old name cannot be removed, the new link is removed, so the file keeps only its
        // old name.
        if (::unlink(from.c_str()) == 0)
            return true;
        error = SystemErrorText(errno);
        ::unlink(to.c_str());
        return false;
    }
    // EEXIST from link means `to` is already taken.
    if (errno == EEXIST) {
        error = SystemErrorText(errno);
        return false;
    }
    // Nor hard links (a FAT card): the name was looked at just before.
    if (Exists(to)) {
        error = SystemErrorText(EEXIST);
        return false;
    }
    std::error_code renamed;
    std::filesystem::rename(from, to, renamed);
    if (renamed) {
        error = renamed.message();
        return false;
    }
    return true;
}

FileListMenu::FileListMenu(QDialog* window, LibraryView& library)
    : m_fileList(ui::FindControl<QListWidget>(window, ids::kFileList)), m_library(library) {
    // Each action is owned by the list widget and appears in the order added. The list is the
    // connection's context, so the connection ends with the list.
    const auto add = [this](const char* text, bool (FileListMenu::*action)()) {
        auto* entry = new QAction(QString::fromLatin1(text), m_fileList);
        QObject::connect(entry, &QAction::triggered, m_fileList,
                         [this, action] { (this->*action)(); });
        m_fileList->addAction(entry);
        m_actions.push_back(entry);
    };
    add(kShowInFileManagerText, &FileListMenu::ShowLibraryInFileManager);
    add(kRenameFileText, &FileListMenu::RenameSelectedFile);
    add(kDuplicateFileText, &FileListMenu::DuplicateSelectedFile);
    add(kTrashFileText, &FileListMenu::TrashSelectedFile);
    add(kCopyPathText, &FileListMenu::CopySelectedPath);
    // The list's actions become its right-click menu.
    m_fileList->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FileListMenu::Warn(const std::string& text) const {
    if (g_prompter)
        g_prompter->ShowWarning(text);
}

std::filesystem::path FileListMenu::SelectedFile() const {
    return m_library.SelectedFile();
}

bool FileListMenu::RefuseWhileInTransfer(const std::filesystem::path& file,
                                         const char* what) const {
    // No callback, or an empty path from it, means no file is in a transfer.
    if (!m_fileInTransfer)
        return false;
    const std::filesystem::path busy = m_fileInTransfer();
    if (busy.empty())
        return false;
    std::error_code error;
    // equivalent also catches the same file under another spelling or a hard link; on error it
    // yields false.
    const bool same = busy == file || std::filesystem::equivalent(busy, file, error);
    if (!same)
        return false;
    Warn(Quoted(file) + " is being sent to or received from the JD-990 and cannot be " + what +
         " now.\n\nWait until the transfer has finished, or stop it, then try again.");
    return true;
}

bool FileListMenu::ShowLibraryInFileManager() {
    const QString folder = QFile::decodeName(g_libraryDir.c_str());
    if (g_libraryDir.empty() || !std::filesystem::is_directory(g_libraryDir)) {
        Warn("The library folder \"" + g_libraryDir +
             "\" does not exist. Choose another one with Set Directory....");
        return false;
    }
    // openUrl is false when no program handles the folder URL.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return true;
    Warn("No file manager could be started to show \"" + g_libraryDir +
         "\". Open that folder in your file manager yourself.");
    return false;
}

bool FileListMenu::RenameSelectedFile() {
    const std::filesystem::path file = SelectedFile();
    if (file.empty() || !g_prompter || RefuseWhileInTransfer(file, "renamed"))
        return false;
    const std::string shown = FileNameText(file.filename().native()).toStdString();
    const std::optional<std::string> typed =
        g_prompter->AskText("New name of " + Quoted(file) + ":", shown);
    // A cancelled question or an unchanged name does nothing.
    if (!typed || *typed == shown)
        return false;
    std::string name = *typed;
    // A typed "pads" for "bank.syx" becomes "pads.syx". An empty name, "." and ".." are left alone
    // so that NewFileNameProblem rejects them.
    if (!name.empty() && name != "." && name != ".." && !HasDumpExtension(name))
        name += file.extension().native();
    const std::filesystem::path directory = file.parent_path();
    if (const std::string problem = NewFileNameProblem(directory, name); !problem.empty()) {
        Warn(problem);
        return false;
    }
    // The transfer may have started while the question was open.
    if (RefuseWhileInTransfer(file, "renamed"))
        return false;
    const std::filesystem::path renamed = directory / name;
    // Read before the rename so that the same patch is selected again in the renamed file.
    const int patch = m_library.SelectedPatch();
    std::string error;
    if (!RenameWithoutReplacing(file, renamed, error)) {
        Warn(Quoted(file) + " could not be renamed to \"" + name + "\": " + error +
             ".\n\nThe file is unchanged.");
        return false;
    }
    // The instrument still holds the bytes of the last-sent file under its new name: a rename
    // keeps them and the stamp they were sent with.
    if (g_lastSentFile == file.native())
        m_library.SetLastSentFile({renamed.native(), g_lastSentStamp});
    m_library.RefreshFileList();
    // Quiet, so selecting the renamed file gives no notice.
    m_library.Select({renamed, patch}, LibraryView::SelectNotice::Quiet);
    return true;
}

bool FileListMenu::DuplicateSelectedFile() {
    const std::filesystem::path file = SelectedFile();
    if (file.empty())
        return false;
    const std::filesystem::path copy = DuplicateName(file);
    std::string error;
    if (!CopyToNewFile(file, copy, error)) {
        Warn(Quoted(file) + " could not be copied to " + Quoted(copy) + ": " + error +
             ".\n\nNothing was written. Free some space or make the folder writable, then try "
             "again.");
        return false;
    }
    // The list is refreshed first so that the copy can be selected.
    m_library.RefreshFileList();
    m_library.SelectFile(copy);
    return true;
}

bool FileListMenu::TrashSelectedFile() {
    const std::filesystem::path file = SelectedFile();
    if (file.empty() || RefuseWhileInTransfer(file, "moved to the trash"))
        return false;
    // The trashed file's row, taken before the list changes; a name not in the list gives the
    // list's size, which is clamped below.
    const std::vector<std::string> before = m_library.ListedFileNames();
    const auto at = std::find(before.begin(), before.end(), file.filename().native());
    const std::size_t row = static_cast<std::size_t>(at - before.begin());
    // Never deleted instead: a file the trash cannot take stays where it is.
    if (!QFile::moveToTrash(QFile::decodeName(file.c_str()))) {
        Warn(Quoted(file) +
             " could not be moved to the trash: the desktop has no trash for this folder, or "
             "the file cannot be moved there.\n\nThe file was not deleted. Delete it in your "
             "file manager if you mean to.");
        return false;
    }
    m_library.RefreshFileList();
    const std::vector<std::string> after = m_library.ListedFileNames();
    // The entry now at the same row is selected, or the last one. With [a, b, c], trashing c at
    // row 2 leaves [a, b], and min(2, 1) selects b. An empty list selects nothing.
    if (!after.empty())
        m_library.SelectFile(LibraryFilePath(after[std::min(row, after.size() - 1)]));
    return true;
}

bool FileListMenu::CopySelectedPath() {
    const std::filesystem::path file = SelectedFile();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Nothing is copied when no file is selected or there is no clipboard.
    if (file.empty() || !clipboard)
        return false;
    clipboard->setText(QFile::decodeName(file.c_str()));
    return true;
}

} // namespace tessaloom::library
