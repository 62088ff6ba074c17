#include "library/ui/patch_search.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/ui/browsing_note.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"
#include "library/sound_index.h"
#include "library/sound_search.h"
#include "library/ui/sound_tags_view.h"
#include "protocol/sysex_layout.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QObject>
#include <QStyledItemDelegate>
#include <QVariant>

#include <QRegularExpression>
#include <algorithm>

#include <climits>
#include <string>
#include <string_view>
#include <variant>

namespace tessaloom::library {

using ui::FindControl;

struct FindResults {
    std::vector<std::string> names;           // the searched files, as listed
    std::vector<std::filesystem::path> paths; // the same, as full paths
    std::vector<FoundPatch> found;            // the hits, pointing into the files
    std::vector<UnreadFile> unread;           // the files that could not be read
    std::vector<QString> tags;                // each hit's kept tags as shown; none for a block
};

namespace {

constexpr int kFoundRole = Qt::UserRole;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names in the order of their letters, without regard to case.
int CompareNames(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A row of the results. It holds only its position in the search it belongs to; its texts are
// made when the view asks for them, so a search that lists every patch of a large library costs
// a few bytes a row, and only the rows in sight are ever turned into text.
class FindResultItem final : public QTreeWidgetItem {
public:
    FindResultItem(std::shared_ptr<const FindResults> results, std::size_t row)
        : QTreeWidgetItem(UserType), m_results(std::move(results)), m_row(row) {}

    const FindResults* Results() const { return m_results.get(); }
    // The hit this row shows; none for the row of an unread file.
    const FoundPatch* Hit() const {
        return m_row < m_results->found.size() ? &m_results->found[m_row] : nullptr;
    }
    std::size_t Row() const { return m_row; }

    QVariant data(int column, int role) const override {
        if (role == Qt::DisplayRole)
            return Text(column);
        if (role == Qt::ToolTipRole) {
            // The file's full path; and the whole reason, which a narrow column cuts.
            if (column == kFindFileColumn)
                return FileNameText(m_results->paths[File()].native());
            if (column == kFindNameColumn && !Hit())
                return Text(column);
            return {};
        }
        if (role == kFoundRole && column == kFindFileColumn)
            return static_cast<qulonglong>(m_row);
        return QTreeWidgetItem::data(column, role);
    }

    // The order of the column the view is sorted by. Rows that compare equal there keep the
    // search's order (files as listed, patches as stored). The rows of unread files stay at the
    // end in either direction, where the progress area's note says they are.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto& that = static_cast<const FindResultItem&>(other);
        const QTreeWidget* table = treeWidget();
        const int column = table ? table->sortColumn() : kFindFileColumn;
        const FoundPatch* a = Hit();
        const FoundPatch* b = that.Hit();
        if ((a == nullptr) != (b == nullptr)) {
            // A descending sort puts the greater first.
            const bool descending =
                table && table->header()->sortIndicatorOrder() == Qt::DescendingOrder;
            return descending ? a == nullptr : a != nullptr;
        }
        if (column == kFindPatchColumn && a && PatchOrder(*a) != PatchOrder(*b))
            return PatchOrder(*a) < PatchOrder(*b);
        if (column == kFindNameColumn && a)
            if (const int order = CompareNames(a->Name(), b->Name()); order != 0)
                return order < 0;
        if (column == kFindTagsColumn && a) {
            // Tagged sounds first, in the order of their texts.
            const QString mine = Text(column);
            const QString theirs = that.Text(column);
            if (mine.isEmpty() != theirs.isEmpty())
                return !mine.isEmpty();
            if (const int order = mine.compare(theirs, Qt::CaseInsensitive); order != 0)
                return order < 0;
        }
        if (File() != that.File())
            return File() < that.File();
        return m_row < that.m_row;
    }

private:
    // The Patch column's order: the patches by their place in the file, then the other blocks
    // by address.
    static std::pair<int, std::uint32_t> PatchOrder(const FoundPatch& hit) {
        return hit.block ? std::pair{1, hit.block->base}
                         : std::pair{0, static_cast<std::uint32_t>(hit.record)};
    }

    std::size_t File() const {
        const FoundPatch* hit = Hit();
        return hit ? hit->file : m_results->unread[m_row - m_results->found.size()].file;
    }

    QString Text(int column) const {
        const FoundPatch* hit = Hit();
        switch (column) {
        case kFindFileColumn:
            return FileNameText(m_results->names[File()]);
        case kFindPatchColumn:
            if (!hit)
                return {};
            return QString::fromStdString(hit->block ? hit->block->Label()
                                                     : protocol::SlotIndex{hit->record}.Label());
        case kFindNameColumn:
            // The name in the instrument's single-byte characters, as stored.
            if (hit)
                return QString::fromLatin1(hit->Name().data(),
                                           static_cast<qsizetype>(hit->Name().size()));
            return QString::fromLatin1(kUnreadFileText) +
                   QString::fromLocal8Bit(m_results->unread[m_row - m_results->found.size()].error);
        case kFindTagsColumn:
            return hit && m_row < m_results->tags.size() ? m_results->tags[m_row] : QString();
        default:
            return {};
        }
    }

    std::shared_ptr<const FindResults> m_results;
    std::size_t m_row; // a hit's position in `found`, or found.size() + an unread file's position
};

// The Name column cuts a long text (the reason a file could not be read) at its end; the File
// column, which the view cuts in the middle, keeps a name's start and its extension in sight.
class ElideRightDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

// Whenever the table changes its size, the File column takes the width that the Patch column (as
// wide as the user left it) and a whole name leave; between two changes of size each column is
// as wide as the user drags it.
class FileColumnFitter final : public QObject {
public:
    FileColumnFitter(QTreeWidget* view, int nameWidth, int tagsWidth)
        : QObject(view), m_view(view), m_nameWidth(nameWidth), m_tagsWidth(tagsWidth) {
        view->viewport()->installEventFilter(this);
    }

    void Fit() {
        QHeaderView* header = m_view->header();
        const int name = std::max(m_nameWidth, header->sectionSizeHint(kFindNameColumn));
        const int rest = m_view->viewport()->width() - header->sectionSize(kFindPatchColumn) -
                         name - m_tagsWidth;
        header->resizeSection(kFindNameColumn, name);
        header->resizeSection(kFindFileColumn,
                              std::max(rest, header->sectionSizeHint(kFindFileColumn)));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == m_view->viewport())
            Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    QTreeWidget* m_view;
    int m_nameWidth;
    int m_tagsWidth;
};

// Reads what is kept about the hits' sounds: one read of each file with hits, and one of the
// database for it.
void ReadResultTags(FindResults& results) {
    results.tags.assign(results.found.size(), QString());
    if (!SoundTagsKept())
        return;
    for (std::size_t first = 0; first < results.found.size();) {
        const std::size_t file = results.found[first].file;
        std::size_t end = first;
        while (end < results.found.size() && results.found[end].file == file)
            ++end;
        const FileBodies bodies = ReadFileBodies(results.paths[file]);
        std::vector<protocol::PatchBody> hitBodies;
        std::vector<std::size_t> rows;
        for (std::size_t row = first; row < end; ++row) {
            const FoundPatch& hit = results.found[row];
            const auto record = static_cast<std::size_t>(hit.record);
            if (hit.block || hit.record < 0 || record >= bodies.bodies.size())
                continue;
            hitBodies.push_back(bodies.bodies[record]);
            rows.push_back(row);
        }
        if (!hitBodies.empty()) {
            std::string error;
            const std::vector<SoundTags> tags = ReadSoundTags(hitBodies, error);
            for (std::size_t i = 0; i < rows.size() && i < tags.size(); ++i)
                results.tags[rows[i]] = SoundTagsText(tags[i]);
        }
        first = end;
    }
}

} // namespace

bool PassesTagFilter(const QString& tags, const QString& filter) {
    const QString wanted = filter.trimmed();
    if (wanted.isEmpty())
        return true;
    const std::string wantedBytes = wanted.toStdString();
    const bool mark = IsFavouriteMark(wantedBytes);
    for (const QString& word : tags.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const std::string bytes = word.toStdString();
        if (mark ? IsFavouriteMark(bytes) : SameTagName(bytes, wantedBytes))
            return true;
    }
    return false;
}

std::string UnreadFilesNote(std::size_t count) {
    return count == 1 ? "Find could not read 1 file: it is named at the end of the results"
                      : "Find could not read " + std::to_string(count) +
                            " files: they are named at the end of the results";
}

QString FindCountText(std::size_t patches, std::size_t files, std::size_t unread,
                      const QString& query, std::size_t performances, std::size_t rhythmSetups) {
    QString text;
    if (patches + performances + rhythmSetups == 0) {
        text = query.isEmpty() ? QStringLiteral("No patch in these files")
                               : QStringLiteral("No patch named \"%1\"").arg(query);
    } else {
        QStringList counts;
        const auto count = [&counts](std::size_t n, const char* one, const char* more) {
            if (n > 0)
                counts.push_back(
                    QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : more)));
        };
        count(patches, "patch", "patches");
        count(performances, "performance", "performances");
        count(rhythmSetups, "rhythm setup", "rhythm setups");
        QString what = counts.takeLast();
        if (!counts.isEmpty())
            what = counts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + what;
        text = QStringLiteral("%1 in %2 %3")
                   .arg(what)
                   .arg(files)
                   .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    }
    if (unread > 0)
        text += unread == 1 ? QStringLiteral("; 1 file could not be read")
                            : QStringLiteral("; %1 files could not be read").arg(unread);
    return text;
}

bool IsConditionQuery(const QString& query) {
    return query.contains(QRegularExpression(QStringLiteral("[=<>~]")));
}

std::variant<std::vector<SoundCondition>, std::string> ParseConditionQuery(const QString& query) {
    std::vector<SoundCondition> conditions;
    for (const QString& part : query.split(u';')) {
        if (part.trimmed().isEmpty())
            continue;
        const ParsedCondition parsed = ParseSoundCondition(part.toUtf8().toStdString());
        if (!parsed.ok)
            return parsed.error;
        conditions.push_back(parsed.condition);
    }
    if (conditions.empty())
        return std::string("no condition given");
    return conditions;
}

PatchSearch::PatchSearch(QDialog* window, LibraryView& library)
    : m_window(window), m_queryEdit(FindControl<QLineEdit>(window, ids::kFindEdit)),
      m_findResults(FindControl<QTreeWidget>(window, ids::kFindResults)),
      m_count(FindControl<QLabel>(window, ids::kFindCount)), m_tagFilter(new QLineEdit(window)),
      m_library(library) {
    m_tagFilter->setObjectName(QString::fromLatin1(kTagFilterName));
    m_tagFilter->setPlaceholderText(QStringLiteral("all results"));
    m_tagFilter->setToolTip(QStringLiteral(
        "Shows only the results whose sound has this tag (\"favourite\" for the favourites)"));
    m_tagFilter->setClearButtonEnabled(true);
    auto* label = new QLabel(QString::fromLatin1(kTagFilterLabel), window);
    label->setObjectName(QString::fromLatin1(kTagFilterLabelName));
    label->setBuddy(m_tagFilter);
    QObject::connect(m_tagFilter, &QLineEdit::textChanged, m_findResults,
                     [this] { ApplyTagFilter(); });
    // A click on a header sorts by that column; until then the rows stand in the search's order,
    // which is the File column's.
    m_findResults->setColumnCount(kFindTagsColumn + 1);
    m_findResults->headerItem()->setText(kFindTagsColumn, QString::fromLatin1(kFindTagsTitle));
    m_findResults->setSortingEnabled(true);
    m_findResults->sortByColumn(kFindFileColumn, Qt::AscendingOrder);
    m_findResults->setTextElideMode(Qt::ElideMiddle);
    m_findResults->setItemDelegateForColumn(kFindNameColumn, new ElideRightDelegate(m_findResults));
    QHeaderView* header = m_findResults->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Room for "101" and for a whole name of 16 characters; the file name has the rest.
    const QFontMetrics metrics(m_findResults->font());
    const int margin = 2 * metrics.averageCharWidth();
    header->resizeSection(kFindPatchColumn,
                          std::max(header->sectionSizeHint(kFindPatchColumn),
                                   metrics.horizontalAdvance(QStringLiteral("101")) + margin));
    auto* fitter = new FileColumnFitter(m_findResults, 16 * metrics.averageCharWidth() + margin,
                                        12 * metrics.averageCharWidth() + margin);
    fitter->Fit();
}

PatchSearch::~PatchSearch() = default;

void PatchSearch::FocusQuery() {
    m_queryEdit->setFocus(Qt::ShortcutFocusReason);
    m_queryEdit->selectAll();
}

void PatchSearch::FindPatches() {
    std::vector<std::string> files = m_library.ListedFileNames();
    if (files.empty())
        return;
    PatchSearchResult result;
    QString typed = m_queryEdit->text();
    const bool conditions = IsConditionQuery(typed);
    if (conditions) {
        // Conditions on the sound (and on the name) need more room than a name: the whole
        // text counts.
        auto parsed = ParseConditionQuery(typed);
        if (const std::string* error = std::get_if<std::string>(&parsed)) {
            // The old results stay, with their count; the note says what to mend.
            if (!m_note.isEmpty() && ui::BrowsingNote(m_window) == m_note)
                ui::ClearBrowsingNote(m_window);
            m_note = QString::fromLatin1(kBadConditionText) + QString::fromUtf8(*error);
            ui::ShowBrowsingNote(m_window, m_note);
            return;
        }
        const SoundSearch search =
            FindBySound(std::get<std::vector<SoundCondition>>(parsed), g_libraryDir, files);
        result.found.reserve(search.found.size());
        for (const FoundSound& sound : search.found) {
            FoundPatch hit;
            hit.file = sound.place.file;
            hit.record = static_cast<int>(sound.place.record);
            // A stored name ends at a zero byte, as the name search keeps it.
            const std::string_view name(sound.name.data(), sound.name.size());
            const std::size_t length = std::min(name.find('\0'), name.size());
            std::copy_n(name.begin(), length, hit.nameBytes.begin());
            hit.nameLength = static_cast<std::uint8_t>(length);
            result.found.push_back(hit);
        }
        for (const UnreadDumpFile& unread : search.unread)
            result.unread.push_back({unread.file, unread.error});
    } else {
        // The query as typed; names are the instrument's single-byte characters and the match
        // ignores case.
        typed = typed.left(static_cast<int>(kMaxQueryLength));
        result = FindPatchesInFiles(g_libraryDir, files, typed.toLatin1().toStdString());
    }

    auto results = std::make_shared<FindResults>();
    results->paths.reserve(files.size());
    for (const std::string& name : files)
        results->paths.push_back(LibraryFilePath(name));
    results->names = std::move(files);
    results->found = std::move(result.found);
    results->unread = std::move(result.unread);
    ReadResultTags(*results);

    std::size_t filesWithHits = 0;
    std::size_t patches = 0, performances = 0, rhythmSetups = 0;
    for (std::size_t i = 0; i < results->found.size(); ++i) {
        const FoundPatch& hit = results->found[i];
        if (i == 0 || hit.file != results->found[i - 1].file)
            ++filesWithHits;
        const protocol::BlockKind kind = hit.block ? hit.block->kind : protocol::BlockKind::Patch;
        ++(kind == protocol::BlockKind::Performance   ? performances
           : kind == protocol::BlockKind::RhythmSetup ? rhythmSetups
                                                      : patches);
    }

    const std::size_t rows = results->found.size() + results->unread.size();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows));
    for (std::size_t row = 0; row < rows; ++row)
        items.append(new FindResultItem(results, row));

    {
        const QSignalBlocker blocker(m_findResults);
        m_findResults->clear();
        m_results = results;
        // Filled unsorted and sorted once, by the column the user last chose.
        m_findResults->setSortingEnabled(false);
        m_findResults->addTopLevelItems(items);
        m_findResults->setSortingEnabled(true);
    }
    if (conditions && results->found.empty()) {
        const std::size_t unread = results->unread.size();
        m_count->setText(QString::fromLatin1(kNoPatchMeetsText) +
                         (unread == 0 ? QString()
                          : unread == 1
                              ? QStringLiteral("; 1 file could not be read")
                              : QStringLiteral("; %1 files could not be read").arg(unread)));
    } else {
        m_count->setText(FindCountText(patches, filesWithHits, results->unread.size(), typed,
                                       performances, rhythmSetups));
    }

    // Only this search's own note of the last search goes; another's (an audition's) stays.
    if (!m_note.isEmpty() && ui::BrowsingNote(m_window) == m_note)
        ui::ClearBrowsingNote(m_window);
    m_note = results->unread.empty() ? QString()
                                     : QString::fromLatin1(UnreadFilesNote(results->unread.size()));
    if (!m_note.isEmpty())
        ui::ShowBrowsingNote(m_window, m_note);
    ApplyTagFilter();
    // A new search starts at its first row.
    m_findResults->scrollToTop();
}

void PatchSearch::ShowSoundTags() {
    if (!m_results)
        return;
    ReadResultTags(*m_results);
    m_findResults->viewport()->update();
    ApplyTagFilter();
}

void PatchSearch::ApplyTagFilter() {
    const QString filter = m_tagFilter->text();
    for (int i = 0; i < m_findResults->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_findResults->topLevelItem(i);
        // The rows of unread files stay: the note under the results speaks of them.
        const auto* row = dynamic_cast<const FindResultItem*>(item);
        const bool shown =
            !row || !row->Hit() || PassesTagFilter(item->text(kFindTagsColumn), filter);
        item->setHidden(!shown);
    }
}

std::optional<PatchPlace> PatchSearch::ResultOf(const QTreeWidgetItem* item) const {
    const auto* row = dynamic_cast<const FindResultItem*>(item);
    if (!row || row->Results() != m_results.get())
        return std::nullopt;
    const FoundPatch* hit = row->Hit();
    if (!hit || hit->block)
        return std::nullopt;
    return PatchPlace{m_results->paths[hit->file], hit->record};
}

std::optional<PatchSearch::FoundBlock>
PatchSearch::BlockResultOf(const QTreeWidgetItem* item) const {
    const auto* row = dynamic_cast<const FindResultItem*>(item);
    if (!row || row->Results() != m_results.get())
        return std::nullopt;
    const FoundPatch* hit = row->Hit();
    if (!hit || !hit->block)
        return std::nullopt;
    return FoundBlock{m_results->paths[hit->file], hit->block->Label()};
}

void PatchSearch::OnFindResultSelected() {
    const QList<QTreeWidgetItem*> selected = m_findResults->selectedItems();
    if (selected.isEmpty())
        return;
    // A performance or a rhythm setup is shown, never auditioned: auditions are for patches.
    if (const std::optional<FoundBlock> block = BlockResultOf(selected.first())) {
        m_library.SelectBlock(block->file, block->label);
        return;
    }
    const std::optional<PatchPlace> place = ResultOf(selected.first());
    if (!place || !m_library.Select(*place, LibraryView::SelectNotice::Quiet))
        return;
    if (m_auditionFilePatch)
        m_auditionFilePatch(*place);
}

} // namespace tessaloom::library
