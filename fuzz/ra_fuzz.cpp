// The RemoteAccess files the utility reads and updates in place while the BBS
// holds them open: LASTCALL.BBS, USERSIDX.BBS and USERS.BBS for the newest caller,
// FILES.RA with FILES.RDX, the file database header of an area and TIMELOG.BBS.
//
// Input: up to six files separated by lines "%%%%": LASTCALL.BBS, USERSIDX.BBS,
// USERS.BBS, FILES.RA, HDR\FDB1.HDR and TIMELOG.BBS, all in the current directory
// (the RemoteAccess settings left empty, as without RA and CONFIG.RA).
#include "fuzzkit.h"

#include "bbs/rafiles.h"
#include "bbs/rasettings.h"
#include "bbs/rausers.h"

namespace {

const char* const kFileNames[] = {"LASTCALL.BBS", "USERSIDX.BBS", "USERS.BBS",
                                  "FILES.RA",     "HDR/FDB1.HDR", "TIMELOG.BBS"};
constexpr size_t kFileCount = sizeof kFileNames / sizeof kFileNames[0];

bool OpenShared(plat::File& f, const std::string& path) {
    return plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone) == 0;
}

void Callers(const std::vector<std::string>& files) {
    plat::File calls, idx, users;
    if (!OpenShared(calls, LastCallPath())) return;
    FUZZ_CHECK(WholeRecords(calls, kLastCallRecordSize) ==
               static_cast<int64_t>(files[0].size() / kLastCallRecordSize));
    for (unsigned line : {0u, 1u, 2u}) {
        LastCallRecord caller;
        if (!FindNewestLogon(calls, line, caller)) continue;
        FUZZ_CHECK(caller.line == line);
        if (!OpenShared(idx, UsersIdxPath()) || !OpenShared(users, UsersPath())) continue;
        int64_t at = FindUserIndex(idx, caller.userName, caller.handle);
        FUZZ_CHECK(at >= -1 && at < WholeRecords(idx, kUserIdxRecordSize));
        UserRecord user;
        if (at >= 0)
            FUZZ_CHECK(ReadUser(users, at, user) == (at < WholeRecords(users, kUserRecordSize)));
        idx = plat::File();
        users = plat::File();
    }
}

void FileAreas(const std::vector<std::string>& files) {
    for (bool stored : {false, true}) {
        std::vector<FileArea> areas;
        size_t stray = 0;
        if (ReadFileAreas(stored, areas, stray) != 0) continue;
        FUZZ_CHECK(areas.size() == files[3].size() / kFilesRaRecordSize);
        FUZZ_CHECK(stray == files[3].size() % kFilesRaRecordSize);
        for (size_t i = 0; i < areas.size(); ++i) {
            FUZZ_CHECK(areas[i].directory.size() <= kAreaDirMax);
            if (!stored) FUZZ_CHECK(areas[i].number == i + 1);
        }
    }
    FUZZ_CHECK(HasFilesRdx());

    // A download counted in each record of area 1's header, and counted back.
    plat::File hdr;
    if (OpenFileDbHeader(hdr, 1) != 0) return;
    HeaderRecord r;
    for (uint32_t i = 0; i < 64 && ReadHeaderRecord(hdr, i, r) == 0; ++i) {
        FUZZ_CHECK(HeaderFileName(r).size() <= kHeaderNameMax);
        const HeaderRecord before = r;
        SetHeaderDownloads(r, static_cast<uint16_t>(HeaderDownloads(r) + 1));
        SetHeaderLastDownload(r, 0x5A6B7C8D);
        FUZZ_CHECK(WriteHeaderRecord(hdr, i, r) == 0);
        HeaderRecord back;
        FUZZ_CHECK(ReadHeaderRecord(hdr, i, back) == 0 && back.bytes == r.bytes);
        FUZZ_CHECK(HeaderLastDownload(back) == 0x5A6B7C8D);
        FUZZ_CHECK(WriteHeaderRecord(hdr, i, before) == 0);
    }
}

void Times() {
    plat::File f;
    if (OpenTimeLog(f, "TIMELOG.BBS") != 0) return;
    TimeLog t;
    if (ReadTimeLog(f, t) != 0) return;
    const TimeLog before = t;
    for (unsigned hour = 0; hour < kTimeLogHours; ++hour) {
        uint16_t was = TimeLogMinutes(t, hour);
        FUZZ_CHECK(AddTimeLogMinutes(t, hour, 61));
        FUZZ_CHECK(TimeLogMinutes(t, hour) == static_cast<uint16_t>(was + 61));
    }
    FUZZ_CHECK(!AddTimeLogMinutes(t, kTimeLogHours, 1) && TimeLogMinutes(t, kTimeLogHours) == 0);
    FUZZ_CHECK(WriteTimeLog(f, t) == 0);
    TimeLog back;
    FUZZ_CHECK(ReadTimeLog(f, back) == 0 && back.bytes == t.bytes);
    FUZZ_CHECK(WriteTimeLog(f, before) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::Scratch();
    ResetRaSettings();
    fuzzkit::WriteFile("FILES.RDX", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzzkit::Split(data, size, "\r\n%%%%\r\n", kFileCount);
    files.resize(kFileCount);
    for (size_t i = 0; i < kFileCount; ++i) fuzzkit::WriteFile(kFileNames[i], files[i]);
    Callers(files);
    FileAreas(files);
    Times();
    return 0;
}
