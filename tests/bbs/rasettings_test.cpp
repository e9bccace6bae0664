// What the utility takes from RemoteAccess at start-up.
#include "bbs/rasettings.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string ConfigRa(const std::string& msgBase, const std::string& bbsName,
                     const std::string& fileBase) {
    std::string r(6331, '\0');
    // Writes the length byte and then the whole text, not clipped to the field: 40 characters put
    // at 1258 run on to 1298, which lets a test store a length larger than the field.
    auto put = [&](size_t at, const std::string& t) {
        r[at] = static_cast<char>(t.size());
        r.replace(at + 1, t.size(), t);
    };
    put(995, msgBase);
    put(1258, bbsName);
    put(3089, fileBase);
    return r;
}

// The reset makes LoadRaSettings read again within one process. RA is cleared afterwards so that
// it cannot reach a later test, while the loaded settings stay in gRaSettings.
RaSettings Load(const std::string& ra) {
    ResetRaSettings();
    if (ra.empty())
        unsetenv("RA");
    else
        setenv("RA", ra.c_str(), 1);
    LoadRaSettings();
    unsetenv("RA");
    return gRaSettings;
}

} // namespace

TEST(RaSettings, FromRaAndConfigRa) {
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "CONFIG.RA", ConfigRa("C:\\RA\\MSG", "The Board", "C:\\RA\\FILES\\"));
    RaSettings s = Load(dir.path); // no trailing separator
    EXPECT_EQ(s.systemDir, dir.path + "/");
    // A base path gets a closing backslash only where it lacks one: the message base is stored
    // without it, the file base with it.
    EXPECT_EQ(s.msgBasePath, "C:\\RA\\MSG\\");
    EXPECT_EQ(s.fileBasePath, "C:\\RA\\FILES\\");
    EXPECT_EQ(s.bbsName, "The Board");

    s = Load(dir.path + "/");
    EXPECT_EQ(s.systemDir, dir.path + "/");
    EXPECT_EQ(s.bbsName, "The Board");

    // Loaded once per run.
    setenv("RA", "/elsewhere", 1);
    LoadRaSettings();
    unsetenv("RA");
    EXPECT_EQ(gRaSettings.bbsName, "The Board");
}

TEST(RaSettings, EmptyAndMissing) {
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "CONFIG.RA", ConfigRa("", std::string(40, 'n'), ""));
    RaSettings s = Load(dir.path);
    EXPECT_EQ(s.msgBasePath, ""); // USERS.BBS then comes from the current directory
    EXPECT_EQ(s.fileBasePath, "");
    EXPECT_EQ(s.bbsName, std::string(30, 'n')); // a damaged length byte is cut

    s = Load("");
    EXPECT_EQ(s.systemDir, "");
    EXPECT_EQ(s.bbsName, "");

    // 2000 bytes still hold the message base at 995 and the name at 1258 whole, so the empty
    // results show that a short file is refused altogether, not read field by field.
    testkit::WriteFile(dir / "CONFIG.RA", ConfigRa("C:\\MSG", "Short", "").substr(0, 2000));
    s = Load(dir.path);
    EXPECT_EQ(s.msgBasePath, ""); // a damaged file counts as missing
    EXPECT_EQ(s.bbsName, "");
}
