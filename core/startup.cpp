/*
 * Works out where a run finds its files and loads the utility's own record. LoadUtilConfig builds
 * its path from gRunContext.ProgramDir, which must be filled before. MailerCfgPathFor falls back
 * on gUtilConfig, so it belongs after LoadUtilConfig.
 */
#include "core/startup.h"

#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"

std::string ProgramDirOf(const char* argv0) {
    std::string programDir = plat::ProgramDirectory(argv0);
    return plat::IsDosForm(programDir) ? UpperCase(programDir) : programDir;
}

uint16_t NodeNumberOf(const std::string& text) {
    long value = DecimalOr0(text);
    // 70000 gives node 0, not the 4464 a plain cast would leave.
    return value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

std::string WhereTheRecordWasLookedFor(const std::string& path) {
    const std::string& dir = gRunContext.ProgramDir;
    std::string why = !plat::GetEnv("KVXUTIL_DIR").empty() ? "the directory KVXUTIL_DIR names"
                      : dir == plat::kInstalledProgramDir
                          ? "the program directory of an installed copy"
                          : "the directory the program was started from";
    return "Looked for " + path + plat::UnmappedDriveNote(path) + " (" + why +
           "); set KVXUTIL_DIR to the directory that holds KVXUTIL.CMP, or run kvusetup to "
           "make it there.";
}

void LoadUtilConfig(const std::function<void(const std::string&)>& show,
                    const std::function<void(const std::string&)>& explain) {
    std::string path = gRunContext.ProgramDir + kUtilConfigName;
    // The defaults go in first because a short file replaces only the first bytes of the record.
    SetDefaultConfig();
    bool opened = false;
    int rc = ReadUtilConfigFile(path, opened);
    // Only a failed open gets the setup advice; an error while reading a file that did open goes
    // to CheckIo below.
    if (!opened) {
        show("Error (" + std::to_string(rc) + ") reading " + path + ".");
        show("Please run KVUSETUP first !");
        explain(WhereTheRecordWasLookedFor(path));
        plat::ExitProgram(2);
    }
    plat::CheckIo(rc);
}

std::string MailerCfgPathFor(const std::string& configOverride, uint16_t nodeNumber) {
    if (!configOverride.empty()) return configOverride;
    if (!gUtilConfig.MailerCfgFile.empty()) return gUtilConfig.MailerCfgFile;
    // Node 2 gives KORVEX2.CFG in the mailer's directory.
    return JoinPath(gUtilConfig.MailerDir, "KORVEX" + std::to_string(nodeNumber) + ".CFG");
}
