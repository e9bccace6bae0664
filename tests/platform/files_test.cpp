/*
 * Exercises the plat file layer with real files in scratch directories, giving it DOS and Linux
 * paths and then checking both the result codes and what is really on disk. The fixture maps drive
 * C to the scratch directory through an environment variable. Tests put files there with plain
 * host calls, call plat with another spelling, and look at the host side again. Environment,
 * current directory, time zone and descriptor limit belong to the whole process, so whatever a
 * test changes has to be put back before the next one runs. The disk-room test goes further and
 * runs this same program again as a child.
 */
#include "platform/files.h"
#include "platform/runtime.h"
#include "testkit/testkit.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// getcwd gives null when the path does not fit the buffer or the directory is gone. The root then
// stands in, so TearDown still has somewhere to return to.
std::string HostCwdForTest() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "/";
}

// Drive C mapped to a scratch directory; the current directory is put back after.
struct DriveTest : ::testing::Test {
    testkit::ScratchDir dir;
    // Taken while the fixture is constructed, before SetUp and before the test body can call
    // chdir.
    std::string oldCwd = HostCwdForTest();

    void SetUp() override {
        // The variable is set for the whole process, so each test maps the drive to its own
        // scratch directory and TearDown takes the mapping away.
        setenv("KVX_DRIVE_C", dir.path.c_str(), 1);
        // Q serves as the unmapped drive in these tests. A value inherited from the caller's
        // environment would spoil every kPathNotFound expected for it.
        unsetenv("KVX_DRIVE_Q");
    }
    void TearDown() override {
        // ADD_FAILURE records the failure without leaving the function, so the variables below are
        // cleared in either case.
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
        unsetenv("KVX_DRIVE_C");
        // Drive D is mapped by the FullPath test alone; clearing a variable that is not set does
        // nothing.
        unsetenv("KVX_DRIVE_D");
    }
    // Takes the name exactly as it is to stand on disk, past the layer under test. The default
    // content is one byte, which is why several tests expect a size of 1.
    void Touch(const std::string& rel, const std::string& bytes = "x") {
        testkit::WriteFile(dir / rel, bytes);
    }
    mode_t ModeOf(const std::string& rel) {
        struct stat st {};
        stat((dir / rel).c_str(), &st);
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits,
        // so results compare directly with octal modes such as 0444.
        return st.st_mode & 07777;
    }
};

// Each part of the path, directory and file alike, is found in another case, and the host path
// comes back in the spelling on disk.
TEST_F(DriveTest, DosPathOnMappedDriveFindsLowerCaseOutbound) {
    Touch("out/00f00005.pnt/00000007.flo", "^C:\\FILES\\A.ZIP\r\n");
    std::string host;
    ASSERT_EQ(plat::HostPath("C:\\OUT\\00F00005.PNT\\00000007.FLO", host), plat::kOk);
    EXPECT_EQ(host, dir / "out/00f00005.pnt/00000007.flo");

    // The same file again through a lower-case drive letter, both kinds of slash and mixed case in
    // one text.
    plat::File f;
    ASSERT_EQ(plat::Open(f, "c:/Out/00F00005.pnt\\00000007.FLO", plat::Access::Read,
                         plat::Share::DenyNone),
              plat::kOk);
    char buf[64];
    size_t got = 0;
    ASSERT_EQ(plat::Read(f, buf, sizeof buf, got), plat::kOk);
    // The string is built from the count read, since the buffer has no terminator. The file's 17
    // bytes fit into one read of 64.
    EXPECT_EQ(std::string(buf, got), "^C:\\FILES\\A.ZIP\r\n");
}

// The code tells which part was missing: kFileNotFound when only the last name is absent,
// kPathNotFound when the drive or a directory before it is.
TEST_F(DriveTest, LookupFailuresGiveTheirCodes) {
    Touch("out/00f00005.flo");
    plat::File f;
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {
        {"Q:\\OUT\\00F00005.FLO", plat::kPathNotFound},    // unmapped drive
        {"C:\\NOPE\\00F00005.FLO", plat::kPathNotFound},   // missing directory
        {"C:\\OUT\\00F00005.FLO\\X", plat::kPathNotFound}, // a file used as a directory
        {"C:\\OUT\\00F00006.FLO", plat::kFileNotFound},    // missing file
        {"C:\\OUT", plat::kAccessDenied},                  // a directory opened as a file
        // the same spelled as on disk, where no lookup is made
        {"C:\\nope\\00f00005.flo", plat::kPathNotFound},
        {"C:\\out\\00f00005.flo\\x", plat::kPathNotFound},
        {"C:\\out\\00f00006.flo", plat::kFileNotFound},
        {"C:\\out", plat::kAccessDenied},
    };
    // The path is printed with a failure, because the rows share one line of code.
    for (const Case& c : cases)
        EXPECT_EQ(plat::Open(f, c.path, plat::Access::Read, plat::Share::DenyNone), c.code)
            << c.path;
    plat::FileInfo info;
    int64_t size = 0;
    // Both spellings are asked for, so the answer is the same with and without a case-insensitive
    // lookup. The directory exists, hence kFileNotFound.
    for (const char* missing : {"C:\\OUT\\MISSING", "C:\\out\\missing"}) {
        EXPECT_EQ(plat::QueryPathInfo(missing, info), plat::kFileNotFound) << missing;
        EXPECT_EQ(plat::QueryPathSize(missing, size), plat::kFileNotFound) << missing;
        EXPECT_EQ(plat::DeleteFile(missing), plat::kFileNotFound) << missing;
    }
    // Here the directory is spelled as on disk and only the last name differs in case; the size is
    // the one byte Touch wrote.
    EXPECT_EQ(plat::QueryPathSize("C:\\out\\00F00005.FLO", size), plat::kOk);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(plat::QueryPathSize("C:\\nope\\x", size), plat::kPathNotFound);
    EXPECT_EQ(plat::QueryPathInfo("Q:\\X", info), plat::kPathNotFound);
    // The drive letter counts in either case, and a drive without a mapping does not exist.
    EXPECT_FALSE(plat::DriveExists('Q'));
    EXPECT_TRUE(plat::DriveExists('c'));
    EXPECT_TRUE(plat::DirectoryExists("C:"));
    EXPECT_TRUE(plat::DirectoryExists("C:\\"));
    EXPECT_FALSE(plat::DirectoryExists("Q:\\"));
}

// A ".." that would climb above the root is dropped, so a DOS path cannot leave the mapped
// directory this way.
TEST_F(DriveTest, DotDotStopsAtTheDriveRoot) {
    Touch("x", "inside");
    EXPECT_EQ(plat::FullPath("C:\\..\\..\\x"), "C:\\x");
    std::string host;
    ASSERT_EQ(plat::HostPath("C:\\..\\..\\x", host), plat::kOk);
    EXPECT_EQ(host, dir / "x");
    // The first ".." cancels OUT and the other two stop at the root, leaving X, which is found as
    // x. OUT is never made here, so the dots are resolved in the text and not by walking the disk.
    ASSERT_EQ(plat::HostPath("C:\\OUT\\..\\..\\..\\X", host), plat::kOk);
    EXPECT_EQ(host, dir / "x");
}

// FullPath works on the text: names keep their case and need not exist, as none of those below
// C:\MAIL do here. The form of the input, DOS or Linux, decides the form of the result.
TEST_F(DriveTest, FullPathKeepsTheFormAndResolvesDots) {
    testkit::MakeDirs(dir / "MAIL");
    ASSERT_EQ(chdir((dir / "MAIL").c_str()), 0);
    // The test does not create this directory; the mapping alone is enough for the D: row.
    setenv("KVX_DRIVE_D", "/srv/elsewhere", 1);
    // Read after the chdir and from getcwd, because the system may report the directory with
    // symbolic links resolved, unlike dir.path.
    std::string cwd = HostCwdForTest();
    struct Case {
        const char* in;
        std::string out;
    };
    // With C:\MAIL current, "..\..\..\X" leaves MAIL with its first step and stays at the root for
    // the other two, giving C:\X. "C:" alone means the drive's current directory. "sub/./f" has
    // neither drive nor backslash, so it stays a Linux path under the host directory.
    const Case cases[] = {
        {"C:\\A\\.\\B\\..\\C", "C:\\A\\C"},
        {"c:/a/b", "C:\\a\\b"},
        {"\\OUT", "C:\\OUT"},
        {"C:OUT", "C:\\MAIL\\OUT"},
        {"OUT\\X.FLO", "C:\\MAIL\\OUT\\X.FLO"},
        {"..\\..\\..\\X", "C:\\X"},
        {"D:OUT", "D:\\OUT"}, // a drive that does not hold the current directory
        {"C:\\DPOLL\\", "C:\\DPOLL\\"},
        {"C:", "C:\\MAIL"},
        {"/a/b/../c", "/a/c"},
        {"/../../x", "/x"},
        {"sub/./f", cwd + "/sub/f"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::FullPath(c.in), c.out) << c.in;
    // The directory was changed with plain chdir, so the current drive is worked out from the real
    // process directory and does not depend on a call of SetCurrentDir.
    EXPECT_EQ(plat::CurrentDrive(), 'C');
    EXPECT_EQ(plat::CurrentDir(), "C:\\MAIL");
}

// The host root lies outside the mapped directory, so there is no current drive: the letter is 0
// and the current directory is shown in Linux form.
TEST_F(DriveTest, WithoutADriveARootedDosPathStartsAtTheHostRoot) {
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(plat::CurrentDrive(), 0);
    EXPECT_EQ(plat::CurrentDir(), "/");
    // With no current drive there is no letter to put in front, and the text comes back as it was.
    EXPECT_EQ(plat::FullPath("\\tmp\\x"), "\\tmp\\x");
    std::string host;
    // A Linux directory with a backslash name joined on. No such file exists, yet HostPath
    // succeeds: it answers where a name would be, not whether it is there.
    ASSERT_EQ(plat::HostPath(dir.path + "\\file", host), plat::kOk);
    EXPECT_EQ(host, dir / "file");
}

// The programs join their DOS names onto configured directories with '\'; a Linux
// directory stays a Linux directory even while the current directory is on a drive.
TEST_F(DriveTest, ALinuxDirectoryWithADosNameJoinedOnStaysOnTheHost) {
    // A second scratch directory, not below the one mapped to C, so that a path wrongly taken as
    // lying on the drive would give a different host path.
    testkit::ScratchDir other;
    testkit::WriteFile(other / "mailer/korvex1.cfg", "NETMAIL x\r\n");
    testkit::MakeDirs(dir / "work");
    // Puts the current directory on drive C, and the next check makes sure of it; otherwise the
    // test would not cover the case it is meant for.
    ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    ASSERT_EQ(plat::CurrentDrive(), 'C');
    std::string text = other.path + "/mailer\\KORVEX1.CFG";
    std::string host;
    ASSERT_EQ(plat::HostPath(text, host), plat::kOk);
    EXPECT_EQ(host, other / "mailer/korvex1.cfg");
    // The full path must be good input again: it still begins with '/', and HostPath leads from it
    // to the same file as from the first text.
    std::string full = plat::FullPath(text);
    EXPECT_EQ(full.substr(0, 1), "/");
    ASSERT_EQ(plat::HostPath(full, host), plat::kOk) << full;
    EXPECT_EQ(host, other / "mailer/korvex1.cfg");
}

TEST_F(DriveTest, SetCurrentDirFollowsCaseAndReportsMissing) {
    testkit::MakeDirs(dir / "netmail");
    ASSERT_EQ(plat::SetCurrentDir("C:\\NETMAIL"), plat::kOk);
    // The current directory is reported as spelled on disk, not as it was asked for.
    EXPECT_EQ(plat::CurrentDir(), "C:\\netmail");
    EXPECT_EQ(plat::SetCurrentDir("C:\\NOWHERE"), plat::kPathNotFound);
    EXPECT_EQ(plat::SetCurrentDir("Q:\\"), plat::kPathNotFound);
}

// Needs a file system that tells case apart, since ABC and abc exist side by side.
TEST_F(DriveTest, ExactSpellingWinsOverOtherCase) {
    Touch("ABC", "upper");
    Touch("abc", "lower");
    std::string host;
    ASSERT_EQ(plat::HostPath("C:\\ABC", host), plat::kOk);
    EXPECT_EQ(host, dir / "ABC");
    ASSERT_EQ(plat::HostPath("C:\\abc", host), plat::kOk);
    EXPECT_EQ(host, dir / "abc");
    ASSERT_EQ(plat::HostPath("C:\\Abc", host), plat::kOk);
    // Neither entry is spelled Abc, and which of the two is met first is left open, so either is
    // accepted.
    EXPECT_TRUE(host == dir / "ABC" || host == dir / "abc") << host;
}

// A DOS text creates its last name in lower case, while a text in Linux form creates it as
// spelled. Parts that already exist are matched in any case.
TEST_F(DriveTest, NewNamesInDosTextsAreLowerCasePosixTextsKeepTheirSpelling) {
    plat::File f;
    ASSERT_EQ(plat::MakeDir("C:\\OUTBOUND.001"), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "outbound.001"));
    ASSERT_EQ(plat::Open(f, "C:\\OUTBOUND.001\\00F00005.CLO", plat::Access::Write,
                         plat::Share::DenyNone, plat::OpenMode::Create),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "outbound.001/00f00005.clo"));

    // This text starts with '/' and has no backslash, so KORVEX.WOH keeps its capitals.
    ASSERT_EQ(plat::Open(f, dir / "outbound.001/KORVEX.WOH", plat::Access::Write,
                         plat::Share::DenyNone, plat::OpenMode::Create),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "outbound.001/KORVEX.WOH"));
}

// Callers hold names in code page 437 and the disk holds UTF-8, so byte 0xAD becomes U+00A1 on the
// way out and 0xAD again on the way back.
TEST_F(DriveTest, CodePage437NamesBecomeUtf8OnDisk) {
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    plat::File f;
    // The bare name has no drive and no backslash, so its capitals stay, unlike those of names
    // created through "C:\...".
    ASSERT_EQ(plat::Open(f, "KVXUT\xADL.ERR", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Create),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "KVXUT\u00A1L.ERR"));

    plat::Search s;
    plat::FindEntry e;
    // The search returns the name in code page 437 again, so a caller can pass it straight back to
    // the layer, as the FileExists check does with the same bytes.
    ASSERT_EQ(plat::FindFirst(s, "*.ERR", 0, e), plat::kOk);
    EXPECT_EQ(e.name, "KVXUT\xADL.ERR");
    EXPECT_TRUE(plat::FileExists("C:\\KVXUT\xADL.ERR"));
}

TEST_F(DriveTest, ACurrentDirectoryOutsideCodePage437StillWorks) {
    const std::string odd = dir / "\u65E5\u672C";
    testkit::MakeDirs(odd);
    ASSERT_EQ(chdir(odd.c_str()), 0);
    plat::File f;
    ASSERT_EQ(
        plat::Open(f, "a.txt", plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create),
        plat::kOk);
    // The drive-relative form also refers to the current directory. As a DOS text it makes its
    // file in lower case, hence b.txt below.
    ASSERT_EQ(plat::Open(f, "C:B.TXT", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Create),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_TRUE(testkit::Exists(odd + "/a.txt"));
    EXPECT_TRUE(testkit::Exists(odd + "/b.txt"));
}

TEST(Cp437, EveryHighByteRoundTripsAndLowBytesStay) {
    std::string all;
    // Starts at 1, leaving NUL out. The counter is an int because a char could not reach 256 and
    // the loop would never end.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string utf8 = plat::Cp437ToUtf8(all);
    // Bytes 1 to 127 stay single bytes in UTF-8, so they fill exactly the first 127 places; the
    // longer sequences begin after them.
    EXPECT_EQ(utf8.substr(0, 127), all.substr(0, 127));
    EXPECT_EQ(plat::Utf8ToCp437(utf8), all);

    EXPECT_EQ(plat::Cp437ToUtf8("\x80\xC4\xFF"), "\u00C7\u2500\u00A0");
    EXPECT_EQ(plat::Utf8ToCp437("\u00E9t\u00E9"), "\x82t\x82");
    // what code page 437 lacks, and broken UTF-8, becomes '?'
    EXPECT_EQ(plat::Utf8ToCp437("\u20AC\xC3"), "??");
    // so do overlong forms: a name on disk never turns into '/', '\\' or NUL
    EXPECT_EQ(plat::Utf8ToCp437("a\xE0\x80\xAF"
                                "b"),
              "a???b");
    // One '?' for each byte of a refused sequence: two of three bytes give six. Decoded without a
    // length check they would be a backslash and NUL, and the four bytes below a dot.
    EXPECT_EQ(plat::Utf8ToCp437("\xE0\x81\x9C\xE0\x80\x80"), "??????");
    EXPECT_EQ(plat::Utf8ToCp437("\xF0\x80\x80\xAE"), "????");
}

// For the screen, control bytes have pictures of their own: 0x01 is a face and 0x10 an arrow. This
// differs from Cp437ToUtf8, which leaves low bytes as they are, so the two cannot stand in for
// each other.
TEST(Cp437, ScreenGlyphsCoverTheControlRange) {
    EXPECT_EQ(plat::Cp437Glyph(0x00), 0x0020u);
    EXPECT_EQ(plat::Cp437Glyph(0x01), 0x263Au);
    EXPECT_EQ(plat::Cp437Glyph(0x10), 0x25BAu);
    EXPECT_EQ(plat::Cp437Glyph(0x7F), 0x2302u);
    EXPECT_EQ(plat::Cp437Glyph(0xDB), 0x2588u);
    EXPECT_EQ(plat::Cp437Glyph('A'), static_cast<uint32_t>('A'));
    EXPECT_EQ(plat::UnicodeToCp437(0x2550), 0xCD);
    EXPECT_EQ(plat::UnicodeToCp437(0x25BA), 0x10);
    EXPECT_EQ(plat::UnicodeToCp437('z'), 'z');
    // -1 lies outside the byte range, so a missing character cannot be mistaken for a real code.
    // Utf8ToCp437 writes '?' in this case.
    EXPECT_EQ(plat::UnicodeToCp437(0x20AC), -1);
}

// Reading never makes or empties a file, whatever the mode asks.
TEST_F(DriveTest, AnOpenForReadingNeverCreates) {
    Touch("out/old.flo");
    plat::File f;
    // OpenOrCreate with read access acts as a plain open: a missing file is an error and an
    // existing one is opened.
    EXPECT_EQ(plat::Open(f, "C:\\OUT\\NEW.FLO", plat::Access::Read, plat::Share::DenyNone,
                         plat::OpenMode::OpenOrCreate),
              plat::kFileNotFound);
    // These modes make no sense without writing and are refused as a wrong parameter, before a
    // missing file could matter.
    for (plat::OpenMode mode :
         {plat::OpenMode::Create, plat::OpenMode::CreateNew, plat::OpenMode::Append})
        EXPECT_EQ(
            plat::Open(f, "C:\\OUT\\NEW.FLO", plat::Access::Read, plat::Share::DenyNone, mode),
            plat::kInvalidParameter);
    // Looked for in lower case, because that is how a DOS text would have created it.
    EXPECT_FALSE(testkit::Exists(dir / "out/new.flo"));
    EXPECT_EQ(plat::Open(f, "C:\\OUT\\OLD.FLO", plat::Access::Read, plat::Share::DenyNone,
                         plat::OpenMode::OpenOrCreate),
              plat::kOk);
    // The one byte is still there, so the open did not empty the file.
    EXPECT_EQ(f.sizeAtOpen, 1);
}

TEST_F(DriveTest, BadInputGetsAResultCode) {
    Touch("out/a.flo");
    // The length is given so that the NUL stays inside the string; without it the text would end
    // at C:\OUT\A. The 13 bytes are seven for C:\OUT\, then A, NUL and .FLO.
    const std::string withNul("C:\\OUT\\A\0.FLO", 13);
    // Linux file systems commonly limit one name to 255 bytes. The 300 letters stand once in the
    // last part and once in a directory part.
    const std::string longName = "C:\\OUT\\" + std::string(300, 'A');
    const std::string longDir = "C:\\" + std::string(300, 'B') + "\\X";
    plat::File f;
    plat::FileInfo info;
    for (const std::string& p : {withNul, longName, longDir}) {
        EXPECT_EQ(plat::Open(f, p, plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::OpenOrCreate),
                  plat::kPathNotFound);
        EXPECT_EQ(plat::QueryPathInfo(p, info), plat::kPathNotFound);
        EXPECT_EQ(plat::DeleteFile(p), plat::kPathNotFound);
        EXPECT_EQ(plat::MakeDir(p), plat::kPathNotFound);
        // The source exists, so the code can only come from the bad target.
        EXPECT_EQ(plat::Rename("C:\\OUT\\A.FLO", p), plat::kPathNotFound);
        EXPECT_EQ(plat::SetAttributes(p, 0), plat::kPathNotFound);
        EXPECT_FALSE(plat::FileExists(p));
        plat::Search s;
        plat::FindEntry e;
        EXPECT_EQ(plat::FindFirst(s, p, 0, e), plat::kPathNotFound);
    }
    // None of the refused deletes and renames touched the real file.
    EXPECT_TRUE(testkit::Exists(dir / "out/a.flo"));

    const char* odd[] = {"C:\\OUT\\***", "C:\\OUT\\*?*?*?*?", "C:\\OUT\\[a-z]*",
                         "C:\\OUT\\?",   "C:\\OUT\\**.**",    "C:\\OUT\\",
                         "C:\\OUT\\.",   "C:\\OUT\\*\\*.*",   "C:\\OUT\\*.*.*.*"};
    // What these patterns match is left open. The point is that the search comes back, and with
    // one of three ordinary codes.
    for (const char* p : odd) {
        plat::Search s;
        plat::FindEntry e;
        int rc = plat::FindFirst(s, p, plat::kAttrDirectory, e);
        EXPECT_TRUE(rc == plat::kOk || rc == plat::kNoMoreFiles || rc == plat::kPathNotFound)
            << p << " gave " << rc;
    }
}

// A named pipe where a file should be (KVXUTIL.CMP, a flow file) must not hold a run
// up in its first read: the open refuses it.
TEST_F(DriveTest, APipeUnderAFilesNameIsRefused) {
    testkit::MakeDirs(dir / "prog");
    // On Linux a plain open of a pipe for reading waits until a writer comes, so without the
    // refusal this test would hang instead of failing.
    ASSERT_EQ(mkfifo((dir / "prog/kvxutil.cmp").c_str(), 0644), 0);
    plat::File f;
    for (plat::Access a : {plat::Access::Read, plat::Access::Write, plat::Access::ReadWrite})
        EXPECT_EQ(plat::Open(f, "C:\\PROG\\KVXUTIL.CMP", a, plat::Share::DenyNone),
                  plat::kAccessDenied);
    // A refused open leaves the File closed, so a caller has nothing to clean up.
    EXPECT_FALSE(f.IsOpen());
}

// Follows DOS and not the shell: case is ignored, "*.*" also takes names without a dot, "*." takes
// only those, and an extension of ".*" may be absent. '[' is an ordinary character, and an empty
// pattern matches nothing.
TEST(MatchesPattern, DosWildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"00F00005.FLO", "*.?LO", true},
        {"00f00005.clo", "*.?LO", true},
        {"00F00005.FLOX", "*.?LO", false},
        {"README", "*.*", true},
        {".hidden", "*.*", true},
        {"3.MSG", "*.msg", true},
        {"3.MSGX", "*.MSG", false},
        {"OUTBOUND", "OUTBOUND.*", true},
        {"OUTBOUND.001", "OUTBOUND.*", true},
        {"OUTBOUNDX", "OUTBOUND.*", false},
        {"ABC", "*.", true},
        {"A.B", "*.", false},
        {"A", "?", true},
        {"AB", "?", false},
        {"ABC", "A*C", true},
        {"AC", "A*C", true},
        {"ABD", "A*C", false},
        {"X", "", false},
        {"A[1]", "A[1]", true},
        {"A1", "A[1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::MatchesPattern(c.name, c.pattern), c.match)
            << c.name << " vs " << c.pattern;
    // many stars against a long name that does not match: answered, no blow-up
    EXPECT_FALSE(plat::MatchesPattern(std::string(250, 'a'), std::string(60, '*') + "b"));
    // Plain backtracking would try a vast number of ways to spread ten a's over 250 before giving
    // up for want of a b.
    EXPECT_FALSE(plat::MatchesPattern(std::string(250, 'a'), "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST_F(DriveTest, SearchIncludesHiddenSystemAndDirectoriesOnlyWhenAsked) {
    Touch("out/00f00005.flo");
    Touch("out/00f00005.out");
    Touch("out/.busy");
    Touch("out/sys.dat");
    testkit::MakeDirs(dir / "out/00f00005.pnt");
    // The length 4 leaves out the terminator. In 0x24, 0x20 is archive and 0x4 is system. The
    // scratch file system has to support user attributes, or the test ends here.
    ASSERT_EQ(setxattr((dir / "out/sys.dat").c_str(), "user.DOSATTRIB", "0x24", 4, 0), 0);

    // Runs a search to its end. A set is used because the order of directory entries is not fixed.
    auto names = [](const std::string& pattern, uint8_t attrs) {
        std::set<std::string> out;
        plat::Search s;
        plat::FindEntry e;
        for (int rc = plat::FindFirst(s, pattern, attrs, e); rc == plat::kOk;
             rc = plat::FindNext(s, e))
            out.insert(e.name);
        return out;
    };
    using Names = std::set<std::string>;
    // Plain files come back whatever is asked. Each attribute bit adds its own kind and filters
    // nothing out, so no call here returns both .busy and sys.dat.
    EXPECT_EQ(names("C:\\OUT\\*.*", 0), (Names{"00f00005.flo", "00f00005.out"}));
    EXPECT_EQ(names("C:\\OUT\\*.*", plat::kAttrHidden),
              (Names{"00f00005.flo", "00f00005.out", ".busy"}));
    EXPECT_EQ(names("C:\\OUT\\*.*", plat::kAttrSystem),
              (Names{"00f00005.flo", "00f00005.out", "sys.dat"}));
    // The exact set also shows that "." and ".." are not reported.
    EXPECT_EQ(names("C:\\OUT\\*.*", plat::kAttrDirectory),
              (Names{"00f00005.flo", "00f00005.out", "00f00005.pnt"}));
    EXPECT_EQ(names("C:\\OUT\\00F00005.?LO", 0), (Names{"00f00005.flo"}));

    plat::Search s;
    plat::FindEntry e;
    ASSERT_EQ(plat::FindFirst(s, "C:\\OUT\\*.OUT", 0, e), plat::kOk);
    EXPECT_EQ(e.size, 1);
    EXPECT_EQ(e.attr, plat::kAttrArchive);
    EXPECT_EQ(plat::FindNext(s, e), plat::kNoMoreFiles);
    // No match in an existing directory gives kNoMoreFiles, the same code that ends a search. Only
    // a missing directory or drive gives kPathNotFound.
    EXPECT_EQ(plat::FindFirst(s, "C:\\OUT\\*.REQ", 0, e), plat::kNoMoreFiles);
    EXPECT_EQ(plat::FindFirst(s, "C:\\NOPE\\*.*", 0, e), plat::kPathNotFound);
    EXPECT_EQ(plat::FindFirst(s, "Q:\\*.*", 0, e), plat::kPathNotFound);
}

TEST_F(DriveTest, AttributesFromModeNameAndDosAttrib) {
    Touch("plain.msg");
    Touch("sys.msg");
    Touch("noarch.msg");
    Touch(".hidden");
    Touch("samba.msg");
    testkit::MakeDirs(dir / "sub");
    ASSERT_EQ(setxattr((dir / "sys.msg").c_str(), "user.DOSATTRIB", "0x24", 4, 0), 0);
    // An explicit 0 means no attributes at all. It differs from having no text, in which case
    // archive is assumed.
    ASSERT_EQ(setxattr((dir / "noarch.msg").c_str(), "user.DOSATTRIB", "0x0", 3, 0), 0);
    // Samba's newer form: the text, a NUL, then binary data
    ASSERT_EQ(setxattr((dir / "samba.msg").c_str(), "user.DOSATTRIB", "0x2\0\3\0\3\0", 8, 0), 0);
    struct Case {
        const char* path;
        uint8_t attr;
    };
    // Without an attribute text a file counts as archive, and a leading dot adds hidden. With a
    // text, the text decides, as for NOARCH.MSG and SAMBA.MSG. A directory has the directory bit
    // only.
    const Case cases[] = {
        {"C:\\PLAIN.MSG", plat::kAttrArchive},
        {"C:\\SYS.MSG", plat::kAttrArchive | plat::kAttrSystem},
        {"C:\\NOARCH.MSG", 0},
        {"C:\\.HIDDEN", plat::kAttrArchive | plat::kAttrHidden},
        {"C:\\SAMBA.MSG", plat::kAttrHidden},
        {"C:\\SUB", plat::kAttrDirectory},
    };
    for (const Case& c : cases) {
        plat::FileInfo info;
        // Stops at a failed query, since info would hold nothing worth comparing.
        ASSERT_EQ(plat::QueryPathInfo(c.path, info), plat::kOk) << c.path;
        EXPECT_EQ(info.attr, c.attr) << c.path;
    }
    EXPECT_TRUE(plat::FileExists("C:\\PLAIN.MSG"));
    EXPECT_TRUE(plat::FileExists("C:\\.HIDDEN"));
    // FileExists says no for a system file and for a directory though both names are taken, so a
    // false answer does not mean that the name is free. A hidden file does count.
    EXPECT_FALSE(plat::FileExists("C:\\SYS.MSG"));
    EXPECT_FALSE(plat::FileExists("C:\\SUB"));
    EXPECT_TRUE(plat::DirectoryExists("C:\\SUB"));
    EXPECT_TRUE(plat::DirectoryExists("C:\\SUB\\"));
    EXPECT_FALSE(plat::DirectoryExists("C:\\PLAIN.MSG"));
}

TEST_F(DriveTest, SettingAttributesWritesModeAndDosAttrib) {
    Touch("a.msg");
    plat::FileInfo info;
    ASSERT_EQ(plat::SetAttributes("C:\\A.MSG", plat::kAttrHidden | plat::kAttrSystem), plat::kOk);
    char buf[32] = {};
    ssize_t n = getxattr((dir / "a.msg").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    // 0x2 for hidden plus 0x4 for system. getxattr gives a length and no terminator, and a
    // negative result on failure is turned into an empty string.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "0x6");
    ASSERT_EQ(plat::QueryPathInfo("C:\\A.MSG", info), plat::kOk);
    EXPECT_EQ(info.attr, plat::kAttrHidden | plat::kAttrSystem);

    // Starts from a mode with group write, so the check of 0444 proves that read-only removes
    // every write bit and not just the owner's.
    ASSERT_EQ(chmod((dir / "a.msg").c_str(), 0664), 0);
    ASSERT_EQ(plat::SetAttributes("C:\\A.MSG", plat::kAttrReadOnly | plat::kAttrArchive),
              plat::kOk);
    EXPECT_EQ(ModeOf("a.msg"), 0444u);
    ASSERT_EQ(plat::QueryPathInfo("C:\\A.MSG", info), plat::kOk);
    EXPECT_EQ(info.attr, plat::kAttrReadOnly | plat::kAttrArchive);

    // Clearing read-only gives write back to the owner alone: the mode becomes 0644, not the 0664
    // from before.
    ASSERT_EQ(plat::SetAttributes("C:\\A.MSG", plat::kAttrArchive), plat::kOk);
    EXPECT_EQ(ModeOf("a.msg"), 0644u);
    ASSERT_EQ(plat::QueryPathInfo("C:\\A.MSG", info), plat::kOk);
    EXPECT_EQ(info.attr, plat::kAttrArchive);
    EXPECT_EQ(plat::SetAttributes("C:\\MISSING.MSG", 0), plat::kFileNotFound);
}

// A sysop who is not root can still mark his own read-only file hidden or system:
// the attribute text is written while the owner may write the file.
TEST_F(DriveTest, AttributesOfAReadOnlyFileForAnOwnerWhoIsNotRoot) {
    Touch("a.msg");
    ASSERT_EQ(chmod((dir / "a.msg").c_str(), 0444), 0);
    // Root is not held back by mode bits, so under root the test would prove nothing. The file is
    // then handed to an ordinary user id, and a child process takes on that id.
    const bool root = geteuid() == 0;
    if (root) {
        // The child must be able to enter the scratch directory after it has given up root.
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(chown((dir / "a.msg").c_str(), 65534, 65534), 0);
    }
    pid_t pid = fork();
    // The child leaves through _exit on both ways, so it neither runs the fixture's clean-up nor
    // carries on with the other tests. Its exit status brings the result code back to the parent.
    if (pid == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. 99 marks a failed change and shows up below as a code other than kOk.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(plat::SetAttributes("C:\\A.MSG",
                                  plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrArchive));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), plat::kOk);
    char buf[32] = {};
    ssize_t n = getxattr((dir / "a.msg").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    // 0x20 archive, 0x2 hidden and 0x1 read-only.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "0x23");
    // The write permission needed for the attribute text was only lent; the file ends up read-only
    // as before.
    EXPECT_EQ(ModeOf("a.msg"), 0444u);
}

// Root passes the system's permission checks, so the layer has to look at the read-only state
// itself before it writes, deletes or renames.
TEST_F(DriveTest, ReadOnlyRefusesWritesDeletesAndRenamesAlsoForRoot) {
    Touch("out/00f00005.flo", "keep");
    Touch("out/mode.flo", "keep");
    ASSERT_EQ(plat::SetAttributes("C:\\OUT\\00F00005.FLO", plat::kAttrReadOnly), plat::kOk);
    // The second file is made read-only by its mode alone, without an attribute text; both ways
    // must have the same effect.
    ASSERT_EQ(chmod((dir / "out/mode.flo").c_str(), 0444), 0);
    for (const char* p : {"C:\\OUT\\00F00005.FLO", "C:\\OUT\\MODE.FLO"}) {
        plat::File f;
        EXPECT_EQ(plat::Open(f, p, plat::Access::Write, plat::Share::DenyNone),
                  plat::kAccessDenied);
        EXPECT_EQ(plat::Open(f, p, plat::Access::ReadWrite, plat::Share::DenyNone),
                  plat::kAccessDenied);
        // Create would empty the file, so the refusal has to come before anything is cut. The
        // contents are checked after the loop.
        EXPECT_EQ(
            plat::Open(f, p, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create),
            plat::kAccessDenied);
        EXPECT_EQ(plat::DeleteFile(p), plat::kAccessDenied);
        EXPECT_EQ(plat::Rename(p, "C:\\OUT\\RENAMED.FLO"), plat::kAccessDenied);
        ASSERT_EQ(plat::Open(f, p, plat::Access::Read, plat::Share::DenyNone), plat::kOk);
        char b[8];
        // The handle was opened for reading, so the write is refused. The position does not move
        // either: the next read starts at the first byte.
        EXPECT_EQ(plat::Write(f, "x", 1), plat::kAccessDenied);
        EXPECT_EQ(plat::ReadExact(f, b, 4), plat::kOk);
        EXPECT_EQ(std::string(b, 4), "keep");
    }
    EXPECT_EQ(testkit::ReadFile(dir / "out/00f00005.flo"), "keep");
    EXPECT_FALSE(testkit::Exists(dir / "out/renamed.flo"));
}

TEST_F(DriveTest, DosTimeRoundTripsThroughLocalTime) {
    // A fixed zone makes the expected UTC value independent of the machine. tzset makes the C
    // library take up the change.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    Touch("a.pkt");
    // DOS times store seconds in steps of two, so an even second is needed for the value to come
    // back unchanged.
    plat::DateTime t{.year = 2024, .month = 7, .day = 14, .hour = 13, .minute = 45, .second = 58};
    uint32_t dos = plat::PackDosTime(t);
    ASSERT_EQ(plat::SetPathTime("C:\\A.PKT", dos), plat::kOk);
    uint32_t back = 0;
    ASSERT_EQ(plat::GetPathTime("C:\\A.PKT", back), plat::kOk);
    EXPECT_EQ(back, dos);
    struct stat st {};
    stat((dir / "a.pkt").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1720957558); // 11:45:58 UTC: summer time, two hours ahead

    // The same round trip through an open file, now with a January date, so that the winter offset
    // of one hour is used as well.
    plat::File f;
    ASSERT_EQ(plat::Open(f, "C:\\A.PKT", plat::Access::ReadWrite, plat::Share::DenyNone),
              plat::kOk);
    t.month = 1;
    t.second = 0;
    uint32_t winter = plat::PackDosTime(t);
    ASSERT_EQ(plat::SetFileTime(f, winter), plat::kOk);
    ASSERT_EQ(plat::GetFileTime(f, back), plat::kOk);
    EXPECT_EQ(back, winter);

    // a date before 1980 cannot be set, nor one that is no date; the old time stays
    plat::DateTime old = t;
    // DOS years count from 1980. PackDosTime answers 0 for a date it cannot hold, and the setters
    // refuse that 0.
    old.year = 1979;
    EXPECT_EQ(plat::PackDosTime(old), 0u);
    EXPECT_EQ(plat::SetPathTime("C:\\A.PKT", plat::PackDosTime(old)), plat::kInvalidParameter);
    // 30 February has a valid month and a day within 31, so only a check of the month's length
    // catches it.
    t.month = 2;
    t.day = 30;
    EXPECT_EQ(plat::SetFileTime(f, plat::PackDosTime(t)), plat::kInvalidParameter);
    ASSERT_EQ(plat::GetFileTime(f, back), plat::kOk);
    EXPECT_EQ(back, winter);
    EXPECT_EQ(plat::SetPathTime("C:\\MISSING.PKT", winter), plat::kFileNotFound);
    // Later tests in this process get the default zone back.
    unsetenv("TZ");
    tzset();
}

TEST_F(DriveTest, FileTimesBefore1980ReadAsTheFirstDosDay) {
    Touch("old.txt");
    // The first entry is the access time, which is left alone; the second is the modification
    // time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {100000000, 0}}; // 1973
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "old.txt").c_str(), times, 0), 0);
    uint32_t dos = 0;
    ASSERT_EQ(plat::GetPathTime("C:\\OLD.TXT", dos), plat::kOk);
    plat::DateTime t = plat::UnpackDosTime(dos);
    // The DOS format cannot express 1973, so the date is raised to the earliest one it has instead
    // of wrapping round to a later year.
    EXPECT_EQ(t.year, 1980);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
}

// Out of descriptors, a name that needs the case-insensitive lookup is not reported
// missing: 4, as the open itself would say, so that no caller takes an existing
// file or directory for an absent one.
// A name of many letters is looked for through a read of its directory, which needs a
// descriptor; one of few letters through each of its spellings, which needs none.
TEST_F(DriveTest, TooManyOpenFilesIsNotFileNotFound) {
    Touch("out/areas.flo");
    Touch("out/a.flo");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Only the soft limit is lowered. It can be raised again up to the hard limit without special
    // rights.
    rlimit low = old;
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    // Opens until the system refuses, so no descriptor is left however many the process had to
    // begin with.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
    plat::FileInfo info;
    // Results are only stored here and checked once the descriptors are closed and the limit is
    // back. A failed ASSERT at this point would return and leave the process with none.
    const int query = plat::QueryPathInfo("C:\\OUT\\AREAS.FLO", info);
    // A Linux text whose directory is spelled as on disk, so only the last name needs the lookup.
    const int queryLast = plat::QueryPathInfo(dir / "out/AREAS.FLO", info);
    const int del = plat::DeleteFile("C:\\OUT\\AREAS.FLO");
    // A.FLO has four letters and so 16 spellings, few enough to try one by one. AREAS.FLO has
    // eight letters and 256 spellings, and is looked for by reading the directory.
    const int fewLetters = plat::QueryPathInfo(dir / "out/A.FLO", info);
    for (int fd : fds) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(query, plat::kTooManyOpenFiles);
    EXPECT_EQ(queryLast, plat::kTooManyOpenFiles);
    EXPECT_EQ(del, plat::kTooManyOpenFiles);
    EXPECT_TRUE(testkit::Exists(dir / "out/areas.flo"));
    EXPECT_EQ(fewLetters, plat::kOk);
}

TEST_F(DriveTest, DirectoriesAndRenames) {
    Touch("out/a.flo", "a");
    Touch("out/b.flo", "b");
    // A directory that is already there gives kAccessDenied, not a code of its own.
    EXPECT_EQ(plat::MakeDir("C:\\OUT"), plat::kAccessDenied);
    EXPECT_EQ(plat::MakeDir("C:\\NOPE\\SUB"), plat::kPathNotFound);
    EXPECT_EQ(plat::RemoveDir("C:\\OUT"), plat::kAccessDenied); // not empty
    EXPECT_EQ(plat::RemoveDir("C:\\NOPE"), plat::kPathNotFound);
    ASSERT_EQ(plat::MakeDir("C:\\EMPTY"), plat::kOk);
    EXPECT_EQ(plat::RemoveDir("C:\\EMPTY"), plat::kOk);
    EXPECT_FALSE(testkit::Exists(dir / "empty"));

    // Linux rename would silently replace b.flo; here an existing target is refused and both files
    // stay.
    EXPECT_EQ(plat::Rename("C:\\OUT\\A.FLO", "C:\\OUT\\B.FLO"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "out/b.flo"), "b");
    EXPECT_EQ(plat::Rename("C:\\OUT\\MISSING.FLO", "C:\\OUT\\C.FLO"), plat::kFileNotFound);
    EXPECT_EQ(plat::Rename("C:\\OUT\\A.FLO", "C:\\NOPE\\A.FLO"), plat::kPathNotFound);
    testkit::MakeDirs(dir / "sent");
    // A rename may also move to another directory. The target is a DOS text, so the new name is
    // lower case.
    ASSERT_EQ(plat::Rename("C:\\OUT\\A.FLO", "C:\\SENT\\7.MSG"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "sent/7.msg"), "a");
    // a change of case only
    Touch("net/4.MSG", "4");
    // The target matches an existing entry, but that entry is the source itself, so the rename
    // goes ahead. The target is in Linux form to fix the wanted case.
    ASSERT_EQ(plat::Rename("C:\\NET\\4.MSG", dir / "net/4.msg"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "net/4.msg"), "4");
    EXPECT_FALSE(testkit::Exists(dir / "net/4.MSG"));

    // the same name: nothing happens, also not to its case
    Touch("net/5.MSG", "5");
    // As a new DOS name this would become 5.msg, but source and target are the same entry and it
    // keeps its spelling.
    EXPECT_EQ(plat::Rename("C:\\NET\\5.MSG", "C:\\NET\\5.MSG"), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "net/5.MSG"));

    EXPECT_EQ(plat::DeleteFile("C:\\OUT"), plat::kAccessDenied);
    EXPECT_EQ(plat::DeleteFile("C:\\OUT\\MISSING"), plat::kFileNotFound);
    EXPECT_EQ(plat::DeleteFile("C:\\OUT\\B.FLO"), plat::kOk);
    EXPECT_FALSE(testkit::Exists(dir / "out/b.flo"));
}

// Follows one file through its life; the position left by each step matters to the next.
TEST_F(DriveTest, OpenReadWriteSeekTruncate) {
    plat::File f;
    ASSERT_EQ(plat::Open(f, "C:\\DATA.BIN", plat::Access::ReadWrite, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kOk);
    EXPECT_EQ(plat::Write(f, "0123456789", 10), plat::kOk);
    int64_t pos = 0, size = 0;
    EXPECT_EQ(plat::Tell(f, pos), plat::kOk);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(plat::Seek(f, 4), plat::kOk);
    char b[16];
    EXPECT_EQ(plat::ReadExact(f, b, 3), plat::kOk);
    EXPECT_EQ(std::string(b, 3), "456");
    // The position is 7 after the read of "456", so only three bytes remain. ReadExact treats
    // fewer than asked as an error, where Read would report the count.
    EXPECT_EQ(plat::ReadExact(f, b, 10), plat::kReadError); // short record
    size_t got = 0;
    // Reads from offset 1 whatever the current position is.
    EXPECT_EQ(plat::ReadAt(f, 1, b, 2, got), plat::kOk);
    EXPECT_EQ(std::string(b, got), "12");
    EXPECT_EQ(plat::Seek(f, -1), plat::kInvalidParameter);
    EXPECT_EQ(plat::Truncate(f, 5), plat::kOk);
    EXPECT_EQ(plat::FileSize(f, size), plat::kOk);
    EXPECT_EQ(size, 5);
    // SeekEnd moves to the new end and also hands it back: 5 after the cut.
    EXPECT_EQ(plat::SeekEnd(f, pos), plat::kOk);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_EQ(plat::Write(f, "x", 1), plat::kFileNotOpen);

    plat::File again;
    // CreateNew refuses an existing file, while Create below opens it and empties it.
    EXPECT_EQ(plat::Open(again, "C:\\DATA.BIN", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kAccessDenied);
    ASSERT_EQ(plat::Open(again, "C:\\DATA.BIN", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Create),
              plat::kOk);
    // A file opened for writing only cannot be read.
    EXPECT_EQ(plat::Read(again, b, 1, got), plat::kAccessDenied);
    EXPECT_EQ(plat::FileSize(again, size), plat::kOk);
    EXPECT_EQ(size, 0);
}

// Opens of a name spelled as on disk skip the lookup; a name in another case must
// still be found, and a new name must still see every spelling in its directory.
TEST_F(DriveTest, OpensWithoutALookupStillSeeOtherSpellings) {
    testkit::MakeDirs(dir / "out");
    Touch("out/00F00005.Bsy", "");
    plat::File f;
    // The existing flag differs only in the case of its letters. An exclusive create on Linux
    // alone would succeed here and leave two flags for one name.
    EXPECT_EQ(plat::Open(f, dir / "out\\00f00005.bsy", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kAccessDenied);
    // The Linux directory is kept, but the backslash makes the text a DOS one, so the new file is
    // 00f00005.hlo.
    EXPECT_EQ(plat::Open(f, dir / "out\\00F00005.HLO", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_EQ(plat::Open(f, "C:\\OUT\\00F00005.CUT", plat::Access::ReadWrite, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_EQ(plat::Open(f, "C:\\NOWHERE\\A.BSY", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::CreateNew),
              plat::kPathNotFound);
    Touch("out/00F00005.FLO", "^A.ZIP\r\n");
    // Append would create a missing file. It must find the upper-case one first, or the second
    // line would land in a new file. sizeAtOpen is 8, the bytes of "^A.ZIP" and its line end.
    ASSERT_EQ(plat::Open(f, dir / "out/00f00005.flo", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Append),
              plat::kOk);
    EXPECT_EQ(f.sizeAtOpen, 8);
    EXPECT_EQ(plat::Write(f, "^B.ZIP\r\n", 8), plat::kOk);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    std::set<std::string> names;
    // Lists the directory without plat, so a second spelling made by mistake would show up here.
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"00F00005.Bsy", "00F00005.FLO", "00f00005.cut",
                                            "00f00005.hlo"}));
    EXPECT_EQ(testkit::ReadFile(dir / "out/00F00005.FLO"), "^A.ZIP\r\n^B.ZIP\r\n");
}

// The run keeps a directory's names once it has looked through it; whatever
// another program makes, renames or removes there afterwards counts at the next
// look, also when the directory itself is removed and made again.
TEST_F(DriveTest, NamesMadeOrRemovedByOthersCountAtTheNextLook) {
    namespace fs = std::filesystem;
    testkit::MakeDirs(dir / "out");
    testkit::MakeDirs(dir / "elsewhere");
    const fs::path out = dir / "out";
    // This call makes the layer read the directory, so the steps below meet names it already
    // knows.
    ASSERT_EQ(plat::CreateNewFile(out / "00f00001.bsy"), plat::kOk); // the first look
    // outside changes the directory without going through plat; then flag is created, and expected
    // says whether a spelling of it was in the way.
    struct Step {
        const char* what;
        std::function<void()> outside;
        const char* flag;
        int expected;
    } steps[] = {
        {"made in upper case", [&] { Touch("out/00F00002.BSY", ""); }, "00f00002.bsy",
         plat::kAccessDenied},
        {"removed", [&] { fs::remove(out / "00F00002.BSY"); }, "00f00002.bsy", plat::kOk},
        {"renamed in",
         [&] {
             Touch("elsewhere/x", "");
             fs::rename(dir / "elsewhere/x", out / "00F00003.Bsy");
         },
         "00f00003.bsy", plat::kAccessDenied},
        {"renamed away", [&] { fs::rename(out / "00F00003.Bsy", dir / "elsewhere/y"); },
         "00f00003.bsy", plat::kOk},
        {"one of two spellings removed",
         [&] {
             // Two entries differ only in case. Removing one must not make the layer forget the
             // other, so the name stays taken.
             Touch("out/00F00004.BSY", "");
             Touch("out/00f00004.Bsy", "");
             fs::remove(out / "00f00004.Bsy");
         },
         "00f00004.bsy", plat::kAccessDenied},
        {"directory made anew",
         [&] {
             // The path is the same but the directory is a new one. What was remembered of the old
             // one no longer holds, and the upper-case flag in the new one counts.
             fs::remove_all(out);
             testkit::MakeDirs(out);
             Touch("out/00F00001.BSY", "");
         },
         "00f00001.bsy", plat::kAccessDenied},
        {"in the new directory, a free name", [] {}, "00f00005.bsy", plat::kOk},
    };
    // The order matters, since each step starts from what the one before left. A step that expects
    // kOk also creates its flag.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.outside();
        EXPECT_EQ(plat::CreateNewFile(out / step.flag), step.expected);
    }
}

// A busy flag or semaphore: made only when no spelling of its name exists.
TEST_F(DriveTest, NewEmptyFilesAreMadeOnlyWhereNoSpellingExists) {
    testkit::MakeDirs(dir / "out");
    Touch("out/00F00005.BSY", "");
    EXPECT_EQ(plat::CreateNewFile(dir / "out\\00f00005.bsy"), plat::kAccessDenied);
    EXPECT_EQ(plat::CreateNewFile("C:\\OUT\\00F00006.BSY"), plat::kOk);
    // A file made by the layer itself counts at once, just as one made by others.
    EXPECT_EQ(plat::CreateNewFile(dir / "out\\00f00006.bsy"), plat::kAccessDenied);
    EXPECT_EQ(plat::CreateNewFile("C:\\NOWHERE\\00F00006.BSY"), plat::kPathNotFound);
    EXPECT_EQ(testkit::ReadFile(dir / "out/00f00006.bsy"), "");
    // The refused create left no lower-case file beside the upper-case one.
    EXPECT_FALSE(testkit::Exists(dir / "out/00f00005.bsy"));
}

TEST_F(DriveTest, AppendingWritesAtTheEndAndWriteAtLeavesThePosition) {
    Touch("kvxutil.log", "one\r\n");
    plat::File a, b;
    ASSERT_EQ(plat::Open(a, "C:\\KVXUTIL.LOG", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Append),
              plat::kOk);
    ASSERT_EQ(plat::Open(b, "C:\\KVXUTIL.LOG", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Append),
              plat::kOk);
    // Both handles were opened when the file had 5 bytes. b writes first, so a must look for the
    // end anew at its own write; from its old end it would overwrite "two".
    EXPECT_EQ(plat::Write(b, "two\r\n", 5), plat::kOk);
    EXPECT_EQ(plat::Write(a, "three\r\n", 7), plat::kOk);
    EXPECT_EQ(plat::Close(a), plat::kOk);
    EXPECT_EQ(plat::Close(b), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "kvxutil.log"), "one\r\ntwo\r\nthree\r\n");
    ASSERT_EQ(plat::Open(a, "C:\\NEW.LOG", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Append),
              plat::kOk);
    EXPECT_EQ(a.sizeAtOpen, 0);
    EXPECT_EQ(plat::Close(a), plat::kOk);
    EXPECT_TRUE(testkit::Exists(dir / "new.log"));

    Touch("data.bin", "0123456789");
    ASSERT_EQ(plat::Open(a, "C:\\DATA.BIN", plat::Access::ReadWrite, plat::Share::DenyNone),
              plat::kOk);
    EXPECT_EQ(plat::Seek(a, 3), plat::kOk);
    // Replaces the bytes at 8 and 9 and adds one more, which makes 11 bytes. The position set by
    // Seek stays at 3.
    EXPECT_EQ(plat::WriteAt(a, 8, "xyz", 3), plat::kOk);
    int64_t pos = 0;
    EXPECT_EQ(plat::Tell(a, pos), plat::kOk);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(plat::WriteAt(a, -1, "x", 1), plat::kInvalidParameter);
    EXPECT_EQ(plat::Close(a), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "data.bin"), "01234567xyz");
    ASSERT_EQ(plat::Open(a, "C:\\DATA.BIN", plat::Access::Read, plat::Share::DenyNone), plat::kOk);
    EXPECT_EQ(plat::WriteAt(a, 0, "x", 1), plat::kAccessDenied);
}

TEST_F(DriveTest, FreeSpaceIsWhatTheUserMayUse) {
    uint64_t bytes = 0;
    ASSERT_EQ(plat::FreeSpace("C:\\", bytes), plat::kOk);
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path.c_str(), &vfs), 0);
    // f_bavail leaves out blocks reserved for root, unlike f_bfree, and is counted in units of
    // f_frsize. The cast comes first so that the product is formed in 64 bits.
    uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // other processes write meanwhile; within a few megabytes is the same answer
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_EQ(plat::FreeSpace("Q:\\", bytes), plat::kPathNotFound);
}

} // namespace

// For callers that have listed the directory: the new name is taken as spelled (lower
// case in DOS form), never over an entry of exactly that spelling.
TEST_F(DriveTest, ListedRenamesAndNewFilesNeverReplace) {
    Touch("net/7.MSG", "seven");
    Touch("net/1.msg", "one");
    Touch("net/ro.MSG", "ro");
    chmod((dir / "net/ro.MSG").c_str(), 0444);
    EXPECT_EQ(plat::RenameInDir("C:\\NET", "7.MSG", "1.msg"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "net/1.msg"), "one");
    EXPECT_EQ(plat::RenameInDir("C:\\NET", "ro.MSG", "3.msg"), plat::kAccessDenied);
    EXPECT_EQ(plat::RenameInDir("C:\\NET", "9.MSG", "3.msg"), plat::kFileNotFound);
    // A new name with a separator in it would lead out of the directory, so it is refused.
    EXPECT_EQ(plat::RenameInDir("C:\\NET", "7.MSG", "..\\x"), plat::kAccessDenied);
    // The directory may be given with or without its closing backslash.
    ASSERT_EQ(plat::RenameInDir("C:\\NET\\", "7.MSG", "2.msg"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "net/2.msg"), "seven");
    // The directory is in Linux form here, and the new name keeps its capitals.
    ASSERT_EQ(plat::RenameInDir(dir / "net", "2.msg", "3.MSG"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "net/3.MSG"), "seven");

    plat::File f;
    ASSERT_EQ(plat::CreateNewFileListed("C:\\NET\\00F00005.BSY", f), plat::kOk);
    // hostPath tells the caller which name was really created: the DOS text became lower case.
    EXPECT_EQ(f.hostPath, dir / "net/00f00005.bsy");
    EXPECT_EQ(plat::Close(f), plat::kOk);
    EXPECT_EQ(plat::CreateNewFileListed(dir / "net/00f00005.bsy", f), plat::kAccessDenied);
    EXPECT_EQ(plat::CreateNewFileListed("C:\\NOWHERE\\00F00005.BSY", f), plat::kPathNotFound);
}

// Entries renamed and moved through the folder held open take what the listing
// saw; they never replace, refuse read-only entries and are gone when gone.
TEST_F(DriveTest, RenamesThroughTheOpenFolder) {
    Touch("net/7.MSG", "seven");
    Touch("net/1.msg", "one");
    Touch("net/ro.MSG", "ro");
    std::filesystem::create_directories(dir / "sent");
    chmod((dir / "net/ro.MSG").c_str(), 0444);
    // The entries are copies taken before any rename and are deliberately not refreshed, so later
    // calls can meet one that is out of date.
    std::map<std::string, plat::FindEntry> listed;
    {
        plat::Search s;
        plat::FindEntry e;
        for (int rc = plat::FindFirst(s, "C:\\NET\\*.*", 0, e); rc == plat::kOk;
             rc = plat::FindNext(s, e))
            listed[e.name] = e;
    }
    // Stops if a name is absent, because indexing the map below would quietly add an empty entry
    // for it.
    ASSERT_EQ(listed.size(), 3u);
    plat::Folder net, sent;
    ASSERT_EQ(plat::OpenFolder(net, "C:\\NET"), plat::kOk);
    ASSERT_EQ(plat::OpenFolder(sent, "C:\\SENT"), plat::kOk);
    EXPECT_EQ(plat::OpenFolder(sent, "C:\\NOWHERE"), plat::kPathNotFound);
    // Opened once more after the failed call, so the moves below do not depend on what that call
    // left in sent.
    ASSERT_EQ(plat::OpenFolder(sent, "C:\\SENT"), plat::kOk);
    EXPECT_EQ(plat::RenameListed(net, listed["7.MSG"], "1.msg"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "net/1.msg"), "one");
    EXPECT_EQ(plat::RenameListed(net, listed["ro.MSG"], "3.msg"), plat::kAccessDenied);
    EXPECT_EQ(plat::RenameListed(net, listed["7.MSG"], "..\\x"), plat::kAccessDenied);
    ASSERT_EQ(plat::RenameListed(net, listed["7.MSG"], "2.msg"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "net/2.msg"), "seven");
    // The entry still says 7.MSG, but the file is 2.msg by now. The stale entry gives
    // kFileNotFound and nothing is renamed.
    EXPECT_EQ(plat::RenameListed(net, listed["7.MSG"], "4.msg"), plat::kFileNotFound);
    Touch("sent/1.msg", "old");
    Touch("sent/5.MSG", "five");
    EXPECT_EQ(plat::MoveListed(net, listed["1.msg"], sent, "1.msg"), plat::kAccessDenied);
    // The target folder holds 5.MSG, so a name that differs only in case is refused too, not only
    // the exact spelling above.
    EXPECT_EQ(plat::MoveListed(net, listed["1.msg"], sent, "5.msg"), plat::kAccessDenied);
    ASSERT_EQ(plat::MoveListed(net, listed["1.msg"], sent, "2.msg"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "sent/2.msg"), "one");
    EXPECT_EQ(testkit::ReadFile(dir / "sent/1.msg"), "old");
}

// An entry opened as listed is read whole also when it grew since the search saw it.
TEST_F(DriveTest, AListedOpenReadsPastTheListedSize) {
    Touch("net/7.MSG", "seven");
    Touch("net/ro.MSG", "ro");
    chmod((dir / "net/ro.MSG").c_str(), 0444);
    plat::Search s;
    plat::FindEntry e;
    std::map<std::string, plat::FindEntry> listed;
    for (int rc = plat::FindFirst(s, "C:\\NET\\*.MSG", 0, e); rc == plat::kOk;
         rc = plat::FindNext(s, e)) {
        plat::File f;
        // A read-only entry is refused for writing here as well, even under root.
        if (e.name == "ro.MSG") {
            EXPECT_EQ(plat::OpenListed(s, e, f, plat::Access::ReadWrite, plat::Share::DenyNone),
                      plat::kAccessDenied);
            continue;
        }
        // The file grows from 5 to 14 bytes between the search and the open.
        testkit::WriteFile(dir / "net/7.MSG", "seven and more");
        ASSERT_EQ(plat::OpenListed(s, e, f, plat::Access::ReadWrite, plat::Share::DenyNone),
                  plat::kOk);
        // sizeAtOpen is the size from the listing and may be out of date, so it must not be used
        // as the limit of a read.
        EXPECT_EQ(f.sizeAtOpen, 5);
        char buf[64];
        size_t got = 0;
        ASSERT_EQ(plat::ReadOnce(f, buf, sizeof buf, got), plat::kOk);
        EXPECT_EQ(std::string(buf, got), "seven and more");
    }
}

// The stand-in for a full disk: writes below its directory take the room given, what
// fits is written, then each write fails as on a full disk, and a file cut shorter
// gives its bytes back; other files are not touched by it. The room is read once a
// process: the writes are made by this test program started anew with it.
TEST(TestDiskRoom, WritesInAChildWithTheRoom) {
    const char* setting = std::getenv("KVX_DISK_ROOM");
    // In an ordinary run the variable is not set and there is nothing to check; the test below
    // starts this one with it.
    if (!setting) GTEST_SKIP() << "run by AnswersWritesAsAFullDisk";
    // The setting is a directory, a colon and the room in bytes. The last colon is searched for,
    // so the path itself may contain one.
    std::string full = std::string(setting).substr(0, std::string(setting).rfind(':'));
    std::string other = std::getenv("KVX_OTHER_FILE");
    plat::File a, b;
    ASSERT_EQ(plat::Open(a, full + "/a", plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Create),
              plat::kOk);
    // Of the room of 10, this takes 6. The next write asks for 6 and gets 4, so the file holds
    // "123456789a" and the call fails; the one after finds no room at all.
    EXPECT_EQ(plat::Write(a, "123456", 6), plat::kOk);
    EXPECT_EQ(plat::Write(a, "789abc", 6), plat::kWriteError);
    EXPECT_EQ(plat::Write(a, "x", 1), plat::kWriteError);
    // Cutting the file from 10 to 8 bytes gives 2 back, just enough for "yz" and a final
    // "12345678yz".
    EXPECT_EQ(plat::Truncate(a, 8), plat::kOk);
    EXPECT_EQ(plat::WriteAt(a, 8, "yz", 2), plat::kOk);
    // This file lies outside the limited directory and is written in full although the room is
    // used up.
    ASSERT_EQ(
        plat::Open(b, other, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create),
        plat::kOk);
    EXPECT_EQ(plat::Write(b, "whole", 5), plat::kOk);
}

TEST(TestDiskRoom, AnswersWritesAsAFullDisk) {
    testkit::ScratchDir dir;
    std::string full = dir.path + "/full";
    testkit::MakeDirs(full);
    testkit::RunOptions o;
    o.env = {{"KVX_DISK_ROOM", full + ":10"}, {"KVX_OTHER_FILE", dir.path + "/b"}};
    // /proc/self/exe is the running program itself. The filter picks only the child's test, so the
    // child does not start another child.
    auto r = testkit::Run(
        {"/proc/self/exe", "--gtest_filter=TestDiskRoom.WritesInAChildWithTheRoom"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A skipped test also ends with exit code 0, so the contents of the two files are what proves
    // that the child made its writes.
    EXPECT_EQ(testkit::ReadFile(full + "/a"), "12345678yz");
    EXPECT_EQ(testkit::ReadFile(dir.path + "/b"), "whole");
}
