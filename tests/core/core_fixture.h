// A small Korvex system in a scratch directory for running kvxutil end to end:
// drive C: mapped to the scratch tree, the mailer in C:\MAILER, the program
// directory beside it holding KVXUTIL.CMP, and a working directory for the
// early error log.
#pragma once

#include "testkit/testkit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corefix {

inline std::string Word(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Length byte and text at offset of a record.
inline void PutText(std::string& record, size_t offset, const std::string& text) {
    record[offset] = static_cast<char>(text.size());
    record.replace(offset + 1, text.size(), text);
}

// KVXUTIL.CMP laid out byte by byte.
inline std::string CmpBytes(const std::string& mailerDir, const std::string& mailerCfgFile = "",
                            uint16_t options = 0) {
    std::string r(3221, '\0');
    PutText(r, 0, mailerDir);
    PutText(r, 1280, "LASTC$T.ANS");
    PutText(r, 1536, "LASTC$T.ASC");
    r.replace(1795, 2, Word(options));
    PutText(r, 2451, "MNLCALL.ANS");
    PutText(r, 2707, "MNLCALL.ASC");
    r.replace(2963, 2, Word(10));
    PutText(r, 2965, mailerCfgFile);
    return r;
}

inline const std::string kEarlyLog = "KVXUT\xC2\xA1L.ERR"; // 0xAD of code page 437, in UTF-8

struct MiniSystem {
    testkit::ScratchDir dir;
    std::string drive = dir / "c";         // C:
    std::string mailer = dir / "c/mailer"; // C:\MAILER
    std::string prog = dir / "prog";
    std::string work = dir / "work";

    MiniSystem() {
        testkit::MakeDirs(mailer);
        testkit::MakeDirs(work);
        testkit::MakeDirs(drive + "/log");
        testkit::WriteFile(prog + "/KVXUTIL.CMP", CmpBytes("C:\\MAILER"));
    }

    // A configuration in C:\MAILER (KORVEX<n>.CFG for node n) with CR LF lines.
    void Config(const std::string& name, const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        testkit::WriteFile(mailer + "/" + name, text);
    }
    // The usual node configuration: log in C:\LOG, netmail, outbound, semaphores.
    void StandardConfig(const std::string& name, std::vector<std::string> extra = {}) const {
        std::vector<std::string> lines = {"NETMAIL C:\\NETMAIL\\", "OUTBOUND C:\\OUT\\",
                                          "LOGFILE C:\\LOG\\KORVEX.LOG", "SEMAPHOR C:\\SEM",
                                          "AKA 2:240/5.0"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        Config(name, lines);
    }

    testkit::RunResult Run(const std::vector<std::string>& args,
                           std::map<std::string, std::string> env = {}) const {
        std::vector<std::string> argv = {KVX_BIN_KVXUTIL};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunOptions o;
        o.cwd = work;
        o.env = {{"KVXUTIL_DIR", prog}, {"KVX_DRIVE_C", drive}, {"TZ", "UTC"}};
        for (const auto& [k, v] : env) o.env[k] = v;
        for (const char* name : {"TASK", "KVX", "RA", "KVX_DRIVE_D"})
            if (!o.env.count(name)) o.unsetEnv.push_back(name);
        o.timeoutSeconds = 30;
        return testkit::Run(argv, o);
    }

    std::string Log(const std::string& name) const {
        return testkit::ReadFile(drive + "/log/" + name);
    }
    std::string EarlyLog() const { return testkit::ReadFile(work + "/" + kEarlyLog); }
    std::string Int() const { return testkit::ReadFile(mailer + "/korvex.int"); }
};

// The text of record (node - 1) of KORVEX.INT.
inline std::string IntRecord(const std::string& intFile, unsigned node) {
    size_t at = (node - 1) * 40;
    if (intFile.size() < at + 40) return "<no record>";
    return intFile.substr(at + 1, static_cast<uint8_t>(intFile[at]));
}

using testkit::Lines;

} // namespace corefix
