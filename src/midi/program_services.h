#pragma once

// What a program installs process-wide for its run, the MIDI driver and the prompter, owned here
// and ended in order: the ports close, then the driver goes (its JACK or ALSA clients close and
// its threads end), then the prompter. The program and the command-line tool both keep one of
// these inside the scope of their QApplication / QCoreApplication, so nothing of Qt is used after
// the application object has gone, and nothing is left to static destruction.

#include "base/prompter.h"
#include "midi/midi_driver.h"

#include <memory>

namespace tessaloom {

class ProgramServices {
public:
    ProgramServices() = default;
    ~ProgramServices() { End(); }
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    // Installs the driver as g_midiDriver unless one is installed already (a test's own).
    void InstallDriver(std::shared_ptr<midi::MidiDriver> driver);
    // Installs the prompter as g_prompter unless one is installed already.
    void InstallPrompter(std::unique_ptr<Prompter> prompter);
    // The prompter installed here, if any.
    Prompter* OwnPrompter() const { return m_prompter.get(); }

    // Closes the ports and removes what was installed here; what others installed stays.
    // Also run by the destructor.
    void End();

private:
    std::shared_ptr<midi::MidiDriver> m_driver;
    std::unique_ptr<Prompter> m_prompter;
};

} // namespace tessaloom
