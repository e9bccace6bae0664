// The mailer's configuration with its INCLUDE files, conditions, macros and the
// node-data file it names, as a sysop (or a setup program) may have written them.
//
// Input: up to four files separated by lines "%%%%": KORVEX1.CFG, then INC1.CFG,
// INC2.CFG and NODES.DAT, which its lines may name (also as C:\INC1.CFG). The
// variables KVXFUZZ=ON and MAILER=C:\ are set for the conditions and %NAME% values.
#include "fuzzkit.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "nodes/domains.h"
#include "nodes/passwords.h"

#include <cstdlib>

namespace {

const char* const kFileNames[] = {"KORVEX1.CFG", "INC1.CFG", "INC2.CFG", "NODES.DAT"};
constexpr size_t kFileCount = sizeof kFileNames / sizeof kFileNames[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::Scratch();
    setenv("KVXFUZZ", "ON", 1);
    setenv("MAILER", "C:\\", 1);
    SetLogFileName(""); // the lines would only fill the scratch directory
    MutableRunContext().NodeNumber = 1;
    MutableRunContext().StartDate = plat::DateTime{.year = 2026, .month = 3, .day = 11, .hour = 14};
    // As the utility's start-up installs them.
    SetConfigLineHandlers({AddDomain, AddConfigNodeData, LoadNodeDataFile});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzzkit::Split(data, size, "\r\n%%%%\r\n", kFileCount);
    for (size_t i = 0; i < kFileCount; ++i) {
        if (i < files.size())
            fuzzkit::WriteFile(kFileNames[i], files[i]);
        else
            fuzzkit::RemoveFile(kFileNames[i]);
    }

    ResetNodePasswords();
    ResetNodelistDomains();
    // A file that cannot be opened, or INCLUDE nested too deep, ends the run.
    fuzzkit::Guarded([] { LoadMailerConfig(fuzzkit::InScratch(kFileNames[0]), "C:\\NETMAIL"); });

    const MailerConfig& mc = gMailerConfig;
    FUZZ_CHECK(mc.AkaCount >= 1 && mc.AkaCount <= kMaxAkas + 1);
    FUZZ_CHECK(mc.SysopName.size() <= kSysopNameMax);
    for (const std::string* text :
         {&mc.NetmailDir, &mc.OutboundDir, &mc.LogFile, &mc.SemaphoreDir, &mc.NodelistDir})
        FUZZ_CHECK(text->size() <= 256); // 255 and the separator start-up adds
    for (const NodePassword& p : gNodePasswords) FUZZ_CHECK(p.Password.size() <= kNodePasswordMax);
    // The log beside the mailer's, whatever the configuration named.
    FUZZ_CHECK(!RunLogName(mc.LogFile, gRunContext.NodeNumber).empty());
    return 0;
}
