#include "library/ui/patch_sheet_window.h"

#include "library/dump_files.h"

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

constexpr const char* kPinText = "Compare with this";
constexpr const char* kUnpinText = "Stop comparing";
// Merges a burst of changes in the library directory (a file being written) into one update.
constexpr int kIndexDelayMs = 500;
constexpr int kItemRole = Qt::UserRole + 2; // a tone item's tone, a value item's place

QString FromBytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString NeedsText(const std::string& needs) {
    return needs == "CARD" ? QStringLiteral("needs a wave card")
                           : QStringLiteral("needs an expansion board");
}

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

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget* widget = cell.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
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
        const QString shown = cell.text;
        cell.text.clear();
        cell.features &= ~QStyleOptionViewItem::HasDisplay;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        const QPalette::ColorGroup group =
            !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        painter->save();
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected)
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->drawStaticText(
            QPointF(area.left(), area.top() + (area.height() - text.size().height()) / 2), text);
        painter->restore();
    }

private:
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
        laidOut.prepare(QTransform(), font);
        return *m_laidOut.insert(key, laidOut);
    }

    mutable QHash<QString, QStaticText> m_laidOut;
};

} // namespace

std::string SheetPatch::Title() const {
    const std::string patch = PatchEntryText(record, protocol::StoredName(body));
    return fileName.empty() ? "Bank " + patch : fileName + " " + patch;
}

PatchSheetWindow::PatchSheetWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_title(new QLabel(this)),
      m_pinButton(new QPushButton(kPinText, this)), m_pinLabel(new QLabel(this)),
      m_tree(new QTreeWidget(this)), m_alsoInLabel(new QLabel(this)),
      m_alsoIn(new QListWidget(this)) {
    setWindowTitle(kPatchSheetTitle);
    setObjectName("patchSheet");
    m_title->setObjectName("sheetTitle");
    m_pinButton->setObjectName("comparePin");
    m_tree->setObjectName("sheetTree");
    m_alsoIn->setObjectName("alsoIn");
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    m_pinLabel->setTextFormat(Qt::PlainText);

    auto* pinRow = new QHBoxLayout;
    pinRow->addWidget(m_pinButton);
    pinRow->addWidget(m_pinLabel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addLayout(pinRow);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_alsoInLabel);
    layout->addWidget(m_alsoIn);
    m_alsoInLabel->setWordWrap(true);
    m_alsoInLabel->setTextFormat(Qt::PlainText);
    m_alsoIn->setMaximumHeight(fontMetrics().height() * 5);

    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({"Parameter", "Value"});
    m_tree->setUniformRowHeights(true);
    m_tree->setItemDelegate(new LaidOutTextDelegate(m_tree));
    BuildTree();
    // The labels are the same for every patch: the column is fitted to them once, not measured
    // again after each selection.
    m_tree->resizeColumnToContents(0);
    resize(420, 640);

    connect(m_pinButton, &QPushButton::clicked, this, [this] { TogglePin(); });
    connect(m_alsoIn, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QStringList place = item->data(kItemRole).toStringList();
        if (m_openPlace && place.size() == 2)
            m_openPlace(place[0].toStdString(), place[1].toInt());
    });
    m_indexDelay.setSingleShot(true);
    m_indexDelay.setInterval(kIndexDelayMs);
    connect(&m_indexDelay, &QTimer::timeout, this, [this] { StartIndex(); });
    ShowNothing("No patch selected.");
}

PatchSheetWindow::~PatchSheetWindow() {
    m_alive->store(false);
    m_stopIndex = true;
    JoinIndexThread();
}

void PatchSheetWindow::BuildTree() {
    // The sheet's shape is the same for every patch: built once, then only the values change.
    const protocol::PatchBody empty{};
    QTreeWidgetItem* section = nullptr;
    QTreeWidgetItem* group = nullptr;
    QString sectionName;
    QString groupName;
    for (const protocol::SheetEntry& entry : protocol::Sheet(empty)) {
        if (!section || sectionName != QString::fromStdString(entry.section)) {
            sectionName = QString::fromStdString(entry.section);
            section = new QTreeWidgetItem(m_tree, {sectionName});
            section->setFirstColumnSpanned(true);
            section->setExpanded(true);
            group = nullptr;
            groupName.clear();
            if (entry.tone >= 0)
                m_toneItems.push_back(section);
        }
        if (!entry.group.empty() && (!group || groupName != QString::fromStdString(entry.group))) {
            groupName = QString::fromStdString(entry.group);
            group = new QTreeWidgetItem(section, {groupName});
            group->setFirstColumnSpanned(true);
            group->setExpanded(true);
        }
        auto* item = new QTreeWidgetItem(group ? group : section,
                                         {QString::fromStdString(entry.label), QString()});
        m_items.push_back(item);
    }
    m_cells.resize(m_items.size());
    m_toneShown.assign(m_toneItems.size(), -1);
}

void PatchSheetWindow::ShowNothing(const QString& why) {
    m_shown.reset();
    m_title->setText(why);
    m_tree->setEnabled(false);
    m_pinButton->setEnabled(m_pinned.has_value());
    const QSignalBlocker quiet(m_tree->model());
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!m_cells[i].valid || !m_cells[i].shown.empty() || !m_cells[i].needs.empty())
            m_items[i]->setText(1, QString());
        if (!m_cells[i].valid || m_cells[i].different)
            m_items[i]->setData(1, kDiffersRole, false);
        m_cells[i].shown.clear();
        m_cells[i].needs.clear();
        m_cells[i].different = false;
    }
    m_tree->viewport()->update();
    ShowAlsoIn();
}

void PatchSheetWindow::ShowPatch(const SheetPatch& patch) {
    m_shown = patch;
    m_title->setText(FromBytes(patch.Title()));
    m_tree->setEnabled(true);
    m_pinButton->setEnabled(true);
    ShowValues();
    ShowAlsoIn();
}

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
    if (m_shown)
        ShowValues();
}

void PatchSheetWindow::ShowValues() {
    const std::vector<protocol::SheetEntry> entries = protocol::Sheet(m_shown->body);
    const std::vector<protocol::SheetEntry>& pinned = m_pinnedEntries;
    const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
    const QColor normal = palette().color(QPalette::Active, QPalette::Text);
    const QBrush differs(QColor(255, 221, 110));

    // Hundreds of cells may change at once: the model's notices are held back and the view is
    // painted once from the items afterwards, and a cell is touched only where what it shows
    // changes, so that the sheet keeps up with a browsing musician.
    const QSignalBlocker quiet(m_tree->model());
    bool tones[protocol::kToneCount];
    for (int tone = 0; tone < protocol::kToneCount; ++tone)
        tones[tone] = protocol::ToneEnabled(m_shown->body, tone);
    for (int tone = 0; tone < static_cast<int>(m_toneItems.size()); ++tone) {
        const bool on = tones[tone];
        QTreeWidgetItem* item = m_toneItems[static_cast<std::size_t>(tone)];
        if (m_toneShown[static_cast<std::size_t>(tone)] == (on ? 1 : 0))
            continue;
        m_toneShown[static_cast<std::size_t>(tone)] = on ? 1 : 0;
        item->setText(0, QString("Tone %1%2").arg(QChar('A' + tone)).arg(on ? "" : " (off)"));
        item->setForeground(0, on ? normal : dim);
    }
    for (std::size_t i = 0; i < entries.size() && i < m_items.size(); ++i) {
        const protocol::SheetEntry& entry = entries[i];
        QTreeWidgetItem* item = m_items[i];
        CellShown& cell = m_cells[i];
        const bool different = !pinned.empty() && pinned[i].raw != entry.raw;
        const bool dimmed = entry.tone >= 0 && !tones[entry.tone];
        if (!cell.valid || cell.shown != entry.shown || cell.needs != entry.needs) {
            QString value = QString::fromStdString(entry.shown);
            if (!entry.needs.empty())
                value += " (" + QString::fromStdString(entry.needs) + ": " +
                         NeedsText(entry.needs) + ")";
            item->setText(1, value);
        }
        // The tip says what the cell's marks mean; most cells have none.
        QString tip;
        if (!entry.needs.empty() || entry.outOfRange || different) {
            QStringList tips;
            if (!entry.needs.empty())
                tips << "Wave " + QString::fromStdString(entry.shown) + " of the " +
                            (entry.needs == "CARD" ? QString("wave card")
                                                   : QString("expansion board"));
            if (entry.outOfRange)
                tips << QString("Raw value %1 is outside the range the instrument uses.")
                            .arg(entry.raw);
            if (different)
                tips << "Compared patch: " + QString::fromStdString(pinned[i].shown);
            tip = tips.join('\n');
        }
        if (!cell.valid || cell.tip != tip)
            item->setToolTip(1, tip);
        if (!cell.valid || cell.different != different) {
            item->setData(1, kDiffersRole, different);
            item->setBackground(0, different ? differs : QBrush());
            item->setBackground(1, different ? differs : QBrush());
        }
        if (!cell.valid || cell.dimmed != dimmed) {
            item->setForeground(0, dimmed ? dim : normal);
            item->setForeground(1, dimmed ? dim : normal);
        }
        if (!cell.valid || cell.different != different || cell.outOfRange != entry.outOfRange) {
            QFont font = m_tree->font();
            font.setBold(different);
            font.setItalic(entry.outOfRange);
            item->setFont(1, font);
        }
        cell = {true,      entry.shown, entry.needs,     std::move(tip),
                different, dimmed,      entry.outOfRange};
    }
    m_tree->viewport()->update();
}

void PatchSheetWindow::ShowAlsoIn() {
    m_alsoIn->clear();
    if (!m_shown) {
        m_alsoInLabel->setText("Also in:");
        return;
    }
    if (!m_index) {
        m_alsoInLabel->setText("Also in: looking through the library...");
        return;
    }
    const std::vector<NamedPlace> places = m_index->PlacesOf(SoundKeyOf(m_shown->body));
    QStringList texts;
    for (const NamedPlace& patch : places) {
        const IndexedFile& file = m_index->Files()[patch.place.file];
        const int record = static_cast<int>(patch.place.record);
        if (file.name == m_shown->fileName && record == m_shown->record)
            continue;
        const std::string text = file.name + " " + protocol::SlotIndex{record}.Label() + " (" +
                                 TrimmedName(patch.Name()) + ")";
        auto* item = new QListWidgetItem(FromBytes(text), m_alsoIn);
        item->setData(kItemRole,
                      QStringList{QString::fromStdString(file.name), QString::number(record)});
        texts << item->text();
    }
    m_alsoInLabel->setText(texts.isEmpty() ? QString("Also in: nowhere else in the library")
                                           : "Also in: " + texts.join(", "));
    m_alsoInLabel->setToolTip("Double-click a place below to open it.");
    m_alsoIn->setVisible(!texts.isEmpty());
}

void PatchSheetWindow::WatchLibrary(const std::filesystem::path& directory,
                                    const std::filesystem::path& indexFile) {
    if (directory == m_directory && m_index)
        return;
    m_directory = directory;
    m_indexFile = indexFile;
    m_index.reset();
    m_watcher = std::make_unique<QFileSystemWatcher>();
    m_watcher->addPath(QString::fromStdString(directory.string()));
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this,
            [this] { m_indexDelay.start(); });
    StartIndex();
}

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
            if (!alive->load())
                return;
            m_mailbox.Post([this, alive, index] {
                if (alive->load())
                    OnIndexBuilt(index);
            });
        });
}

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

} // namespace tessaloom::library
