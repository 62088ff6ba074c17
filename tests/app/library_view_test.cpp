// The library view in the real window: file list, patch list, captions, last-sent file and the
// library directory.

#include "app_test_support.h"

#include "base/library_paths.h"
#include "base/profile_file.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

namespace tessaloom::test {
namespace {

using LibraryViewTest = WindowTest;

void Touch(const std::filesystem::path& path, int records = 64) {
    WriteBytes(path, MakeNamedDump(records));
}

QString Caption(QWidget* window) {
    return ui::FindControl<QGroupBox>(window, ids::kFileGroup)->title();
}

TEST_F(LibraryViewTest, ListsDumpFilesSortedWithoutRegardToCaseAndSkipsTheRest) {
    for (const char* name : {"b.syx", "A.SYX", "C.syx", "notes.txt", "Ab.Syx", "syx", "d.syx.bak"})
        Touch(library / name);
    std::filesystem::create_directory(library / "x.syx");
    UseLibrary();
    Open();

    EXPECT_EQ(Items(ids::kFileList),
              (std::vector<std::string>{"A.SYX", "Ab.Syx", "b.syx", "C.syx"}));
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kFileList)), 0);
    EXPECT_EQ(Caption(window.get()).toStdString(), (library / "A.SYX").string());
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 64);
}

TEST_F(LibraryViewTest, OneFileAddedToTheSortedListGoesToItsPlace) {
    Touch(library / "m.syx");
    UseLibrary();
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    for (const char* name : {"z.syx", "B.syx", "a.syx", "b.syx", "Y.syx", "0.syx", "A.syx"})
        ui::AddListBoxString(files, name);

    EXPECT_EQ(Items(ids::kFileList),
              (std::vector<std::string>{"0.syx", "A.syx", "a.syx", "B.syx", "b.syx", "m.syx",
                                        "Y.syx", "z.syx"}));
}

TEST_F(LibraryViewTest, PatchEntriesAreNumberedByGroupAndNumber) {
    Touch(library / "long.syx", 70);
    UseLibrary();
    Open();

    const std::vector<std::string> entries = Items(ids::kPatchList);
    ASSERT_EQ(entries.size(), 70u);
    // Names are 16 characters, trailing spaces kept.
    EXPECT_EQ(entries[0], "11- PATCH 1         ");
    EXPECT_EQ(entries[7], "18- PATCH 8         ");
    EXPECT_EQ(entries[8], "21- PATCH 9         ");
    EXPECT_EQ(entries[63], "88- PATCH 64        ");
    EXPECT_EQ(entries[64], "91- PATCH 65        ");
    EXPECT_EQ(entries[69], "96- PATCH 70        ");
}

TEST_F(LibraryViewTest, LastSentFileIsPreselectedByItsNameIgnoringCase) {
    struct Case {
        std::string derPath;
        std::string selected;
    };
    const Case cases[] = {
        {"/elsewhere/bank", "Bank1.syx"},      // prefix of two names: the first in list order
        {"/elsewhere/BANK2.SYX", "bank2.syx"}, // case does not matter
        {"bank2.syx", "aaa.syx"},              // no separator: the first file stays selected
        {"/elsewhere/zzz.syx", "aaa.syx"},     // no match: the selection stays
    };
    for (const char* name : {"aaa.syx", "Bank1.syx", "bank2.syx"})
        Touch(library / name);
    UseLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.derPath);
        WriteSetting("config", "DerPath", c.derPath);
        Open();
        auto* files = Control<QListWidget>(ids::kFileList);
        ASSERT_GE(ui::CurSel(files), 0);
        EXPECT_EQ(files->item(ui::CurSel(files))->text().toStdString(), c.selected);
        EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text().toStdString(), c.derPath);
        EXPECT_EQ(Caption(window.get()).toStdString(), (library / c.selected).string());
        window.reset();
    }
}

TEST_F(LibraryViewTest, UnreadableFileGivesNoneAndFileWithoutRecordKeepsTheCaption) {
    Touch(library / "a.syx");
    WriteBytes(library / "b.syx", protocol::Bytes(600, 0x42)); // no patch record
    std::filesystem::create_symlink(library / "gone", library / "c.syx");
    UseLibrary();
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    auto* patches = Control<QListWidget>(ids::kPatchList);
    const QString first = QString::fromStdString((library / "a.syx").string());
    ASSERT_EQ(Caption(window.get()), first);

    files->setCurrentRow(1); // as a user's click does, with its notification
    EXPECT_EQ(patches->count(), 0);
    EXPECT_EQ(Caption(window.get()), first);

    files->setCurrentRow(2);
    EXPECT_EQ(patches->count(), 0);
    EXPECT_EQ(Caption(window.get()), "<None>");
    EXPECT_EQ(window->ListedFilePath(), "<None>");
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(LibraryViewTest, MissingDirectoryGivesEmptyListsAndKeepsTheCaption) {
    WriteSetting("device", "PathDef", (library / "missing").string());
    Open();
    EXPECT_EQ(Control<QListWidget>(ids::kFileList)->count(), 0);
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 0);
    EXPECT_EQ(Caption(window.get()), "<None>");
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(LibraryViewTest, CancelledFolderBrowserChangesNothing) {
    Touch(library / "a.syx");
    UseLibrary();
    Open();
    const std::string before = ReadSettingsFile();
    prompter.answers.push_back(std::nullopt);
    QTest::mouseClick(Control<QPushButton>(ids::kSetDirectoryButton), Qt::LeftButton);

    ASSERT_EQ(prompter.directoryStarts, std::vector<std::string>{library.Path().string()});
    EXPECT_EQ(g_libraryDir, library.Path().string());
    EXPECT_EQ(ReadSettingsFile(), before);
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"a.syx"});
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 64);
}

TEST_F(LibraryViewTest, ChosenFolderBecomesTheLibraryAndIsStored) {
    Touch(library / "a.syx");
    TempDir other;
    Touch(other / "z.syx", 8);
    UseLibrary();
    Open();
    prompter.answers.push_back(other.Path().string());
    QTest::mouseClick(Control<QPushButton>(ids::kSetDirectoryButton), Qt::LeftButton);

    EXPECT_EQ(g_libraryDir, other.Path().string());
    EXPECT_EQ(g_profile.GetString("device", "PathDef", ""), other.Path().string());
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"z.syx"});
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 8);
    EXPECT_EQ(Caption(window.get()).toStdString(), (other / "z.syx").string());
}

TEST_F(LibraryViewTest, TransferViewCallsFromAWorkerRunOnTheWindowThread) {
    for (const char* name : {"a.syx", "b.syx"})
        Touch(library / name);
    UseLibrary();
    Open();
    std::string listed;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        listed = window->ListedFilePath();
        window->SetLastSentFile((library / "b.syx").string());
        window->RefreshLibrary();
        window->SetProgressRange(192);
        window->SetProgressPosition(96);
        finished = true;
    });
    // The worker's blocking call needs this thread's event loop.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    QCoreApplication::processEvents();

    EXPECT_EQ(listed, (library / "a.syx").string());
    EXPECT_EQ(g_lastSentFile, (library / "b.syx").string());
    EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), (library / "b.syx").string());
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text().toStdString(),
              (library / "b.syx").string());
    auto* files = Control<QListWidget>(ids::kFileList);
    EXPECT_EQ(files->item(ui::CurSel(files))->text(), "b.syx");
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->maximum(), 192);
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->value(), 96);
}

} // namespace
} // namespace tessaloom::test
