/*
 * Adds Favourite, Tags and Note entries to the right-click menus of the library's patch list and
 * the Find results, and turns them into changes of the tag store. Each entry takes the chosen
 * place, reads the patch's body from its file, and reads what the store keeps for that body. It
 * then asks the musician and applies a TagChange, after which both views show their tags again.
 * The entries' enabled state and the Favourite check are refreshed on each selection change and as
 * a menu opens. ParseTagList and TagListChange turn typed text into the additions and removals.
 */
#include "library/ui/sound_tags_menu.h"

#include "base/control_ids.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"
#include "library/sound_index.h"
#include "library/ui/sound_tags_view.h"
#include "protocol/patch_map.h"

#include <QContextMenuEvent>
#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tessaloom::library {

namespace {

void Warn(const std::string& text) {
    if (g_prompter)
        g_prompter->ShowWarning(text);
}

// Puts ", " between words and nothing before the first; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

// Compares with SameTagName rather than ==, so every spelling it treats as the same counts as
// already present.
bool HasTag(const std::vector<std::string>& tags, const std::string& tag) {
    return std::any_of(tags.begin(), tags.end(),
                       [&tag](const std::string& kept) { return SameTagName(kept, tag); });
}

// The patch as a message names it: "11 Soft Pad" of "pads.syx".
std::string PatchText(const PatchPlace& place, const protocol::PatchBody& body) {
    // Names are the instrument's single-byte characters; messages are UTF-8.
    const std::string name =
        QString::fromLatin1(protocol::StoredName(body)).trimmed().toUtf8().toStdString();
    return protocol::SlotIndex{place.index}.Label() + " " + name + " of " +
           place.file.filename().string();
}

} // namespace

// Splits at commas, skips parts holding only spaces, and cleans each part with CleanTagName; the
// first part it rejects ends the parse with its problem in error and no list. A tag already taken
// keeps its first spelling. Example: "pad,,warm," has the parts "pad", "", "warm" and "", giving
// two tags.
std::optional<std::vector<std::string>> ParseTagList(const std::string& text, std::string& error) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    // The <= lets the part after the last comma be read, even an empty one. For "a,b": "a" leaves
    // start at 2, "b" leaves it at 4, and the loop ends. Empty text gives one empty part and an
    // empty list.
    while (start <= text.size()) {
        // With no comma left, find gives npos and min makes it the text's end, so the last part
        // runs to the end.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view part = std::string_view(text).substr(start, comma - start);
        start = comma + 1;
        if (part.find_first_not_of(' ') == std::string_view::npos)
            continue;
        std::string problem;
        const std::optional<std::string> clean = CleanTagName(part, problem);
        if (!clean) {
            error = problem;
            return std::nullopt;
        }
        if (!HasTag(tags, *clean))
            tags.push_back(*clean);
    }
    return tags;
}

// Both directions use HasTag, so a tag present in both lists in two spellings is neither added nor
// removed. Example: now {pad, warm} and wanted {warm, bright} give add {bright} and remove {pad}.
TagChange TagListChange(const std::vector<std::string>& now,
                        const std::vector<std::string>& wanted) {
    TagChange change;
    for (const std::string& tag : wanted)
        if (!HasTag(now, tag))
            change.add.push_back(tag);
    for (const std::string& tag : now)
        if (!HasTag(wanted, tag))
            change.remove.push_back(tag);
    return change;
}

// The entries are made and refreshed here, so they start enabled or disabled to match the current
// selections.
SoundTagsMenu::SoundTagsMenu(QDialog* window, LibraryView& library, PatchSearch& search)
    : m_library(library), m_search(search),
      m_patchList(qobject_cast<QListWidget*>(library.PatchListWidget())),
      m_findResults(ui::FindControl<QTreeWidget>(window, ids::kFindResults)) {
    m_patchEntries = MakeEntries(m_patchList, Source::PatchList);
    m_findEntries = MakeEntries(m_findResults, Source::FindResults);
    connect(m_patchList, &QListWidget::itemSelectionChanged, this, &SoundTagsMenu::UpdateEntries);
    connect(m_findResults, &QTreeWidget::itemSelectionChanged, this, &SoundTagsMenu::UpdateEntries);
    // The mark is read again as a menu opens: another program may have changed it.
    m_patchList->viewport()->installEventFilter(this);
    m_findResults->viewport()->installEventFilter(this);
    UpdateEntries();
}

// The event is still passed on after the refresh, so the ActionsContextMenu policy opens the menu
// with the refreshed entries.
bool SoundTagsMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu)
        UpdateEntries();
    return QObject::eventFilter(watched, event);
}

// Appends a separator and the three actions to the widget's own actions; with
// Qt::ActionsContextMenu they form its right-click menu. Each lambda carries its source, so one
// slot serves both lists.
SoundTagsMenu::Entries SoundTagsMenu::MakeEntries(QWidget* list, Source source) {
    auto* separator = new QAction(list);
    separator->setSeparator(true);
    list->addAction(separator);
    Entries entries;
    entries.favourite = new QAction(kFavouriteActionText, list);
    entries.favourite->setCheckable(true);
    entries.tags = new QAction(kTagsActionText, list);
    entries.note = new QAction(kNoteActionText, list);
    connect(entries.favourite, &QAction::triggered, this,
            [this, source] { ToggleFavourite(source); });
    connect(entries.tags, &QAction::triggered, this, [this, source] { EditTags(source); });
    connect(entries.note, &QAction::triggered, this, [this, source] { EditNote(source); });
    list->addAction(entries.favourite);
    list->addAction(entries.tags);
    list->addAction(entries.note);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    return entries;
}

// For the Find results only the first selected item counts, and ResultOf may still give no place
// for it.
std::optional<PatchPlace> SoundTagsMenu::ChosenPlace(Source source) const {
    if (source == Source::PatchList)
        return m_library.SelectedPlace();
    const QList<QTreeWidgetItem*> selected = m_findResults->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return m_search.ResultOf(selected.first());
}

void SoundTagsMenu::UpdateEntries() {
    for (const Source source : {Source::PatchList, Source::FindResults}) {
        const Entries& entries = source == Source::PatchList ? m_patchEntries : m_findEntries;
        const std::optional<PatchPlace> place = ChosenPlace(source);
        bool favourite = false;
        // A file too large to read on the window's thread shows no mark here; Favourite reads
        // the sound's own when it is chosen.
        std::error_code ec;
        // The size check runs before any read, so a large file is never read on this thread. A
        // size error leaves the mark off.
        if (place && SoundTagsKept() &&
            std::filesystem::file_size(place->file, ec) <= kForegroundReadSize && !ec) {
            const FileBodies bodies = ReadFileBodies(place->file);
            const auto index = static_cast<std::size_t>(place->index);
            std::string error;
            // A place past the file's last body, or no kept entry, leaves the mark off.
            if (index < bodies.bodies.size()) {
                const std::vector<SoundTags> kept =
                    ReadSoundTags(std::span(&bodies.bodies[index], 1), error);
                favourite = !kept.empty() && kept.front().favourite;
            }
        }
        // The entries are enabled whenever a place is chosen, even when its file was too large to
        // read for the mark.
        for (QAction* action : {entries.favourite, entries.tags, entries.note})
            action->setEnabled(place.has_value());
        entries.favourite->setChecked(favourite);
    }
}

// Reads the body from the file now and looks its tags up by those bytes. A place past the file's
// end warns with the file's read error, or, with none, says the patch is gone.
std::optional<SoundTagsMenu::Chosen> SoundTagsMenu::ReadChosen(Source source) const {
    const std::optional<PatchPlace> place = ChosenPlace(source);
    if (!place)
        return std::nullopt;
    const FileBodies bodies = ReadFileBodies(place->file);
    const auto index = static_cast<std::size_t>(place->index);
    if (index >= bodies.bodies.size()) {
        Warn(place->file.filename().string() + " cannot be read" +
             (bodies.error.empty() ? std::string(": it no longer holds that patch")
                                   : ": " + bodies.error) +
             ". Choose the patch again in the list.");
        return std::nullopt;
    }
    Chosen chosen{bodies.bodies[index], {}};
    std::string error;
    const std::optional<TagStore> store =
        TagStore::Open(ProgramFilePath(kTagStoreFileName), TagStore::Access::Read, error);
    if (!store || !store->Read(chosen.body, chosen.kept, error)) {
        Warn("The tags cannot be read: " + error);
        return std::nullopt;
    }
    return chosen;
}

// Qt has already flipped a checkable action's check when triggered fires. A failed change
// refreshes the entries so the Favourite check returns to the state read from the file. On success
// both views redraw their tags first.
bool SoundTagsMenu::Apply(const protocol::PatchBody& body, const TagChange& change) {
    std::string error;
    std::optional<TagStore> store =
        TagStore::Open(ProgramFilePath(kTagStoreFileName), TagStore::Access::Change, error);
    if (!store || !store->Apply(body, change, error)) {
        Warn("The tags were not changed: " + error);
        UpdateEntries();
        return false;
    }
    m_library.ShowSoundTags();
    m_search.ShowSoundTags();
    UpdateEntries();
    return true;
}

void SoundTagsMenu::ToggleFavourite(Source source) {
    const std::optional<Chosen> chosen = ReadChosen(source);
    if (!chosen) {
        UpdateEntries();
        return;
    }
    TagChange change;
    // Flips what the store holds now, not the menu's check, which may be stale. Only favourite is
    // set, so the tags and the note stay as they are.
    change.favourite = !chosen->kept.favourite;
    Apply(chosen->body, change);
}

void SoundTagsMenu::EditTags(Source source) {
    const std::optional<Chosen> chosen = ReadChosen(source);
    if (!chosen || !g_prompter)
        return;
    const std::optional<PatchPlace> place = ChosenPlace(source);
    std::string label = "Tags of " + PatchText(*place, chosen->body) + ", separated by commas:";
    // Suggestions come from the patch's stored name and only appear in the prompt; none is added
    // unless typed.
    const std::vector<std::string> suggested = SuggestedTags(protocol::StoredName(chosen->body));
    if (!suggested.empty())
        label += "\nSuggested: " + Joined(suggested);
    // The prompt starts from the kept tags joined by ", ", so accepting it unchanged gives no
    // change; Cancel gives no text.
    const std::optional<std::string> typed = g_prompter->AskText(label, Joined(chosen->kept.tags));
    if (!typed)
        return;
    std::string error;
    const std::optional<std::vector<std::string>> wanted = ParseTagList(*typed, error);
    if (!wanted) {
        Warn("The tags were not changed: " + error);
        return;
    }
    const TagChange change = TagListChange(chosen->kept.tags, *wanted);
    // An unchanged list writes nothing to the store.
    if (change.add.empty() && change.remove.empty())
        return;
    Apply(chosen->body, change);
}

void SoundTagsMenu::EditNote(Source source) {
    const std::optional<Chosen> chosen = ReadChosen(source);
    if (!chosen || !g_prompter)
        return;
    const std::optional<PatchPlace> place = ChosenPlace(source);
    const std::optional<std::string> typed = g_prompter->AskText(
        "Note on " + PatchText(*place, chosen->body) + " (empty for none):", chosen->kept.note);
    // Cancel or the same text writes nothing; an empty note stands for none.
    if (!typed || *typed == chosen->kept.note)
        return;
    if (const std::string problem = NoteProblem(*typed); !problem.empty()) {
        Warn("The note was not changed: " + problem);
        return;
    }
    TagChange change;
    // Only the note is set, so the favourite mark and the tags stay as kept.
    change.note = *typed;
    Apply(chosen->body, change);
}

} // namespace tessaloom::library
