// The file list's context menu on real files in a temporary library, and the file list after a
// bank save.

#include "app_test_support.h"

#include "base/library_paths.h"
#include "base/profile_file.h"
#include "library/ui/file_list_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <optional>

namespace tessaloom::test {
namespace {

// Fixture whose library holds two dump files: a.syx with one patch and b.syx with two. The bytes
// written are kept in a and b so that each test can compare the files on disk with what they held
// at the start.
class FileListMenuTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The files are written before UseLibrary, so they are already in the folder when a test
        // opens the window.
        a = MakeDump({MakeBody("ALPHA", 1)});
        b = MakeDump({MakeBody("BRAVO", 2), MakeBody("BRAVO 2", 3)});
        WriteBytes(library / "a.syx", a);
        WriteBytes(library / "b.syx", b);
        UseLibrary();
    }

    library::FileListMenu& Menu() { return window->FileList(); }
    // Only the file name, without its folder, so that tests compare with bare names such as
    // "a.syx".
    std::string Selected() const { return window->Library().SelectedFile().filename().string(); }
    // A patch of -1 selects the file without a patch. The ASSERT inside this void helper ends only
    // the helper, so the calling test goes on after a failed selection.
    void SelectFile(const char* name, int patch = -1) {
        ASSERT_TRUE(window->Library().Select({library / name, patch},
                                             library::LibraryView::SelectNotice::Quiet));
    }

    protocol::Bytes a;
    protocol::Bytes b;
};

TEST_F(FileListMenuTest, TheMenuOffersItsEntriesInOrder) {
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    // With ActionsContextMenu, the list's own actions are the context menu, so their order in
    // actions() is the order the user sees.
    EXPECT_EQ(files->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList texts;
    for (QAction* action : files->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Show in File Manager", "Rename...", "Duplicate", "Move to Trash",
                                  "Copy Path"}));
    EXPECT_EQ(Menu().ShowInFileManagerAction(), files->actions().at(0));
}

TEST_F(FileListMenuTest, RenameTakesANewNameAndRefusesOneThatCannotBe) {
    struct Case {
        const char* what;
        std::optional<std::string> typed; // none: the question is cancelled
        const char* renamedTo;            // null: nothing renamed
        const char* warning;              // a part of the warning; null: none
    };
    // "pads" and "b" gain the file's extension before they are checked, so "b" is refused as
    // b.syx, which exists. "A.SYX" is taken as a new name and replaces a.syx on disk.
    const Case cases[] = {
        {"a new name", "pads.syx", "pads.syx", nullptr},
        {"a name without the extension keeps the file's", "pads", "pads.syx", nullptr},
        {"a name in other letters", "A.SYX", "A.SYX", nullptr},
        {"a name with a slash", "sub/pads.syx", nullptr, "\"/\""},
        {"the name of another file", "b.syx", nullptr, "already exists"},
        {"the other file's name without extension", "b", nullptr, "already exists"},
        {"an empty name", "", nullptr, "Type a name"},
        {"a name that is the folder above", "..", nullptr, "cannot be a file name"},
        {"the same name", "a.syx", nullptr, nullptr},
        {"a cancel", std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window is dropped before the folder is emptied and refilled, and a fresh one is
        // opened, so that every case starts from the same two files and the same list.
        window.reset();
        for (const auto& entry : std::filesystem::directory_iterator(library.Path()))
            std::filesystem::remove(entry.path());
        WriteBytes(library / "a.syx", a);
        WriteBytes(library / "b.syx", b);
        // The prompter keeps what it records across cases; clearing it makes the counts below hold
        // per case.
        prompter.warnings.clear();
        prompter.textQuestions.clear();
        Open();
        SelectFile("a.syx", 0);
        // The answer is queued before the rename asks for it; std::nullopt stands for a cancelled
        // question.
        prompter.answers.push_back(c.typed);

        // True only when a file was renamed: typing the file's own name gives false without a
        // warning.
        EXPECT_EQ(Menu().RenameSelectedFile(), c.renamedTo != nullptr);

        ASSERT_EQ(prompter.textQuestions.size(), 1u);
        // The recorded question carries the prompt and, after the bar, the text offered for
        // editing, which is the current name.
        EXPECT_EQ(prompter.textQuestions[0], "New name of \"a.syx\":|a.syx");
        // b.syx keeps its bytes in every case, including the refusals that name it.
        EXPECT_EQ(ReadBytes(library / "b.syx"), b);
        if (c.renamedTo) {
            EXPECT_FALSE(std::filesystem::exists(library / "a.syx"));
            EXPECT_EQ(ReadBytes(library / c.renamedTo), a);
            EXPECT_EQ(Selected(), c.renamedTo);
            // The patch chosen before the rename stays chosen.
            EXPECT_EQ(window->Library().SelectedPatch(), 0);
            // Still two entries: the renamed file takes the old entry's place rather than adding
            // one.
            EXPECT_EQ(Items(ids::kFileList).size(), 2u);
        } else {
            EXPECT_EQ(ReadBytes(library / "a.syx"), a);
            EXPECT_EQ(Selected(), "a.syx");
        }
        if (c.warning) {
            ASSERT_EQ(prompter.warnings.size(), 1u);
            // The warning is matched by a part only, so the rest of its wording may change.
            EXPECT_NE(prompter.warnings[0].find(c.warning), std::string::npos)
                << prompter.warnings[0];
        } else {
            EXPECT_TRUE(prompter.warnings.empty());
        }
    }
}

// The instrument holds what was sent, whatever the file is called now: its patches are still
// chosen by Program Change after a rename.
TEST_F(FileListMenuTest, TheLastSentFileRenamedStaysTheLastSentFile) {
    UseLibraryAndInstrument();
    // par_TestSel=0 starts with auto preview unticked, as the main window tests show, so that the
    // only message expected after choosing a patch is the Program Change.
    WriteSetting("config", "par_TestSel", "0");
    // Marks b.syx as the last file sent, with the stamp it has on disk now.
    StoreLastSentFile({(library / "b.syx").string(), StampOfFile(library / "b.syx")});
    Open();
    SelectFile("b.syx");
    prompter.answers.push_back(std::string("bravo.syx"));
    ASSERT_TRUE(Menu().RenameSelectedFile());
    // The global, the DerPath key of the settings, and the label's tooltip all follow the new
    // name.
    EXPECT_EQ(g_lastSentFile, (library / "bravo.syx").string());
    EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), (library / "bravo.syx").string());
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->toolTip().toStdString(),
              (library / "bravo.syx").string());

    const auto idle = [&] {
        return QTest::qWaitFor([&] { return !window->Audition().Worker().Busy(); }, 10000);
    };
    // Earlier work of the audition worker must end before the log is cleared, or its messages
    // would land in the log checked below.
    ASSERT_TRUE(idle());
    Model().ClearLog();
    // Row 1 is the second patch, so the expected message is 0xC0 0x01: Program Change on MIDI
    // channel 1, program 1.
    Control<QListWidget>(ids::kPatchList)->setCurrentRow(1);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(driver->Instrument().WaitUntilIdle(std::chrono::seconds(5)));
    const auto log = Model().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, (protocol::Bytes{0xC0, 0x01}));
}

TEST_F(FileListMenuTest, RenameNeverReplacesAFileThatAppearedMeanwhile) {
    // c.syx appears after the window listed the folder. The rename is called directly, so no name
    // check runs before it.
    WriteBytes(library / "c.syx", b);
    std::string error;
    EXPECT_FALSE(library::RenameWithoutReplacing(library / "a.syx", library / "c.syx", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadBytes(library / "a.syx"), a);
    EXPECT_EQ(ReadBytes(library / "c.syx"), b);
}

TEST_F(FileListMenuTest, DuplicateTakesTheNextFreeCopyNameAndSelectsTheCopy) {
    // A dangling link holds its name: a copy never writes through it.
    std::filesystem::create_symlink(library / "nowhere.syx", library / "b copy 2.syx");
    Open();
    struct Step {
        const char* from;
        const char* copy;
    };
    // A copy of "a copy.syx" is "a copy copy.syx": the word is added to the whole stem, not
    // counted up. For b, "b copy 2.syx" is taken by the link, so the second copy becomes "b copy
    // 3.syx".
    const Step steps[] = {
        {"a.syx", "a copy.syx"},           {"a.syx", "a copy 2.syx"}, {"a.syx", "a copy 3.syx"},
        {"a copy.syx", "a copy copy.syx"}, {"b.syx", "b copy.syx"},   {"b.syx", "b copy 3.syx"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.copy);
        SelectFile(step.from);
        ASSERT_TRUE(Menu().DuplicateSelectedFile());
        EXPECT_EQ(ReadBytes(library / step.copy), ReadBytes(library / step.from));
        EXPECT_EQ(Selected(), step.copy);
    }
    // The copy did not write through the link.
    EXPECT_FALSE(std::filesystem::exists(library / "nowhere.syx"));
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(FileListMenuTest, DuplicateIntoAFolderThatCannotBeWrittenSaysSoAndLeavesNothing) {
    // Permission bits do not stop root, so the folder would not refuse the copy.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    Open();
    SelectFile("a.syx");
    std::filesystem::permissions(library.Path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_FALSE(Menu().DuplicateSelectedFile());
    // Write access comes back before any ASSERT can return, so the temporary folder can always be
    // removed.
    std::filesystem::permissions(library.Path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find("Nothing was written"), std::string::npos);
    EXPECT_EQ(Items(ids::kFileList), (std::vector<std::string>{"a.syx", "b.syx"}));
    // Only the two files are left in the folder: no partial copy remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library.Path()), {}), 2);
}

TEST_F(FileListMenuTest, MoveToTrashPutsTheFileInTheDesktopsTrashAndSelectsTheNext) {
    // The trash of this test, never the user's.
    TempDir data;
    // XDG_DATA_HOME decides where the desktop's trash lies. The earlier value, or its absence, is
    // kept so it can be put back.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    WriteBytes(library / "c.syx", b);
    Open();
    // b.syx sits between a.syx and c.syx, so the file after it takes the selection.
    SelectFile("b.syx");

    EXPECT_TRUE(Menu().TrashSelectedFile());
    EXPECT_FALSE(std::filesystem::exists(library / "b.syx"));
    EXPECT_EQ(Items(ids::kFileList), (std::vector<std::string>{"a.syx", "c.syx"}));
    EXPECT_EQ(Selected(), "c.syx");
    // The last file: the one before takes its place.
    EXPECT_TRUE(Menu().TrashSelectedFile());
    EXPECT_EQ(Selected(), "a.syx");

    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // In the trash, whole: it can be put back.
    int trashed = 0;
    // The desktop trash keeps each trashed file under a folder named "files". Both trashed files
    // hold b's bytes, because c.syx was written from b.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.Path()))
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "files") {
            ++trashed;
            EXPECT_EQ(ReadBytes(entry.path()), b);
        }
    EXPECT_EQ(trashed, 2);
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(FileListMenuTest, TheFileOfARunningReceiveIsNeitherRenamedNorTrashed) {
    UseLibraryAndInstrument();
    Open();
    // The switches are read, changed and set back whole, so the other switches keep their values.
    auto switches = Model().Switches();
    switches.silent = true;
    Model().SetSwitches(switches);
    // Received into a file that is listed: it would replace a.syx at the end.
    prompter.answers.push_back((library / "a.syx").string());
    QTest::mouseClick(Control<QPushButton>(ids::kReceiveButton), Qt::LeftButton);
    ASSERT_TRUE(window->Transfers().IsRunning());
    SelectFile("a.syx");

    prompter.answers.push_back(std::string("renamed.syx"));
    EXPECT_FALSE(Menu().RenameSelectedFile());
    EXPECT_FALSE(Menu().TrashSelectedFile());
    // Both the rename and the trash are refused, each with its own warning.
    ASSERT_EQ(prompter.warnings.size(), 2u);
    for (const std::string& warning : prompter.warnings.Items())
        EXPECT_NE(warning.find("is being sent to or received from"), std::string::npos);
    EXPECT_EQ(ReadBytes(library / "a.syx"), a);
    EXPECT_FALSE(std::filesystem::exists(library / "renamed.syx"));
    // Another file is free to go.
    SelectFile("b.syx");
    // The refused rename may have left its queued answer unused; clearing the queue makes
    // "bravo.syx" the next answer.
    prompter.answers.clear();
    prompter.answers.push_back(std::string("bravo.syx"));
    EXPECT_TRUE(Menu().RenameSelectedFile());
    EXPECT_TRUE(Menu().DuplicateSelectedFile());
}

TEST_F(FileListMenuTest, ALibraryFolderThatIsGoneIsNotOpenedAndSaysWhatToDo) {
    Open();
    // The library folder is changed to a missing one after the window is open.
    g_libraryDir = (library / "gone").string();
    EXPECT_FALSE(Menu().ShowLibraryInFileManager());
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_NE(prompter.warnings[0].find("does not exist"), std::string::npos);
    EXPECT_NE(prompter.warnings[0].find("Set Directory"), std::string::npos);
}

TEST_F(FileListMenuTest, CopyPathPutsTheWholePathOnTheClipboard) {
    Open();
    SelectFile("b.syx");
    ASSERT_TRUE(Menu().CopySelectedPath());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), (library / "b.syx").string());
}

TEST_F(FileListMenuTest, ABankSavedIntoTheLibraryIsSelectedInTheFileList) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        const char* selected;
    };
    TempDir elsewhere;
    const Case cases[] = {
        {"saved into the library", (library / "my bank.syx").string(), "my bank.syx"},
        {"saved into the library by another way to it",
         (library / ".." / library.Path().filename() / "z bank.syx").string(), "z bank.syx"},
        {"saved elsewhere", (elsewhere / "away.syx").string(), "a.syx"},
        {"cancelled", std::nullopt, "a.syx"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a.syx, so a selection made by the case before does not carry over.
        SelectFile("a.syx");
        // The answer is the path the bank is saved to; std::nullopt cancels the save.
        prompter.answers.push_back(c.answer);
        QTest::mouseClick(Control<QPushButton>(ids::kSaveBankButton), Qt::LeftButton);
        EXPECT_EQ(Selected(), c.selected);
    }
    EXPECT_TRUE(prompter.warnings.empty());
}

} // namespace
} // namespace tessaloom::test
