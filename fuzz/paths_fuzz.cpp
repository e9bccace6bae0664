// Path texts as they come from configurations, flow files, message subjects and
// the command line: DOS and Linux forms, drive letters, case, "..", patterns, and
// the joins of configured directories with names.
//
// Input: the path, optionally followed by a NUL and a search pattern (whose last
// component is also the name joined to the path). Drive C: is
// the scratch directory, D: a directory inside it; the current directory is C:\MAIL.
#include "fuzzkit.h"

#include "platform/files.h"
#include "support/pathtext.h"

#include <cstdlib>
#include <unistd.h>

namespace {

std::string gDriveD;

bool HasDriveLetter(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool Within(const std::string& host, const std::string& root) {
    return host == root || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                            host[root.size()] == '/');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name :
         {"MAIL/1.MSG", "MAIL/Sent/2.msg", "OUT/00f00005.flo", "OUT.002/00000001.PNT/x.hut",
          "DRIVED/NODELIST/NODELIST.123", "DRIVED/Kvx/KORVEX1.CFG", "\xc2\xa1x/KVXUT\xc2\xa1L.ERR"})
        fuzzkit::WriteFile(name, "x");
    gDriveD = fuzzkit::InScratch("DRIVED");
    setenv("KVX_DRIVE_D", gDriveD.c_str(), 1);
    FUZZ_CHECK(chdir(fuzzkit::InScratch("MAIL").c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzzkit::Split(data, size, std::string(1, '\0'), 2);
    const std::string& path = parts[0];

    bool dos = plat::IsDosForm(path);
    std::string full = plat::FullPath(path);
    if (HasDriveLetter(path)) {
        FUZZ_CHECK(full.size() >= 3 && full[0] == (path[0] & ~0x20) && full[1] == ':' &&
                   full[2] == '\\');
        FUZZ_CHECK(plat::FullPath(full) == full);
    }

    std::string host;
    if (plat::HostPath(path, host) == plat::kOk) {
        // ".." never leads above a drive's directory, and a relative DOS path starts
        // in the current directory, which is on C:.
        if (HasDriveLetter(path)) {
            char letter = static_cast<char>(path[0] & ~0x20);
            FUZZ_CHECK(letter == 'C' || letter == 'D');
            FUZZ_CHECK(Within(host, letter == 'C' ? fuzzkit::Scratch() : gDriveD));
        } else if (dos && path[0] != '/') {
            FUZZ_CHECK(Within(host, fuzzkit::Scratch()));
        }
    }
    plat::FileInfo info;
    (void)plat::QueryPathInfo(path, info); // any answer will do: only that it gives one
    plat::FileExists(path);
    plat::DirectoryExists(path);

    if (parts.size() > 1) {
        const std::string& pattern = parts[1];
        plat::MatchesPattern(path, pattern);
        // A search of the current directory with the pattern's last component.
        size_t cut = pattern.find_last_of("/\\");
        std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
        plat::Search search;
        plat::FindEntry entry;
        int found = 0;
        for (int rc = plat::FindFirst(search, "C:\\MAIL\\" + name, plat::kAttrDirectory, entry);
             rc == plat::kOk && found < 16; rc = plat::FindNext(search, entry))
            FUZZ_CHECK(plat::MatchesPattern(entry.name, name) && ++found);
        plat::FindClose(search);

        // A join keeps the directory's form, and the name comes back out of it.
        if (!path.empty() && !name.empty() && name.find(':') == std::string::npos) {
            std::string joined = JoinPath(path, name);
            FUZZ_CHECK(plat::IsDosForm(joined) == dos);
            FUZZ_CHECK(SplitPath(joined).name == name);
            FUZZ_CHECK(plat::IsDosForm(JoinDosName(path, name)) == dos);
        }
    }
    FUZZ_CHECK(EndsWithSeparator(WithTrailingSeparator(path)));
    if (!EndsWithSeparator(path))
        FUZZ_CHECK(WithoutTrailingSeparator(WithTrailingSeparator(path)) == path);
    return 0;
}
