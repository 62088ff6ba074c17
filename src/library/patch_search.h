#pragma once

// Searching patch names across the library. The window already routes the Find group's events
// here; each operation keeps its final name and does nothing until search lands.

namespace tessaloom::library {

class PatchSearch {
public:
    void FindPatches() {}
    void OnFindResultSelected() {}
};

} // namespace tessaloom::library
