#pragma once

// The main window's menu bar. Every command of the window is an entry, with the key a desktop
// user expects where there is one; each entry calls the command the window gives it, so the
// menus hold no work of their own. Entries have object names ("actionSend") by which they can be
// found.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>
#include <QWidget>

#include <functional>

namespace tessaloom::ui {

// What the entries do. An entry whose command is empty is shown disabled.
struct MainMenuCommands {
    // File
    std::function<void()> libraryFolder;
    std::function<void()> refresh;
    std::function<void()> showInFileManager;
    std::function<void()> quit;
    // Edit
    std::function<void()> find;
    std::function<void()> rename;
    // Instrument
    std::function<void()> send;
    std::function<void()> receive; // the 64 patches
    std::function<void()> receiveWhole;
    std::function<void()> receiveCard;
    std::function<void()> stop;
    std::function<void()> midiSettings;
    // Bank
    std::function<void()> loadBank;
    std::function<void()> saveBank;
    std::function<void()> clearSlot;
    // View
    std::function<void()> patchSheet;
    // Help
    std::function<void()> about;
    // Undo and Redo of the Edit menu undo and redo what this stack holds (the bank's edits).
    QUndoStack* undoStack = nullptr;
};

class MainMenus {
public:
    // The bar and its menus are children of `window`; the keys work anywhere in it.
    MainMenus(QWidget* window, MainMenuCommands commands);

    QMenuBar* Bar() const { return m_bar; }
    // The entry of that object name; null when there is none.
    QAction* Action(const char* objectName) const;
    // Undo and Redo of the Edit menu, named after the step they undo or redo ("Undo Set slot
    // 23"); disabled without a stack.
    void AddUndoActions(QMenu* edit, QUndoStack* stack);
    QAction* UndoAction() const { return m_undo; }
    QAction* RedoAction() const { return m_redo; }
    // The dialog of "Keyboard Shortcuts": every entry that has a key, and the keys of the
    // window's controls.
    void ShowKeyboardShortcuts();

private:
    QAction* Add(QMenu* menu, const char* objectName, const QString& text, const QKeySequence& key,
                 const std::function<void()>& command);

    QWidget* m_window;
    QMenuBar* m_bar;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QAction* m_verifyAfterSend = nullptr;
};

} // namespace tessaloom::ui
