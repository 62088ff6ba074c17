#pragma once

// The "Patch Sheet": every parameter of the selected patch, section by section, the four tones side
// by side, following the selection of the patch list, the bank tree and the Find results as the
// musician browses. Values carry their units; tones switched off are dimmed; a wave from a card or
// an expansion board says so. A pinned patch ("Compare with this") marks each value of the shown
// patch that differs from it, and "Only differences" hides the rows where nothing does. "Also in"
// lists the other places of the library holding the same sound; "Similar" lists the patches of
// the library nearest in sound to the shown one, and follows the shown patch while it is on; a
// double-click opens a place of either list.
// The other blocks a file may hold (a performance, the rhythm setup, the system block) are shown
// in a sheet of their own: section headings and one "Label | value" row per parameter.

#include "base/ui/qt_thread_mailbox.h"
#include "library/sound_index.h"
#include "protocol/block_sheet.h"
#include "protocol/patch_map.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QFileSystemWatcher;

namespace tessaloom::library {

inline constexpr const char* kPatchSheetTitle = "Patch Sheet";

// Item data of a value cell: true when it differs from the pinned patch.
inline constexpr int kDiffersRole = Qt::UserRole + 1;
// The sheet's columns: the parameter, then the value of a common parameter or tone A's, then
// tones B, C and D.
inline constexpr int kLabelColumn = 0;
inline constexpr int kFirstValueColumn = 1;
inline constexpr int kSheetColumns = kFirstValueColumn + protocol::kToneCount;

// "Also in 130 places", "Also in 1 place", "Not elsewhere in the library".
QString AlsoInCaption(std::size_t places);

// How many patches "Similar" lists.
inline constexpr std::size_t kSimilarCount = 20;
inline constexpr const char* kFindingSimilarText = "Finding similar sounds...";

// What the sheet shows: a patch of a library file, or a bank slot.
struct SheetPatch {
    std::string fileName; // in the library directory; empty for a bank slot
    int record = 0;       // record in the file, or the bank slot
    protocol::PatchBody body{};
    // The patch's label where it is not the record's number: "C23" for a card's patch.
    std::string label = {};
    // "pads.syx 23- Warm Pad", "Bank 23- Warm Pad", "pads.syx C23- Brass"
    std::string Title() const;
};

// Another block of a library file: a performance, the rhythm setup, the system block (a card's
// too), or a patch named by its label ("C23", "TEMP").
struct SheetBlock {
    std::string fileName;
    std::string label; // as the file's contents name it: "P03", "RHYTHM", "SYSTEM", "CP01"
    protocol::BlockKind kind = protocol::BlockKind::Performance;
    protocol::Bytes data; // the block's bytes, all of them
    // What a performance's parts refer to: the patches and rhythm setups of the same file
    // (protocol::ProgramNamesOf of its contents).
    protocol::ProgramNames names;
    // "pads.syx P03- Strings", "pads.syx SYSTEM"
    std::string Title() const;
};

class PatchSheetWindow : public QWidget {
public:
    explicit PatchSheetWindow(QWidget* parent = nullptr);
    ~PatchSheetWindow() override;

    // Shows a patch: the values, the marks against the pinned patch, and where else the sound is.
    void ShowPatch(const SheetPatch& patch);
    // Shows a block of a file. A patch (a card's, the temporary one) shows as ShowPatch shows
    // it; the other kinds show their own sheet, one value column, without "Also in", and
    // cannot be compared with a pinned patch. Data shorter than the block shows nothing.
    void ShowBlock(const SheetBlock& block);
    // Nothing to show (no patch selected, an empty slot, a file that cannot be read).
    void ShowNothing(const QString& why);
    // "Compare with this": the shown patch becomes the one compared with; again, it is let go.
    void TogglePin();
    bool Pinned() const { return m_pinned.has_value(); }

    // Builds the index of the library's sounds off this thread, and again when the directory
    // changes; the places of the shown sound appear when it is ready.
    void WatchLibrary(const std::filesystem::path& directory,
                      const std::filesystem::path& indexFile);
    // Called with a place of "Also in" or "Similar" that the musician double-clicked.
    void SetOpenPlace(std::function<void(const std::string& fileName, int record)> open) {
        m_openPlace = std::move(open);
    }

    QSize sizeHint() const override { return m_naturalSize; }

    const std::optional<SheetPatch>& Shown() const { return m_shown; }
    // The block shown by ShowBlock in its own sheet, if one is.
    const std::optional<SheetBlock>& ShownBlock() const { return m_shownBlock; }
    QTreeWidget* Tree() const { return m_tree; }
    // The sheet of a block other than a patch: headings, then "Label | value" rows.
    QTreeWidget* BlockTree() const { return m_blockTree; }
    QListWidget* AlsoIn() const { return m_alsoIn; }
    QPushButton* PinButton() const { return m_pinButton; }
    QCheckBox* OnlyDifferences() const { return m_onlyDifferences; }
    QLabel* AlsoInLabel() const { return m_alsoInLabel; }
    // "Similar": on, it lists the patches nearest in sound to the shown one, each
    // "DISTANCE  FILE  NN- NAME", nearest first; the shown place itself is left out.
    QPushButton* SimilarButton() const { return m_similarButton; }
    QListWidget* Similar() const { return m_similar; }
    QLabel* SimilarLabel() const { return m_similarLabel; }
    // True when "Similar" is on and lists the nearest patches of the patch shown now.
    bool SimilarReady() const;
    QSplitter* Parts() const { return m_parts; }
    QLabel* Title() const { return m_title; }
    // True once the library's index is built and shown.
    bool IndexReady() const { return m_index != nullptr && !m_indexBusy; }

private:
    // What one value cell shows; a new patch changes only what differs.
    struct CellShown {
        bool valid = false;
        std::string shown;
        std::string unit;
        std::string needs;
        QString tip;
        bool different = false;
        bool dimmed = false;
        bool outOfRange = false;
    };
    // Where a sheet entry is shown: its row and column.
    struct CellPlace {
        int row = 0;
        int column = kFirstValueColumn;
    };

    void BuildTree();
    // Which sheet is in view: the patch's or the other block's.
    void ShowBlockTree(bool block);
    void ShowValues();
    // Every value and mark that a cell shows goes through here, so what the cache says is what
    // the musician sees.
    void ShowCell(std::size_t entry, CellShown wanted);
    // The rows' marks and, with "Only differences", which rows and headings stay in view.
    void ShowRows();
    void ShowTones(const bool (&on)[protocol::kToneCount]);
    void ShowAlsoIn();
    void StartIndex();
    void OnIndexBuilt(std::shared_ptr<SoundIndex> index);
    void JoinIndexThread();
    // "Similar" for the shown patch: the newest request wins, a stale ranking is dropped.
    void RequestSimilar();
    void StartSimilar();
    struct SimilarFound;
    void OnSimilarFound(const std::shared_ptr<SimilarFound>& found);
    void JoinSimilarThread();

    QLabel* m_title;
    QPushButton* m_pinButton;
    QCheckBox* m_onlyDifferences;
    QLabel* m_pinLabel;
    QSplitter* m_parts;
    QTreeWidget* m_tree;
    QTreeWidget* m_blockTree;
    QWidget* m_alsoInBox;
    QLabel* m_alsoInLabel;
    QListWidget* m_alsoIn;
    QPushButton* m_similarButton;
    QWidget* m_similarBox;
    QLabel* m_similarLabel;
    QListWidget* m_similar;
    // One item per parameter row; a tone's parameter has one row for the four tones.
    std::vector<QTreeWidgetItem*> m_rows;
    // Sections and groups in the order they were made (a heading before what it holds).
    std::vector<QTreeWidgetItem*> m_headings;
    // The heading whose value columns name the tones.
    QTreeWidgetItem* m_tonesItem = nullptr;
    // Per sheet entry, in the sheet's order: where it is shown and what it shows now.
    std::vector<CellPlace> m_places;
    std::vector<CellShown> m_cells;
    // Per row: how many of its cells differ from the pinned patch, and what the row shows.
    std::vector<int> m_rowDifferences;
    std::vector<signed char> m_rowMarked; // -1 not shown yet
    std::vector<signed char> m_rowHidden;
    std::vector<int> m_toneShown; // 1 on, 0 off, -1 not shown yet
    QSize m_naturalSize;
    QColor m_dimText;
    QColor m_normalText;
    QBrush m_differsBrush;
    std::optional<SheetPatch> m_shown;
    std::optional<SheetBlock> m_shownBlock;
    std::optional<SheetPatch> m_pinned;
    std::vector<protocol::SheetEntry> m_pinnedEntries;

    std::function<void(const std::string&, int)> m_openPlace;
    std::filesystem::path m_directory;
    std::filesystem::path m_indexFile;
    std::shared_ptr<SoundIndex> m_index;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_indexDelay;
    // The index thread's result, handed to this window's thread; the thread is joined before
    // the mailbox goes.
    QtThreadMailbox m_mailbox;
    std::thread m_indexThread;
    std::atomic<bool> m_stopIndex{false};
    bool m_indexBusy = false;
    bool m_indexAgain = false;
    // The ranking of the library for "Similar", one at a time. Each request has a number; a
    // ranking made for an older one is never shown.
    std::thread m_similarThread;
    std::atomic<bool> m_stopSimilar{false};
    bool m_similarBusy = false;
    std::uint64_t m_similarRequest = 0;
    std::uint64_t m_similarShown = 0; // the request whose ranking the list shows; 0 none
    // Posts from the index thread; cleared before this window goes.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace tessaloom::library
