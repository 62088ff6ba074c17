#pragma once

// The "Find Patch" group of the main window: the query box (edit 1022), Find (button 1005), the
// results (table 1021, columns File, Patch and Name) and the count under them (1042). Find lists
// every patch of every file of the file list whose name contains the query, and every
// performance, rhythm setup and card patch so named (its label, "P01", "RHYTHM", "C11", in the
// Patch column); a query of conditions lists the patches that meet them all. Choosing a patch opens
// its file in the library view, selects the patch and auditions it; choosing another block selects
// it on the library view's blocks tab. The search runs on the window's thread and keeps no index.
// Each row keeps the place it stands for as data: its text is only shown, never read back, so a row
// sorted anywhere still stands for its own patch.

#include "library/patch_finder.h"
#include "library/sound_search.h"
#include "library/ui/library_view.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTreeWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaloom::library {

// The Name column of a file Find could not read: this and the reason.
inline constexpr const char* kUnreadFileText = "could not be read: ";
// The progress area's note after a search that could not read `count` files (count > 0).
std::string UnreadFilesNote(std::size_t count);

// A query with an operator (=, <, >, ~) is a list of conditions separated by ";", each as
// ParseSoundCondition reads it ("Tone * > TVF > Filter Mode = LPF; name ~ pad"); any other text
// is a name, of which the first kMaxQueryLength characters count.
bool IsConditionQuery(const QString& query);
// The conditions of such a query, or the parser's message about the first it cannot read.
std::variant<std::vector<SoundCondition>, std::string> ParseConditionQuery(const QString& query);
// The status bar's note before that message; the results and their count stay as they were.
inline constexpr const char* kBadConditionText = "Find: ";
// The count under the results of conditions that no patch meets.
inline constexpr const char* kNoPatchMeetsText = "No patch meets the conditions";

// The columns of the results.
inline constexpr int kFindFileColumn = 0;
inline constexpr int kFindPatchColumn = 1;
inline constexpr int kFindNameColumn = 2;
// What is kept about the sound: "favourite, pad, live set 3".
inline constexpr int kFindTagsColumn = 3;
inline constexpr const char* kFindTagsTitle = "Tags";

// The count under the results: "12 patches in 7 files", "1 patch in 1 file", "2 patches,
// 1 performance and 1 rhythm setup in 2 files", or for a search without a hit `No patch named
// "query"`; "; 2 files could not be read" follows when some could not. `query` as the box shows
// it.
QString FindCountText(std::size_t patches, std::size_t files, std::size_t unread,
                      const QString& query, std::size_t performances = 0,
                      std::size_t rhythmSetups = 0);

// The object names of the tag filter over the results and of its label, by which the window's
// layout finds them.
inline constexpr const char* kTagFilterName = "findTagFilter";
inline constexpr const char* kTagFilterLabelName = "findTagFilterLabel";
inline constexpr const char* kTagFilterLabel = "Tag:";

// Whether a sound with `tags` (as the Tags column shows them: "favourite, pad") passes the tag
// filter `filter`: an empty filter passes all; else one of the words is the filter's, letters of
// either case alike ("favorite" too for the mark).
bool PassesTagFilter(const QString& tags, const QString& filter);

// What one search found, shared by the rows that show it.
struct FindResults;

class PatchSearch {
public:
    PatchSearch(QDialog* window, LibraryView& library);
    ~PatchSearch();
    PatchSearch(const PatchSearch&) = delete;
    PatchSearch& operator=(const PatchSearch&) = delete;

    // Loads a patch of a library file into the instrument's temporary patch area with Data Set
    // messages (also for the last-sent file) and starts the preview when auto-preview is on.
    void SetAuditionFilePatch(std::function<void(const PatchPlace&)> audition) {
        m_auditionFilePatch = std::move(audition);
    }

    // Button "Find". With an empty file list nothing happens and the old results stay. A file
    // that cannot be read does not end the search: after the hits, each such file has a row with
    // the reason (a row that stands for no patch), and the progress area says how many. The rows
    // keep the order the user chose by a column's header.
    void FindPatches();
    // A change of the results' selection: selects the result's file in the file list, lists its
    // patches, selects the patch without the audition a user's choice gives, and auditions it. A
    // result whose file is no longer listed changes nothing and sounds nothing.
    void OnFindResultSelected();
    // The place a row of the results stands for; none for a row of an unread file, of a block
    // that is no patch of the patch list, or an item that is not a row of the last search.
    std::optional<PatchPlace> ResultOf(const QTreeWidgetItem* item) const;
    // The block beside the patches that a row stands for: its file's full path and its label.
    struct FoundBlock {
        std::filesystem::path file;
        std::string label;
    };
    std::optional<FoundBlock> BlockResultOf(const QTreeWidgetItem* item) const;
    // Reads again what is kept about the sounds of the results (after a change of it).
    void ShowSoundTags();
    // Shows only the results whose sound has the tag typed in the filter; all with none typed.
    void ApplyTagFilter();
    QLineEdit* TagFilter() const { return m_tagFilter; }
    // The keyboard's way to a new search: the cursor in the query box, its text selected, so
    // that typing replaces it.
    void FocusQuery();

private:
    QDialog* m_window;
    QLineEdit* m_queryEdit;
    QTreeWidget* m_findResults;
    QLabel* m_count;
    QLineEdit* m_tagFilter;
    LibraryView& m_library;
    std::function<void(const PatchPlace&)> m_auditionFilePatch;
    // The last search, which its rows point into.
    std::shared_ptr<FindResults> m_results;
    // The progress area's note of the last search, when it had one.
    QString m_note;
};

} // namespace tessaloom::library
