// /SITE: the sysop's SiteInfo.txt compiled into KVXUTiL.SIT, the least used pair
// chosen and written into the SITE and LOCATION lines of the mailer's configuration.
//
// Input: SiteInfo.txt and the mailer's configuration, separated by a line "%%%%".
#include "fuzzrun.h"

#include "bbs/site.h"

#include "core/mailerconfig.h"
#include "core/runcontext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::StartNodeRun();
    MutableRunContext().MailerCfgPath = fuzzkit::InScratch("KORVEX1.CFG");
    MutableMailerConfig().LogFile = fuzzkit::InScratch("KORVEX.LOG");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzzkit::Split(data, size, "\r\n%%%%\r\n", 2);
    files.resize(2);
    fuzzkit::RemoveFile("KVXUTiL.SIT"); // compiled anew from this SiteInfo.txt
    fuzzkit::WriteFile("SiteInfo.txt", files[0]);
    fuzzkit::WriteFile("KORVEX1.CFG", files[1]);
    fuzzkit::WriteFile("KORVEX.LOG", "");

    const std::vector<SitePair> pairs = ParseSiteInfo(files[0]);
    for (const SitePair& p : pairs) {
        FUZZ_CHECK(p.site.size() <= kSiteTextMax && p.location.size() <= kSiteTextMax);
        FUZZ_CHECK(!p.site.empty() || !p.location.empty());
    }
    for (int run = 0; run < 3; ++run) fuzzkit::Guarded(RotateSiteInfo);
    FUZZ_CHECK(fuzzkit::ReadFile("KVXUTiL.SIT").size() == pairs.size() * kSiteRecordSize);
    // Each pair in turn, least used first.
    for (size_t n = 0; n < pairs.size() && n < 8; ++n) {
        SitePair chosen;
        fuzzkit::Guarded([&] { chosen = SelectSiteInfo(); });
        FUZZ_CHECK(chosen.site.size() <= kSiteTextMax && chosen.location.size() <= kSiteTextMax);
    }
    return 0;
}
