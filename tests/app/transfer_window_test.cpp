// Send and Receive from the window, against the in-process instrument.

#include "app_test_support.h"

#include "base/library_paths.h"
#include "base/profile_file.h"
#include "library/transfers.h"
#include "midi/midi_ports.h"
#include "protocol/patch_file_reader.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "library/dump_sender.h"
#include "midi/sysex_buffer.h"

namespace tessaloom::test {
namespace {

constexpr int kTransferTimeoutMs = 30000;

class TransferWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibraryAndInstrument();
    }

    // Serves the window's events until the transfer has ended, waking for each one as the
    // program's own event loop does (QTest::qWaitFor naps 10 ms between rounds, which would
    // stretch every message's round trip through the window).
    bool WaitForTransfer() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
        while (window->Transfers().IsRunning()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        QCoreApplication::processEvents();
        // The instrument takes in the last messages on its own thread.
        return driver->Instrument().WaitUntilIdle(std::chrono::seconds(5));
    }

    void Click(int id) { Control<QPushButton>(id)->click(); }

    std::vector<protocol::PatchBody> bodies;
};

TEST_F(TransferWindowTest, SendWritesTheListedFileIntoTheInstrumentAndMakesItTheLastSentFile) {
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("SENT " + std::to_string(i), 100 + i));
    WriteBytes(library / "bank.syx", MakeDump(bodies));
    Open();
    const std::string path = (library / "bank.syx").string();
    ASSERT_EQ(Control<QGroupBox>(ids::kFileGroup)->title().toStdString(), path);
    Model().ClearLog();

    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());

    EXPECT_TRUE(window->Transfers().LastResult().completed);
    for (int p = 0; p < 64; ++p)
        ASSERT_EQ(Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)]) << "patch " << p;
    // 192 Data Sets and a Program Change selecting patch 11.
    const auto log = Model().Log();
    ASSERT_EQ(log.size(), 193u);
    EXPECT_EQ(log.back().bytes, (protocol::Bytes{0xC0, 0x00}));
    // The end steps reach the window through its event queue.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Control<QLabel>(ids::kLastFileLabel)->toolTip().toStdString() == path; }));
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), path);
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->currentRow(), 0);
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->value(), 0);
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(TransferWindowTest, DoubleClickOnAFileSendsItLikeTheSendButton) {
    WriteBytes(library / "one.syx", MakeDump({MakeBody("DOUBLE CLICKED", 7)}));
    Open();
    DoubleClickRow(Control<QListWidget>(ids::kFileList), 0);
    ASSERT_TRUE(window->Transfers().IsRunning() || window->Transfers().LastResult().completed);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(Model().InternalPatch(0), MakeBody("DOUBLE CLICKED", 7));
}

TEST_F(TransferWindowTest, ReceiveWritesTheInstrumentsPatchesIntoANewFileThatTheLibraryLists) {
    WriteBytes(library / "aaa.syx", MakeDump({MakeBody("FIRST FILE", 1)}));
    Model().FillRandomMemory(98);
    Open();
    const std::string path = (library / "received.syx").string();
    prompter.answers.push_back(path);

    Click(ids::kReceiveButton);
    // The file is the last-sent one only once it is whole.
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(WaitForTransfer());

    EXPECT_TRUE(window->Transfers().LastResult().completed);
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->toolTip().toStdString(), path);
    const protocol::Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), protocol::kDumpFileSize);
    for (int p = 0; p < 64; ++p) {
        protocol::PatchBody body{};
        protocol::ReadPatchBody(body, path, p);
        ASSERT_EQ(body, Model().InternalPatch(p)) << "patch " << p;
    }
    // The library view lists the new file, selected, with its 64 patches.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* files = Control<QListWidget>(ids::kFileList);
        return files->currentItem() && files->currentItem()->text() == "received.syx";
    }));
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 64);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(TransferWindowTest, CancelledReceiveChangesNothing) {
    Open();
    Click(ids::kReceiveButton);
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_TRUE(Items(ids::kFileList).empty());
}

TEST_F(TransferWindowTest, SecondCommandDuringATransferIsRefusedAndQuittingStopsIt) {
    WriteSetting("device", "MidiTiming", "0"); // 240 ms after every part: a long receive
    Open();
    const std::string path = (library / "slow.syx").string();
    prompter.answers.push_back(path);
    Click(ids::kReceiveButton);
    ASSERT_TRUE(window->Transfers().IsRunning());

    Click(ids::kSendButton);
    Click(ids::kReceiveButton);
    EXPECT_EQ(prompter.warnings, (std::vector<std::string>(2, library::kTransferRunningText)));

    // Let a few parts arrive, then quit in the middle of the receive.
    QTest::qWait(600);
    const auto started = std::chrono::steady_clock::now();
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(g_midiOut.IsOpen());

    // A receive cut short saves nothing, and leaves nothing half-written in the library.
    EXPECT_TRUE(std::filesystem::is_empty(library.Path()));
}

// A receive that fails leaves the file it was to replace as it was, and says so; the check of
// the ports comes before the file name is asked for.
TEST_F(TransferWindowTest, FailedReceiveKeepsTheExistingFileAndSaysNothingWasSaved) {
    const std::string path = (library / "backup.syx").string();
    const protocol::Bytes before = MakeNamedDump(64);
    WriteBytes(path, before);
    WriteSetting("config", "DerPath", path);
    Open();
    window->Transfers().SetTimings(
        {std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::nullopt});
    auto switches = Model().Switches();
    switches.silent = true;
    Model().SetSwitches(switches);
    prompter.answers.push_back(path);
    Click(ids::kReceiveButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_lastSentFile.empty(); }));

    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_EQ(prompter.warnings[0], std::string(g_notRespondingText) +
                                        "\n\nNothing was saved: " + path + " is unchanged.");
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"backup.syx"});
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text(), "");
    EXPECT_EQ(g_profile.GetString("config", "DerPath", "x"), "");
}

TEST_F(TransferWindowTest, ReceiveWithoutAnInputSaysSoBeforeAskingForAFileName) {
    WriteSetting("device", "MidiIn", "<none>");
    Open();
    prompter.answers.push_back((library / "never.syx").string());
    Click(ids::kReceiveButton);
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{library::kReceiveNeedsInputText});
    // The file dialog was not shown: its answer is still waiting.
    EXPECT_EQ(prompter.answers.size(), 1u);
}

// What Send sends is what the list shows selected.
TEST_F(TransferWindowTest, SendFollowsTheSelectedFile) {
    WriteBytes(library / "a.syx", MakeDump({MakeBody("FILE A", 1)}));
    WriteBytes(library / "b.syx", MakeDump({MakeBody("FILE B", 2)}));
    const std::string text = "these are notes, not patches\n";
    WriteBytes(library / "c.syx", protocol::Bytes(text.begin(), text.end()));
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);

    files->setCurrentRow(1);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(Model().InternalPatch(0), MakeBody("FILE B", 2));

    // A file without patches is listed with its own path, and refused.
    files->setCurrentRow(2);
    Model().ClearLog();
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(prompter.warnings,
              std::vector<std::string>{library::NoPatchRecordText(library / "c.syx")});
    EXPECT_TRUE(Model().Log().empty());

    // Nothing selected: nothing is sent, nothing is said.
    files->clearSelection();
    Click(ids::kSendButton);
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_EQ(prompter.warnings.size(), 1u);
    EXPECT_TRUE(Model().Log().empty());
}

TEST_F(TransferWindowTest, FailedSendClearsTheLastSentFile) {
    WriteBytes(library / "bank.syx", MakeDump({MakeBody("ONE", 1)}));
    WriteSetting("config", "DerPath", (library / "bank.syx").string());
    Open();
    window->Transfers().SetTimings(
        {std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::nullopt});
    driver->Instrument().SetHoldDoneNotices(true);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_lastSentFile.empty(); }));
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{g_notRespondingText});
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text(), "");
}

// Quitting while the instrument never answers and the output never reports done: the window
// closes at once, and nothing reaches into it afterwards.
TEST_F(TransferWindowTest, QuittingWithAWorkerThatWouldWaitForeverNeitherHangsNorLeavesItBehind) {
    Open();
    auto switches = Model().Switches();
    switches.silent = true;
    Model().SetSwitches(switches);
    driver->Instrument().SetHoldDoneNotices(true);
    prompter.answers.push_back((library / "never.syx").string());
    Click(ids::kReceiveButton);
    ASSERT_TRUE(window->Transfers().IsRunning());
    QTest::qWait(50);

    const auto started = std::chrono::steady_clock::now();
    window->close();
    window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Notices the ports still send go nowhere.
    driver->Instrument().InjectInput(MakeDump({MakeBody("LATE", 1)}));
    QTest::qWait(50);
    EXPECT_TRUE(std::filesystem::is_empty(library.Path()));
    EXPECT_TRUE(prompter.warnings.empty());
}

} // namespace
} // namespace tessaloom::test
