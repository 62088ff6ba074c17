// The library view in the real window: file list, patch list, captions, last-sent file and the
// library directory.

#include "app_test_support.h"

#include "base/library_paths.h"
#include "base/profile_file.h"
#include "base/ui/browsing_note.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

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
        // A start that remembers no selection of its own, which would be taken instead.
        WriteSetting("Window", "File", "");
        Open();
        auto* files = Control<QListWidget>(ids::kFileList);
        ASSERT_GE(ui::CurSel(files), 0);
        EXPECT_EQ(files->item(ui::CurSel(files))->text().toStdString(), c.selected);
        EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text().toStdString(), c.derPath);
        EXPECT_EQ(Caption(window.get()).toStdString(), (library / c.selected).string());
        window.reset();
    }
}

// The caption, and so what Send sends, follows the selection of the file list.
TEST_F(LibraryViewTest, CaptionFollowsTheSelectionWhateverTheFileHolds) {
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
    EXPECT_EQ(Caption(window.get()).toStdString(), (library / "b.syx").string());
    EXPECT_EQ(window->ListedFilePath(), library / "b.syx");

    files->setCurrentRow(2);
    EXPECT_EQ(patches->count(), 0);
    EXPECT_EQ(Caption(window.get()), "<None>");
    EXPECT_TRUE(window->ListedFilePath().empty());

    files->clearSelection();
    EXPECT_EQ(Caption(window.get()), "<None>");
    EXPECT_TRUE(window->ListedFilePath().empty());
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(LibraryViewTest, EmptyLibraryDirectoryListsNothing) {
    Touch(library / "a.syx");
    TempDir empty;
    UseLibrary();
    Open();
    prompter.answers.push_back(empty.Path().string());
    QTest::mouseClick(Control<QPushButton>(ids::kSetDirectoryButton), Qt::LeftButton);
    EXPECT_TRUE(Items(ids::kFileList).empty());
    EXPECT_EQ(Caption(window.get()), "<None>");
    EXPECT_TRUE(window->ListedFilePath().empty());
}

// A name from an old disk, in Latin-1: listed readably, and opened by its own bytes.
TEST_F(LibraryViewTest, FileNameThatIsNotUtf8IsListedAndRead) {
    const std::string name = "B\xF6se.syx";
    Touch(library / "a.syx");
    Touch(library.Path() / name, 8);
    UseLibrary();
    Open();
    EXPECT_EQ(Items(ids::kFileList), (std::vector<std::string>{"a.syx", "B\xC3\xB6se.syx"}));
    Control<QListWidget>(ids::kFileList)->setCurrentRow(1);
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 8);
    EXPECT_EQ(window->ListedFilePath().native(), (library.Path() / name).native());

    // Found again by its bytes when it is the last-sent file.
    WriteSetting("config", "DerPath", (library.Path() / name).string());
    window.reset();
    Open();
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kFileList)), 1);
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 8);
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->toolTip(),
              QString::fromUtf8((library.Path().string() + "/B\xC3\xB6se.syx").c_str()));
}

TEST_F(LibraryViewTest, OnlyRegularFilesAreListed) {
    Touch(library / "a.syx");
    std::filesystem::create_directory(library / "dir.syx");
    ASSERT_EQ(::mkfifo((library / "pipe.syx").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", library / "zero.syx");
    UseLibrary();
    Open();
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"a.syx"});
}

// Files saved or copied into the library from elsewhere appear without choosing the directory
// again, and the file and patch the user had selected stay selected.
TEST_F(LibraryViewTest, ListFollowsTheDirectoryKeepingTheSelection) {
    Touch(library / "a.syx");
    Touch(library / "c.syx", 16);
    UseLibrary();
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    auto* patches = Control<QListWidget>(ids::kPatchList);
    files->setCurrentRow(1);
    ui::SetCurSel(patches, 5);
    driver->Instrument().WaitUntilIdle(std::chrono::seconds(5));
    driver->Instrument().Model().ClearLog();

    Touch(library / "b.syx");
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 3; }, 5000));
    EXPECT_EQ(Items(ids::kFileList), (std::vector<std::string>{"a.syx", "b.syx", "c.syx"}));
    EXPECT_EQ(files->item(ui::CurSel(files))->text(), "c.syx");
    EXPECT_EQ(patches->count(), 16);
    EXPECT_EQ(ui::CurSel(patches), 5);
    EXPECT_EQ(window->ListedFilePath(), library / "c.syx");

    std::filesystem::remove(library / "a.syx");
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 2; }, 5000));
    EXPECT_EQ(files->item(ui::CurSel(files))->text(), "c.syx");
    EXPECT_EQ(ui::CurSel(patches), 5);
    // Keeping the selection auditions nothing.
    driver->Instrument().WaitUntilIdle(std::chrono::seconds(5));
    EXPECT_TRUE(driver->Instrument().Model().Log().empty());
}

TEST_F(LibraryViewTest, LongLastSentFileIsShortenedInTheMiddleWithTheWholePathAsTooltip) {
    const std::string longPath = "/home/someone/music/synthesizers/roland/jd990/backups/" +
                                 std::string(80, 'x') + "/dump of the week.syx";
    WriteSetting("config", "DerPath", longPath);
    Open();
    auto* label = Control<QLabel>(ids::kLastFileLabel);
    EXPECT_EQ(label->toolTip().toStdString(), longPath);
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("/home")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".syx")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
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
    std::atomic<bool> finished{false};
    std::thread worker([&] {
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

    EXPECT_EQ(g_lastSentFile, (library / "b.syx").string());
    EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), (library / "b.syx").string());
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->toolTip().toStdString(),
              (library / "b.syx").string());
    auto* files = Control<QListWidget>(ids::kFileList);
    EXPECT_EQ(files->item(ui::CurSel(files))->text(), "b.syx");
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->maximum(), 192);
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->value(), 96);
}

// A selected file that gives no patch list, or only a part of one, says why on the status bar
// (no message box while browsing); a file that reads well takes the note away.
TEST_F(LibraryViewTest, ASelectedFileThatCannotBeListedWhollySaysWhyOnTheStatusBar) {
    Touch(library / "a good.syx");
    std::filesystem::create_symlink(library / "nowhere.syx.gone", library / "b gone.syx");
    const protocol::Bytes song =
        MidiFileOf(MakeDump({MakeBody("FIRST", 1), MakeBody("SECOND", 2)}));
    WriteBytes(library / "c song.mid", protocol::Bytes(song.begin(), song.end() - 300));
    WriteBytes(library / "d text.syx", {'n', 'o', 't', 'e', 's'});
    // A download cut short: 38 whole patches, the 39th cut inside its second message.
    protocol::Bytes cut = MakeNamedDump(64);
    cut.resize(20000);
    WriteBytes(library / "e cut.syx", cut);
    UseLibrary();
    Open();

    struct Case {
        int row;
        const char* noteStart; // empty: no note
        const char* noteEnd;
        std::size_t patches;
    };
    const Case cases[] = {
        {1, "Cannot read b gone.syx: No such file or directory", "", 0},
        {2, "c song.mid is a damaged MIDI file (", "); the patches before it are listed", 1},
        {3, "d text.syx holds no JD-990 patch", "", 0},
        {4, "e cut.syx ends inside patch 57: 38 whole patches", "", 38},
        {0, "", "", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Control<QListWidget>(ids::kFileList)->setCurrentRow(c.row);
        const QString note = ui::BrowsingNote(window.get());
        if (*c.noteStart == '\0') {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        } else {
            EXPECT_TRUE(note.startsWith(QString::fromUtf8(c.noteStart))) << note.toStdString();
            EXPECT_TRUE(note.endsWith(QString::fromUtf8(c.noteEnd))) << note.toStdString();
        }
        // On the status bar; the progress bar shows no text.
        EXPECT_EQ(window->Notes().Note(), note);
        EXPECT_FALSE(Control<QProgressBar>(ids::kProgress)->isTextVisible());
        EXPECT_EQ(Items(ids::kPatchList).size(), c.patches);
    }
}

// A patch whose message in the file has a wrong checksum, which the instrument ignores, is marked
// in the patch list, and the status bar names it.
TEST_F(LibraryViewTest, APatchWithAWrongChecksumIsMarked) {
    protocol::Bytes dump = MakeNamedDump(3);
    dump[519 + 129 + 265] ^= 0x01; // patch 12, part 2: its checksum
    WriteBytes(library / "bad.syx", dump);
    UseLibrary();
    Open();
    auto* patches = Control<QListWidget>(ids::kPatchList);
    ASSERT_EQ(patches->count(), 3);
    EXPECT_EQ(patches->item(0)->text().toStdString().find("(damaged)"), std::string::npos);
    EXPECT_TRUE(patches->item(1)->text().startsWith("12- PATCH 2"));
    EXPECT_TRUE(patches->item(1)->text().endsWith(" (damaged)"));
    EXPECT_EQ(patches->item(1)->toolTip(),
              "the file's message for patch 12 has a wrong checksum (the instrument ignores it)");
    EXPECT_EQ(ui::BrowsingNote(window.get()),
              "bad.syx: the file's message for patch 12 has a wrong checksum (the instrument "
              "ignores it)");
}

// A large file is read in the background: the selection returns at once with the status bar
// saying that the file is being read, and its patches are listed when they are ready; a place
// selected in it is selected then.
TEST_F(LibraryViewTest, ALargeFileIsReadInTheBackgroundAndListedWhenReady) {
    protocol::Bytes big = MakeNamedDump(64);
    big.resize(big.size() + 2 * tessaloom::library::kForegroundReadSize, 0x00);
    WriteBytes(library / "big.syx", big);
    Touch(library / "small.syx", 3);
    UseLibrary();
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    auto* patches = Control<QListWidget>(ids::kPatchList);
    tessaloom::library::LibraryView& view = window->Library();
    ASSERT_EQ(ui::CurSel(files), 0);
    // The first file was selected as the window opened; its names come in the background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return patches->count() == 64; }, 20000));
    EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());

    files->setCurrentRow(1);
    EXPECT_FALSE(view.ReadingInBackground());
    EXPECT_EQ(patches->count(), 3);

    files->setCurrentRow(0);
    EXPECT_TRUE(view.ReadingInBackground());
    EXPECT_EQ(patches->count(), 0);
    EXPECT_EQ(ui::BrowsingNote(window.get()), "Reading big.syx...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ReadingInBackground(); }, 20000));
    EXPECT_EQ(patches->count(), 64);
    EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());

    // A place in the large file: its patch is selected once the names are there.
    files->setCurrentRow(1);
    ASSERT_TRUE(view.Select({library / "big.syx", 20},
                            tessaloom::library::LibraryView::SelectNotice::Quiet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ReadingInBackground(); }, 20000));
    EXPECT_EQ(ui::CurSel(patches), 20);

    // A newer selection wins: the small file's names stay, whatever the older read brings.
    files->setCurrentRow(0);
    files->setCurrentRow(1);
    QTest::qWait(200);
    EXPECT_EQ(patches->count(), 3);
}

protocol::Bytes Join(std::initializer_list<protocol::Bytes> parts) {
    protocol::Bytes joined;
    for (const protocol::Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

class LibraryBlocksTest : public WindowTest {
protected:
    QTabBar* Tabs() const {
        return window->findChild<QTabBar*>(QString::fromLatin1(library::kListTabsName));
    }
    QListWidget* Blocks() const {
        return window->findChild<QListWidget*>(QString::fromLatin1(library::kBlockListName));
    }
    std::vector<std::string> BlockEntries() const {
        std::vector<std::string> entries;
        for (int row = 0; row < Blocks()->count(); ++row)
            entries.push_back(Blocks()->item(row)->text().toStdString());
        return entries;
    }
    // Where the view stands: which tab shows, and whether the blocks' tab can be chosen.
    void ExpectTab(int tab, bool blocksEnabled) {
        EXPECT_EQ(Tabs()->currentIndex(), tab);
        EXPECT_EQ(Tabs()->isTabEnabled(library::kBlocksTab), blocksEnabled);
        EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->isVisibleTo(window.get()),
                  tab == library::kPatchesTab);
        EXPECT_EQ(Blocks()->isVisibleTo(window.get()), tab == library::kBlocksTab);
    }

    std::vector<std::pair<std::string, std::string>> heard;
};

// The second tab lists what a file holds besides its patches, in address order, and is shown by
// itself for a file without patches; a file without such blocks keeps it disabled. The window
// hears which block is selected.
TEST_F(LibraryBlocksTest, AFilesPerformancesAndRhythmSetupAreListedOnTheirOwnTab) {
    const protocol::Bytes rhythm = MakeBlockMessages("RHYTHM", "Studio Kit");
    WriteBytes(library / "a full.syx",
               Join({MakeBlockMessages("RHYTHM", "Studio Kit"), MakeNamedDump(3),
                     MakeBlockMessages("P16", "Last Perf"), MakeBlockMessages("SYSTEM", ""),
                     MakeBlockMessages("P01", "Warm Split"), MakeBlockMessages("CP01", "Card Perf"),
                     MakeBlockMessages("C11", "Card Patch")}));
    WriteBytes(library / "b patches.syx", MakeNamedDump(2));
    // No patch; a performance given its common part only, a rhythm setup cut after three keys.
    WriteBytes(
        library / "c parts.syx",
        Join({FirstMessages(MakeBlockMessages("P02", "Half Perf"), 1), FirstMessages(rhythm, 4)}));
    UseLibrary();
    Open();
    library::LibraryView& view = window->Library();
    view.SetBlockSelected([this](const std::string& file, const std::string& label) {
        heard.emplace_back(file, label);
    });
    auto* files = Control<QListWidget>(ids::kFileList);
    ASSERT_EQ(ui::CurSel(files), 0);

    // A file of both: its patches first, the other tab a click away.
    ExpectTab(library::kPatchesTab, true);
    EXPECT_EQ(Items(ids::kPatchList).size(), 3u);
    EXPECT_EQ(Tabs()->tabText(library::kBlocksTab), "Performances");
    Tabs()->setCurrentIndex(library::kBlocksTab);
    ExpectTab(library::kBlocksTab, true);
    EXPECT_EQ(BlockEntries(), (std::vector<std::string>{
                                  "SYSTEM",
                                  "P01: Warm Split      ",
                                  "P16: Last Perf       ",
                                  "RHYTHM: Studio Kit      ",
                                  "CP01: Card Perf       ",
                                  "C11: Card Patch      ",
                              }));
    EXPECT_TRUE(view.SelectedBlockLabel().empty());
    Blocks()->setCurrentRow(3);
    EXPECT_EQ(view.SelectedBlockLabel(), "RHYTHM");
    Blocks()->setCurrentRow(1);
    EXPECT_EQ(view.SelectedBlockLabel(), "P01");
    const std::string full = (library / "a full.syx").string();
    EXPECT_EQ(heard,
              (std::vector<std::pair<std::string, std::string>>{{full, "RHYTHM"}, {full, "P01"}}));

    // A file of patches only: its patches, the other tab disabled, no block selected any more.
    heard.clear();
    files->setCurrentRow(1);
    ExpectTab(library::kPatchesTab, false);
    EXPECT_EQ(Items(ids::kPatchList).size(), 2u);
    EXPECT_TRUE(BlockEntries().empty());
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));

    // A file of blocks in part: shown on their tab, each said to be incomplete.
    files->setCurrentRow(2);
    ExpectTab(library::kBlocksTab, true);
    EXPECT_TRUE(Items(ids::kPatchList).empty());
    EXPECT_EQ(BlockEntries(), (std::vector<std::string>{"P02: Half Perf        (incomplete)",
                                                        "RHYTHM: Studio Kit       (incomplete)"}));
    EXPECT_EQ(Blocks()->item(0)->toolTip(), "The file holds 48 of the block's 144 bytes");
    EXPECT_EQ(ui::BrowsingNote(window.get()),
              "c parts.syx holds no JD-990 patch: what it holds is listed under Performances");

    // Back to the file of both: the tab chosen last is shown again.
    files->setCurrentRow(0);
    ExpectTab(library::kBlocksTab, true);
    Tabs()->setCurrentIndex(library::kPatchesTab);
    files->setCurrentRow(2);
    files->setCurrentRow(0);
    ExpectTab(library::kPatchesTab, true);

    // A block chosen by the program shows its tab, and the window hears of it.
    heard.clear();
    ASSERT_TRUE(view.SelectBlock(library / "c parts.syx", "RHYTHM"));
    ExpectTab(library::kBlocksTab, true);
    EXPECT_EQ(view.SelectedBlockLabel(), "RHYTHM");
    EXPECT_EQ(heard.back(),
              std::make_pair((library / "c parts.syx").string(), std::string("RHYTHM")));
    EXPECT_FALSE(view.SelectBlock(library / "not listed.syx", "P01"));
    EXPECT_EQ(view.SelectedBlockLabel(), "RHYTHM");
}

// A block is only shown: a double-click on it sends nothing to the instrument and leaves the bank
// and the patch selection as they were.
TEST_F(LibraryBlocksTest, ADoubleClickOnABlockSendsNothing) {
    WriteBytes(library / "a.syx", Join({MakeNamedDump(2), MakeBlockMessages("P01", "Perf One")}));
    UseLibraryAndInstrument();
    Open();
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    tree->setCurrentItem(tree->topLevelItem(0)->child(4));
    // Selected as the program does: nothing sounds before the double-click.
    ASSERT_TRUE(window->Library().Select({library / "a.syx", 1},
                                         library::LibraryView::SelectNotice::Quiet));
    ASSERT_TRUE(window->Audition().Worker().WaitIdle(std::chrono::seconds(5)));
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(std::chrono::seconds(5)));
    Model().ClearLog();
    const auto bankBefore = window->Bank().Contents().slots;

    Tabs()->setCurrentIndex(library::kBlocksTab);
    DoubleClickRow(Blocks(), 0);
    EXPECT_EQ(window->Library().SelectedBlockLabel(), "P01");
    ASSERT_TRUE(window->Audition().Worker().WaitIdle(std::chrono::seconds(5)));
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(std::chrono::seconds(5)));
    for (const auto& logged : Model().Log())
        ADD_FAILURE() << "the instrument received " << logged.bytes.size() << " bytes: " << std::hex
                      << int(logged.bytes[0]) << ' ' << int(logged.bytes.back());
    EXPECT_EQ(window->Bank().Contents().slots, bankBefore);
    EXPECT_EQ(window->Library().SelectedPatch(), 1);
}

// A large file, read in the background, lists its blocks when it is read; a block chosen
// meanwhile is selected then.
TEST_F(LibraryBlocksTest, ALargeFilesBlocksAreListedWhenItIsRead) {
    protocol::Bytes big = Join({MakeNamedDump(4), MakeBlockMessages("P05", "Big Perf")});
    big.resize(big.size() + 2 * library::kForegroundReadSize, 0x00);
    WriteBytes(library / "big.syx", big);
    WriteBytes(library / "small.syx", MakeNamedDump(1));
    UseLibrary();
    Open();
    library::LibraryView& view = window->Library();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ReadingInBackground(); }, 20000));
    Control<QListWidget>(ids::kFileList)->setCurrentRow(1);

    ASSERT_TRUE(view.SelectBlock(library / "big.syx", "P05"));
    EXPECT_TRUE(view.ReadingInBackground());
    EXPECT_TRUE(BlockEntries().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ReadingInBackground(); }, 20000));
    EXPECT_EQ(BlockEntries(), std::vector<std::string>{"P05: Big Perf        "});
    EXPECT_EQ(view.SelectedBlockLabel(), "P05");
    ExpectTab(library::kBlocksTab, true);
    EXPECT_EQ(Items(ids::kPatchList).size(), 4u);

    // A change in the directory reads the file again, keeping the block and the tab shown.
    Tabs()->setCurrentIndex(library::kPatchesTab);
    WriteBytes(library / "another.syx", MakeNamedDump(1));
    auto* files = Control<QListWidget>(ids::kFileList);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 3; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.ReadingInBackground(); }, 20000));
    EXPECT_EQ(view.SelectedBlockLabel(), "P05");
    ExpectTab(library::kPatchesTab, true);
}

TEST_F(LibraryBlocksTest, AChangeInTheDirectoryKeepsTheSelectedBlock) {
    WriteBytes(library / "a.syx", Join({MakeNamedDump(2), MakeBlockMessages("P01", "One"),
                                        MakeBlockMessages("P02", "Two")}));
    UseLibrary();
    Open();
    Tabs()->setCurrentIndex(library::kBlocksTab);
    Blocks()->setCurrentRow(1);
    heard.clear();
    window->Library().SetBlockSelected([this](const std::string& file, const std::string& label) {
        heard.emplace_back(file, label);
    });

    WriteBytes(library / "b.syx", MakeNamedDump(1));
    auto* files = Control<QListWidget>(ids::kFileList);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 2; }, 5000));
    EXPECT_EQ(window->Library().SelectedBlockLabel(), "P02");
    ExpectTab(library::kBlocksTab, true);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair((library / "a.syx").string(), std::string("P02")));
}

} // namespace
} // namespace tessaloom::test
