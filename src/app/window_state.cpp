#include "app/window_state.h"

#include "app/librarian_dlg.h"
#include "base/control_ids.h"
#include "base/profile_file.h"

#include <QLineEdit>
#include <QSplitter>

#include <optional>

namespace tessaloom::ui {

namespace {

namespace keys = window_keys;

std::string Base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// None for text that is not base64 (a hand edit, a damaged file) or holds fewer bytes than a
// whole state of its kind (Qt takes the missing values of one cut short as zeros): such an entry
// is not used.
std::optional<QByteArray> FromBase64(const std::string& text, qsizetype wholeSize) {
    if (text.empty())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() < wholeSize)
        return std::nullopt;
    return decoded.decoded;
}

std::string Read(const char* key) {
    return g_profile.GetString(kWindowSection, key, "");
}

// A patch number as stored: digits only, or empty for none. None for anything else.
std::optional<int> ParsePatch(const std::string& text) {
    if (text.empty())
        return -1;
    if (text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

QList<QSplitter*> NamedSplitters(QWidget& window) {
    QList<QSplitter*> named;
    for (QSplitter* splitter : window.findChildren<QSplitter*>())
        if (!splitter->objectName().isEmpty())
            named.push_back(splitter);
    return named;
}

// The size of a whole geometry and splitter state as this Qt writes them; a later Qt writes at
// least as much.
qsizetype WholeGeometrySize() {
    static const qsizetype size = QWidget().saveGeometry().size();
    return size;
}

qsizetype WholeSplitterStateSize(const QSplitter& splitter) {
    QSplitter empty(splitter.orientation());
    for (int i = 0; i < splitter.count(); ++i)
        empty.addWidget(new QWidget);
    return empty.saveState().size();
}

void RestoreSelection(library::LibraryView& library, const std::filesystem::path& file, int patch) {
    // As it stands before: the start-up's own choice, which a bad entry leaves in place.
    const std::filesystem::path before = library.SelectedFile();
    if (!library.Select({file, patch}, library::LibraryView::SelectNotice::Quiet))
        return;
    // A file read in the background selects its patch once it is listed, when it holds it.
    if (patch < 0 || library.ReadingInBackground() || library.SelectedPatch() == patch)
        return;
    // The file no longer holds that patch: it has changed since, and nothing of the entry is
    // used.
    if (!before.empty())
        library.Select({before, -1}, library::LibraryView::SelectNotice::Quiet);
}

} // namespace

WindowState CaptureWindowState(CLibrarianDlg& window) {
    WindowState state;
    state.geometry = window.saveGeometry();
    for (QSplitter* splitter : NamedSplitters(window))
        state.splitters.emplace_back(splitter->objectName(), splitter->saveState());
    const PatchSheetController& sheet = window.Sheet();
    state.sheetOpen = sheet.SheetShown();
    state.sheetFloating = sheet.SheetFloating() && sheet.Panel();
    if (state.sheetFloating)
        state.sheetGeometry = sheet.Panel()->saveGeometry();
    state.file = window.Library().SelectedFile();
    state.patch = state.file.empty() ? -1 : window.Library().SelectedPatch();
    if (const auto* query = window.Control<QLineEdit>(ids::kFindEdit))
        state.findQuery = query->text();
    return state;
}

std::vector<ProfileEntry> WindowStateEntries(const WindowState& state) {
    std::vector<ProfileEntry> entries{
        {kWindowSection, keys::kGeometry, Base64(state.geometry)},
        {kWindowSection, keys::kSheetOpen, state.sheetOpen ? "1" : "0"},
        {kWindowSection, keys::kSheetFloating, state.sheetFloating ? "1" : "0"},
        {kWindowSection, keys::kSheetGeometry, Base64(state.sheetGeometry)},
        {kWindowSection, keys::kFile, state.file.native()},
        {kWindowSection, keys::kPatch, state.patch >= 0 ? std::to_string(state.patch) : ""},
        {kWindowSection, keys::kFindQuery, state.findQuery.toStdString()},
    };
    for (const auto& [name, splitterState] : state.splitters)
        entries.push_back({kWindowSection, name.toStdString(), Base64(splitterState)});
    return entries;
}

bool SaveWindowState(CLibrarianDlg& window) {
    return g_profile.WriteValues(WindowStateEntries(CaptureWindowState(window)));
}

void RestoreWindowState(CLibrarianDlg& window) {
    // Qt keeps the restored place on a screen that is there now, and refuses data that is no
    // geometry of its own.
    if (const auto geometry = FromBase64(Read(keys::kGeometry), WholeGeometrySize()))
        window.restoreGeometry(*geometry);
    const std::string file = Read(keys::kFile);
    if (const std::optional<int> patch = ParsePatch(Read(keys::kPatch)); patch && !file.empty())
        RestoreSelection(window.Library(), file, *patch);

    if (auto* query = window.Control<QLineEdit>(ids::kFindEdit))
        query->setText(QString::fromStdString(Read(keys::kFindQuery)));

    // After the selection: the sheet opens on the restored patch, docked or as a window of its
    // own as it was.
    if (Read(keys::kSheetOpen) == "1") {
        PatchSheetController& sheet = window.Sheet();
        sheet.SetFloating(Read(keys::kSheetFloating) == "1");
        sheet.OpenSheetOnLibraryPatch();
        if (const auto geometry = FromBase64(Read(keys::kSheetGeometry), WholeGeometrySize());
            geometry && sheet.SheetFloating() && sheet.Panel())
            sheet.Panel()->restoreGeometry(*geometry);
    }
    // Last: the docked sheet is one of the panes of the splitter around it.
    for (QSplitter* splitter : NamedSplitters(window))
        if (const auto state = FromBase64(Read(splitter->objectName().toStdString().c_str()),
                                          WholeSplitterStateSize(*splitter)))
            splitter->restoreState(*state);
}

} // namespace tessaloom::ui
