#pragma once

// Loading one patch of a dump file into the instrument. The window already routes the patch
// list's selection here; the operation keeps its final name and does nothing until audition lands.

namespace tessaloom::audition {

class PatchAudition {
public:
    void OnPatchSelected() {}
};

} // namespace tessaloom::audition
