#pragma once

// The left part of the main window: the dump files of the library directory (list 1001), the
// patches of the selected file (list 1002) and, on a second tab beside them, the file's other
// blocks (the system settings, performances, the rhythm setup, a card's blocks), the path of the
// listed file (caption of group box 1008) and the file last sent or received (text 1023). No
// operation here opens a message box: a directory that cannot be read gives empty lists, and a
// selected file that cannot be read, holds no patch or is a damaged MIDI file a note on the status
// bar that says so. The library directory is watched, so files saved or copied into it from
// elsewhere appear at once.
//
// A selected file is read at once when it is small (every dump is: a bank is 33 KB), so its patches
// are listed before the selection call returns; a larger one is read on a worker thread, the
// window's thread never waiting for it: the status bar says that it is being read, and its
// patches are listed when they are ready (a newer selection makes an older read's names go
// unshown).
//
// The view is the one owner of the library's selection: the rest of the window reads the selected
// file and patch from it as values, selects a place through it, and hears of the user's choices
// from it; nothing else looks into the two lists.

#include "base/library_paths.h"

#include <QDialog>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTabBar>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaloom::protocol {
struct PatchNames;
struct FileContents;
struct FileListing;
} // namespace tessaloom::protocol

namespace tessaloom::library {

// The caption of group box 1008 when no file's patches are listed.
inline constexpr const char* kNoFileCaption = "<None>";
// Shown in the file list while the library directory holds no dump file.
inline constexpr const char* kEmptyLibraryHint =
    "No dump files here: Receive from the instrument or Set Directory...";
// The patch list shows a whole dump as the instrument's groups: 4 columns of 16 (11-28, 31-48...).
inline constexpr int kPatchListColumns = 4;
inline constexpr int kPatchListRows = 16;
// The tabs over the lists of group box 1008: the file's patches, and its other blocks. The second
// is enabled only while the listed file holds such a block.
inline constexpr int kPatchesTab = 0;
inline constexpr int kBlocksTab = 1;
inline constexpr const char* kPatchesTabText = "Patches";
inline constexpr const char* kBlocksTabText = "Performances";
// The object names of the tab bar and of the blocks' list, by which the window's layout finds
// them (they have no numeric ID of their own).
inline constexpr const char* kListTabsName = "libraryListTabs";
inline constexpr const char* kBlockListName = "blockList";
// Files up to this size are read on the window's thread: far below a millisecond's work for a
// dump, and well inside 50 ms for any file of this size. Larger ones are read in the background.
inline constexpr std::uintmax_t kForegroundReadSize = 1024 * 1024;

// A patch of a library file: the file's full path (the library directory joined with the name's
// bytes as the system gives them, which the shown text may not hold) and the patch's position in
// the file, 0 for "11".
struct PatchPlace {
    std::filesystem::path file;
    int index = -1;

    friend bool operator==(const PatchPlace&, const PatchPlace&) = default;
};

// A file name as the file list shows it. Names are the system's bytes: most are UTF-8, one that is
// not (a name from an old disk) is most likely Latin-1 and is shown as such.
QString FileNameText(const std::string& name);

class LibraryView {
public:
    explicit LibraryView(QDialog* window);
    // Waits for a background read under way (bounded by one file's read) before the lists go.
    ~LibraryView();
    LibraryView(const LibraryView&) = delete;
    LibraryView& operator=(const LibraryView&) = delete;

    // How Select makes its choice known.
    enum class SelectNotice {
        // As a program's choice: the patch listeners hear nothing (nothing is auditioned).
        Quiet,
        // As the user's own choice: the patch listeners hear of it.
        AsUser,
    };
    // Hears every change of the patch list's selection that the user makes (and Select's with
    // AsUser), with the place now selected; none when no patch is. Listeners are called in the
    // order they were added.
    using PatchListener = std::function<void(const std::optional<PatchPlace>&)>;
    void AddPatchListener(PatchListener listener) {
        m_patchListeners.push_back(std::move(listener));
    }
    // A double-click on a file (a Send of it) and on a patch (with the patch's place).
    void SetFileDoubleClicked(std::function<void()> handler) {
        m_fileDoubleClicked = std::move(handler);
    }
    void SetPatchDoubleClicked(std::function<void(const PatchPlace&)> handler) {
        m_patchDoubleClicked = std::move(handler);
    }
    // Hears every change of the block list's selection, the user's and the program's: the
    // listed file's full path and the selected block's label ("SYSTEM", "P01".."P16", "RHYTHM",
    // "CP01", "C11", "CRHYTHM"), or an empty label when no block is selected any more. A block
    // is only shown: nothing is auditioned, and a double-click does nothing.
    using BlockListener = std::function<void(const std::string& file, const std::string& label)>;
    void SetBlockSelected(BlockListener listener) { m_blockSelected = std::move(listener); }

    // The selected file as a full path; empty when no file is selected.
    std::filesystem::path SelectedFile() const;
    // The selected patch's position in the patch list; -1 when none is selected.
    int SelectedPatch() const;
    // The selected file and patch; none unless both are selected.
    std::optional<PatchPlace> SelectedPlace() const;
    // The label of the block selected in the block list; empty when none is.
    std::string SelectedBlockLabel() const;
    // Selects the file `file` (found as Select finds it), lists it, shows the blocks tab and
    // selects the block labelled `label` (for a large file read in the background: once it is
    // listed). False, with nothing changed, when the file is not listed; true with no block
    // selected when the file turns out not to hold that block.
    bool SelectBlock(const std::filesystem::path& file, const std::string& label);
    // The tab shown: kPatchesTab or kBlocksTab.
    int ShownTab() const { return m_listTabs->currentIndex(); }
    // Selects the file of `place`, found by its whole path (never by a shown text, nor by a name
    // that merely begins another), lists its patches and selects patch `place.index`, scrolled
    // into view (for a large file read in the background: once its patches are listed). False,
    // with nothing changed, when the file is not listed (it has gone, or the library directory is
    // another one now).
    bool Select(const PatchPlace& place, SelectNotice notice);
    // Selects `file` and lists its patches, as a program's choice (nothing is auditioned), when
    // it is a listed file of the library directory (the directory may be named another way: a
    // link, "..", a trailing separator). False, with nothing changed, otherwise.
    bool SelectFile(const std::filesystem::path& file);
    // The names of the listed files in the list's order, as the system's bytes.
    std::vector<std::string> ListedFileNames() const;

    // Lists the dump files of g_libraryDir, selects the first and lists its patches.
    void RefreshFileList();
    // Lists the patches of the file selected in list 1001, and shows its path in the caption:
    // "<None>" when no file is selected or the file cannot be read. A large file's patches are
    // listed once its read in the background is done.
    void RefreshPatchList();
    // Whether a selected file is being read in the background; its patches are not listed yet.
    bool ReadingInBackground() const { return m_backgroundRead.has_value(); }
    // Selects the first file whose name begins with the file name of g_lastSentFile (letters
    // compared without regard to case) and lists its patches.
    void SelectLastSentFile();
    // Asks for a folder; the chosen one becomes the library directory, stored as PathDef.
    void SetLibraryDirectory();

    // No file listed yet: the caption of group box 1008 becomes "<None>".
    void ShowNoListedFile();
    // The file whose patches are listed, as the caption of group box 1008 shows it; empty when
    // the caption reads "<None>".
    const std::filesystem::path& ListedFilePath() const { return m_listedFile; }
    // Shows g_lastSentFile in text 1023, shortened in the middle when it is too long, the whole
    // path as the tooltip.
    void ShowLastSentFile();
    // g_lastSentFile and its stamp become `file`'s, stored as DerPath and DerStamp, and text 1023
    // shows it.
    void SetLastSentFile(const LastSentFile& file);
    // Marks the listed patches whose sound is a favourite (a bold name) and puts their tags and
    // note in the tooltips, as the program directory's database keeps them; for after a change
    // of them. A file too large to read on the window's thread is listed without them.
    void ShowSoundTags();
    // Selects entry 0 of the patch list, without the notification a user's choice gives.
    void SelectFirstPatch();
    // The patch list as a widget, for a context-menu entry or a look at the focus; its selection
    // is read and changed only through this view.
    QWidget* PatchListWidget() const { return m_patchList; }
    // The same for the block list.
    QWidget* BlockListWidget() const { return m_blockList; }

    // The patch list's columns share its width (4 of them, none narrower than a full name) and
    // its rows its height (16 to a column); for after the list's size changed.
    void FitPatchColumns();
    // The size at which the patch list shows 4 columns of full names, 16 to a column, without
    // scrolling.
    QSize PatchListSizeForAllNames() const;
    // Whether the empty library's hint is shown over the file list.
    bool ShowsEmptyLibraryHint() const { return m_emptyHint->isVisibleTo(m_fileList); }

private:
    // The file name of a row of list 1001 as the system's bytes, which its text may not hold.
    std::string FileNameAt(int row) const;
    // The row of the listed file whose full path is `file`; -1 when none is.
    int RowOfFile(const std::filesystem::path& file) const;
    void TellPatchListeners();
    void SetListedFile(std::filesystem::path path);
    int MinimumPatchColumnWidth() const;
    void PlaceEmptyHint();
    void WatchLibraryDirectory();
    // After a change in the directory: the list again, the same file and patch selected.
    void RefreshKeepingSelection();
    // Shows the selected file's note, or takes the last one away.
    void ShowFileNote(const QString& note);
    // Lists the patches and blocks read from the file `fileName` of the library, its note and
    // caption.
    void ShowListing(const std::string& fileName, const protocol::FileListing& listing);
    void ShowPatchNames(const std::string& fileName, const protocol::PatchNames& names,
                        bool holdsBlocks);
    void ShowBlocks(const protocol::FileContents& contents);
    // Tells the block listener of the block list's selection when it is not what it last heard.
    void TellBlockListener();
    // Selects the listed block labelled `label`, if there is one, and tells the block listener;
    // `showTab`: its tab is shown too.
    void SelectBlockRow(const std::string& label, bool showTab);
    // The patch (or block) to select once a background read has listed the file; whether the
    // patch listeners then hear of it.
    struct PendingPatch {
        int index = -1;
        bool tell = false;
        std::string blockLabel; // a block to select too, none when empty
        bool showBlock = false; // its tab is shown
    };
    void SelectWhenListed(PendingPatch patch);
    // On the window's thread, woken by the worker: shows the newest read's names.
    void TakeBackgroundNames();
    // Shows a tab's list; ShowTab also makes it the tab that the next file is shown on, as the
    // user's choice of a tab does.
    void ShowLists(int tab);
    void ShowTab(int tab);

    // The worker that reads a large file; newest request wins.
    struct BackgroundReader;
    std::unique_ptr<BackgroundReader> m_reader;
    // The generation and file name of the read whose names are awaited.
    struct AwaitedRead {
        unsigned generation = 0;
        std::string fileName;
    };
    std::optional<AwaitedRead> m_backgroundRead;
    unsigned m_readGeneration = 0;
    std::optional<PendingPatch> m_pendingPatch;

    QDialog* m_window;
    QListWidget* m_fileList;
    QListWidget* m_patchList;
    QGroupBox* m_fileGroup;
    QTabBar* m_listTabs;
    QListWidget* m_blockList;
    int m_chosenTab = kPatchesTab;
    QLabel* m_lastFileLabel;
    // Over the file list, not in it: the list holds only files, whatever looks at its rows.
    QLabel* m_emptyHint;
    std::filesystem::path m_listedFile;
    QString m_fileNote;
    QFileSystemWatcher m_watcher;
    // Merges a burst of changes (a file being written) into one refresh.
    QTimer m_refreshDelay;
    std::vector<PatchListener> m_patchListeners;
    std::function<void()> m_fileDoubleClicked;
    std::function<void(const PatchPlace&)> m_patchDoubleClicked;
    BlockListener m_blockSelected;
    // What the block listener last heard: the file and the label.
    std::pair<std::string, std::string> m_toldBlock;
    // The receiver of the lists' signals: it goes with this view, and its connections with it,
    // before the window deletes the lists.
    QObject m_signalContext;
};

} // namespace tessaloom::library
