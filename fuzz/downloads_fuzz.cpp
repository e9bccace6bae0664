// /DLC's pass over the mailer's log: the files sent since the last "DLC lastread"
// marker, matched against the file areas of FILES.RA and counted in their file
// database headers, the marker then appended to the log.
//
// Input: a byte of switches (bit 0 /NOEEP, bit 1 /DRVREP=D:C), then the mailer's
// log, FILES.RA, HDR\FDB1.HDR and HDR\FDB2.HDR, separated by lines "%%%%"; the
// RemoteAccess settings are left empty, so the BBS files are those of the current
// directory.
#include "fuzzkit.h"

#include "bbs/downloads.h"
#include "bbs/mailerlog.h"
#include "bbs/rasettings.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"

namespace {

const char* const kFileNames[] = {"KORVEX.LOG", "FILES.RA", "HDR/FDB1.HDR", "HDR/FDB2.HDR"};
constexpr size_t kFileCount = sizeof kFileNames / sizeof kFileNames[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::Scratch();
    SetLogFileName(""); // the lines would only fill the scratch directory
    ResetRaSettings();
    MutableMailerConfig().LogFile = fuzzkit::InScratch(kFileNames[0]);
    MutableRunContext().NodeNumber = 1;
    MutableRunContext().StartDate = plat::DateTime{.year = 2026, .month = 3, .day = 11, .hour = 14};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    RunContext& rc = MutableRunContext();
    rc.NoEepFlag = data[0] & 1;
    rc.DriveFrom = data[0] & 2 ? "D" : "";
    rc.DriveTo = data[0] & 2 ? "C" : "";
    std::vector<std::string> files = fuzzkit::Split(data + 1, size - 1, "\r\n%%%%\r\n", kFileCount);
    files.resize(kFileCount);
    for (size_t i = 0; i < kFileCount; ++i) fuzzkit::WriteFile(kFileNames[i], files[i]);

    fuzzkit::Guarded(UpdateDownloadCounters);

    // The mailer's log only grows by the marker line; the headers keep their size.
    const std::string log = fuzzkit::ReadFile(kFileNames[0]);
    FUZZ_CHECK(log.compare(0, files[0].size(), files[0]) == 0);
    FUZZ_CHECK(log.size() == files[0].size() ||
               log.find(kDlcMarker, files[0].size()) != std::string::npos);
    for (size_t i = 2; i < kFileCount; ++i)
        FUZZ_CHECK(fuzzkit::ReadFile(kFileNames[i]).size() == files[i].size());

    size_t from = 0;
    while (from < files[0].size()) {
        size_t end = files[0].find('\n', from);
        if (end == std::string::npos) end = files[0].size();
        std::string path;
        if (SentPath(files[0].substr(from, end - from), path)) {
            FUZZ_CHECK(path.find(' ') == std::string::npos);
            MapDrive(path);
        }
        from = end + 1;
    }
    return 0;
}
