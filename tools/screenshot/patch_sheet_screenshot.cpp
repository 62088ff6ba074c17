// Renders the Patch Sheet window offscreen into a PNG for the README: a pad patch compared with a
// variant of it, its sound also found in another bank of a small temporary library.
//   tessaloom-patch-sheet-screenshot [OUTPUT.png]

#include "library/ui/patch_sheet_window.h"
#include "protocol/sysex_layout.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tessaloom;
using protocol::PatchBody;

// Writes the name into the first kPatchNameSize bytes and pads the rest with spaces. A longer name
// is cut at that size. For example, "Warm Pad" fills 8 bytes and spaces follow.
void SetName(PatchBody& body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
}

// Writes raw bytes at the given offsets, in list order, so a later pair for the same offset wins.
// Each offset must lie inside the body.
void Set(PatchBody& body, std::initializer_list<std::pair<int, int>> values) {
    for (const auto& [offset, value] : values)
        body[static_cast<std::size_t>(offset)] = static_cast<protocol::Byte>(value);
}

// A slow string pad: three tones on, the third a wave of a card.
PatchBody WarmPad() {
    // Value-initialised, so every byte no Set call below touches stays zero.
    PatchBody body{};
    SetName(body, "Warm Pad");
    // Raw values at fixed offsets shared by the whole patch. The list is not sorted (103 comes
    // before 102), and since no offset repeats, the order has no effect.
    Set(body, {{16, 82},  {17, 50},  {20, 2},   {21, 2},   {24, 0b0111}, {25, 0b0001}, {29, 30},
               {34, 17},  {35, 7},   {36, 1},   {37, 15},  {39, 13},     {62, 60},     {65, 50},
               {68, 50},  {70, 0},   {92, 1},   {93, 1},   {94, 1},      {95, 4},      {96, 60},
               {97, 20},  {98, 60},  {99, 70},  {103, 60}, {102, 110},   {105, 90},    {108, 115},
               {106, 40}, {109, 40}, {110, 55}, {111, 3},  {112, 20},    {113, 40},    {114, 10},
               {115, 30}, {116, 75}, {117, 1}});
    // The four tones get the same settings, and t is the start of the tone's block: for tone 2,
    // kToneBlockStart + 2 * kToneBlockSize. Only t + 9 (tone 1 gets 56, the others 50) and t + 44
    // (35, 65, then 50 for tones 2 and 3) differ between tones.
    for (int tone = 0; tone < 4; ++tone) {
        const int t = protocol::kToneBlockStart + tone * protocol::kToneBlockSize;
        // These two bytes lie outside the tone blocks, one per tone at 46 + tone and 54 + tone.
        // Tone 3, for example, writes offsets 49 and 57.
        Set(body, {{46 + tone, 127}, {54 + tone, 64}});
        Set(body, {{t + 8, 48},
                   {t + 9, 50 + (tone == 1 ? 6 : 0)},
                   {t + 11, 12},
                   {t + 12, 12},
                   {t + 13, 1},
                   {t + 14, 50},
                   {t + 15, 50},
                   {t + 16, 10},
                   {t + 17, 50},
                   {t + 19, 50},
                   {t + 21, 50},
                   {t + 23, 50},
                   {t + 24, 2},
                   {t + 25, 62},
                   {t + 26, 18},
                   {t + 27, 10},
                   {t + 28, 62},
                   {t + 29, 55},
                   {t + 30, 50},
                   {t + 31, 10},
                   {t + 32, 70},
                   {t + 33, 80},
                   {t + 34, 60},
                   {t + 35, 70},
                   {t + 36, 50},
                   {t + 37, 60},
                   {t + 38, 65},
                   {t + 40, 85},
                   {t + 42, 60},
                   {t + 43, 10},
                   {t + 44, tone == 0   ? 35
                            : tone == 1 ? 65
                                        : 50},
                   {t + 45, 7},
                   {t + 46, 60},
                   {t + 47, 50},
                   {t + 48, 10},
                   {t + 49, 65},
                   {t + 50, 100},
                   {t + 51, 60},
                   {t + 52, 90},
                   {t + 53, 70},
                   {t + 54, 85},
                   {t + 55, 72},
                   {t + 56, 1},
                   {t + 57, 1},
                   {t + 58, 1},
                   {t + 59, 45},
                   {t + 60, 20},
                   {t + 61, 60},
                   {t + 64, 53},
                   {t + 65, 50},
                   {t + 66, 50},
                   {t + 67, 0},
                   {t + 68, 30},
                   {t + 70, 50},
                   {t + 73, 50},
                   {t + 74, 50},
                   {t + 75, 50},
                   {t + 77, 60},
                   {t + 79, 50},
                   {t + 81, 50},
                   {t + 83, 50},
                   {t + 85, 50},
                   {t + 87, 50},
                   {t + 89, 50},
                   {t + 91, 50},
                   {t + 76, 4},
                   {t + 78, 1}});
    }
    // Tone A: Soft Pad (13); tone B: Strings (142); tone C: wave 5 of a card.
    const int a = protocol::kToneBlockStart;
    // Applied after the loop, at offsets 0 to 2 of the first three tone blocks, which the loop
    // leaves at zero. The fourth tone keeps zero there.
    Set(body, {{a + 2, 12},
               {a + protocol::kToneBlockSize + 1, 1},
               {a + protocol::kToneBlockSize + 2, 13},
               {a + 2 * protocol::kToneBlockSize, 1},
               {a + 2 * protocol::kToneBlockSize + 2, 4}});
    return body;
}

void WriteDump(const std::filesystem::path& path, const std::vector<PatchBody>& bodies) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        const protocol::PatchRecord record = protocol::BuildPatchRecord(
            protocol::kFactoryDeviceByte, static_cast<int>(p), bodies[p]);
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
}

// Every filler shares the pad's settings except its name and byte 16, which is seed % 100. Seeds
// 0..63 and 100..163 give 0..63 there, never the pad's 82 or the brighter variant's 90. Filler(5)
// in one file and Filler(105) in the other therefore share a sound, but none shares the pad's. For
// example, Filler(120) is named "Init 120" with byte 16 = 20.
PatchBody Filler(int seed) {
    PatchBody body = WarmPad();
    SetName(body, "Init " + std::to_string(seed));
    body[16] = static_cast<protocol::Byte>(seed % 100);
    return body;
}

} // namespace

int main(int argc, char** argv) {
    // A QT_QPA_PLATFORM set by the caller is kept; otherwise the offscreen platform lets the tool
    // run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string output = argc > 1 ? argv[1] : TESSALOOM_PATCH_SHEET_SCREENSHOT_DEFAULT;

    // Both directories are removed when main returns. The program directory receives the sound
    // index file, and the library directory receives the two dumps.
    QTemporaryDir programDir;
    QTemporaryDir libraryDir;
    if (!programDir.isValid() || !libraryDir.isValid()) {
        std::fprintf(stderr, "cannot create temporary directories\n");
        return 1;
    }
    const std::filesystem::path library = libraryDir.path().toStdString();
    const PatchBody pad = WarmPad();
    // Differs from the pad only in its name, so it is the same sound found again in bank7.syx
    // under another name.
    PatchBody copy = pad;
    SetName(copy, "Warm Pad 2");
    PatchBody brighter = pad;
    SetName(brighter, "Bright Pad");
    // Byte 16 and two bytes of tone A's block differ from the pad, which gives the comparison
    // something to show.
    Set(brighter,
        {{16, 90}, {protocol::kToneBlockStart + 25, 80}, {protocol::kToneBlockStart + 26, 30}});
    std::vector<PatchBody> pads;
    // The pad is at index 20 and its variant at 21. The ShowPatch calls below name these same
    // indexes.
    for (int p = 0; p < 64; ++p)
        pads.push_back(p == 20 ? pad : p == 21 ? brighter : Filler(p));
    std::vector<PatchBody> bank7;
    // The renamed copy is at index 18. The others are fillers seeded 100..163.
    for (int p = 0; p < 64; ++p)
        bank7.push_back(p == 18 ? copy : Filler(100 + p));
    WriteDump(library / "Pads and Strings.syx", pads);
    WriteDump(library / "bank7.syx", bank7);

    library::PatchSheetWindow window;
    window.resize(window.sizeHint().width(), 800);
    // Indexes the library's dumps into the index file inside the temporary program directory, not
    // the user's own.
    window.WatchLibrary(library, std::filesystem::path(programDir.path().toStdString()) /
                                     library::kSoundIndexFileName);
    // The variant is shown and pinned first, so that the pad shown next is compared with it.
    // Swapping the calls would compare the other way round.
    window.ShowPatch({"Pads and Strings.syx", 21, brighter});
    window.TogglePin();
    window.ShowPatch({"Pads and Strings.syx", 20, pad});
    window.show();
    // Events are pumped for up to 20 s until the index is ready. On timeout, the image is still
    // taken without it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!window.IndexReady() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The tones' filter, where the compared patch differs, in view.
    QTreeWidget* tree = window.Tree();
    // Collapses every top-level section except the first and the last (the tones). With 6
    // sections, for example, sections 1 to 4 are collapsed.
    for (int section = 1; section < tree->topLevelItemCount() - 1; ++section)
        tree->collapseItem(tree->topLevelItem(section));
    QTreeWidgetItem* tones = tree->topLevelItem(tree->topLevelItemCount() - 1);
    // Inside the tones, only groups that have children are collapsed, and TVF and WG stay open.
    for (int group = 0; group < tones->childCount(); ++group)
        if (tones->child(group)->childCount() > 0 && tones->child(group)->text(0) != "TVF" &&
            tones->child(group)->text(0) != "WG")
            tree->collapseItem(tones->child(group));
    // Lets the collapsed tree lay out and repaint before grab() renders the window.
    QApplication::processEvents();
    if (!window.grab().save(QString::fromStdString(output), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
