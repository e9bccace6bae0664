// A RemoteAccess tree and the mailer's files beside it, written byte by byte from
// the record layouts the BBS and the mailer use (not from the code under test), on
// top of the small Korvex system of the toss tests.
#pragma once

#include "netmail/toss_system.h"

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace rafix {

using netmailfix::Word;
using netmailfix::WordAt;

inline std::string Pascal(const std::string& text, size_t capacity) {
    std::string f(capacity + 1, '\0');
    f[0] = static_cast<char>(text.size());
    f.replace(1, text.size(), text);
    return f.substr(0, capacity + 1);
}

inline std::string Long(uint32_t v) {
    return Word(static_cast<uint16_t>(v & 0xFFFF)) + Word(static_cast<uint16_t>(v >> 16));
}

inline uint32_t LongAt(const std::string& s, size_t at) {
    return WordAt(s, at) | (static_cast<uint32_t>(WordAt(s, at + 2)) << 16);
}

// CONFIG.RA: 6331 bytes, message base path at 995, BBS name at 1258, file base
// path at 3089; the rest a pattern that no field read may change.
inline std::string ConfigRa(const std::string& fileBase) {
    std::string r(6331, '\x5A');
    r.replace(995, 68, Pascal("", 67));
    r.replace(1258, 31, Pascal("Test BBS", 30));
    r.replace(3089, 68, Pascal(fileBase, 67));
    return r;
}

// One FILES.RA record of 168 bytes: area number at 0, directory (40) at 46.
inline std::string AreaRecord(uint16_t number, const std::string& dir) {
    std::string r(168, '\x11');
    r.replace(0, 2, Word(number));
    std::string d(41, '\0');
    d[0] = static_cast<char>(dir.size());
    d.replace(1, std::min<size_t>(dir.size(), 40), dir.substr(0, 40));
    r.replace(46, 41, d);
    return r;
}

// One 194-byte file record of a header: name at 0, last download at 65, counter at
// 69; every other byte a pattern of the record's own, to see that it stays.
inline std::string FileRecord(const std::string& name, uint16_t downloads, uint8_t fill = 0x40) {
    std::string r(194, '\0');
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(fill + i * 3);
    r[0] = static_cast<char>(name.size());
    r.replace(1, name.size(), name);
    r.replace(65, 4, Long(0x12345678));
    r.replace(69, 2, Word(downloads));
    return r;
}

// A mailer log line in Korvex's form.
inline std::string MailerLine(const std::string& text) {
    return "+ 05 Mar 07:08:09 KVX  " + text + "\r\n";
}

struct RaSystem : tossfix::System {
    std::string ra = root + "/ra";
    std::string files = root + "/ra/files"; // file base path
    std::string mailerLog = logs + "/korvex.log";

    RaSystem() {
        testkit::MakeDirs(files + "/HDR");
        testkit::WriteFile(ra + "/CONFIG.RA", ConfigRa(files + "/"));
    }

    void Areas(const std::vector<std::string>& records) const {
        std::string b;
        for (const auto& r : records) b += r;
        testkit::WriteFile(ra + "/FILES.RA", b);
    }
    std::string HeaderPath(uint16_t area) const {
        return files + "/HDR/FDB" + std::to_string(area) + ".HDR";
    }
    void Header(uint16_t area, const std::vector<std::string>& records) const {
        std::string b;
        for (const auto& r : records) b += r;
        testkit::WriteFile(HeaderPath(area), b);
    }
    std::string HeaderRecord(uint16_t area, size_t index) const {
        return testkit::ReadFile(HeaderPath(area)).substr(index * 194, 194);
    }
    uint16_t Downloads(uint16_t area, size_t index) const {
        return WordAt(HeaderRecord(area, index), 69);
    }

    // kvxhold holding a file, its output apart from any earlier hold's, so that the
    // other's "held" is not taken for its own.
    std::unique_ptr<testkit::Process> Hold(const std::string& path,
                                           const std::string& share) const {
        auto c = std::make_unique<testkit::Process>(
            std::vector<std::string>{KVX_BIN_KVXHOLD, share, path}, testkit::RunOptions{}, "",
            true);
        testkit::WaitFor(
            [&] { return c->Out().find("held") != std::string::npos || !c->Running(); }, 10000);
        return c;
    }

    std::map<std::string, std::string> Env() const { return {{"RA", ra}}; }
    testkit::RunResult Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extraEnv = {}) const {
        auto env = Env();
        env.insert(extraEnv.begin(), extraEnv.end());
        return testkit::Run(Argv(args), Options(env));
    }
};

// A packed DOS date and time of today (within the day the test runs in).
inline bool IsToday(uint32_t dosTime) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    unsigned year = (dosTime >> 25) + 1980, month = (dosTime >> 21) & 15,
             day = (dosTime >> 16) & 31;
    return year == static_cast<unsigned>(t.tm_year + 1900) &&
           month == static_cast<unsigned>(t.tm_mon + 1) && day == static_cast<unsigned>(t.tm_mday);
}

// What follows the mailer's stamp at the start of a line of its log: "+ dd Mon
// hh:mm:ss " or, with the short log, "+ hh:mm:ss "; "<no stamp>" when it has none.
inline std::string AfterStamp(const std::string& line, bool shortLog) {
    static const std::regex kLong(
        R"(\+ \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d )");
    static const std::regex kShort(R"(\+ \d\d:\d\d:\d\d )");
    std::smatch m;
    if (!std::regex_search(line, m, shortLog ? kShort : kLong,
                           std::regex_constants::match_continuous))
        return "<no stamp>";
    return line.substr(static_cast<size_t>(m.length(0)));
}

// A full disk with no byte left once the test's own files are on it: the rest of a
// mounted one filled too, the stand-in given no room. Gives what to add to the
// environment of the runs meanwhile.
inline const char* const kLastFiller = ".filler-rest";
inline std::map<std::string, std::string> NoRoomLeft(const testkit::FullDisk& disk) {
    if (!disk.mounted) return {{"KVX_DISK_ROOM", disk.dir + ":0"}};
    struct statvfs st {};
    statvfs(disk.dir.c_str(), &st);
    testkit::WriteFile(disk.dir + "/" + kLastFiller,
                       std::string(uint64_t(st.f_bavail) * st.f_frsize, 'f'));
    return {};
}
inline void RoomAgain(testkit::FullDisk& disk) {
    disk.MakeRoom();
    std::filesystem::remove(disk.dir + "/" + kLastFiller);
}

} // namespace rafix
