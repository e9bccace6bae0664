// Joining and splitting path texts: a directory keeps its form, the system's own
// names are spelled in lower case under a POSIX directory.
#include "support/pathtext.h"

#include <gtest/gtest.h>

// A drive letter makes the directory DOS style whatever its slashes: "C:/SEM/" keeps its forward
// slash, yet JoinDosName leaves "A.BSY" in capitals. The relative "sem" counts as POSIX and gives
// "sem/a.bsy". JoinPath leaves the name's case alone in both styles.
TEST(PathText, JoinKeepsTheDirectoryForm) {
    struct {
        const char* dir;
        const char* name;
        const char* joined;
        const char* dosName;
    } cases[] = {
        {"/srv/fido/sem", "KVUTOSS.NOW", "/srv/fido/sem/KVUTOSS.NOW", "/srv/fido/sem/kvutoss.now"},
        {"/srv/fido/sem/", "KVUTOSS.NOW", "/srv/fido/sem/KVUTOSS.NOW", "/srv/fido/sem/kvutoss.now"},
        {"C:\\SEM", "KVUTOSS.NOW", "C:\\SEM\\KVUTOSS.NOW", "C:\\SEM\\KVUTOSS.NOW"},
        {"C:\\SEM\\", "KVUTOSS.NOW", "C:\\SEM\\KVUTOSS.NOW", "C:\\SEM\\KVUTOSS.NOW"},
        {"C:", "OUT", "C:\\OUT", "C:\\OUT"},
        {"C:/SEM/", "A.BSY", "C:/SEM/A.BSY", "C:/SEM/A.BSY"},
        {"sem", "A.BSY", "sem/A.BSY", "sem/a.bsy"},
        {"", "KVUTOSS.NOW", "\\KVUTOSS.NOW", "\\KVUTOSS.NOW"}, // the current drive's root
    };
    // The directory is printed on failure because it is what tells the rows apart.
    for (const auto& c : cases) {
        EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir;
        EXPECT_EQ(JoinDosName(c.dir, c.name), c.dosName) << c.dir;
    }
}

// Adding is idempotent, while removing takes one separator per call, so "C:\\FIDO\\\\" still ends
// in one afterwards.
TEST(PathText, TrailingSeparators) {
    EXPECT_EQ(WithTrailingSeparator("/srv/fido"), "/srv/fido/");
    EXPECT_EQ(WithTrailingSeparator("C:\\FIDO"), "C:\\FIDO\\");
    EXPECT_EQ(WithTrailingSeparator("/srv/fido/"), "/srv/fido/");
    EXPECT_EQ(WithTrailingSeparator(""), "\\");
    EXPECT_EQ(WithoutTrailingSeparator("/srv/fido/"), "/srv/fido");
    EXPECT_EQ(WithoutTrailingSeparator("C:\\FIDO\\\\"), "C:\\FIDO\\"); // exactly one
    EXPECT_EQ(WithoutTrailingSeparator("C:\\FIDO"), "C:\\FIDO");
}

// The directory part keeps its separator or drive colon, so dir + name gives the path back: "C:" +
// "KORVEX.LOG" is "C:KORVEX.LOG", with no separator added that would change its meaning.
TEST(PathText, Split) {
    struct {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"/srv/fido/korvex.log", "/srv/fido/", "korvex.log"},
        {"C:\\LOG\\KORVEX.LOG", "C:\\LOG\\", "KORVEX.LOG"},
        {"C:KORVEX.LOG", "C:", "KORVEX.LOG"},
        {"KORVEX.LOG", "", "KORVEX.LOG"},
        {"C:\\FILES\\", "C:\\FILES\\", ""},
    };
    for (const auto& c : cases) {
        PathParts p = SplitPath(c.path);
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
    }
}
