// Send and Receive from the window, against the in-process instrument.

#include "app_test_support.h"

#include "app/end_signals.h"
#include "base/library_paths.h"
#include "base/profile_file.h"
#include "instrument/jd990_model.h"
#include "midi/midi_ports.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_file_reader.h"
#include "transfer/transfers.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <map>
#include <sstream>

#include "midi/sysex_buffer.h"
#include "transfer/dump_receiver.h"
#include "transfer/dump_sender.h"
#include "transfer/ui/send_question.h"
#include "transfer/ui/transfer_panel.h"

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
    WriteSetting("config", "SendVerify", "0"); // a plain send, nothing read back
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

// A file name is any bytes: sending a file whose name holds a line end, a tab, an escape sequence
// or bytes that are not UTF-8 stores its path as it is on disk, and no other setting changes.
TEST_F(TransferWindowTest, ASentFilesNameCannotWriteASetting) {
    const char* const names[] = {
        "evil\nSendNoAsk=1.syx", "evil\r\n[device]\r\nMidiID=99.syx",
        "tab\tSendNoAsk=1.syx",  "\x1b]0;owned\x07\x1b[2J.syx",
        "caf\xe9\xff.syx",
    };
    for (const char* name : names) {
        SCOPED_TRACE(::testing::PrintToString(std::string(name)));
        window.reset();
        CloseMidiPorts();
        for (const auto& entry : std::filesystem::directory_iterator(library.Path()))
            std::filesystem::remove(entry.path());
        WriteBytes(library / name, MakeDump({MakeBody("HOSTILE", 5)}));
        Open();
        const std::string path = (library / name).string();
        ASSERT_EQ(window->Library().ListedFilePath().string(), path);
        Click(ids::kSendButton);
        ASSERT_TRUE(WaitForTransfer());
        ASSERT_TRUE(window->Transfers().LastResult().completed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_lastSentFile == path; }));

        EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), path);
        EXPECT_EQ(g_profile.GetInt("config", "SendNoAsk", 0), 0);
        EXPECT_EQ(g_profile.GetInt("device", "MidiID", 17), 17);
        // No line but the program's own: one section of each name, one SendNoAsk, no MidiID.
        const std::string after = ReadSettingsFile();
        std::map<std::string, int> starts;
        std::istringstream in(after);
        for (std::string line; std::getline(in, line);)
            ++starts[line.substr(0, line.find('=') == std::string::npos ? line.size()
                                                                        : line.find('='))];
        EXPECT_EQ(starts["[device]"], 1) << after;
        EXPECT_EQ(starts["[config]"], 1) << after;
        EXPECT_LE(starts["SendNoAsk"], 1) << after;
        EXPECT_EQ(starts["MidiID"], 0) << after;
        EXPECT_EQ(starts["DerPath"], 1) << after;
        EXPECT_EQ(after.find('\r'), std::string::npos);
        EXPECT_EQ(after.find('\t'), std::string::npos);
        EXPECT_EQ(after.find('\x1b'), std::string::npos);
        // The next start reads the same path back.
        window.reset();
        CloseMidiPorts();
        Open();
        EXPECT_EQ(g_lastSentFile, path);
    }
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

// What the window receives besides the patches, from the Instrument menu and from the menu of the
// button beside Receive: the whole instrument and the memory card, each block in the Data Sets
// the instrument sends it in.
struct ReceiveEntry {
    const char* name;
    // The object name of the menu entry.
    const char* action;
    transfer::ReceiveScope scope;
    std::span<const protocol::MemoryBlock> blocks;
    const char* suggestedName;
    const char* endLine;
};

class ReceiveEntryTest : public TransferWindowTest,
                         public ::testing::WithParamInterface<ReceiveEntry> {};

TEST_P(ReceiveEntryTest, ReceivesIntoTheChosenFileWithItsOwnName) {
    const ReceiveEntry& e = GetParam();
    Model().FillRandomMemory(31);
    Model().SetCardInserted(true);
    Open();
    const std::string path = (library / "received.syx").string();
    prompter.answers.push_back(path);

    QAction* action = window->findChild<QAction*>(QString::fromLatin1(e.action));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    // The Receive button is the receive's Stop meanwhile, whichever entry started it.
    EXPECT_EQ(Control<QPushButton>(ids::kReceiveButton)->text(), "Stop");
    ASSERT_TRUE(WaitForTransfer());

    ASSERT_EQ(prompter.fileDialogs.Items().size(), 1u);
    EXPECT_EQ(prompter.fileDialogs.Items()[0].defaultName, e.suggestedName);
    EXPECT_TRUE(prompter.warnings.Items().empty());
    protocol::Bytes expected;
    for (const protocol::MemoryBlock& block : e.blocks) {
        const protocol::Bytes messages = protocol::BuildBlockMessages(
            protocol::kFactoryDeviceByte, block, Model().Memory(block.base, block.Size()));
        expected.insert(expected.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(ReadBytes(path), expected);
    const std::string status = Control<QLabel>(ids::kTransferStatus)->text().toStdString();
    EXPECT_EQ(status.rfind(std::string(e.endLine) + " into received.syx in ", 0), 0u) << status;
    EXPECT_EQ(Control<QPushButton>(ids::kReceiveButton)->text(), "&Receive...");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ReceiveEntryTest,
    ::testing::Values(
        ReceiveEntry{"MenuWhole", "actionReceiveWhole", transfer::ReceiveScope::WholeInstrument,
                     protocol::InternalBackupBlocks(), "JD-990 backup.syx",
                     "Received the whole instrument (system, 16 performances, 64 patches, rhythm "
                     "setup)"},
        ReceiveEntry{"MenuCard", "actionReceiveCard", transfer::ReceiveScope::Card,
                     protocol::CardBlocks(), "JD-990 card.syx",
                     "Received the memory card (16 performances, 64 patches, rhythm setup)"},
        ReceiveEntry{"ButtonWhole", transfer::kReceiveWholeName,
                     transfer::ReceiveScope::WholeInstrument, protocol::InternalBackupBlocks(),
                     "JD-990 backup.syx",
                     "Received the whole instrument (system, 16 performances, 64 patches, rhythm "
                     "setup)"},
        ReceiveEntry{"ButtonCard", transfer::kReceiveCardName, transfer::ReceiveScope::Card,
                     protocol::CardBlocks(), "JD-990 card.syx",
                     "Received the memory card (16 performances, 64 patches, rhythm setup)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The patches stay where they were: the Receive button itself, the Instrument menu's first
// receive entry (under its old name) and the first entry of the button's menu.
TEST_F(TransferWindowTest, PatchEntriesReceiveThePatchesAsTheButtonDoes) {
    Open();
    auto* choice =
        window->findChild<QToolButton*>(QString::fromLatin1(transfer::kReceiveChoiceName));
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(choice->menu(), nullptr);
    EXPECT_TRUE(choice->isVisible());
    std::vector<std::string> entries;
    for (QAction* action : choice->menu()->actions())
        entries.push_back(action->text().toStdString());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"&Patches...", "&Whole Instrument...", "Memory &Card..."}));
    QAction* menuEntry = window->findChild<QAction*>(QStringLiteral("actionReceive"));
    ASSERT_NE(menuEntry, nullptr);
    EXPECT_EQ(menuEntry->text(), "Receive &Patches...");

    int n = 0;
    for (QAction* action : {menuEntry, window->findChild<QAction*>(
                                           QString::fromLatin1(transfer::kReceivePatchesName))}) {
        ASSERT_NE(action, nullptr);
        const std::string path = (library / ("patches" + std::to_string(++n) + ".syx")).string();
        prompter.answers.push_back(path);
        action->trigger();
        ASSERT_TRUE(WaitForTransfer());
        EXPECT_EQ(prompter.fileDialogs.Items().back().defaultName, "dump.syx");
        EXPECT_EQ(ReadBytes(path).size(), protocol::kDumpFileSize);
    }
    EXPECT_TRUE(prompter.warnings.Items().empty());
}

// Without a card the receive says so and saves nothing; the last-sent file, which tells what the
// instrument's own memory holds, stays as it was.
TEST_F(TransferWindowTest, CardReceiveWithoutACardSaysSoAndSavesNothing) {
    Open();
    const std::string path = (library / "card.syx").string();
    prompter.answers.push_back(path);
    window->findChild<QAction*>(QStringLiteral("actionReceiveCard"))->trigger();
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_EQ(prompter.warnings.Items().size(), 1u);
    EXPECT_EQ(prompter.warnings.Items()[0].rfind(transfer::kNoCardText, 0), 0u)
        << prompter.warnings.Items()[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(library.Path()));
    EXPECT_FALSE(window->Transfers().LastResult().completed);
}

// Quitting during a whole receive names what is being received.
TEST_F(TransferWindowTest, QuittingDuringAWholeReceiveAsksFirst) {
    WriteSetting("device", "MidiTiming", "0"); // 240 ms after every answer: a long receive
    Open();
    prompter.answers.push_back((library / "whole.syx").string());
    window->findChild<QAction*>(QStringLiteral("actionReceiveWhole"))->trigger();
    ASSERT_TRUE(window->Transfers().IsRunning());
    prompter.yesNoAnswer = true;
    window->close();
    ASSERT_EQ(prompter.questions.Items().size(), 1u);
    EXPECT_EQ(prompter.questions.Items()[0].rfind(
                  "The whole instrument is being received from the JD-990 into whole.syx.", 0),
              0u)
        << prompter.questions.Items()[0];
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_TRUE(std::filesystem::is_empty(library.Path()));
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

    // Send is refused; Receive is the receive's Stop now.
    Click(ids::kSendButton);
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{transfer::kTransferRunningText});
    EXPECT_EQ(Control<QPushButton>(ids::kReceiveButton)->text(), "Stop");
    EXPECT_EQ(Control<QPushButton>(ids::kSendButton)->text(), "&Send");

    // Let a few parts arrive, then quit in the middle of the receive, after the question.
    QTest::qWait(600);
    prompter.yesNoAnswer = true;
    const auto started = std::chrono::steady_clock::now();
    window->close();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_NE(prompter.questions[0].find("Stop the receive and quit?"), std::string::npos);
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
    EXPECT_EQ(prompter.warnings[0], std::string(kNotRespondingText) +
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
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{transfer::kReceiveNeedsInputText});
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
              std::vector<std::string>{transfer::NoPatchRecordText(library / "c.syx")});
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
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{kNotRespondingText});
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

    prompter.yesNoAnswer = true;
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

// What the window says of a transfer's end, from the outcome alone.
TEST(TransferEndTexts, SayWhatHappenedAndWhatTheInstrumentHolds) {
    transfer::BytesWritten all{};
    for (transfer::PatchBytes& bytes : all)
        bytes.set();
    transfer::BytesWritten part{}; // 11-13 whole, 14 its first 374 bytes, 21 and 23 whole
    part[0].set();
    part[1].set();
    part[2].set();
    for (std::size_t i = 0; i < 374; ++i)
        part[3].set(i);
    part[8].set();
    part[10].set();
    const auto outcome = [](transfer::TransferKind kind, bool completed, bool stopped,
                            const transfer::BytesWritten& written, int ms) {
        transfer::TransferResult r;
        r.kind = kind;
        r.completed = completed;
        r.stopped = stopped;
        r.file = "/lib/gig 2024.syx";
        r.bytesWritten = written;
        r.took = std::chrono::milliseconds(ms);
        return r;
    };
    using K = transfer::TransferKind;
    struct Case {
        transfer::TransferResult result;
        std::string line;
    };
    const Case cases[] = {
        {outcome(K::Send, true, false, all, 14249), "Sent gig 2024.syx (64 patches) in 14.2 s"},
        {outcome(K::Send, true, false, part, 1000), "Sent gig 2024.syx (5 patches) in 1.0 s"},
        // Only the temporary patch, or other data: no count of internal patches.
        {outcome(K::Send, true, false, {}, 300), "Sent gig 2024.syx in 0.3 s"},
        {outcome(K::Receive, true, false, {}, 61000),
         "Received 64 patches into gig 2024.syx in 1 min 01 s"},
        {outcome(K::Send, false, true, part, 900),
         "Send of gig 2024.syx stopped after 5 patches: the JD-990 holds a mix."},
        {outcome(K::Send, false, true, {}, 10),
         "Send of gig 2024.syx stopped before the JD-990 took any patch."},
        {outcome(K::Receive, false, true, {}, 10),
         "Receive stopped: nothing was saved, gig 2024.syx was not written."},
        // A failure has its own message box.
        {outcome(K::Send, false, false, part, 10), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transfer::TransferEndLine(c.result), c.line);

    const std::string told = transfer::SendStoppedText(outcome(K::Send, false, true, part, 900));
    EXPECT_NE(told.find("Internal patches 11-13, 21, 23 now hold the patches of gig 2024.syx."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("Internal patch 14 got only part of its data"), std::string::npos) << told;
}

// The question before a send names what the file replaces, what of it is not sent and the
// patches whose messages the instrument will ignore.
TEST(SendQuestionTexts, NameWhatTheFileReplaces) {
    TempDir dir;
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("Q " + std::to_string(i), 300 + i));
    WriteBytes(dir / "bank.syx", MakeDump(bodies));
    WriteBytes(dir / "half.syx", MakeDump({bodies.begin(), bodies.begin() + 32}));
    protocol::Bytes cut = MakeDump(bodies);
    cut.resize(20000);
    WriteBytes(dir / "cut.syx", cut);
    protocol::Bytes temporary;
    for (int k = 1; k <= protocol::kPartCount; ++k) {
        const protocol::Bytes m = protocol::BuildDataSet(
            protocol::kFactoryDeviceByte, protocol::kTemporaryPatchArea, 0, k, bodies[0]);
        temporary.insert(temporary.end(), m.begin(), m.end());
    }
    WriteBytes(dir / "temp.syx", temporary);
    protocol::Bytes bad = MakeDump({bodies.begin(), bodies.begin() + 3});
    bad[129 + 265] ^= 0x01; // patch 11, part 2: its checksum
    WriteBytes(dir / "bad.syx", bad);

    const std::pair<const char*, std::string> cases[] = {
        {"bank.syx", "Send bank.syx to the JD-990? Its 64 internal patches will be replaced."},
        {"half.syx", "Send half.syx to the JD-990? Internal patches 11-48 will be replaced."},
        {"cut.syx",
         "Send cut.syx to the JD-990? Internal patches 11-56 will be replaced. Internal patch 57 "
         "will be replaced in part.\n\ncut.syx ends inside patch 57: 38 whole patches; its "
         "cut-off last message is not sent."},
        {"temp.syx", "Send temp.syx to the JD-990? The temporary patch will be replaced."},
        {"bad.syx",
         "Send bad.syx to the JD-990? Internal patches 12-13 will be replaced. Internal patch 11 "
         "will be replaced in part.\n\nThe file's message for patch 11 has a wrong checksum (the "
         "instrument ignores it): that patch will not be as the file has it."},
    };
    for (const auto& [name, text] : cases) {
        const protocol::SysexMessages messages = protocol::ReadSysexMessages(dir / name);
        EXPECT_EQ(transfer::SendQuestionText(dir / name, transfer::PlanSend(messages)), text);
    }
}

// A file that writes more than patches: the question names every kind of block, in the memory's
// order, and those written only in part apart.
TEST(SendQuestionTexts, NameEveryKindOfBlockTheFileReplaces) {
    TempDir dir;
    constexpr std::uint32_t kSeed = 5;
    const auto internal = protocol::InternalBackupBlocks();
    std::vector<protocol::MemoryBlock> performances;
    std::vector<protocol::MemoryBlock> patches;
    for (const protocol::MemoryBlock& block : internal) {
        if (block.kind == protocol::BlockKind::Performance)
            performances.push_back(block);
        if (block.kind == protocol::BlockKind::Patch)
            patches.push_back(block);
    }
    const auto cut = [](protocol::Bytes file, std::size_t bytes) {
        file.resize(file.size() - bytes);
        return file;
    };
    const auto join = [](protocol::Bytes a, const protocol::Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::size_t rhythmKey = protocol::kRhythmKeySize + protocol::kDataSetOverhead;
    const std::size_t patchTail =
        protocol::kPartMessageLengths[1] + protocol::kPartMessageLengths[2];
    const std::size_t performanceParts =
        protocol::kPerformancePartSize * protocol::kPerformancePartCount +
        protocol::kDataSetOverhead;
    protocol::Bytes damaged = MakeBlocksFile(performances, kSeed);
    // Performance 2's first message: its checksum.
    damaged[2 * (protocol::kPerformanceCommonSize + protocol::kDataSetOverhead) + performanceParts -
            2] ^= 0x01;
    const struct {
        const char* name;
        protocol::Bytes file;
        std::string replaced;
    } cases[] = {
        {"whole", MakeBlocksFile(internal, kSeed),
         "The system settings, performances 1-16, internal patches 11-88 and the rhythm setup "
         "will be replaced."},
        {"card", MakeBlocksFile(protocol::CardBlocks(), kSeed),
         "Card performances 1-16, card patches 11-88 and the card rhythm setup will be "
         "replaced."},
        {"patches", MakeNamedDump(64), "Its 64 internal patches will be replaced."},
        {"three patches", MakeNamedDump(3), "Internal patches 11-13 will be replaced."},
        {"performances 1-4", MakeBlocksFile(std::span(performances).first(4), kSeed),
         "Performances 1-4 will be replaced."},
        {"performance 9", MakeBlocksFile(std::span(performances).subspan(8, 1), kSeed),
         "Performance 9 will be replaced."},
        {"rhythm cut short", cut(MakeBlocksFile(internal, kSeed), 4 * rhythmKey),
         "The system settings, performances 1-16 and internal patches 11-88 will be replaced. "
         "The rhythm setup will be replaced in part."},
        {"performances and patches",
         cut(join(MakeBlocksFile(std::span(performances).subspan(4, 3), kSeed),
                  MakeBlocksFile(std::span(patches).first(10), kSeed)),
             patchTail),
         "Performances 5-7 and internal patches 11-21 will be replaced. Internal patch 22 will "
         "be replaced in part."},
        {"performance cut short",
         cut(MakeBlocksFile(std::span(performances).first(2), kSeed), performanceParts),
         "Performance 1 will be replaced. Performance 2 will be replaced in part."},
        {"damaged performance", damaged,
         "Performances 1, 3-16 will be replaced. Performance 2 will be replaced in part.\n\nThe "
         "file's message for performance P02 has a wrong checksum (the instrument ignores it): it "
         "will not be as the file has it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".syx");
        WriteBytes(path, c.file);
        const std::string expected =
            "Send " + path.filename().string() + " to the JD-990? " + c.replaced;
        EXPECT_EQ(
            transfer::SendQuestionText(path, transfer::PlanSend(protocol::ReadSysexMessages(path))),
            expected);
        // The window asks it for every file that is sent, performances only too.
        EXPECT_EQ(transfer::ReadSendQuestion(path), expected);
    }
}

// The question before a send, its "Do not ask again", and the line that tells how a transfer
// ended; Stop during a send and a receive; closing the window during a transfer.
class GuardedTransferTest : public TransferWindowTest {
protected:
    void SetUp() override {
        TransferWindowTest::SetUp();
        for (int i = 0; i < 64; ++i)
            bodies.push_back(MakeBody("NEW " + std::to_string(i), 200 + i));
        WriteBytes(library / "bank.syx", MakeDump(bodies));
    }

    // Waits until the instrument has taken `count` messages.
    bool WaitForMessages(std::size_t count) {
        return QTest::qWaitFor([&] { return Model().Log().size() >= count; }, 20000);
    }

    std::string ButtonText(int id) { return Control<QPushButton>(id)->text().toStdString(); }
    std::string StatusLine() { return Control<QLabel>(ids::kTransferStatus)->text().toStdString(); }
};

TEST_F(GuardedTransferTest, SendAsksFirstAndDoNotAskAgainIsRememberedOnlyWithSend) {
    Open();
    Model().ClearLog();

    // Cancel, also with "Do not ask again" ticked: nothing is sent, nothing remembered.
    prompter.askAccept = false;
    for (const bool ticked : {false, true}) {
        prompter.ticks.clear();
        prompter.ticks.push_back(ticked);
        prompter.ticks.push_back(false);
        Click(ids::kSendButton);
        EXPECT_FALSE(window->Transfers().IsRunning());
    }
    ASSERT_EQ(prompter.asked.size(), 2u);
    const Question question = prompter.asked[0];
    EXPECT_EQ(question.text,
              "Send bank.syx to the JD-990? Its 64 internal patches will be replaced.");
    EXPECT_EQ(question.acceptText, "Send");
    EXPECT_EQ(question.rejectText, "Cancel");
    ASSERT_EQ(question.checkBoxes.size(), 2u);
    EXPECT_EQ(question.checkBoxes[0].text, "Do not ask again");
    EXPECT_FALSE(question.checkBoxes[0].checked);
    EXPECT_EQ(question.checkBoxes[1].text, "Verify after sending");
    // Ticked until the user unticks it, whenever an input is chosen (the fixture chose one).
    EXPECT_TRUE(question.checkBoxes[1].checked);
    EXPECT_TRUE(Model().Log().empty());
    EXPECT_EQ(ReadSettingsFile().find("SendNoAsk=1"), std::string::npos);

    // Send without the tick: sent, and asked again next time.
    prompter.askAccept = true;
    prompter.ticks.clear();
    prompter.ticks.push_back(false);
    prompter.ticks.push_back(false);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_TRUE(window->Transfers().LastResult().completed);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(prompter.asked.size(), 4u);

    // Send with the tick: remembered, and from then on neither Send nor a double-click asks.
    prompter.ticks.clear();
    prompter.ticks.push_back(true);
    prompter.ticks.push_back(false);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(prompter.asked.size(), 5u);
    EXPECT_NE(ReadSettingsFile().find("SendNoAsk=1"), std::string::npos);
    Model().ClearLog();
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    DoubleClickRow(Control<QListWidget>(ids::kFileList), 0);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(prompter.asked.size(), 5u);
    EXPECT_EQ(Model().Log().size(), 2u * 193u);
}

// "Verify after sending" is remembered like "Do not ask again" and makes the send read every
// patch back; the instrument's memory ends holding the file even when it loses a Data Set.
TEST_F(GuardedTransferTest, VerifyAfterSendingIsRememberedAndReadsThePatchesBack) {
    Open();
    auto switches = Model().Switches();
    switches.loseDataSetEvery = 50;
    Model().SetSwitches(switches);
    Model().ClearLog();
    prompter.askAccept = true;
    prompter.ticks.push_back(false);
    prompter.ticks.push_back(true);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_TRUE(window->Transfers().LastResult().completed);
    EXPECT_NE(ReadSettingsFile().find("SendVerify=1"), std::string::npos);
    for (int p = 0; p < 64; ++p)
        EXPECT_EQ(Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)]) << "patch " << p;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StatusLine().empty(); }));
    EXPECT_NE(StatusLine().find("All 64 patches verified"), std::string::npos) << StatusLine();

    // Asked again: the box now shows ticked.
    prompter.askAccept = false;
    prompter.ticks.clear();
    Click(ids::kSendButton);
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_TRUE(prompter.asked[1].checkBoxes[1].checked);
}

// A backup of the whole instrument from the window: the question names every block, Verify after
// Sending reads them all back, and the instrument ends holding the file though it loses Data Sets.
TEST_F(GuardedTransferTest, AWholeBackupIsRestoredAndVerifiedFromTheWindow) {
    constexpr std::uint32_t kSeed = 8;
    WriteBytes(library / "whole.syx", MakeBlocksFile(protocol::InternalBackupBlocks(), kSeed));
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    ASSERT_EQ(files->item(1)->text(), "whole.syx");
    files->setCurrentRow(1);
    auto switches = Model().Switches();
    switches.loseDataSetEvery = 40;
    Model().SetSwitches(switches);
    prompter.askAccept = true;
    prompter.ticks.push_back(false);
    prompter.ticks.push_back(true);
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text,
              "Send whole.syx to the JD-990? The system settings, performances 1-16, internal "
              "patches 11-88 and the rhythm setup will be replaced.");
    EXPECT_TRUE(window->Transfers().LastResult().completed)
        << window->Transfers().LastResult().error;
    for (const protocol::MemoryBlock& block : protocol::InternalBackupBlocks())
        EXPECT_EQ(Model().Memory(block.base, block.Size()), instrument::RandomBlock(block, kSeed))
            << block.Label();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StatusLine().empty(); }));
    EXPECT_NE(StatusLine().find(". Everything verified: the system settings, 16 performances, 64 "
                                "patches and the rhythm setup"),
              std::string::npos)
        << StatusLine();
}

// The question names what the file replaces, so the file is read whole first: a large one on a
// worker, the window serving its events meanwhile (its timer keeps firing), the question asked
// once the read is done and only once however often Send is pressed. A file chosen instead while
// the read runs is what Send means now: the older file is neither asked about nor sent.
TEST_F(GuardedTransferTest, ALargeFileIsReadForTheQuestionWhileTheWindowGoesOn) {
    const protocol::Bytes bank = MakeDump(bodies);
    protocol::Bytes big;
    // Whole, valid messages: the read goes through every one of them. Eight times the size read
    // at once keeps the read in the background for a good while, and keeps the test's three reads
    // within its time under the sanitizers on a loaded machine.
    while (big.size() < 8 * library::kForegroundReadSize)
        big.insert(big.end(), bank.begin(), bank.end());
    WriteBytes(library / "big.syx", big);
    Open();
    auto* files = Control<QListWidget>(ids::kFileList);
    ASSERT_EQ(files->item(1)->text(), "big.syx");
    files->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Library().ReadingInBackground(); }, 120000));
    Model().ClearLog();
    prompter.askAccept = false;

    int ticks = 0;
    int ticksWhenAsked = -1;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (ticksWhenAsked < 0 && prompter.asked.size() > 0)
            ticksWhenAsked = ticks;
    });
    timer.start();
    Click(ids::kSendButton);
    EXPECT_EQ(prompter.asked.size(), 0u) << "the click waited for the file's read";
    EXPECT_TRUE(window->TransferPanel().ReadingForQuestion());
    EXPECT_EQ(StatusLine(), "Reading big.syx...");
    Click(ids::kSendButton);
    DoubleClickRow(files, 1);
    // Generous: under the sanitizers the read of 8 MiB takes many seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->TransferPanel().ReadingForQuestion(); }, 120000));
    QTest::qWait(50);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text,
              "Send big.syx to the JD-990? Its 64 internal patches will be replaced.");
    EXPECT_GE(ticksWhenAsked, 2) << "the window's timer stood still while the file was read";
    EXPECT_TRUE(StatusLine().empty()) << StatusLine();
    EXPECT_FALSE(window->Transfers().IsRunning());

    // Another file chosen while the read runs: nothing asked, nothing sent, and the line says so.
    Click(ids::kSendButton);
    ASSERT_TRUE(window->TransferPanel().ReadingForQuestion());
    files->setCurrentRow(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->TransferPanel().ReadingForQuestion(); }, 120000));
    EXPECT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(StatusLine(), "big.syx was not sent: another file was chosen while it was read.");
    QTest::qWait(50);
    EXPECT_FALSE(window->Transfers().IsRunning());

    // Send pressed again for another large file while the first is read: only the newest is
    // asked about.
    WriteBytes(library / "big2.syx", big);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->count() == 3; }, 5000));
    ASSERT_EQ(files->item(2)->text(), "big2.syx");
    files->setCurrentRow(1);
    Click(ids::kSendButton);
    ASSERT_TRUE(window->TransferPanel().ReadingForQuestion());
    files->setCurrentRow(2);
    Click(ids::kSendButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->TransferPanel().ReadingForQuestion(); }, 120000));
    QTest::qWait(50);
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[1].text,
              "Send big2.syx to the JD-990? Its 64 internal patches will be replaced.");
    EXPECT_TRUE(StatusLine().empty()) << StatusLine();
    EXPECT_TRUE(Model().Log().empty());
}

TEST_F(GuardedTransferTest, DoubleClickOnAFileAsksAsSendDoes) {
    Open();
    Model().ClearLog();
    prompter.askAccept = false;
    DoubleClickRow(Control<QListWidget>(ids::kFileList), 0);
    EXPECT_FALSE(window->Transfers().IsRunning());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text,
              "Send bank.syx to the JD-990? Its 64 internal patches will be replaced.");
    QTest::qWait(50);
    EXPECT_TRUE(Model().Log().empty());
}

TEST_F(GuardedTransferTest, TheEndOfATransferIsToldUntilTheNextAction) {
    WriteSetting("config", "SendVerify", "0"); // a plain send, nothing read back
    Open();
    Click(ids::kSendButton);
    EXPECT_EQ(ButtonText(ids::kSendButton), "Stop");
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StatusLine().empty(); }));
    EXPECT_EQ(StatusLine().rfind("Sent bank.syx (64 patches) in ", 0), 0u) << StatusLine();
    EXPECT_EQ(StatusLine().back(), 's');
    EXPECT_EQ(ButtonText(ids::kSendButton), "&Send");

    prompter.answers.push_back((library / "received.syx").string());
    Click(ids::kReceiveButton);
    EXPECT_EQ(StatusLine(), "");
    EXPECT_EQ(ButtonText(ids::kReceiveButton), "Stop");
    ASSERT_TRUE(WaitForTransfer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StatusLine().empty(); }));
    EXPECT_EQ(StatusLine().rfind("Received 64 patches into received.syx in ", 0), 0u)
        << StatusLine();
    EXPECT_EQ(ButtonText(ids::kReceiveButton), "&Receive...");

    // The user's next click in the window ends it.
    auto* patches = Control<QListWidget>(ids::kPatchList);
    QTest::mouseClick(patches->viewport(), Qt::LeftButton, {},
                      patches->visualItemRect(patches->item(3)).center());
    EXPECT_EQ(StatusLine(), "");
    EXPECT_TRUE(prompter.warnings.empty());
}

struct StopCase {
    const char* name;
    bool escape; // Escape instead of the transfer's own button
};

class StopTest : public GuardedTransferTest, public ::testing::WithParamInterface<StopCase> {
protected:
    void Stop(int button) {
        if (GetParam().escape) {
            window->activateWindow();
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else {
            Click(button);
        }
    }
};

TEST_P(StopTest, StoppedSendSaysWhichPatchesWereWrittenAndClearsTheLastSentFile) {
    WriteSetting("device", "MidiTiming", "6"); // 60 ms after every message
    WriteSetting("config", "DerPath", (library / "bank.syx").string());
    Open();
    std::vector<protocol::PatchBody> before;
    for (int p = 0; p < 64; ++p)
        before.push_back(Model().InternalPatch(p));
    Model().ClearLog();

    Click(ids::kSendButton);
    ASSERT_EQ(ButtonText(ids::kSendButton), "Stop");
    ASSERT_TRUE(WaitForMessages(10));
    Stop(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());
    // Still open: Escape stopped the send, it did not close the window.
    EXPECT_TRUE(window->isVisible());

    const transfer::TransferResult result = window->Transfers().LastResult();
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.stopped);
    const int whole = transfer::WholePatches(result.bytesWritten);
    EXPECT_GE(whole, 3);
    EXPECT_LT(whole, 64);
    // What the message says is what the instrument holds.
    for (int p = 0; p < 64; ++p) {
        const transfer::PatchBytes& bytes = result.bytesWritten[static_cast<std::size_t>(p)];
        if (bytes.all()) {
            EXPECT_EQ(Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)]) << p;
        } else if (bytes.none()) {
            EXPECT_EQ(Model().InternalPatch(p), before[static_cast<std::size_t>(p)]) << p;
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.warnings.empty(); }));
    ASSERT_EQ(prompter.warnings.size(), 1u);
    const std::string& told = prompter.warnings[0];
    EXPECT_NE(told.find("Sending bank.syx was stopped part way"), std::string::npos) << told;
    EXPECT_NE(told.find("Internal patches 11-" + protocol::SlotIndex{whole - 1}.Label() +
                        " now hold the patches of "
                        "bank.syx"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("All other internal patches are as they were"), std::string::npos);
    EXPECT_EQ(StatusLine(), "Send of bank.syx stopped after " + std::to_string(whole) +
                                " patches: the JD-990 holds a mix.");
    EXPECT_EQ(ButtonText(ids::kSendButton), "&Send");
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text(), "");
    EXPECT_EQ(g_profile.GetString("config", "DerPath", "x"), "");
}

TEST_P(StopTest, StoppedReceiveSavesNothingAndKeepsTheOldFile) {
    WriteSetting("device", "MidiTiming", "6");
    Open();
    const std::string path = (library / "bank.syx").string();
    const protocol::Bytes old = ReadBytes(path);
    prompter.answers.push_back(path);
    Model().ClearLog();
    Click(ids::kReceiveButton);
    ASSERT_EQ(ButtonText(ids::kReceiveButton), "Stop");
    ASSERT_TRUE(WaitForMessages(8));
    Stop(ids::kReceiveButton);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_TRUE(window->isVisible());

    EXPECT_TRUE(window->Transfers().LastResult().stopped);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(Items(ids::kFileList), std::vector<std::string>{"bank.syx"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StatusLine().empty(); }));
    EXPECT_EQ(StatusLine(), "Receive stopped: nothing was saved, bank.syx is unchanged.");
    EXPECT_EQ(ButtonText(ids::kReceiveButton), "&Receive...");
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_FALSE(g_midiIn.IsOpen());
    // A stop is the user's own doing: no message box.
    EXPECT_TRUE(prompter.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTest,
                         ::testing::Values(StopCase{"StopButton", false}, StopCase{"Escape", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Closing the window during a send asks first; an end asked for by the session stops it unasked.
TEST_F(GuardedTransferTest, ClosingDuringASendAsksAndAnEndRequestStopsItUnasked) {
    WriteSetting("device", "MidiTiming", "6");
    WriteSetting("config", "DerPath", (library / "bank.syx").string());
    Open();
    Model().ClearLog();
    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForMessages(4));

    prompter.yesNoAnswer = false;
    window->close();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions[0],
              "bank.syx is being sent to the JD-990.\n\nStop the send and quit? The JD-990 will "
              "keep the patches written so far and its other patches as they were: a mix of "
              "both.");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Transfers().IsRunning());

    {
        ui::EndSignalHandler endSignals;
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    }
    EXPECT_EQ(prompter.questions.size(), 1u);
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_TRUE(window->Transfers().LastResult().stopped);
    EXPECT_LT(Model().Log().size(), 192u);
    EXPECT_EQ(g_lastSentFile, "");
    // Nobody is there to read a message box once the window is closing.
    EXPECT_TRUE(prompter.warnings.empty());
}

} // namespace
} // namespace tessaloom::test
