#include "platform/files.h"
#include "platform/runtime.h"
#include "testkit/testkit.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The second line names what failed and the file as it lies on disk: the host path of
// a DOS-style name (drive mapped, case found, a new name in lower case), a DOS path
// as written when its drive is not mapped, with the variable to set.
TEST(RunGuarded, RuntimeErrorNamesTheFailedOperationAndItsHostPath) {
    testkit::ScratchDir dir;
    testkit::MakeDirs(dir / "Outbound");
    setenv("KVX_DRIVE_C", dir.path.c_str(), 1);
    unsetenv("KVX_DRIVE_Q");
    struct Case {
        std::function<int()> step;
        std::string second;
    } cases[] = {
        {[] {
             plat::File f;
             return plat::Open(f, "C:\\OUTBOUND\\00F00005.ILO", plat::Access::Read,
                               plat::Share::DenyNone);
         },
         "while opening " + dir.path + "/Outbound/00f00005.ilo: No such file or directory"},
        {[] { return plat::DeleteFile("C:\\NOWHERE\\X.FLO"); },
         "while deleting " + dir.path + "/nowhere/x.flo: No such file or directory"},
        {[] {
             plat::File f;
             return plat::Open(f, "Q:\\KORVEX\\KORVEX1.CFG", plat::Access::Read,
                               plat::Share::DenyNone);
         },
         "while opening Q:\\KORVEX\\KORVEX1.CFG: No such file or directory (drive Q: is not "
         "mapped; set KVX_DRIVE_Q)"},
        {[&] { return plat::MakeDir(dir / "Outbound"); },
         "while creating the directory " + dir.path +
             "/Outbound: Permission denied, or held by another program"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int code = 0;
        int rc = plat::RunGuarded([&]() -> int {
            code = c.step();
            plat::CheckIo(code);
            return 0;
        });
        EXPECT_EQ(rc, code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Runtime error " + std::to_string(code) + "\n" + c.second + "\n");
    }
    unsetenv("KVX_DRIVE_C");
}

// A failure the caller handles after the one that ends the run (a look whether the
// file is there, the cut back of a short write) does not take the second line away.
TEST(RunGuarded, RuntimeErrorNamesItsFailurePastLaterOnes) {
    testkit::ScratchDir dir;
    testkit::MakeDirs(dir / "taken");
    testing::internal::CaptureStderr();
    int rc = plat::RunGuarded([&]() -> int {
        int code = plat::MakeDir(dir / "taken");
        plat::File f;
        // both fail on purpose: later failures than the one the error names
        (void)plat::Open(f, dir / "missing", plat::Access::Read, plat::Share::DenyNone);
        (void)plat::Seek(f, 0);
        plat::CheckIo(code);
        return 0;
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Runtime error 5\nwhile creating the directory " + dir.path +
                  "/taken: Permission denied, or held by another program\n");
}

TEST(RunGuarded, RuntimeErrorBecomesMessageAndExitStatus) {
    plat::ForgetLastFailure();
    testing::internal::CaptureStderr();
    int rc = plat::RunGuarded([]() -> int {
        plat::CheckIo(0);
        plat::CheckIo(101);
        return 0;
    });
    EXPECT_EQ(rc, 101);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime error 101\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::RunGuarded([]() -> int { plat::ExitProgram(2); }), 2);
    EXPECT_EQ(plat::RunGuarded([] { return 0; }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct ProgramDirTest : ::testing::Test {
    testkit::ScratchDir dir;
    std::string oldCwd = std::filesystem::current_path().string();
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override {
        unsetenv("KVXUTIL_DIR");
        testkit::WriteFile(dir / "real/kvxutil", "#!/bin/sh\n");
        chmod((dir / "real/kvxutil").c_str(), 0755);
        std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd);
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("KVXUTIL_DIR");
    }
};

TEST_F(ProgramDirTest, EnvironmentWinsWhenSetAndNotEmpty) {
    setenv("KVXUTIL_DIR", "/srv/fido/kvx", 1);
    EXPECT_EQ(plat::ProgramDirectory("/usr/bin/kvxutil"), "/srv/fido/kvx/");
    setenv("KVXUTIL_DIR", "/srv/fido/kvx/", 1);
    EXPECT_EQ(plat::ProgramDirectory("/usr/bin/kvxutil"), "/srv/fido/kvx/");
    setenv("KVXUTIL_DIR", "", 1);
    EXPECT_EQ(plat::ProgramDirectory("/usr/bin/kvxutil", "/opt/kvx/bin"), "/usr/bin/");
}

// A copy run from where it was installed keeps its files in /var/lib/kvxutil/, also
// when started through another name of that directory (/bin on a merged /usr); a
// build tree's binary, or a symlink to an installed one in the sysop's own
// directory, keeps the directory it was started from.
TEST_F(ProgramDirTest, InstalledCopyKeepsItsFilesUnderVarLib) {
    const std::string installed = dir / "real";
    EXPECT_EQ(plat::ProgramDirectory((dir / "real/kvxutil").c_str(), installed),
              "/var/lib/kvxutil/");
    EXPECT_EQ(plat::ProgramDirectory((dir / "link/kvxutil").c_str(), installed),
              "/var/lib/kvxutil/");
    EXPECT_EQ(plat::ProgramDirectory((dir / "real/kvxutil").c_str(), installed + "/"),
              "/var/lib/kvxutil/");
    setenv("PATH", (dir / "real").c_str(), 1);
    EXPECT_EQ(plat::ProgramDirectory("kvxutil", installed), "/var/lib/kvxutil/");

    testkit::MakeDirs(dir / "sysop");
    std::filesystem::create_symlink(dir / "real/kvxutil", dir / "sysop/kvxutil");
    EXPECT_EQ(plat::ProgramDirectory((dir / "sysop/kvxutil").c_str(), installed), dir / "sysop/");
    EXPECT_EQ(plat::ProgramDirectory((dir / "real/kvxutil").c_str(), dir / "build/bin"),
              dir / "real/");
    setenv("KVXUTIL_DIR", "/srv/fido/kvx", 1);
    EXPECT_EQ(plat::ProgramDirectory((dir / "real/kvxutil").c_str(), installed), "/srv/fido/kvx/");
}

TEST_F(ProgramDirTest, StartedPathIsMadeAbsoluteWithSymlinksKept) {
    EXPECT_EQ(plat::ProgramDirectory((dir / "link/kvxutil").c_str()), dir / "link/");
    std::filesystem::current_path(dir.path);
    EXPECT_EQ(plat::ProgramDirectory("./link/kvxutil"), dir / "link/");
    EXPECT_EQ(plat::ProgramDirectory("link//kvxutil"), dir / "link/");
}

TEST_F(ProgramDirTest, BareNameIsLookedUpAlongPath) {
    setenv("PATH", (dir / "nothing:" + dir.path + "/link:" + dir.path + "/real").c_str(), 1);
    EXPECT_EQ(plat::ProgramDirectory("kvxutil"), dir / "link/");
}

// Environment values and the program directory are texts of the system: a name with
// an accented letter arrives in code page 437, as the file layer expects it.
TEST_F(ProgramDirTest, TextsFromTheEnvironmentAreCodePage437) {
    setenv("KVX", "/srv/fido/mail\xc3\xa9r", 1);
    EXPECT_EQ(plat::GetEnv("KVX"), "/srv/fido/mail\x82r");
    unsetenv("KVX");
    std::filesystem::create_directory(dir / "kvx\xc3\xa9");
    setenv("KVXUTIL_DIR", (dir / "kvx\xc3\xa9").c_str(), 1);
    std::string programDir = plat::ProgramDirectory("/usr/bin/kvxutil");
    EXPECT_EQ(programDir, dir / "kvx\x82/");
    EXPECT_TRUE(plat::DirectoryExists(programDir));
}

TEST(DosTime, PackAndUnpack) {
    plat::DateTime t{.year = 1996, .month = 3, .day = 1, .hour = 23, .minute = 59, .second = 59};
    uint32_t dos = plat::PackDosTime(t);
    EXPECT_EQ(dos, (16u << 9 | 3u << 5 | 1u) << 16 | (23u << 11 | 59u << 5 | 29u));
    plat::DateTime back = plat::UnpackDosTime(dos);
    EXPECT_EQ(back.year, 1996);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 1);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58); // two-second steps
    EXPECT_EQ(back.weekday, 5); // a Friday
    t.year = 2108;
    EXPECT_EQ(plat::PackDosTime(t), 0u);
}

// The clock as the zone of TZ shows it: 14 hours east of UTC, with no summer time,
// is far from UTC whatever the day.
TEST(Now, GivesTheLocalTimeOfTZ) {
    const char* was = getenv("TZ");
    std::string old = was ? was : "";
    (void)plat::Now(); // the time of the old zone just asked for: the new one still counts
    setenv("TZ", "KVX-14", 1);
    tzset();
    // The clock Now reads (time() may lag behind it by a tick).
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    plat::DateTime t = plat::Now();
    clock_gettime(CLOCK_REALTIME, &after);
    if (was)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    time_t shown = timegm(&fields); // the fields read as UTC
    EXPECT_GE(shown, before.tv_sec + 14 * 3600);
    EXPECT_LE(shown, after.tv_sec + 14 * 3600);
    EXPECT_EQ(t.weekday, fields.tm_wday);
    EXPECT_LE(t.hundredths, 99);
}

} // namespace
