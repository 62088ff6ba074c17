#pragma once

// The entries of the patch list's and the Find results' context menus that change what is kept
// about the chosen patch's sound: Favourite (a check mark), Tags... and Note.... They act on
// patches only: on a performance or another block of the results they are disabled. A database
// that is locked by another program or damaged, or a tag that cannot be kept, is told through the
// prompter with what to do, and nothing is changed; a change is one transaction, so it is made
// whole or not at all. After a change the lists show the sound's new tags.

#include "library/tag_store.h"
#include "library/ui/library_view.h"
#include "library/ui/patch_search.h"

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QObject>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <vector>

namespace tessaloom::library {

inline constexpr const char* kFavouriteActionText = "Favourite";
inline constexpr const char* kTagsActionText = "Tags...";
inline constexpr const char* kNoteActionText = "Note...";

// The tags typed as "pad, live set 3": each cleaned (CleanTagName), empty ones between commas
// skipped, one of the same name (letters of either case) kept once. Nothing, with the reason in
// `error`, when one cannot be a tag.
std::optional<std::vector<std::string>> ParseTagList(const std::string& text, std::string& error);
// The change that makes `now` into `wanted`: the tags to add and those to remove.
TagChange TagListChange(const std::vector<std::string>& now,
                        const std::vector<std::string>& wanted);

class SoundTagsMenu final : public QObject {
public:
    SoundTagsMenu(QDialog* window, LibraryView& library, PatchSearch& search);

    // The entries of one list's menu.
    struct Entries {
        QAction* favourite = nullptr;
        QAction* tags = nullptr;
        QAction* note = nullptr;
    };
    const Entries& PatchListEntries() const { return m_patchEntries; }
    const Entries& FindEntries() const { return m_findEntries; }

    // Enables the entries for a chosen patch, and sets the Favourite mark as its sound's.
    void UpdateEntries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Source { PatchList, FindResults };
    Entries MakeEntries(QWidget* list, Source source);
    std::optional<PatchPlace> ChosenPlace(Source source) const;
    // The chosen patch's body and what is kept about its sound; none, after a warning, when the
    // file or the database cannot be read.
    struct Chosen {
        protocol::PatchBody body;
        SoundTags kept;
    };
    std::optional<Chosen> ReadChosen(Source source) const;
    void ToggleFavourite(Source source);
    void EditTags(Source source);
    void EditNote(Source source);
    // Applies `change` to the sound; a failure is told with the store's message.
    bool Apply(const protocol::PatchBody& body, const TagChange& change);

    LibraryView& m_library;
    PatchSearch& m_search;
    QListWidget* m_patchList;
    QTreeWidget* m_findResults;
    Entries m_patchEntries;
    Entries m_findEntries;
};

} // namespace tessaloom::library
