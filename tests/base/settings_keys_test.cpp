// Keys whose default depends on other settings.

#include "base/profile_file.h"
#include "base/settings_keys.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaloom::test {
namespace {

// A loaded JACK server in asynchronous mode drops messages without a word; only reading the
// patches back finds that out, so a send verifies unless the user said otherwise, wherever it
// can (an input is chosen).
TEST(SettingsKeys, VerifyAfterSendIsOnWheneverAnInputIsChosenUntilTheUserAnswers) {
    struct Case {
        const char* name;
        const char* file;
        int verify;
    };
    const Case cases[] = {
        {"no settings", "", 0},
        {"no input", "[device]\nMidiIn=<none>\n", 0},
        {"an input", "[device]\nMidiIn=JD Interface\n", 1},
        {"an input, unticked", "[device]\nMidiIn=JD Interface\n[config]\nSendVerify=0\n", 0},
        {"no input, ticked", "[config]\nSendVerify=1\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir / "tessaloom.ini", std::ios::binary) << c.file;
        g_profile.SetPath(dir / "tessaloom.ini");
        EXPECT_EQ(settings::Read(settings::kVerifyAfterSend), c.verify);
    }
    g_profile.SetPath({});
}

} // namespace
} // namespace tessaloom::test
