// Renders the real main window offscreen, on a small temporary library, into a PNG for the README:
//   tessaloom-screenshot [OUTPUT.png [ICON.png [DIALOGS_DIR]]]
// The program icon goes to ICON.png (64 x 64) when given; with DIALOGS_DIR the About box and the
// MIDI settings dialog are rendered there too.

#include "app/about_dlg.h"
#include "app/artwork.h"
#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "app/midi_settings_dlg.h"
#include "base/control_ids.h"
#include "base/profile_file.h"
#include "base/settings_keys.h"
#include "instrument/instrument_driver.h"
#include "instrument/jd990_model.h"
#include "midi/midi_ports.h"
#include "protocol/sysex_layout.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace tessaloom;

// A dump of the virtual instrument's demo patches, starting at `first`.
void WriteDump(const std::filesystem::path& path, int first) {
    // Patch p holds demo patch (first + p) % 64, so every file holds all 64 demo patches, rotated.
    // For example, with first = 48, patch 20 holds demo patch 4.
    std::ofstream out(path, std::ios::binary);
    for (int p = 0; p < 64; ++p) {
        const protocol::PatchRecord record = protocol::BuildPatchRecord(
            protocol::kFactoryDeviceByte, p, instrument::DemoPatch((first + p) % 64));
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string output = argc > 1 ? argv[1] : TESSALOOM_SCREENSHOT_DEFAULT;

    QTemporaryDir programDir;
    QTemporaryDir libraryDir;
    if (!programDir.isValid() || !libraryDir.isValid()) {
        std::fprintf(stderr, "cannot create temporary directories\n");
        return 1;
    }
    const std::filesystem::path library = libraryDir.path().toStdString();
    // Starting points of 0, 16, 32 and 48 make each file begin with different patches.
    WriteDump(library / "Factory Bank.syx", 0);
    WriteDump(library / "gig 2024.syx", 16);
    WriteDump(library / "Pads and Strings.syx", 32);
    WriteDump(library / "received 03.syx", 48);

    // Set before the app and its window are made. It is released only after the ports are closed
    // at the end of main.
    g_midiDriver = std::make_shared<instrument::InstrumentDriver>();
    ui::CLibrarianApp app(programDir.path().toStdString());
    app.Prepare();
    // Written after Prepare. They point the library at the temporary dumps and the MIDI output at
    // the in-process instrument.
    settings::Write(settings::kLibraryDir, library.string());
    settings::Write(settings::kMidiOut, instrument::kInProcessInstrumentName);
    settings::Write(settings::kLastSentFile, (library / "gig 2024.syx").string());

    int status = 0;
    {
        ui::CLibrarianDlg window;
        window.show();
        QApplication::processEvents();
        // The Find results as a search leaves them.
        ui::FindControl<QLineEdit>(&window, ids::kFindEdit)->setText(QStringLiteral("pad"));
        ui::FindControl<QPushButton>(&window, ids::kFindButton)->click();
        QApplication::processEvents();
        if (!window.grab().save(QString::fromStdString(output), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", output.c_str());
            status = 1;
        }
        // A failed icon save sets the status to 1 but prints no message.
        if (argc > 2 && !ui::DrawProgramIcon(64).save(QString::fromLocal8Bit(argv[2]), "PNG"))
            status = 1;
        if (argc > 3) {
            const QString dir = QString::fromLocal8Bit(argv[3]);
            // Both dialogs are children of the main window. One processEvents call lets both lay
            // out before they are grabbed.
            ui::CAboutDlg about(&window);
            about.show();
            ui::CMidiSettingsDlg settings(&window);
            settings.show();
            QApplication::processEvents();
            if (!about.grab().save(dir + "/about.png", "PNG") ||
                !settings.grab().save(dir + "/midi-settings.png", "PNG"))
                status = 1;
        }
        window.close();
    }
    CloseMidiPorts();
    g_midiDriver.reset();
    return status;
}
