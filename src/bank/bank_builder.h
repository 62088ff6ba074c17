#pragma once

// The bank of 64 patches and its tree. The window already routes the Bank Builder group's events,
// start-up and shutdown here; each operation keeps its final name and does nothing until the bank
// builder lands.

namespace tessaloom::bank {

class BankBuilder {
public:
    bool m_bankModified = false;

    void ClearBank() {}
    void SetBankSlot() {}
    void RenameBankSlot() {}
    void LoadBank() {}
    void SaveBank() {}
    void AuditionBankSlot() {}
};

} // namespace tessaloom::bank
