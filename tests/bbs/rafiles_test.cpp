// The RemoteAccess records the utility updates: file areas, file base headers and the
// time log, read and written in place beside the BBS holding them.
#include "bbs/rafiles.h"

#include "bbs/ra_system.h"
#include "bbs/rasettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rafix;

namespace {

// The BBS's system directory (RA) and the file base path of its CONFIG.RA, loaded as
// at start-up, for one test.
struct RaDirs {
    testkit::ScratchDir dir;
    RaDirs() { Load(dir.path + "/files/"); }
    ~RaDirs() { ResetRaSettings(); }
    void Load(const std::string& fileBase) const {
        testkit::WriteFile(dir / "CONFIG.RA", ConfigRa(fileBase));
        ResetRaSettings();
        setenv("RA", dir.path.c_str(), 1);
        LoadRaSettings();
        unsetenv("RA");
    }
};

// A time log with every byte set, so that a change outside the counters shows.
std::string TimeLogBytes() {
    std::string t(71, '\0');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(0xA0 + i);
    return t;
}

} // namespace

TEST(RaFiles, AreasNumberedByStoreOrPosition) {
    RaDirs ra;
    std::string oversized = AreaRecord(3, "");
    oversized[46] = static_cast<char>(99);
    oversized.replace(47, 40, std::string(40, 'D'));
    testkit::WriteFile(ra.dir / "FILES.RA",
                       AreaRecord(12, "D:\\FILES") + oversized + AreaRecord(7, "X").substr(0, 60));
    std::vector<FileArea> areas;
    size_t stray = 0;
    ASSERT_EQ(ReadFileAreas(true, areas, stray), 0);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].number, 12);
    EXPECT_EQ(areas[0].directory, "D:\\FILES");
    EXPECT_EQ(areas[1].number, 3);
    EXPECT_EQ(areas[1].directory, std::string(40, 'D')); // cut to the field
    EXPECT_EQ(stray, 60u);
    ASSERT_EQ(ReadFileAreas(false, areas, stray), 0);
    EXPECT_EQ(areas[0].number, 1);
    EXPECT_EQ(areas[1].number, 2);
    EXPECT_FALSE(HasFilesRdx());
    testkit::WriteFile(ra.dir / "FILES.RDX", "");
    EXPECT_TRUE(HasFilesRdx());

    std::filesystem::remove(ra.dir / "FILES.RA");
    EXPECT_EQ(ReadFileAreas(true, areas, stray), 2);
    EXPECT_TRUE(areas.empty());
}

TEST(RaFiles, FileDbPath) {
    RaDirs ra;
    ra.Load("C:\\RA\\FILES");
    EXPECT_EQ(FileDbPath("HDR", 12), "C:\\RA\\FILES\\HDR\\FDB12.HDR");
    ra.Load("");
    EXPECT_EQ(FileDbPath("HDR", 0), "HDR\\FDB0.HDR");
}

// A header record read and written back whole, at its place; a record the file does
// not hold whole is not read.
TEST(RaFiles, HeaderRecordsInPlace) {
    RaDirs ra;
    std::string path = ra.dir / "files/HDR/FDB4.HDR";
    std::string second = FileRecord("TWO.ZIP", 9, 0x30);
    testkit::WriteFile(path,
                       FileRecord("ONE.ZIP", 1) + second + FileRecord("CUT", 1).substr(0, 100));
    plat::File f;
    ASSERT_EQ(OpenFileDbHeader(f, 4), 0);
    HeaderRecord r;
    ASSERT_EQ(ReadHeaderRecord(f, 1, r), 0);
    EXPECT_EQ(HeaderFileName(r), "TWO.ZIP");
    EXPECT_EQ(HeaderDownloads(r), 9);
    EXPECT_EQ(HeaderLastDownload(r), 0x12345678u);
    SetHeaderDownloads(r, 10);
    SetHeaderLastDownload(r, 0x5A215800);
    ASSERT_EQ(WriteHeaderRecord(f, 1, r), 0);
    EXPECT_EQ(ReadHeaderRecord(f, 2, r), 100);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    std::string after = testkit::ReadFile(path);
    ASSERT_EQ(after.size(), 2 * 194 + 100u);
    std::string expect = second;
    expect.replace(65, 4, Long(0x5A215800));
    expect.replace(69, 2, Word(10));
    EXPECT_EQ(after.substr(194, 194), expect);
    EXPECT_EQ(after.substr(0, 194), FileRecord("ONE.ZIP", 1));

    std::string name(194, '\0');
    name[0] = static_cast<char>(200);
    name.replace(1, 70, std::string(70, 'N'));
    testkit::WriteFile(path, name);
    ASSERT_EQ(OpenFileDbHeader(f, 4), 0);
    ASSERT_EQ(ReadHeaderRecord(f, 0, r), 0);
    EXPECT_EQ(HeaderFileName(r), std::string(64, 'N'));
    EXPECT_EQ(OpenFileDbHeader(f, 5), 2);
}

// The time log's counters: only the hour's two bytes change, a counter wraps at 16
// bits, an hour outside the day changes nothing; the record goes back whole, in
// place, and whatever follows it stays.
TEST(RaFiles, TimeLogInPlace) {
    testkit::ScratchDir dir;
    std::string path = dir / "TIMELOG.BBS";
    testkit::WriteFile(path, TimeLogBytes() + "tail");
    plat::File f;
    ASSERT_EQ(OpenTimeLog(f, path), 0);
    TimeLog t;
    ASSERT_EQ(ReadTimeLog(f, t), 0);
    uint16_t h0 = WordAt(TimeLogBytes(), 9), h23 = WordAt(TimeLogBytes(), 9 + 46);
    EXPECT_EQ(TimeLogMinutes(t, 0), h0);
    EXPECT_EQ(TimeLogMinutes(t, 23), h23);
    EXPECT_EQ(TimeLogMinutes(t, 24), 0);
    EXPECT_TRUE(AddTimeLogMinutes(t, 0, 10));
    EXPECT_TRUE(AddTimeLogMinutes(t, 23, 0xFFFF)); // wraps: one less
    EXPECT_FALSE(AddTimeLogMinutes(t, 24, 5));
    EXPECT_FALSE(AddTimeLogMinutes(t, 0xFFFFFFFFu, 5));
    ASSERT_EQ(WriteTimeLog(f, t), 0);
    EXPECT_EQ(plat::Close(f), plat::kOk);
    std::string expect = TimeLogBytes();
    expect.replace(9, 2, Word(static_cast<uint16_t>(h0 + 10)));
    expect.replace(9 + 46, 2, Word(static_cast<uint16_t>(h23 - 1)));
    EXPECT_EQ(testkit::ReadFile(path), expect + "tail");

    testkit::WriteFile(path, TimeLogBytes().substr(0, 70));
    ASSERT_EQ(OpenTimeLog(f, path), 0);
    EXPECT_EQ(ReadTimeLog(f, t), 100);
    EXPECT_EQ(OpenTimeLog(f, dir / "MISSING.BBS"), 2);
}

// The BBS holding the time log: deny none lets the record be written in place (the
// BBS sees it at once), a denial refuses the open.
TEST(RaFiles, TimeLogHeldByTheBbs) {
    RaSystem sys;
    std::string path = sys.root + "/TIMELOG.BBS";
    testkit::WriteFile(path, TimeLogBytes());
    TimeLog t;
    {
        auto bbs = sys.Hold(path, "--deny-none");
        ASSERT_TRUE(bbs->Running());
        plat::File f;
        ASSERT_EQ(OpenTimeLog(f, path), 0);
        ASSERT_EQ(ReadTimeLog(f, t), 0);
        AddTimeLogMinutes(t, 5, 1);
        ASSERT_EQ(WriteTimeLog(f, t), 0);
    }
    EXPECT_EQ(WordAt(testkit::ReadFile(path), 19), WordAt(TimeLogBytes(), 19) + 1);
    for (const char* share : {"--deny-write", "--exclusive"}) {
        auto bbs = sys.Hold(path, share);
        ASSERT_TRUE(bbs->Running());
        plat::File f;
        EXPECT_EQ(OpenTimeLog(f, path), 5) << share;
    }
}
