/*
 * Shows one patch's parameters in a sheet whose rows are built once and whose cells are only
 * rewritten where what they show changes; another kind of block gets a second tree that is rebuilt
 * each time. A pinned patch's entries are kept so every cell of the shown patch can be compared
 * with the pinned one, and "Only differences" hides the rows that match. The "Also in" list comes
 * from a sound index, and the "Similar" list from a ranking; each runs on its own thread. A
 * changed library directory rebuilds the index after a short delay. Worker results come back
 * through the mailbox and run only while the shared alive flag holds, and request counters drop
 * results that are out of date.
 */
#include "library/ui/patch_sheet_window.h"

#include "library/dump_files.h"
#include "library/sound_search.h"

#include <QApplication>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tessaloom::library {

namespace {

// The pin button's two captions; TogglePin switches between them.
constexpr const char* kPinText = "Compare with this";
constexpr const char* kUnpinText = "Stop comparing";
// Merges a burst of changes in the library directory (a file being written) into one update.
constexpr int kIndexDelayMs = 500;
// List items of "Also in" and "Similar" keep under this role a QStringList of the file name and
// the record number, which the double-click handler reads back.
constexpr int kItemRole = Qt::UserRole + 2; // a tone item's tone, a value item's place

// Each byte becomes one character (Latin-1), so stored names with bytes above 127 are shown byte
// for byte rather than decoded as UTF-8.
QString FromBytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the exact text "CARD" means a wave card; any other non-empty value reads as an expansion
// board.
QString NeedsText(const std::string& needs) {
    return needs == "CARD" ? QStringLiteral("needs a wave card")
                           : QStringLiteral("needs an expansion board");
}

// Drops trailing spaces only: "Pad   " gives "Pad", and an empty or all-space name gives an empty
// string.
std::string TrimmedName(const std::string& name) {
    const std::size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Draws a cell's text from laid-out texts kept for reuse: the sheet shows the same few hundred
// labels and values again and again, and laying a text out (shaping its glyphs) is most of the
// cost of painting a cell. Background, selection and focus are drawn by the style as before; a
// text wider than its cell is left to the style, which elides it.
class LaidOutTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Cells with no text, with an icon or with a check box, and texts too wide for their cell, are
    // left to the base delegate; every other cell gets its background from the style and its text
    // from the cache.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // initStyleOption fills in the text, font, icon and features of this index, which the
        // tests below read.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget* widget = cell.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The text is inset on each side by the style's focus-frame margin plus one pixel.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = cell.rect.adjusted(margin, 0, -margin, 0);
        if (cell.text.isEmpty() || !cell.icon.isNull() ||
            (cell.features & QStyleOptionViewItem::HasCheckIndicator)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QStaticText& text = LaidOut(cell.text, cell.font);
        if (text.size().width() > area.width()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // With the text and HasDisplay cleared, the style draws background, selection and focus
        // but no text, so the cached text is not drawn twice.
        const QString shown = cell.text;
        cell.text.clear();
        cell.features &= ~QStyleOptionViewItem::HasDisplay;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        // A disabled view uses the Disabled colours, an active window Normal and an inactive one
        // Inactive; a selected cell takes HighlightedText.
        const QPalette::ColorGroup group =
            !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        painter->save();
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected)
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        // Left-aligned and centred vertically: in a cell 20 pixels high, a text 14 pixels high
        // starts 3 pixels below the top.
        painter->drawStaticText(
            QPointF(area.left(), area.top() + (area.height() - text.size().height()) / 2), text);
        painter->restore();
    }

private:
    // The key is the text followed by one digit for bold (1) plus italic (2): "Cutoff" bold and
    // italic is keyed "Cutoff3", so the same label in plain and bold is laid out twice.
    const QStaticText& LaidOut(const QString& text, const QFont& font) const {
        QString key = text;
        key += QChar(u'0' + (font.bold() ? 1 : 0) + (font.italic() ? 2 : 0));
        auto it = m_laidOut.constFind(key);
        if (it != m_laidOut.constEnd())
            return *it;
        // The texts of the sheet are few; a bound keeps it so whatever the patches hold.
        if (m_laidOut.size() > 8192)
            m_laidOut.clear();
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        // Prepared for an untransformed painter with the cell's font, so drawing it later needs no
        // new layout.
        laidOut.prepare(QTransform(), font);
        return *m_laidOut.insert(key, laidOut);
    }

    // Mutable because paint, which fills the cache, is const.
    mutable QHash<QString, QStaticText> m_laidOut;
};

} // namespace

// A patch with no label is named by its record number; otherwise by its label. A patch with no
// file name is the instrument's bank: label "A11", name "Warm Pad" and file "lib.syx" give
// "lib.syx A11- Warm Pad".
std::string SheetPatch::Title() const {
    const std::string patch = label.empty() ? PatchEntryText(record, protocol::StoredName(body))
                                            : label + "- " + protocol::StoredName(body);
    return fileName.empty() ? "Bank " + patch : fileName + " " + patch;
}

std::string SheetBlock::Title() const {
    std::string title = fileName.empty() ? label : fileName + " " + label;
    // The block's name is added only when its kind has a name field and the data holds a whole
    // block; otherwise the title stops at the label.
    if (protocol::FormOf(kind).nameLength > 0 && data.size() >= protocol::FormOf(kind).size)
        title += "- " + protocol::BlockName(kind, data);
    return title;
}

// Counts the places other than the shown one: 0 gives "Not elsewhere in the library", 3 gives
// "Also in 3 places".
QString AlsoInCaption(std::size_t places) {
    if (places == 0)
        return QStringLiteral("Not elsewhere in the library");
    return places == 1 ? QStringLiteral("Also in 1 place")
                       : QStringLiteral("Also in %1 places").arg(places);
}

namespace {

// Shown value, a space and the unit, then what the value needs in parentheses: "-48", "semitones"
// and no needs give "-48 semitones".
QString ValueText(const std::string& shown, const std::string& unit, const std::string& needs) {
    QString text = QString::fromStdString(shown);
    if (!unit.empty())
        text += ' ' + QString::fromStdString(unit);
    if (!needs.empty())
        text += " (" + QString::fromStdString(needs) + ")";
    return text;
}

} // namespace

// The sheets, lists and boxes created without a parent are given one when they are added to the
// splitter and layouts below. The dim and normal text colours are taken from the palette once,
// here.
PatchSheetWindow::PatchSheetWindow(QWidget* parent)
    : QWidget(parent), m_title(new QLabel(this)), m_pinButton(new QPushButton(kPinText, this)),
      m_onlyDifferences(new QCheckBox("Only differences", this)), m_pinLabel(new QLabel(this)),
      m_parts(new QSplitter(Qt::Vertical, this)), m_tree(new QTreeWidget),
      m_blockTree(new QTreeWidget), m_alsoInBox(new QWidget), m_alsoInLabel(new QLabel),
      m_alsoIn(new QListWidget), m_similarButton(new QPushButton("Similar", this)),
      m_similarBox(new QWidget), m_similarLabel(new QLabel), m_similar(new QListWidget),
      m_dimText(palette().color(QPalette::Disabled, QPalette::Text)),
      m_normalText(palette().color(QPalette::Active, QPalette::Text)),
      m_differsBrush(QColor(255, 221, 110)) {
    setWindowTitle(kPatchSheetTitle);
    setObjectName("patchSheet");
    m_title->setObjectName("sheetTitle");
    m_pinButton->setObjectName("comparePin");
    m_onlyDifferences->setObjectName("onlyDifferences");
    m_parts->setObjectName("sheetParts");
    m_tree->setObjectName("sheetTree");
    m_blockTree->setObjectName("blockSheetTree");
    m_alsoInLabel->setObjectName("alsoInCaption");
    m_alsoIn->setObjectName("alsoIn");
    m_similarButton->setObjectName("similarButton");
    m_similarLabel->setObjectName("similarCaption");
    m_similar->setObjectName("similar");
    m_similarButton->setCheckable(true);
    m_similarButton->setToolTip("List the patches of the library nearest in sound to the shown "
                                "one; double-click one to open it.");
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    m_pinLabel->setTextFormat(Qt::PlainText);
    // Enabled only while a patch is pinned; TogglePin and ShowBlockTree switch it.
    m_onlyDifferences->setEnabled(false);
    m_onlyDifferences->setToolTip("Show only the rows where the shown patch differs from the "
                                  "compared one.");

    auto* pinRow = new QHBoxLayout;
    pinRow->addWidget(m_pinButton);
    pinRow->addWidget(m_onlyDifferences);
    pinRow->addWidget(m_similarButton);
    pinRow->addWidget(m_pinLabel, 1);

    // "Also in" sits under the parameters in a splitter of its own: however many places it
    // lists, it keeps its height and scrolls, and the parameters stay in view.
    auto* alsoInLayout = new QVBoxLayout(m_alsoInBox);
    alsoInLayout->setContentsMargins(0, 0, 0, 0);
    alsoInLayout->addWidget(m_alsoInLabel);
    alsoInLayout->addWidget(m_alsoIn, 1);
    m_alsoInLabel->setTextFormat(Qt::PlainText);
    m_alsoInLabel->setToolTip("Double-click a place to open it.");
    auto* similarLayout = new QVBoxLayout(m_similarBox);
    similarLayout->setContentsMargins(0, 0, 0, 0);
    similarLayout->addWidget(m_similarLabel);
    similarLayout->addWidget(m_similar, 1);
    m_similarLabel->setTextFormat(Qt::PlainText);
    m_similarLabel->setToolTip("Double-click a patch to open it.");
    // The block's sheet takes the place of the patch's when a block is shown.
    m_parts->addWidget(m_tree);
    m_parts->addWidget(m_blockTree);
    m_parts->addWidget(m_alsoInBox);
    m_parts->addWidget(m_similarBox);
    // The two sheets cannot be collapsed away, and on a resize only they grow; "Also in" and
    // "Similar" keep their height.
    m_parts->setCollapsible(0, false);
    m_parts->setCollapsible(1, false);
    m_parts->setStretchFactor(0, 1);
    m_parts->setStretchFactor(1, 1);
    m_parts->setStretchFactor(2, 0);
    m_parts->setStretchFactor(3, 0);
    const int line = fontMetrics().height();
    // Starting heights in text lines: 30 for each sheet, 7 for "Also in" and 10 for "Similar".
    m_parts->setSizes({line * 30, line * 30, line * 7, line * 10});
    m_blockTree->hide();
    m_similarBox->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addLayout(pinRow);
    layout->addWidget(m_parts, 1);

    m_tree->setColumnCount(kSheetColumns);
    m_tree->setHeaderLabels({"Parameter", "Value / A", "B", "C", "D"});
    m_tree->setUniformRowHeights(true);
    // The delegate is a child of the tree, so it is deleted with it.
    m_tree->setItemDelegate(new LaidOutTextDelegate(m_tree));
    m_blockTree->setColumnCount(2);
    m_blockTree->setHeaderLabels({"Parameter", "Value"});
    m_blockTree->setUniformRowHeights(true);
    m_blockTree->setItemDelegate(new LaidOutTextDelegate(m_blockTree));
    // The rows must exist before the label column is fitted to them.
    BuildTree();
    // The labels are the same for every patch: the column is fitted to them once, not measured
    // again after each selection. A value column holds a typical value with its unit; a longer
    // one is elided and the column can be widened.
    m_tree->resizeColumnToContents(kLabelColumn);
    m_blockTree->setColumnWidth(kLabelColumn, m_tree->columnWidth(kLabelColumn));
    // One value column is as wide as "-48 semitones" plus one line height.
    const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("-48 semitones")) + line;
    for (int column = kFirstValueColumn; column < kSheetColumns; ++column)
        m_tree->setColumnWidth(column, valueWidth);
    // Wide enough for every column: the panel asks the window for this much room.
    m_naturalSize = QSize(m_tree->columnWidth(kLabelColumn) + valueWidth * protocol::kToneCount +
                              style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4 * line,
                          line * 44);
    resize(m_naturalSize);

    connect(m_pinButton, &QPushButton::clicked, this, [this] { TogglePin(); });
    // Only row visibility can change here, so the model's notices are held back and the viewport
    // is repainted once.
    connect(m_onlyDifferences, &QCheckBox::toggled, this, [this] {
        const QSignalBlocker quiet(m_tree->model());
        ShowRows();
        m_tree->viewport()->update();
    });
    // Does nothing without an open callback or when the item's data is not a file name and a
    // record.
    const auto openPlace = [this](QListWidgetItem* item) {
        const QStringList place = item->data(kItemRole).toStringList();
        if (m_openPlace && place.size() == 2)
            m_openPlace(place[0].toStdString(), place[1].toInt());
    };
    connect(m_alsoIn, &QListWidget::itemDoubleClicked, this, openPlace);
    connect(m_similar, &QListWidget::itemDoubleClicked, this, openPlace);
    connect(m_similarButton, &QPushButton::toggled, this, [this] { RequestSimilar(); });
    // Each directory change restarts this single-shot timer, so a burst of changes starts one
    // index build 500 ms after the last of them.
    m_indexDelay.setSingleShot(true);
    m_indexDelay.setInterval(kIndexDelayMs);
    connect(&m_indexDelay, &QTimer::timeout, this, [this] { StartIndex(); });
    // Fills every cell once, so later calls to ShowCell compare against cells already marked
    // valid.
    ShowNothing("No patch selected.");
}

// The alive flag is cleared first so that neither worker nor any posted callback touches the
// window again; the stop flags make the workers end at their next check, and both threads are
// joined before the members they use are destroyed.
PatchSheetWindow::~PatchSheetWindow() {
    m_alive->store(false);
    m_stopIndex = true;
    m_stopSimilar = true;
    JoinIndexThread();
    JoinSimilarThread();
}

// The sheet of an all-zero body gives the fixed order of entries. Entries of tones B to D get no
// rows of their own: the n-th entry of such a tone goes to the row of tone A's n-th entry, in that
// tone's column. With tone A rows 40, 41 and 42, tone B's second entry is row 41, column
// kFirstValueColumn + 1. m_places holds one place per entry, in the order of the entries.
void PatchSheetWindow::BuildTree() {
    // The sheet's shape is the same for every patch: built once, then only the values change.
    // A tone's parameter is one row, its tones in the columns; the sheet lists tone A's block,
    // then B's, C's and D's in the same order.
    const protocol::PatchBody empty{};
    QTreeWidgetItem* section = nullptr;
    QTreeWidgetItem* group = nullptr;
    QString sectionName;
    QString groupName;
    std::vector<int> toneRows;
    int tone = -1;
    std::size_t inTone = 0;
    auto heading = [this](QTreeWidgetItem* item) {
        item->setExpanded(true);
        m_headings.push_back(item);
        return item;
    };
    // A negative tone marks a parameter common to the patch, 0 is tone A and 1 to 3 are tones B to
    // D.
    for (const protocol::SheetEntry& entry : protocol::Sheet(empty)) {
        if (entry.tone > 0) {
            if (entry.tone != tone) {
                tone = entry.tone;
                inTone = 0;
            }
            // at() throws if a later tone has more entries than tone A.
            m_places.push_back({toneRows.at(inTone++), kFirstValueColumn + entry.tone});
            continue;
        }
        // All of tone A's entries share the one "Tones" section whatever their own section says.
        const QString name =
            QString::fromStdString(entry.tone == 0 ? std::string("Tones") : entry.section);
        // A new heading starts whenever the name differs from the previous entry's; a section name
        // that comes back later gets a second heading.
        if (!section || sectionName != name) {
            sectionName = name;
            section = heading(new QTreeWidgetItem(m_tree, {name}));
            // The tones' heading names the tones in their columns.
            if (entry.tone == 0)
                m_tonesItem = section;
            else
                section->setFirstColumnSpanned(true);
            group = nullptr;
            groupName.clear();
        }
        if (!entry.group.empty() && (!group || groupName != QString::fromStdString(entry.group))) {
            groupName = QString::fromStdString(entry.group);
            group = heading(new QTreeWidgetItem(section, {groupName}));
            group->setFirstColumnSpanned(true);
        }
        auto* item =
            new QTreeWidgetItem(group ? group : section, {QString::fromStdString(entry.label)});
        const int row = static_cast<int>(m_rows.size());
        m_rows.push_back(item);
        if (entry.tone == 0)
            toneRows.push_back(row);
        m_places.push_back({row, kFirstValueColumn});
    }
    // The value -1 means "not yet set", so the first ShowRows and ShowTones write every row and
    // tone.
    m_cells.resize(m_places.size());
    m_rowDifferences.assign(m_rows.size(), 0);
    m_rowMarked.assign(m_rows.size(), -1);
    m_rowHidden.assign(m_rows.size(), 0);
    m_toneShown.assign(protocol::kToneCount, -1);
}

// The blank cells show nothing and no difference, which brings each row's count of differences
// back to zero; all tones are shown as on.
void PatchSheetWindow::ShowNothing(const QString& why) {
    m_shown.reset();
    ShowBlockTree(false);
    m_title->setText(why);
    m_tree->setEnabled(false);
    // With nothing shown, the pin button is left usable only to unpin.
    m_pinButton->setEnabled(m_pinned.has_value());
    const QSignalBlocker quiet(m_tree->model());
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        CellShown blank;
        blank.valid = true;
        ShowCell(i, std::move(blank));
    }
    const bool allOn[protocol::kToneCount] = {true, true, true, true};
    ShowTones(allOn);
    ShowRows();
    m_tree->viewport()->update();
    ShowAlsoIn();
    RequestSimilar();
}

void PatchSheetWindow::ShowPatch(const SheetPatch& patch) {
    m_shown = patch;
    ShowBlockTree(false);
    m_title->setText(FromBytes(patch.Title()));
    m_tree->setEnabled(true);
    m_pinButton->setEnabled(true);
    ShowValues();
    ShowAlsoIn();
    RequestSimilar();
}

void PatchSheetWindow::ShowBlockTree(bool block) {
    if (!block)
        m_shownBlock.reset();
    m_tree->setVisible(!block);
    m_blockTree->setVisible(block);
    m_alsoInBox->setVisible(!block);
    // The distance is a patch's: another block has no similar sounds to list.
    m_similarButton->setEnabled(!block);
    // Only differences belongs to the patch's sheet.
    m_onlyDifferences->setEnabled(!block && m_pinned.has_value());
}

// A block shorter than its kind's size cannot be shown at all. A patch block is shown in the patch
// sheet, from its first body-sized bytes; other kinds fill the block tree.
void PatchSheetWindow::ShowBlock(const SheetBlock& block) {
    if (block.data.size() < protocol::FormOf(block.kind).size) {
        ShowNothing(FromBytes(block.fileName + " " + block.label) +
                    " is not whole in the file: nothing to show.");
        return;
    }
    if (block.kind == protocol::BlockKind::Patch) {
        SheetPatch patch;
        patch.fileName = block.fileName;
        patch.label = block.label;
        // The record stays at its default, so the title is made from the label.
        std::copy_n(block.data.begin(), patch.body.size(), patch.body.begin());
        ShowPatch(patch);
        return;
    }
    // The shown patch is cleared so that pinning, "Also in" and "Similar" do not act on the patch
    // shown before.
    m_shown.reset();
    m_shownBlock = block;
    ShowBlockTree(true);
    m_title->setText(FromBytes(block.Title()));
    m_pinButton->setEnabled(m_pinned.has_value());
    m_blockTree->setEnabled(true);

    // The rhythm setup has thousands of rows: the view is filled with its updates held back,
    // and each key's rows wait folded under its heading.
    m_blockTree->setUpdatesEnabled(false);
    m_blockTree->clear();
    const bool rhythm = block.kind == protocol::BlockKind::RhythmSetup;
    QTreeWidgetItem* section = nullptr;
    QTreeWidgetItem* group = nullptr;
    std::string sectionName;
    std::string groupName;
    for (const protocol::SheetEntry& entry :
         protocol::BlockSheet(block.kind, block.data, block.names)) {
        if (!section || entry.section != sectionName) {
            sectionName = entry.section;
            section = new QTreeWidgetItem(m_blockTree, {FromBytes(sectionName)});
            section->setFirstColumnSpanned(true);
            // A key's section begins with the key's name.
            section->setExpanded(!(rhythm && entry.isName));
            group = nullptr;
            groupName.clear();
        }
        if (!entry.group.empty() && (!group || groupName != entry.group)) {
            groupName = entry.group;
            group = new QTreeWidgetItem(section, {QString::fromStdString(groupName)});
            group->setFirstColumnSpanned(true);
            group->setExpanded(true);
        }
        QTreeWidgetItem* parent = entry.group.empty() ? section : group;
        auto* item = new QTreeWidgetItem(parent, {QString::fromStdString(entry.label)});
        // A name is shown as its stored bytes; any other value is shown with its unit and what it
        // needs.
        item->setText(kFirstValueColumn, entry.isName
                                             ? FromBytes(entry.shown)
                                             : ValueText(entry.shown, entry.unit, entry.needs));
        // A raw value outside the instrument's range is set in italics and its tooltip gives the
        // raw number.
        if (entry.outOfRange) {
            QFont font = m_blockTree->font();
            font.setItalic(true);
            item->setFont(kFirstValueColumn, font);
            item->setToolTip(
                kFirstValueColumn,
                QString("Raw value %1 is outside the range the instrument uses.").arg(entry.raw));
        }
    }
    m_blockTree->setUpdatesEnabled(true);
    ShowAlsoIn();
    RequestSimilar();
}

// Pinning keeps the shown patch and its sheet entries, worked out once, so that ShowValues can
// compare cells by their index.
void PatchSheetWindow::TogglePin() {
    if (m_pinned) {
        m_pinned.reset();
        m_pinnedEntries.clear();
        m_pinButton->setText(kPinText);
        m_pinLabel->clear();
    } else if (m_shown) {
        m_pinned = m_shown;
        m_pinnedEntries = protocol::Sheet(m_pinned->body);
        m_pinButton->setText(kUnpinText);
        m_pinLabel->setText("Compared with " + FromBytes(m_pinned->Title()));
    }
    m_pinButton->setEnabled(m_shown || m_pinned);
    m_onlyDifferences->setEnabled(m_pinned.has_value());
    if (m_shown) {
        ShowValues();
    } else {
        const QSignalBlocker quiet(m_tree->model());
        ShowRows();
        m_tree->viewport()->update();
    }
}

// Needs a shown patch. Entries and pinned entries come from the same sheet, so index i means the
// same parameter in both; a value differs when its raw byte does.
void PatchSheetWindow::ShowValues() {
    const std::vector<protocol::SheetEntry> entries = protocol::Sheet(m_shown->body);
    const std::vector<protocol::SheetEntry>& pinned = m_pinnedEntries;

    // Hundreds of cells may change at once: the model's notices are held back and the view is
    // painted once from the items afterwards, and a cell is touched only where what it shows
    // changes, so that the sheet keeps up with a browsing musician.
    const QSignalBlocker quiet(m_tree->model());
    bool tones[protocol::kToneCount];
    for (int tone = 0; tone < protocol::kToneCount; ++tone)
        tones[tone] = protocol::ToneEnabled(m_shown->body, tone);
    ShowTones(tones);
    // Stops at the shorter of the entries and the cells.
    for (std::size_t i = 0; i < entries.size() && i < m_cells.size(); ++i) {
        const protocol::SheetEntry& entry = entries[i];
        const bool different = !pinned.empty() && pinned[i].raw != entry.raw;
        // The tip says what the cell's marks mean; most cells have none.
        QString tip;
        if (!entry.needs.empty() || entry.outOfRange || different) {
            QStringList tips;
            if (!entry.needs.empty())
                tips << "Wave " + QString::fromStdString(entry.shown) + " of the " +
                            (entry.needs == "CARD" ? QString("wave card")
                                                   : QString("expansion board")) +
                            ": the patch " + NeedsText(entry.needs) + ".";
            if (entry.outOfRange)
                tips << QString("Raw value %1 is outside the range the instrument uses.")
                            .arg(entry.raw);
            if (different) {
                QString compared = "Compared patch: " +
                                   ValueText(pinned[i].shown, pinned[i].unit, pinned[i].needs);
                // Two bytes the instrument shows alike still differ.
                if (pinned[i].shown == entry.shown)
                    compared +=
                        QString(" (raw %1; this one raw %2)").arg(pinned[i].raw).arg(entry.raw);
                tips << compared;
            }
            tip = tips.join('\n');
        }
        // A cell is dimmed when its parameter belongs to a tone that is off.
        ShowCell(i, {true, entry.shown, entry.unit, entry.needs, std::move(tip), different,
                     entry.tone >= 0 && !tones[entry.tone], entry.outOfRange});
    }
    ShowRows();
    m_tree->viewport()->update();
}

// Each aspect of the cell is compared with what it last showed, and only the changed ones reach
// the item. m_rowDifferences counts the differing cells of each row: a tone row with B and D
// differing counts 2, and the row stays marked while the count is above zero.
void PatchSheetWindow::ShowCell(std::size_t entry, CellShown wanted) {
    CellShown& cell = m_cells[entry];
    const CellPlace place = m_places[entry];
    QTreeWidgetItem* item = m_rows[static_cast<std::size_t>(place.row)];
    const int column = place.column;
    if (!cell.valid || cell.shown != wanted.shown || cell.unit != wanted.unit ||
        cell.needs != wanted.needs)
        item->setText(column, ValueText(wanted.shown, wanted.unit, wanted.needs));
    if (!cell.valid || cell.tip != wanted.tip)
        item->setToolTip(column, wanted.tip);
    if (cell.different != wanted.different)
        m_rowDifferences[static_cast<std::size_t>(place.row)] += wanted.different ? 1 : -1;
    // The flag under kDiffersRole and the background change together with the difference.
    if (!cell.valid || cell.different != wanted.different) {
        item->setData(column, kDiffersRole, wanted.different);
        item->setBackground(column, wanted.different ? m_differsBrush : QBrush());
    }
    if (!cell.valid || cell.dimmed != wanted.dimmed)
        item->setForeground(column, wanted.dimmed ? m_dimText : m_normalText);
    // One font carries both marks: bold for a difference and italic for an out-of-range value.
    if (!cell.valid || cell.different != wanted.different || cell.outOfRange != wanted.outOfRange) {
        QFont font = m_tree->font();
        font.setBold(wanted.different);
        font.setItalic(wanted.outOfRange);
        item->setFont(column, font);
    }
    cell = std::move(wanted);
}

// Rows are hidden only while Only differences is checked and a patch is both pinned and shown. The
// cached mark and hidden state mean only the rows that change are touched.
void PatchSheetWindow::ShowRows() {
    const bool onlyDifferences = m_onlyDifferences->isChecked() && m_pinned && m_shown;
    bool anyChanged = false;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const bool marked = m_rowDifferences[row] > 0;
        if (m_rowMarked[row] != (marked ? 1 : 0)) {
            m_rowMarked[row] = marked ? 1 : 0;
            m_rows[row]->setBackground(kLabelColumn, marked ? m_differsBrush : QBrush());
        }
        const bool hidden = onlyDifferences && !marked;
        if (m_rowHidden[row] != (hidden ? 1 : 0)) {
            m_rowHidden[row] = hidden ? 1 : 0;
            m_rows[row]->setHidden(hidden);
            anyChanged = true;
        }
    }
    // Headings are checked again only when a row's visibility changed.
    if (!anyChanged)
        return;
    // A heading stays while anything under it does; the headings after their own are checked
    // first.
    for (auto it = m_headings.rbegin(); it != m_headings.rend(); ++it) {
        QTreeWidgetItem* heading = *it;
        bool empty = onlyDifferences;
        for (int i = 0; empty && i < heading->childCount(); ++i)
            empty = heading->child(i)->isHidden();
        if (heading->isHidden() != empty)
            heading->setHidden(empty);
    }
}

// Column headings read "Tone B" or "Tone B (off)", and an off tone's heading is dimmed; a tone
// whose state has not changed is skipped.
void PatchSheetWindow::ShowTones(const bool (&on)[protocol::kToneCount]) {
    for (int tone = 0; tone < protocol::kToneCount; ++tone) {
        int& shown = m_toneShown[static_cast<std::size_t>(tone)];
        if (shown == (on[tone] ? 1 : 0))
            continue;
        shown = on[tone] ? 1 : 0;
        const int column = kFirstValueColumn + tone;
        m_tonesItem->setText(
            column, QString("Tone %1%2").arg(QChar('A' + tone)).arg(on[tone] ? "" : " (off)"));
        m_tonesItem->setForeground(column, on[tone] ? m_normalText : m_dimText);
    }
}

// Without a shown patch the list stays empty under a plain caption; while the index is not built,
// the caption says it is being read.
void PatchSheetWindow::ShowAlsoIn() {
    m_alsoIn->clear();
    if (!m_shown) {
        m_alsoInLabel->setText("Also in");
        return;
    }
    if (!m_index) {
        m_alsoInLabel->setText("Also in: looking through the library...");
        return;
    }
    const std::vector<NamedPlace> places = m_index->PlacesOf(SoundKeyOf(m_shown->body));
    std::size_t count = 0;
    for (const NamedPlace& patch : places) {
        const IndexedFile& file = m_index->Files()[patch.place.file];
        const int record = static_cast<int>(patch.place.record);
        // The shown patch's own place is left out, so a sound found only there gives "Not
        // elsewhere in the library".
        if (file.name == m_shown->fileName && record == m_shown->record)
            continue;
        const std::string text = file.name + " " + protocol::SlotIndex{record}.Label() + " (" +
                                 TrimmedName(patch.Name()) + ")";
        auto* item = new QListWidgetItem(FromBytes(text), m_alsoIn);
        item->setData(kItemRole,
                      QStringList{QString::fromStdString(file.name), QString::number(record)});
        ++count;
    }
    m_alsoInLabel->setText(AlsoInCaption(count));
}

// Returns at once for the same directory once its index is built. Otherwise the old index is
// dropped, and a new watcher replaces the old one, whose connection goes with it.
void PatchSheetWindow::WatchLibrary(const std::filesystem::path& directory,
                                    const std::filesystem::path& indexFile) {
    if (directory == m_directory && m_index)
        return;
    const bool otherDirectory = directory != m_directory;
    m_directory = directory;
    m_indexFile = indexFile;
    m_index.reset();
    // The ranking reads the directory itself, so only a change of directory asks for a new one.
    if (otherDirectory)
        RequestSimilar();
    m_watcher = std::make_unique<QFileSystemWatcher>();
    m_watcher->addPath(QString::fromStdString(directory.string()));
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this,
            [this] { m_indexDelay.start(); });
    StartIndex();
}

// A call while a build is running only asks for one more build once it is back, so any number of
// changes in the meantime give a single rebuild. The thread gets copies of the directory and index
// file, so a later WatchLibrary does not change the build under way.
void PatchSheetWindow::StartIndex() {
    if (m_indexBusy) {
        m_indexAgain = true;
        return;
    }
    JoinIndexThread();
    m_indexBusy = true;
    m_indexAgain = false;
    m_stopIndex = false;
    ShowAlsoIn();
    // The reading runs here, off the window's thread: a first index of a large library reads
    // every file once.
    m_indexThread =
        std::thread([this, alive = m_alive, directory = m_directory, indexFile = m_indexFile] {
            auto index = std::make_shared<SoundIndex>(SoundIndex::Build(
                directory, indexFile, nullptr, [this] { return m_stopIndex.load(); },
                IndexUse::Lookup));
            // Nothing is posted once the window is going away; the posted call checks the flag
            // again before touching the window.
            if (!alive->load())
                return;
            m_mailbox.Post([this, alive, index] {
                if (alive->load())
                    OnIndexBuilt(index);
            });
        });
}

// An index of an earlier directory is dropped. When a rebuild was asked for meanwhile it starts at
// once, and "Also in" waits for that index.
void PatchSheetWindow::OnIndexBuilt(std::shared_ptr<SoundIndex> index) {
    m_indexBusy = false;
    JoinIndexThread();
    if (index->Directory() == m_directory)
        m_index = std::move(index);
    if (m_indexAgain) {
        StartIndex();
        return;
    }
    ShowAlsoIn();
}

void PatchSheetWindow::JoinIndexThread() {
    if (m_indexThread.joinable())
        m_indexThread.join();
}

// What one ranking hands back: its request number, whether it was stopped, the listed files (a
// place's file is an index into them), the nearest patches and the number of files that could not
// be read.
struct PatchSheetWindow::SimilarFound {
    std::uint64_t request = 0;
    bool stopped = false;
    std::vector<std::string> files;
    std::vector<RankedPatch> nearest;
    std::size_t unread = 0;
};

// True only when the list on show was made for the latest request and no ranking is running.
bool PatchSheetWindow::SimilarReady() const {
    return m_similarButton->isChecked() && m_shown && !m_similarBusy &&
           m_similarShown == m_similarRequest;
}

// Raising the request number and clearing m_similarShown makes SimilarReady false until the newest
// ranking arrives. A running ranking is only told to stop; OnSimilarFound starts the newest
// request when it comes back.
void PatchSheetWindow::RequestSimilar() {
    const bool on = m_similarButton->isChecked() && !m_shownBlock;
    m_similarBox->setVisible(on);
    // Every request makes the ranking under way stale.
    ++m_similarRequest;
    m_similarShown = 0;
    m_similar->clear();
    if (!on || !m_shown) {
        m_similarLabel->setText("Similar");
        if (m_similarBusy)
            m_stopSimilar = true;
        return;
    }
    m_similarLabel->setText(kFindingSimilarText);
    if (m_similarBusy) {
        // The running ranking stops at its next file; the newest request starts when it is back.
        m_stopSimilar = true;
        return;
    }
    StartSimilar();
}

// Needs a shown patch: its body is copied into the thread along with the request number and
// directory.
void PatchSheetWindow::StartSimilar() {
    JoinSimilarThread();
    m_similarBusy = true;
    m_stopSimilar = false;
    // A large library takes a while to read: the ranking runs off the window's thread and can
    // be stopped between files.
    m_similarThread = std::thread([this, alive = m_alive, request = m_similarRequest,
                                   directory = m_directory, target = m_shown->body] {
        auto found = std::make_shared<SimilarFound>();
        found->request = request;
        found->files = ListDumpFiles(directory);
        // One more than is listed: the shown patch itself is among the nearest.
        SoundRanker ranker(target, kSimilarCount + 1);
        for (std::size_t file = 0; file < found->files.size(); ++file) {
            if (m_stopSimilar.load()) {
                found->stopped = true;
                break;
            }
            // A file that cannot be read is counted and skipped, and the ranking goes on with the
            // next file.
            const FileBodies bodies = ReadFileBodies(directory / found->files[file]);
            if (!bodies.read) {
                ++found->unread;
                continue;
            }
            for (std::size_t record = 0; record < bodies.bodies.size(); ++record)
                ranker.Add({static_cast<std::uint32_t>(file), static_cast<std::uint32_t>(record)},
                           bodies.bodies[record]);
        }
        // A stopped ranking hands back no nearest patches.
        if (!found->stopped)
            found->nearest = ranker.Nearest();
        if (!alive->load())
            return;
        m_mailbox.Post([this, alive, found] {
            if (alive->load())
                OnSimilarFound(found);
        });
    });
}

// A result for an older request, or a stopped one, is thrown away. If a patch is still shown with
// Similar on, the current request starts: request 5 stopped when request 6 came starts the ranking
// for 6.
void PatchSheetWindow::OnSimilarFound(const std::shared_ptr<SimilarFound>& found) {
    m_similarBusy = false;
    JoinSimilarThread();
    const bool wanted = m_similarButton->isChecked() && m_shown;
    if (found->request != m_similarRequest || found->stopped) {
        // A newer patch was shown meanwhile: its ranking is the one to make.
        if (wanted)
            StartSimilar();
        return;
    }
    if (!wanted)
        return;
    m_similar->clear();
    std::size_t listed = 0;
    for (const RankedPatch& ranked : found->nearest) {
        const std::string& fileName = found->files[ranked.place.file];
        const int record = static_cast<int>(ranked.place.record);
        // Skips the shown patch itself and, once kSimilarCount are listed, every rest; at most one
        // more than that is ranked, so the list holds kSimilarCount whenever the shown patch is
        // among them.
        if (listed == kSimilarCount || (fileName == m_shown->fileName && record == m_shown->record))
            continue;
        const std::string text =
            fileName + "  " + PatchEntryText(record, TrimmedName(ranked.Name()));
        auto* item = new QListWidgetItem(
            QString::number(ranked.distance, 'f', 3) + "  " + FromBytes(text), m_similar);
        item->setData(kItemRole,
                      QStringList{QString::fromStdString(fileName), QString::number(record)});
        ++listed;
    }
    QString caption = listed == 0 ? QStringLiteral("No other patch in the library")
                      : listed == 1
                          ? QStringLiteral("The nearest sound of the library")
                          : QStringLiteral("The %1 nearest sounds of the library").arg(listed);
    if (found->unread > 0)
        caption += found->unread == 1
                       ? QStringLiteral(" (1 file could not be read)")
                       : QStringLiteral(" (%1 files could not be read)").arg(found->unread);
    m_similarLabel->setText(caption);
    // Marks the list as made for this request, so SimilarReady becomes true.
    m_similarShown = found->request;
}

void PatchSheetWindow::JoinSimilarThread() {
    if (m_similarThread.joinable())
        m_similarThread.join();
}

} // namespace tessaloom::library
