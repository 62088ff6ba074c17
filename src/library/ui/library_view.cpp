#include "library/ui/library_view.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "base/ui/browsing_note.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"
#include "library/sound_index.h"
#include "library/ui/sound_tags_view.h"
#include "protocol/file_contents.h"
#include "protocol/patch_file_reader.h"
#include "transfer/dump_verifier.h"

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringList>
#include <QVariant>

#include <QMetaObject>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tessaloom::library {

using ui::CurSel;
using ui::FindControl;
using ui::SetCurSel;

namespace {

constexpr int kRefreshDelayMs = 100;
constexpr int kNativeNameRole = Qt::UserRole;
constexpr int kBlockLabelRole = Qt::UserRole;
// A damaged patch's own tooltip, which the sound's tags are shown after.
constexpr int kDamageToolTipRole = Qt::UserRole + 1;

// File names are the system's bytes. Most are UTF-8; one that is not (a name from an old disk)
// is most likely Latin-1, and is shown as such. The bytes themselves are kept for opening.
// `utf8`, when given, is set to whether the text is the name's bytes as UTF-8.
QString DisplayText(const std::string& bytes, bool* utf8 = nullptr) {
    // An initial byte order mark stays part of the text, so that the text's UTF-8 is the name.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8)
        *utf8 = !decoder.hasError();
    if (decoder.hasError())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return text;
}

} // namespace

QString FileNameText(const std::string& name) {
    return DisplayText(name);
}

// One worker thread, started at the first large file. Requests and results wait under the
// reader's own lock; only a bare wake-up goes through Qt's event queue to the window's thread.
struct LibraryView::BackgroundReader {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::pair<unsigned, std::filesystem::path>> request;
    std::optional<std::pair<unsigned, protocol::FileListing>> result;
    bool stop = false;
    std::function<void()> wakeWindow;
    std::thread thread;

    void Run() {
        for (;;) {
            std::pair<unsigned, std::filesystem::path> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || request.has_value(); });
                if (stop)
                    return;
                job = std::move(*request);
                request.reset();
            }
            protocol::FileListing listing = protocol::ReadFileListing(job.second);
            {
                std::lock_guard lock(mutex);
                result.emplace(job.first, std::move(listing));
            }
            wakeWindow();
        }
    }

    void Read(unsigned generation, std::filesystem::path path) {
        {
            std::lock_guard lock(mutex);
            request.emplace(generation, std::move(path));
        }
        wake.notify_one();
    }

    ~BackgroundReader() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }
};

LibraryView::LibraryView(QDialog* window)
    : m_window(window), m_fileList(FindControl<QListWidget>(window, ids::kFileList)),
      m_patchList(FindControl<QListWidget>(window, ids::kPatchList)),
      m_fileGroup(FindControl<QGroupBox>(window, ids::kFileGroup)),
      m_lastFileLabel(FindControl<QLabel>(window, ids::kLastFileLabel)),
      m_emptyHint(new QLabel(QString::fromLatin1(kEmptyLibraryHint), m_fileList)) {
    // Beside the patch list, in its group box; the window's layout places them.
    m_listTabs = new QTabBar(m_fileGroup);
    m_listTabs->setObjectName(QString::fromLatin1(kListTabsName));
    m_listTabs->addTab(QString::fromLatin1(kPatchesTabText));
    m_listTabs->addTab(QString::fromLatin1(kBlocksTabText));
    m_listTabs->setTabToolTip(kBlocksTab, QStringLiteral("The file's performances, rhythm setup, "
                                                         "system settings and memory card blocks"));
    m_listTabs->setTabEnabled(kBlocksTab, false);
    m_listTabs->setExpanding(false);
    m_listTabs->setDocumentMode(true);
    m_blockList = new QListWidget(m_fileGroup);
    m_blockList->setObjectName(QString::fromLatin1(kBlockListName));
    m_blockList->setFont(m_patchList->font());
    m_blockList->hide();
    QObject::connect(m_listTabs, &QTabBar::currentChanged, &m_signalContext,
                     [this](int tab) { ShowTab(tab); });
    QObject::connect(m_blockList, &QListWidget::itemSelectionChanged, &m_signalContext,
                     [this] { TellBlockListener(); });
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setTextFormat(Qt::PlainText);
    m_emptyHint->setForegroundRole(QPalette::PlaceholderText);
    // Clicks go to the list below, as on an empty list.
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyHint->hide();
    m_refreshDelay.setSingleShot(true);
    m_refreshDelay.setInterval(kRefreshDelayMs);
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_refreshDelay,
                     [this] { m_refreshDelay.start(); });
    QObject::connect(&m_refreshDelay, &QTimer::timeout, m_fileList,
                     [this] { RefreshKeepingSelection(); });
    QObject::connect(m_fileList, &QListWidget::itemSelectionChanged, &m_signalContext,
                     [this] { RefreshPatchList(); });
    QObject::connect(m_fileList, &QListWidget::itemDoubleClicked, &m_signalContext, [this] {
        if (m_fileDoubleClicked)
            m_fileDoubleClicked();
    });
    QObject::connect(m_patchList, &QListWidget::itemSelectionChanged, &m_signalContext,
                     [this] { TellPatchListeners(); });
    QObject::connect(m_patchList, &QListWidget::itemDoubleClicked, &m_signalContext, [this] {
        if (const std::optional<PatchPlace> place = SelectedPlace(); place && m_patchDoubleClicked)
            m_patchDoubleClicked(*place);
    });
}

LibraryView::~LibraryView() {
    // The worker is joined before the context of its wake-ups goes: none can come after.
    m_reader.reset();
}

void LibraryView::TellPatchListeners() {
    const std::optional<PatchPlace> place = SelectedPlace();
    for (const PatchListener& listener : m_patchListeners)
        listener(place);
}

std::filesystem::path LibraryView::SelectedFile() const {
    const int row = CurSel(m_fileList);
    return row < 0 ? std::filesystem::path() : LibraryFilePath(FileNameAt(row));
}

int LibraryView::SelectedPatch() const {
    return CurSel(m_patchList);
}

std::optional<PatchPlace> LibraryView::SelectedPlace() const {
    const int patch = SelectedPatch();
    std::filesystem::path file = SelectedFile();
    if (patch < 0 || file.empty())
        return std::nullopt;
    return PatchPlace{std::move(file), patch};
}

std::string LibraryView::SelectedBlockLabel() const {
    const int row = CurSel(m_blockList);
    if (row < 0)
        return {};
    return m_blockList->item(row)->data(kBlockLabelRole).toString().toStdString();
}

void LibraryView::TellBlockListener() {
    std::pair<std::string, std::string> now;
    now.second = SelectedBlockLabel();
    if (!now.second.empty())
        now.first = m_listedFile.native();
    if (now == m_toldBlock)
        return;
    m_toldBlock = now;
    if (m_blockSelected)
        m_blockSelected(now.first, now.second);
}

void LibraryView::ShowLists(int tab) {
    {
        const QSignalBlocker blocker(m_listTabs);
        m_listTabs->setCurrentIndex(tab);
    }
    m_patchList->setVisible(tab == kPatchesTab);
    m_blockList->setVisible(tab == kBlocksTab);
}

void LibraryView::ShowTab(int tab) {
    ShowLists(tab);
    m_chosenTab = tab;
}

void LibraryView::SelectBlockRow(const std::string& label, bool showTab) {
    for (int row = 0; row < m_blockList->count(); ++row) {
        if (m_blockList->item(row)->data(kBlockLabelRole).toString().toStdString() == label) {
            if (showTab)
                ShowTab(kBlocksTab);
            SetCurSel(m_blockList, row);
            m_blockList->scrollToItem(m_blockList->item(row));
            // SetCurSel changes the selection as a program does, without the list's notice.
            TellBlockListener();
            return;
        }
    }
}

bool LibraryView::SelectBlock(const std::filesystem::path& file, const std::string& label) {
    const int fileRow = RowOfFile(file);
    if (fileRow < 0)
        return false;
    if (fileRow != CurSel(m_fileList) || m_listedFile != file) {
        SetCurSel(m_fileList, fileRow);
        RefreshPatchList();
    }
    if (m_backgroundRead) {
        SelectWhenListed({-1, false, label, true});
        return true;
    }
    SelectBlockRow(label, true);
    return true;
}

std::vector<std::string> LibraryView::ListedFileNames() const {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(m_fileList->count()));
    for (int row = 0; row < m_fileList->count(); ++row)
        names.push_back(FileNameAt(row));
    return names;
}

int LibraryView::RowOfFile(const std::filesystem::path& file) const {
    // The name first, the whole path only for a row of that name: a large library lists tens of
    // thousands of files.
    const std::string name = file.filename().native();
    for (int row = 0; row < m_fileList->count(); ++row) {
        const std::string listed = FileNameAt(row);
        if (listed == name && LibraryFilePath(listed) == file)
            return row;
    }
    return -1;
}

bool LibraryView::Select(const PatchPlace& place, SelectNotice notice) {
    const int fileRow = RowOfFile(place.file);
    if (fileRow < 0)
        return false;
    SetCurSel(m_fileList, fileRow);
    RefreshPatchList();
    ShowTab(kPatchesTab);
    if (m_backgroundRead) {
        SelectWhenListed({place.index, notice == SelectNotice::AsUser, {}, false});
        return true;
    }
    SetCurSel(m_patchList, place.index);
    if (notice == SelectNotice::AsUser)
        TellPatchListeners();
    return true;
}

bool LibraryView::SelectFile(const std::filesystem::path& file) {
    if (file.empty() || g_libraryDir.empty())
        return false;
    std::error_code error;
    // The path as a file dialog gives it need not be spelled as the library directory is.
    if (!std::filesystem::equivalent(file.parent_path(), g_libraryDir, error) || error)
        return false;
    const int row = RowOfFile(LibraryFilePath(file.filename().native()));
    if (row < 0)
        return false;
    SetCurSel(m_fileList, row);
    RefreshPatchList();
    return true;
}

void LibraryView::RefreshFileList() {
    WatchLibraryDirectory();
    {
        const QSignalBlocker blocker(m_fileList);
        m_fileList->clear();
        // The names come sorted in the list's own order and go in as one insertion: one notice
        // to the view for all rows, not one per name. A name that is not UTF-8 keeps its bytes
        // in its entry, which its text does not hold; every other name is its text's UTF-8.
        const std::vector<std::string> names = ListDumpFiles(g_libraryDir);
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(names.size()));
        std::vector<int> notUtf8;
        for (const std::string& name : names) {
            bool utf8 = true;
            texts.push_back(DisplayText(name, &utf8));
            if (!utf8)
                notUtf8.push_back(static_cast<int>(texts.size()) - 1);
        }
        m_fileList->addItems(texts);
        for (const int row : notUtf8) {
            const std::string& name = names[static_cast<std::size_t>(row)];
            m_fileList->item(row)->setData(
                kNativeNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
        }
    }
    m_emptyHint->setVisible(m_fileList->count() == 0);
    PlaceEmptyHint();
    SetCurSel(m_fileList, 0);
    RefreshPatchList();
}

void LibraryView::PlaceEmptyHint() {
    const int margin = QFontMetrics(m_fileList->font()).averageCharWidth();
    m_emptyHint->setGeometry(m_fileList->contentsRect().adjusted(margin, 0, -margin, 0));
}

int LibraryView::MinimumPatchColumnWidth() const {
    // A name of 16 letters of average width after the widest number, and a letter's gap.
    const QFontMetrics metrics(m_patchList->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int nameWidth =
        (metrics.horizontalAdvance(letters) * static_cast<int>(protocol::kPatchNameSize + 1) +
         static_cast<int>(letters.size()) - 1) /
        static_cast<int>(letters.size());
    return metrics.horizontalAdvance(QString::fromLatin1(PatchEntryText(63, ""))) + nameWidth;
}

QSize LibraryView::PatchListSizeForAllNames() const {
    const int frame = 2 * m_patchList->frameWidth();
    const int line = QFontMetrics(m_patchList->font()).height();
    // The view starts a new column when a row would reach the last pixel of its height: one
    // pixel more keeps the 16th row in its column.
    return {kPatchListColumns * MinimumPatchColumnWidth() + frame,
            kPatchListRows * line + frame + 1};
}

void LibraryView::FitPatchColumns() {
    const QSize inside = m_patchList->contentsRect().size();
    const int line = QFontMetrics(m_patchList->font()).height();
    const int width = std::max(MinimumPatchColumnWidth(), inside.width() / kPatchListColumns);
    // When the whole dump fits, no sideways scroll bar may take a row's height away (the list
    // would then need a fifth column, and the scroll bar with it). Otherwise the scroll bar
    // takes its part of the height.
    const bool fits =
        kPatchListColumns * width <= inside.width() && kPatchListRows * line <= inside.height();
    m_patchList->setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff
                                                   : Qt::ScrollBarAsNeeded);
    int height = inside.height();
    if (!fits)
        height -= m_patchList->horizontalScrollBar()->sizeHint().height();
    m_patchList->setGridSize(QSize(width, std::max(line, height / kPatchListRows)));
    PlaceEmptyHint();
}

std::string LibraryView::FileNameAt(int row) const {
    const QListWidgetItem* item = m_fileList->item(row);
    const QVariant bytes = item->data(kNativeNameRole);
    const QByteArray name = bytes.isValid() ? bytes.toByteArray() : item->text().toUtf8();
    return std::string(name.constData(), static_cast<std::size_t>(name.size()));
}

namespace {

// What the status bar says of a selected file that cannot be read, holds no patch or is a
// damaged MIDI file; empty for a file that reads well.
QString FileNote(const QString& fileName, const protocol::PatchNames& names, bool holdsBlocks) {
    const QString damage = QString::fromStdString(names.damage);
    switch (names.status) {
    case protocol::PatchNames::Status::CannotOpen:
        return QStringLiteral("Cannot read %1: %2")
            .arg(fileName, QString::fromStdString(names.error));
    case protocol::PatchNames::Status::NoRecord:
        if (!damage.isEmpty())
            return QStringLiteral(
                       "%1 is a damaged MIDI file (%2); no patch comes before the damage")
                .arg(fileName, damage);
        if (holdsBlocks)
            return QStringLiteral("%1 holds no JD-990 patch: what it holds is listed under %2")
                .arg(fileName, QString::fromLatin1(kBlocksTabText));
        return QStringLiteral("%1 holds no JD-990 patch").arg(fileName);
    case protocol::PatchNames::Status::Ok:
        break;
    }
    if (!damage.isEmpty())
        return QStringLiteral("%1 is a damaged MIDI file (%2); the patches before it are listed")
            .arg(fileName, damage);
    const std::string name = fileName.toStdString();
    if (names.endsInsidePatch)
        return QString::fromStdString(protocol::EndsInsidePatchText(name, names.names.size()));
    if (names.tooManyMessages)
        return QString::fromStdString(protocol::TooManyMessagesText(name));
    if (!names.damaged.empty())
        return QStringLiteral("%1: %2").arg(
            fileName, QString::fromStdString(transfer::DamagedMessagesText(names.damaged)));
    return {};
}

} // namespace

void LibraryView::RefreshPatchList() {
    const int selected = CurSel(m_fileList);
    m_patchList->clear();
    {
        const QSignalBlocker blocker(m_blockList);
        m_blockList->clear();
    }
    {
        // Until the file is read: the tab chosen last is shown again if the file has blocks.
        const QSignalBlocker blocker(m_listTabs);
        m_listTabs->setTabEnabled(kBlocksTab, false);
    }
    ShowLists(kPatchesTab);
    // Whatever an earlier read still brings is not shown.
    ++m_readGeneration;
    m_backgroundRead.reset();
    m_pendingPatch.reset();
    if (selected < 0) {
        // Nothing selected, nothing listed: Send then has nothing to send.
        SetListedFile({});
        TellBlockListener();
        return;
    }
    const std::string fileName = FileNameAt(selected);
    const std::filesystem::path path = LibraryFilePath(fileName);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file that cannot be sized is read here too: the read says why it cannot be read.
    if (error || size <= kForegroundReadSize) {
        ShowListing(fileName, protocol::ReadFileListing(path));
        return;
    }
    if (!m_reader) {
        m_reader = std::make_unique<BackgroundReader>();
        m_reader->wakeWindow = [this] {
            QMetaObject::invokeMethod(
                &m_signalContext, [this] { TakeBackgroundNames(); }, Qt::QueuedConnection);
        };
        m_reader->thread = std::thread([reader = m_reader.get()] { reader->Run(); });
    }
    m_backgroundRead = AwaitedRead{m_readGeneration, fileName};
    m_reader->Read(m_readGeneration, path);
    // The file is the listed one already: a Send reads it itself.
    SetListedFile(path);
    TellBlockListener();
    ShowFileNote(QStringLiteral("Reading %1...").arg(FileNameText(fileName)));
}

void LibraryView::TakeBackgroundNames() {
    std::optional<std::pair<unsigned, protocol::FileListing>> result;
    {
        std::lock_guard lock(m_reader->mutex);
        result.swap(m_reader->result);
    }
    if (!result || !m_backgroundRead || result->first != m_backgroundRead->generation)
        return;
    const std::string fileName = m_backgroundRead->fileName;
    m_backgroundRead.reset();
    ShowListing(fileName, result->second);
    const std::optional<PendingPatch> pending = m_pendingPatch;
    m_pendingPatch.reset();
    if (pending && !pending->blockLabel.empty())
        SelectBlockRow(pending->blockLabel, pending->showBlock);
    if (pending && pending->index >= 0 && pending->index < m_patchList->count()) {
        SetCurSel(m_patchList, pending->index);
        if (pending->tell)
            TellPatchListeners();
    }
}

void LibraryView::SelectWhenListed(PendingPatch patch) {
    m_pendingPatch = patch;
}

void LibraryView::ShowListing(const std::string& fileName, const protocol::FileListing& listing) {
    ShowBlocks(listing.contents);
    const bool holdsBlocks = m_blockList->count() > 0;
    ShowPatchNames(fileName, listing.patches, holdsBlocks);
    // The tab chosen last, unless the file holds nothing to show there.
    if (!holdsBlocks)
        ShowLists(kPatchesTab);
    else if (m_patchList->count() == 0)
        ShowLists(kBlocksTab);
    else
        ShowLists(m_chosenTab);
    TellBlockListener();
}

void LibraryView::ShowBlocks(const protocol::FileContents& contents) {
    const QSignalBlocker blocker(m_blockList);
    for (const protocol::HeldBlock& held : contents.blocks) {
        if (protocol::ShownAsPatch(*held.block))
            continue;
        // Names are the instrument's single-byte characters, not UTF-8.
        auto* item = new QListWidgetItem(QString::fromLatin1(protocol::HeldBlockText(held)));
        item->setData(kBlockLabelRole, QString::fromStdString(held.block->Label()));
        if (!held.Whole())
            item->setToolTip(QStringLiteral("The file holds %1 of the block's %2 bytes")
                                 .arg(held.bytesGiven)
                                 .arg(held.block->Size()));
        m_blockList->addItem(item);
    }
    const QSignalBlocker tabsBlocker(m_listTabs);
    m_listTabs->setTabEnabled(kBlocksTab, m_blockList->count() > 0);
}

void LibraryView::ShowPatchNames(const std::string& fileName, const protocol::PatchNames& result,
                                 bool holdsBlocks) {
    const std::filesystem::path path = LibraryFilePath(fileName);
    ShowFileNote(FileNote(FileNameText(fileName), result, holdsBlocks));
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        SetListedFile({});
        return;
    case protocol::PatchNames::Status::NoRecord:
        // The file is listed, with no patches: a Send of it is refused with a message.
        SetListedFile(path);
        return;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i) {
        // Patch names are the instrument's single-byte characters, not UTF-8.
        m_patchList->addItem(
            QString::fromLatin1(PatchEntryText(static_cast<int>(i), result.names[i])));
    }
    for (const int damaged : result.damaged) {
        QListWidgetItem* item = m_patchList->item(damaged);
        item->setText(item->text() + QString::fromLatin1(kDamagedPatchMark));
        item->setToolTip(QString::fromStdString(transfer::DamagedMessagesText({damaged})));
        item->setData(kDamageToolTipRole, item->toolTip());
    }
    // Another file starts at its first patch, whatever was scrolled to before.
    if (m_patchList->count() > 0)
        m_patchList->scrollToItem(m_patchList->item(0));
    SetListedFile(path);
    ShowSoundTags();
}

void LibraryView::ShowSoundTags() {
    if (m_listedFile.empty() || m_patchList->count() == 0)
        return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(m_listedFile, ec);
    if (ec || size > kForegroundReadSize)
        return;
    std::vector<SoundTags> tags;
    if (SoundTagsKept()) {
        const FileBodies bodies = ReadFileBodies(m_listedFile);
        std::string error;
        tags = ReadSoundTags(bodies.bodies, error);
    }
    for (int row = 0; row < m_patchList->count(); ++row) {
        QListWidgetItem* item = m_patchList->item(row);
        const auto index = static_cast<std::size_t>(row);
        const SoundTags kept = index < tags.size() ? tags[index] : SoundTags{};
        QFont font = item->font();
        font.setBold(kept.favourite);
        item->setFont(font);
        QStringList tip;
        if (const QString damage = item->data(kDamageToolTipRole).toString(); !damage.isEmpty())
            tip.push_back(damage);
        if (const QString shown = SoundTagsToolTip(kept); !shown.isEmpty())
            tip.push_back(shown);
        item->setToolTip(tip.join(QLatin1Char('\n')));
    }
}

void LibraryView::ShowFileNote(const QString& note) {
    // Only this view's own note is taken away: a note of the auditions stays.
    if (!m_fileNote.isEmpty() && ui::BrowsingNote(m_window) == m_fileNote)
        ui::ClearBrowsingNote(m_window);
    m_fileNote = note;
    if (!note.isEmpty())
        ui::ShowBrowsingNote(m_window, note);
}

void LibraryView::SelectLastSentFile() {
    const std::size_t separator = g_lastSentFile.find_last_of('/');
    if (separator == std::string::npos)
        return;
    const std::string name = g_lastSentFile.substr(separator + 1);
    for (int row = 0; row < m_fileList->count(); ++row) {
        if (StartsWithIgnoringCase(FileNameAt(row), name)) {
            SetCurSel(m_fileList, row);
            break;
        }
    }
    RefreshPatchList();
}

void LibraryView::SetLibraryDirectory() {
    if (!g_prompter)
        return;
    const std::optional<std::string> chosen = g_prompter->ChooseDirectory(g_libraryDir);
    if (!chosen || chosen->empty())
        return;
    g_libraryDir = *chosen;
    settings::Write(settings::kLibraryDir, g_libraryDir);
    RefreshFileList();
}

void LibraryView::SetListedFile(std::filesystem::path path) {
    m_listedFile = std::move(path);
    QString caption = m_listedFile.empty() ? QString::fromLatin1(kNoFileCaption)
                                           : DisplayText(m_listedFile.native());
    // A group box caption takes '&' as a mnemonic mark; doubled, it shows as written.
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    m_fileGroup->setTitle(caption);
}

void LibraryView::ShowNoListedFile() {
    SetListedFile({});
}

void LibraryView::ShowLastSentFile() {
    const QString full = DisplayText(g_lastSentFile);
    m_lastFileLabel->setToolTip(full);
    m_lastFileLabel->setText(
        m_lastFileLabel->fontMetrics().elidedText(full, Qt::ElideMiddle, m_lastFileLabel->width()));
}

void LibraryView::SetLastSentFile(const LastSentFile& file) {
    StoreLastSentFile(file);
    ShowLastSentFile();
}

void LibraryView::SelectFirstPatch() {
    SetCurSel(m_patchList, 0);
}

void LibraryView::WatchLibraryDirectory() {
    const QString directory = QFile::decodeName(g_libraryDir.c_str());
    if (m_watcher.directories() == QStringList{directory})
        return;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    if (!g_libraryDir.empty())
        m_watcher.addPath(directory);
}

void LibraryView::RefreshKeepingSelection() {
    const int fileRow = CurSel(m_fileList);
    const std::string fileName = fileRow >= 0 ? FileNameAt(fileRow) : std::string();
    const int patchRow = CurSel(m_patchList);
    const std::string blockLabel = SelectedBlockLabel();
    RefreshFileList();
    if (fileName.empty())
        return;
    for (int row = 0; row < m_fileList->count(); ++row) {
        if (FileNameAt(row) != fileName)
            continue;
        if (row != CurSel(m_fileList)) {
            SetCurSel(m_fileList, row);
            RefreshPatchList();
        }
        // Without the notification: nothing is auditioned again.
        // The tab shown stays as it was.
        if (m_backgroundRead) {
            if (patchRow >= 0 || !blockLabel.empty())
                SelectWhenListed({patchRow, false, blockLabel, false});
            return;
        }
        if (patchRow >= 0 && patchRow < m_patchList->count())
            SetCurSel(m_patchList, patchRow);
        if (!blockLabel.empty())
            SelectBlockRow(blockLabel, false);
        return;
    }
}

} // namespace tessaloom::library
