#include "midi/program_services.h"

#include "midi/midi_ports.h"

namespace tessaloom {

void ProgramServices::InstallDriver(std::shared_ptr<midi::MidiDriver> driver) {
    if (g_midiDriver || !driver)
        return;
    m_driver = std::move(driver);
    g_midiDriver = m_driver;
}

void ProgramServices::InstallPrompter(std::unique_ptr<Prompter> prompter) {
    if (g_prompter || !prompter)
        return;
    m_prompter = std::move(prompter);
    g_prompter = m_prompter.get();
}

void ProgramServices::End() {
    if (m_driver) {
        // The ports hold the driver's clients; they close while the driver is still there.
        CloseMidiPorts();
        if (g_midiDriver == m_driver)
            g_midiDriver.reset();
        // Its clients close with it; a JACK server that waits for a killed client would keep the
        // program from ending for seconds.
        LetGoWithin(std::move(m_driver), 2 * kPortCloseLimit);
        m_driver.reset();
    }
    if (m_prompter) {
        if (g_prompter == m_prompter.get())
            g_prompter = nullptr;
        m_prompter.reset();
    }
}

} // namespace tessaloom
