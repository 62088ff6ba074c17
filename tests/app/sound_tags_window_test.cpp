// Favourites, tags and notes in the window: the context-menu entries of the patch list and the
// Find results, and how the lists show what is kept.

#include "app_test_support.h"

#include "library/tag_store.h"
#include "library/ui/patch_search.h"
#include "library/ui/sound_tags_menu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace tessaloom::test {
namespace {

using protocol::Bytes;

class SoundTagsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibraryAndInstrument();
    }

    std::filesystem::path Database() const { return programDir / library::kTagStoreFileName; }
    library::SoundTagsMenu& Menu() { return window->TagsMenu(); }
    QListWidget* Patches() { return Control<QListWidget>(ids::kPatchList); }
    QTreeWidget* Results() { return Control<QTreeWidget>(ids::kFindResults); }

    void ChooseFile(int row) {
        Control<QListWidget>(ids::kFileList)->setCurrentRow(row);
        QCoreApplication::processEvents();
    }
    // The patch chosen, and its menu opened: the entries are brought up to date then, whatever
    // chose the patch (the window's own choice at start-up tells no one).
    void ChoosePatch(int row) {
        Patches()->setCurrentRow(row);
        QCoreApplication::processEvents();
        Menu().UpdateEntries();
    }
    void Find(const QString& query) {
        auto* edit = Control<QLineEdit>(ids::kFindEdit);
        edit->clear();
        QTest::keyClicks(edit, query);
        Control<QPushButton>(ids::kFindButton)->click();
    }
    // The Find results' rows as "NAME|TAGS", in the order shown.
    std::vector<std::string> ResultTags() {
        std::vector<std::string> rows;
        for (int i = 0; i < Results()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = Results()->topLevelItem(i);
            rows.push_back((item->text(library::kFindNameColumn).trimmed() + "|" +
                            item->text(library::kFindTagsColumn))
                               .toStdString());
        }
        return rows;
    }
    std::string ToolTip(int row) { return Patches()->item(row)->toolTip().toStdString(); }
    bool Bold(int row) { return Patches()->item(row)->font().bold(); }
};

// A favourite, tags and a note set from the patch list belong to the sound: the same sound under
// another name in another file shows them, in its tooltip and in the Find results' Tags column.
TEST_F(SoundTagsWindowTest, WhatIsSetOnAPatchIsShownWhereverItsSoundIs) {
    WriteBytes(library / "a.syx", MakeDump({MakeBody("Soft Pad", 1), MakeBody("Bass", 2)}));
    WriteBytes(library / "b.syx", MakeDump({MakeBody("Lead", 5), MakeBody("Other Name", 1)}));
    Open();
    ChooseFile(0);
    ChoosePatch(0);
    const library::SoundTagsMenu::Entries& entries = Menu().PatchListEntries();
    EXPECT_TRUE(entries.favourite->isEnabled());
    EXPECT_FALSE(entries.favourite->isChecked());
    Find("");
    // Listing and finding only read: nothing is created.
    EXPECT_FALSE(std::filesystem::exists(Database()));
    ChooseFile(0);
    ChoosePatch(0);

    entries.favourite->trigger();
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_TRUE(entries.favourite->isChecked());
    EXPECT_TRUE(Bold(0));
    EXPECT_FALSE(Bold(1));
    EXPECT_EQ(ToolTip(0), "Favourite");
    EXPECT_EQ(ToolTip(1), "");

    prompter.answers.push_back("pad, live set 3");
    entries.tags->trigger();
    ASSERT_EQ(prompter.textQuestions.size(), 1u);
    EXPECT_EQ(prompter.textQuestions[0],
              "Tags of 11 Soft Pad of a.syx, separated by commas:\nSuggested: Pad|");
    prompter.answers.push_back("for the encore");
    entries.note->trigger();
    EXPECT_EQ(prompter.textQuestions[1], "Note on 11 Soft Pad of a.syx (empty for none):|");
    // A listing's order, whatever the order typed.
    EXPECT_EQ(ToolTip(0), "Favourite\nTags: live set 3, pad\nNote: for the encore");

    // The tags are asked for as they are; the difference is applied.
    prompter.answers.push_back("live set 3,  Strings ,");
    entries.tags->trigger();
    EXPECT_EQ(prompter.textQuestions[2],
              "Tags of 11 Soft Pad of a.syx, separated by commas:\nSuggested: Pad|live set 3, pad");
    EXPECT_EQ(ToolTip(0), "Favourite\nTags: live set 3, Strings\nNote: for the encore");
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{});

    ChooseFile(1);
    EXPECT_FALSE(Bold(0));
    EXPECT_TRUE(Bold(1));
    EXPECT_EQ(ToolTip(1), "Favourite\nTags: live set 3, Strings\nNote: for the encore");
    ChoosePatch(1);
    EXPECT_TRUE(entries.favourite->isChecked());

    Find("");
    EXPECT_EQ(ResultTags(), (std::vector<std::string>{
                                "Soft Pad|favourite, live set 3, Strings",
                                "Bass|",
                                "Lead|",
                                "Other Name|favourite, live set 3, Strings",
                            }));
    // A second Favourite takes the mark away, and the results show it at once.
    entries.favourite->trigger();
    EXPECT_FALSE(entries.favourite->isChecked());
    EXPECT_FALSE(Bold(1));
    EXPECT_EQ(ResultTags()[0], "Soft Pad|live set 3, Strings");
}

// Opening the menu reads the mark again: another program (the command line) may have set it
// since the patch was chosen.
TEST_F(SoundTagsWindowTest, OpeningTheMenuShowsTheMarkAsItIsNow) {
    WriteBytes(library / "a.syx", MakeDump({MakeBody("Soft Pad", 1)}));
    Open();
    ChoosePatch(0);
    const library::SoundTagsMenu::Entries& entries = Menu().PatchListEntries();
    ASSERT_FALSE(entries.favourite->isChecked());
    {
        std::string error;
        std::optional<library::TagStore> store =
            library::TagStore::Open(Database(), library::TagStore::Access::Change, error);
        ASSERT_TRUE(store) << error;
        library::TagChange change;
        change.favourite = true;
        ASSERT_TRUE(store->Apply(MakeBody("Any Name", 1), change, error)) << error;
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool checkedInMenu = false;
    QTimer::singleShot(0, [&] {
        checkedInMenu = entries.favourite->isChecked();
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    });
    QWidget* viewport = Patches()->viewport();
    const QPoint at = Patches()->visualItemRect(Patches()->item(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    EXPECT_TRUE(checkedInMenu);
}

// The Find results have the same entries, for their patches only.
TEST_F(SoundTagsWindowTest, FindResultsMarkPatchesAndNotOtherBlocks) {
    Bytes a = MakeDump({MakeBody("Pad Patch", 1), MakeBody("Bass", 2)});
    const Bytes performance = MakeBlockMessages("P03", "Pad Perf");
    a.insert(a.end(), performance.begin(), performance.end());
    WriteBytes(library / "a.syx", a);
    Open();
    Find("pad");
    ASSERT_EQ(Results()->topLevelItemCount(), 2);
    const library::SoundTagsMenu::Entries& entries = Menu().FindEntries();
    Results()->setCurrentItem(Results()->topLevelItem(1));
    EXPECT_FALSE(entries.favourite->isEnabled());
    EXPECT_FALSE(entries.tags->isEnabled());
    EXPECT_FALSE(entries.note->isEnabled());

    Results()->setCurrentItem(Results()->topLevelItem(0));
    ASSERT_TRUE(entries.favourite->isEnabled());
    entries.favourite->trigger();
    EXPECT_EQ(ResultTags(), (std::vector<std::string>{"Pad Patch|favourite", "Pad Perf|"}));
    // The patch list shows the change too.
    EXPECT_TRUE(Bold(0));
    EXPECT_TRUE(entries.favourite->isChecked());
}

// The Tag filter keeps the results whose sound has the tag typed, or the favourite mark, and
// follows a change of the tags at once.
TEST_F(SoundTagsWindowTest, TheTagFilterKeepsTheResultsWithTheTag) {
    WriteBytes(library / "a.syx",
               MakeDump({MakeBody("Soft Pad", 1), MakeBody("Bass", 2), MakeBody("Lead", 3)}));
    Open();
    const library::SoundTagsMenu::Entries& entries = Menu().PatchListEntries();
    ChoosePatch(0);
    prompter.answers.push_back("Pad, live");
    entries.tags->trigger();
    ChoosePatch(2);
    entries.favourite->trigger();
    prompter.answers.push_back("live");
    entries.tags->trigger();
    Find("");
    ASSERT_EQ(Results()->topLevelItemCount(), 3);
    const auto shownNames = [this] {
        std::vector<std::string> names;
        for (int i = 0; i < Results()->topLevelItemCount(); ++i)
            if (!Results()->topLevelItem(i)->isHidden())
                names.push_back(Results()
                                    ->topLevelItem(i)
                                    ->text(library::kFindNameColumn)
                                    .trimmed()
                                    .toStdString());
        return names;
    };
    QLineEdit* filter = window->Search().TagFilter();
    const struct {
        const char* typed;
        std::vector<std::string> shown;
    } cases[] = {
        {"pad", {"Soft Pad"}},
        {" LIVE ", {"Soft Pad", "Lead"}},
        {"favorite", {"Lead"}},
        {"pa", {}},
        {"", {"Soft Pad", "Bass", "Lead"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        filter->setText(c.typed);
        EXPECT_EQ(shownNames(), c.shown);
    }
    // A new search and a change of the tags keep to the filter.
    filter->setText("pad");
    Find("");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Soft Pad"}));
    ChoosePatch(1);
    prompter.answers.push_back("pad");
    entries.tags->trigger();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Soft Pad", "Bass"}));
}

// A change that cannot be kept is told with the reason, and nothing is changed: not the
// database's file, not what the lists show.
TEST_F(SoundTagsWindowTest, AChangeThatCannotBeKeptChangesNothing) {
    struct Case {
        const char* what;
        bool damagedDatabase;
        const char* typedTags; // none: the Favourite entry
        const char* warningHas;
    };
    const Case cases[] = {
        {"damaged database, favourite", true, nullptr, "The tags cannot be read"},
        {"damaged database, tags", true, "pad", "The tags cannot be read"},
        {"the mark's word as a tag", false, "pad, favourite", "The tags were not changed"},
        {"a tag too long", false, "pad, a tag far too long to be kept as one in the database",
         "The tags were not changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::filesystem::remove(Database());
        prompter.warnings.clear();
        prompter.answers.clear();
        WriteBytes(library / "a.syx", MakeDump({MakeBody("Soft Pad", 1)}));
        std::string before;
        if (c.damagedDatabase) {
            before = std::string(4096, 'x');
            std::ofstream(Database(), std::ios::binary) << before;
        }
        Open();
        ChoosePatch(0);
        const library::SoundTagsMenu::Entries& entries = Menu().PatchListEntries();
        if (c.typedTags) {
            prompter.answers.push_back(std::string(c.typedTags));
            entries.tags->trigger();
        } else {
            entries.favourite->trigger();
        }
        ASSERT_EQ(prompter.warnings.size(), 1u) << ::testing::PrintToString(prompter.warnings);
        EXPECT_NE(prompter.warnings[0].find(c.warningHas), std::string::npos)
            << prompter.warnings[0];
        EXPECT_FALSE(Bold(0));
        EXPECT_EQ(ToolTip(0), "");
        EXPECT_FALSE(entries.favourite->isChecked());
        if (c.damagedDatabase) {
            std::ifstream in(Database(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(Database()));
        }
    }
}

} // namespace
} // namespace tessaloom::test
