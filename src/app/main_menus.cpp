/*
 * Builds the main window's menu bar: File, Edit, Instrument, Bank, View and Help, each filled in
 * the order shown. Every entry goes through Add, which names it, gives it its key with window-wide
 * reach, registers it on the window and ties it to the command the window passed in, or disables
 * it when that command is empty. Undo and Redo come from the bank's QUndoStack when one is given.
 * "Verify after Sending" is a checkable entry that reads and writes its setting itself. The
 * Keyboard Shortcuts dialog is built afresh each time from whatever entries carry a key at that
 * moment, plus the fixed control keys below.
 */
#include "app/main_menus.h"

#include "base/settings_keys.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace tessaloom::ui {

namespace {

// Keys of the window that no menu entry carries.
struct ControlKey {
    // Text shown as is in the dialog's Key column; these keys are not bound here, only listed.
    const char* key;
    const char* what;
};
// Appended after the menu entries in ShowKeyboardShortcuts, in this order.
constexpr ControlKey kControlKeys[] = {
    {"Enter", "Preview the selected patch (the default button)"},
    {"Enter in the Find query", "Find"},
    {"Alt + underlined letter", "The button or list of that name"},
    {"Tab, Shift+Tab", "The next, the previous control"},
};

} // namespace

// The bar is a child of `window`, so Qt deletes it and every menu and action under it along with
// the window.
MainMenus::MainMenus(QWidget* window, MainMenuCommands commands)
    : m_window(window), m_bar(new QMenuBar(window)) {
    m_bar->setObjectName(QStringLiteral("mainMenuBar"));
    // The menu titles carry no mnemonic: Alt and a letter belong to the window's buttons and
    // lists ("&Find", "Sa&ve"...), which keep theirs.
    QMenu* file = m_bar->addMenu(QStringLiteral("File"));
    Add(file, "actionLibraryFolder", QStringLiteral("&Library Folder..."), {},
        commands.libraryFolder);
    Add(file, "actionRefresh", QStringLiteral("&Refresh"), QKeySequence(Qt::Key_F5),
        commands.refresh);
    Add(file, "actionShowInFileManager", QStringLiteral("Show in File &Manager"), {},
        commands.showInFileManager);
    file->addSeparator();
    Add(file, "actionQuit", QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        commands.quit);

    QMenu* edit = m_bar->addMenu(QStringLiteral("Edit"));
    AddUndoActions(edit, commands.undoStack);
    edit->addSeparator();
    Add(edit, "actionFind", QStringLiteral("&Find"), QKeySequence(Qt::CTRL | Qt::Key_F),
        commands.find);
    Add(edit, "actionRename", QStringLiteral("Re&name Slot..."), QKeySequence(Qt::Key_F2),
        commands.rename);

    QMenu* instrument = m_bar->addMenu(QStringLiteral("Instrument"));
    Add(instrument, "actionSend", QStringLiteral("&Send"), {}, commands.send);
    Add(instrument, "actionReceive", QStringLiteral("Receive &Patches..."), {}, commands.receive);
    Add(instrument, "actionReceiveWhole", QStringLiteral("Receive &Whole Instrument..."), {},
        commands.receiveWhole);
    Add(instrument, "actionReceiveCard", QStringLiteral("Receive Memory &Card..."), {},
        commands.receiveCard);
    Add(instrument, "actionStop", QStringLiteral("S&top"), QKeySequence(Qt::Key_Escape),
        commands.stop);
    instrument->addSeparator();
    // Given a do-nothing command rather than an empty one, because Add disables any entry whose
    // command is empty; the real work is done by the toggled connection below.
    m_verifyAfterSend = Add(instrument, "actionVerifyAfterSend",
                            QStringLiteral("&Verify after Sending"), {}, [] {});
    m_verifyAfterSend->setCheckable(true);
    m_verifyAfterSend->setChecked(settings::Read(settings::kVerifyAfterSend) == 1);
    // Fires on every change of the check, whether from a click or from setChecked, and writes 1 or
    // 0 each time.
    QObject::connect(m_verifyAfterSend, &QAction::toggled, m_bar, [](bool checked) {
        settings::Write(settings::kVerifyAfterSend, checked ? 1 : 0);
    });
    // The question before a send changes the same setting: the menu shows it as it is now.
    QObject::connect(instrument, &QMenu::aboutToShow, m_bar, [this] {
        // The blocker keeps this refresh from firing toggled, which would write the same value
        // straight back to the settings.
        const QSignalBlocker quiet(m_verifyAfterSend);
        m_verifyAfterSend->setChecked(settings::Read(settings::kVerifyAfterSend) == 1);
    });
    Add(instrument, "actionMidiSettings", QStringLiteral("&MIDI Settings..."), {},
        commands.midiSettings);

    QMenu* bank = m_bar->addMenu(QStringLiteral("Bank"));
    Add(bank, "actionLoadBank", QStringLiteral("&Load..."), {}, commands.loadBank);
    Add(bank, "actionSaveBank", QStringLiteral("&Save..."), QKeySequence(Qt::CTRL | Qt::Key_S),
        commands.saveBank);
    Add(bank, "actionClearSlot", QStringLiteral("&Clear Slot"), QKeySequence(Qt::Key_Delete),
        commands.clearSlot);

    QMenu* view = m_bar->addMenu(QStringLiteral("View"));
    Add(view, "actionPatchSheet", QStringLiteral("&Patch Sheet"),
        QKeySequence(Qt::CTRL | Qt::Key_I), commands.patchSheet);

    QMenu* help = m_bar->addMenu(QStringLiteral("Help"));
    Add(help, "actionKeyboardShortcuts", QStringLiteral("&Keyboard Shortcuts"), {},
        [this] { ShowKeyboardShortcuts(); });
    Add(help, "actionAbout", QStringLiteral("&About Tessaloom..."), {}, commands.about);
}

// The caller's command is copied into the lambda, so the MainMenuCommands passed to the
// constructor need not outlive the menus. The returned action is owned by `menu`.
QAction* MainMenus::Add(QMenu* menu, const char* objectName, const QString& text,
                        const QKeySequence& key, const std::function<void()>& command) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcut(key);
    // The keys work wherever the focus is in the window, not only while the menu is open.
    action->setShortcutContext(Qt::WindowShortcut);
    // Registering the action on the window, not only on the menu, is what lets Qt::WindowShortcut
    // fire while the menu is closed.
    m_window->addAction(action);
    // An empty command leaves the entry shown, with its key, but disabled, so neither a click nor
    // the key does anything.
    if (command)
        QObject::connect(action, &QAction::triggered, m_bar, [command] { command(); });
    else
        action->setEnabled(false);
    return action;
}

QAction* MainMenus::Action(const char* objectName) const {
    // Searches recursively under the bar: the entries Add makes belong to menus under it, and the
    // stack's Undo and Redo actions are created with the bar as parent, so both kinds are found.
    return m_bar->findChild<QAction*>(QString::fromLatin1(objectName));
}

void MainMenus::AddUndoActions(QMenu* edit, QUndoStack* stack) {
    // Without a stack, plain disabled entries stand in the same place with the same names and
    // keys, so Action("actionUndo") and UndoAction() still return an action.
    if (!stack) {
        m_undo = Add(edit, "actionUndo", QStringLiteral("&Undo"),
                     QKeySequence(Qt::CTRL | Qt::Key_Z), {});
        m_redo = Add(edit, "actionRedo", QStringLiteral("&Redo"),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), {});
        return;
    }
    // The stack's own actions follow what it can undo, their text included.
    const auto place = [this, edit](QAction* action, const char* objectName,
                                    const QKeySequence& key) {
        action->setObjectName(QString::fromLatin1(objectName));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        edit->addAction(action);
        m_window->addAction(action);
        return action;
    };
    // The stack updates the enabled state and text of these actions itself, e.g. "&Undo" becomes
    // "Undo Set slot 23" while that step is on top of the stack.
    m_undo = place(stack->createUndoAction(m_bar, QStringLiteral("&Undo")), "actionUndo",
                   QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo = place(stack->createRedoAction(m_bar, QStringLiteral("&Redo")), "actionRedo",
                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
}

// The dialog is modal and lives on the stack; exec returns when it is closed, and the table and
// buttons go with it.
void MainMenus::ShowKeyboardShortcuts() {
    QDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("keyboardShortcuts"));
    dialog.setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    std::vector<std::pair<QString, QString>> rows;
    // Walks every menu under the bar. Separators and entries without a key have an empty shortcut
    // and are skipped.
    for (QMenu* menu : m_bar->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->shortcut().isEmpty())
                continue;
            // The ampersands of both menu title and entry are stripped, e.g. "Edit > Re&name
            // Slot..." becomes "Edit > Rename Slot...". Undo and Redo show the step they would
            // undo at the moment the dialog opens.
            QString what = menu->title() + QStringLiteral(" > ") + action->text();
            what.remove(QLatin1Char('&'));
            // NativeText gives the platform's own spelling of the key, for example Ctrl+Q on
            // Windows and Linux and the Command symbol on macOS.
            rows.emplace_back(action->shortcut().toString(QKeySequence::NativeText), what);
        }
    }
    for (const ControlKey& key : kControlKeys)
        rows.emplace_back(QString::fromLatin1(key.key), QString::fromLatin1(key.what));

    // The row count is fixed from the collected rows before any item is set; the table is owned by
    // the dialog.
    auto* table = new QTableWidget(static_cast<int>(rows.size()), 2, &dialog);
    table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Command")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& [key, what] = rows[static_cast<std::size_t>(row)];
        table->setItem(row, 0, new QTableWidgetItem(key));
        table->setItem(row, 1, new QTableWidgetItem(what));
    }
    table->resizeColumnsToContents();
    // Set after the columns are sized to their contents, so the Command column takes whatever
    // width remains.
    table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog's size follows the summed column widths and row heights of the table, plus a
    // fixed amount of extra room in each direction.
    dialog.resize(table->horizontalHeader()->length() + 80,
                  table->verticalHeader()->length() + 120);
    dialog.exec();
}

} // namespace tessaloom::ui
