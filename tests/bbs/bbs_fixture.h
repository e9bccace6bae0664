// A Korvex system with a RemoteAccess BBS beside it, for running the bulletin
// commands of kvxutil end to end. Every file the programs read is laid out here
// byte by byte from the record layouts: KVXUTIL.CMP, CONFIG.RA, LASTCALL.BBS,
// USERSIDX.BBS, USERS.BBS and the mailer's 202-byte call histories.
#pragma once

#include "core/core_fixture.h"
#include "testkit/testkit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bbsfix {

using corefix::PutText;
using corefix::Word;

inline std::string Long(uint32_t v) {
    return Word(static_cast<uint16_t>(v & 0xFFFF)) + Word(static_cast<uint16_t>(v >> 16));
}

// The bulletin fields of KVXUTIL.CMP.
struct Cmp {
    std::string mailerDir = "C:\\MAILER";
    std::string wohAns = "C:\\BBS\\KVXWOH.ANS";
    std::string wohAsc = "C:\\BBS\\KVXWOH.ASC";
    std::string lastAns = "C:\\BBS\\LASTC$T.ANS";
    std::string lastAsc = "C:\\BBS\\LASTC$T.ASC";
    uint16_t maxEntries = 10;
    bool useHandles = false;
    bool hiddenUsers = false;
    std::string outAns = "C:\\BBS\\OUTMAIL.ANS";
    std::string outAsc = "C:\\BBS\\OUTMAIL.ASC";
    bool listDumbterm = false;
    bool localCalls = false;
    std::string multiAns = "C:\\BBS\\MNLCALL.ANS";
    std::string multiAsc = "C:\\BBS\\MNLCALL.ASC";
    uint16_t checkNodes = 10;
};

inline std::string CmpBytes(const Cmp& c) {
    std::string r(3221, '\0');
    PutText(r, 0, c.mailerDir);
    PutText(r, 256, c.wohAns);
    PutText(r, 512, c.wohAsc);
    PutText(r, 1280, c.lastAns);
    PutText(r, 1536, c.lastAsc);
    r.replace(1792, 2, Word(c.maxEntries));
    r[1794] = c.useHandles ? 1 : 0;
    r[1799] = c.hiddenUsers ? 1 : 0;
    PutText(r, 1800, c.outAns);
    PutText(r, 2056, c.outAsc);
    r[2312] = c.listDumbterm ? 1 : 0;
    r[2450] = c.localCalls ? 1 : 0;
    PutText(r, 2451, c.multiAns);
    PutText(r, 2707, c.multiAsc);
    r.replace(2963, 2, Word(c.checkNodes));
    return r;
}

inline std::string ConfigRaBytes(const std::string& msgBase, const std::string& bbsName) {
    std::string r(6331, '\0');
    PutText(r, 995, msgBase);
    PutText(r, 1258, bbsName);
    return r;
}

// One record of a call history.
struct Call {
    int32_t rate = 2400;
    int32_t bytes = 0;
    std::string text1, text2, text3, text4;
    std::string start = "10:00";
    uint16_t minutes = 5;
    std::string date = "05-Mar-26";
};

inline std::string CallBytes(const Call& c) {
    std::string r(202, '\0');
    r.replace(2, 4, Long(static_cast<uint32_t>(c.rate)));
    r.replace(10, 4, Long(static_cast<uint32_t>(c.bytes)));
    PutText(r, 14, c.text1);
    PutText(r, 55, c.text2);
    PutText(r, 96, c.text3);
    PutText(r, 137, c.text4);
    PutText(r, 178, c.start);
    r.replace(184, 2, Word(c.minutes));
    PutText(r, 190, c.date);
    return r;
}

// A mailer entry: the system called (user), its address or place (location).
inline Call MailerCall(const std::string& sysop, const std::string& where, const std::string& date,
                       const std::string& start, uint16_t minutes, int32_t rate = 2400) {
    Call c;
    c.text2 = where;
    c.text3 = sysop;
    c.text4 = sysop + " (h)";
    c.date = date;
    c.start = start;
    c.minutes = minutes;
    c.rate = rate;
    return c;
}

inline std::string Calls(const std::vector<Call>& calls) {
    std::string s;
    for (const auto& c : calls) s += CallBytes(c);
    return s;
}

// One logon of LASTCALL.BBS.
struct Logon {
    uint8_t line = 1;
    std::string name = "Joe Caller";
    std::string handle = "Joey";
    std::string city = "Berlin";
    uint16_t rate = 2400;
    int32_t calls = 17;
    std::string logon = "10:00";
    std::string logoff = "10:25";
    uint8_t attr = 0;
};

inline std::string LogonBytes(const Logon& l) {
    std::string r(118, '\0');
    r[0] = static_cast<char>(l.line);
    PutText(r, 1, l.name);
    PutText(r, 37, l.handle);
    PutText(r, 73, l.city);
    r.replace(99, 2, Word(l.rate));
    r.replace(101, 4, Long(static_cast<uint32_t>(l.calls)));
    PutText(r, 105, l.logon);
    PutText(r, 111, l.logoff);
    r[117] = static_cast<char>(l.attr);
    return r;
}

// One user of USERS.BBS.
struct User {
    std::string name = "Joe Caller";
    std::string lastTime = "10:00";
    std::string lastDate = "03-05-26"; // mm-dd-yy
    int32_t kb = 300;
};

inline std::string UserBytes(const User& u) {
    std::string r(1016, '\0');
    PutText(r, 0, u.name);
    PutText(r, 419, u.lastTime);
    PutText(r, 425, u.lastDate);
    r.replace(476, 4, Long(static_cast<uint32_t>(u.kb)));
    return r;
}

// The user index checksum as RemoteAccess defines it: the standard CRC-32 of the
// upper-cased name, complemented (that is, the register without its final
// inversion); all bits set for an empty text.
inline uint32_t IndexChecksum(const std::string& text) {
    if (text.empty()) return 0xFFFFFFFFu;
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        if (c == 0x84) c = 0x8E;
        if (c == 0x94) c = 0x99;
        if (c == 0x81) c = 0x9A;
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    uint32_t standard = ~crc;
    return ~standard;
}

inline std::string IndexBytes(const std::string& name, const std::string& handle) {
    return Long(IndexChecksum(name)) + Long(IndexChecksum(handle));
}

// The system: C:\MAILER, the BBS in C:\RA with its message base in C:\RA\MSG,
// bulletins going to C:\BBS, templates in the program directory.
struct BbsSystem : corefix::MiniSystem {
    std::string ra = drive + "/ra";
    std::string msg = drive + "/ra/msg";
    std::string bbs = drive + "/bbs";
    Cmp cmp;

    explicit BbsSystem(unsigned node = 1) {
        testkit::MakeDirs(msg);
        testkit::MakeDirs(bbs);
        StandardConfig("KORVEX" + std::to_string(node) + ".CFG");
        testkit::WriteFile(ra + "/CONFIG.RA", ConfigRaBytes("C:\\RA\\MSG", "The Board"));
    }

    void Template(const std::string& name, const std::string& text) const {
        testkit::WriteFile(prog + "/" + name, text);
    }
    void History(const std::string& name, const std::vector<Call>& calls) const {
        testkit::WriteFile(mailer + "/" + name, Calls(calls));
    }
    std::string MailerFile(const std::string& name) const {
        return testkit::ReadFile(mailer + "/" + name);
    }
    void LastCall(const std::vector<Logon>& logons) const {
        std::string s;
        for (const auto& l : logons) s += LogonBytes(l);
        testkit::WriteFile(ra + "/LASTCALL.BBS", s);
    }
    // Users with an index that matches them.
    void Users(const std::vector<User>& users, const std::vector<std::string>& handles) const {
        std::string u, idx;
        for (size_t i = 0; i < users.size(); ++i) {
            u += UserBytes(users[i]);
            idx += IndexBytes(users[i].name, handles[i]);
        }
        testkit::WriteFile(msg + "/USERS.BBS", u);
        testkit::WriteFile(msg + "/USERSIDX.BBS", idx);
    }
    // Bulletins are created by DOS-form names, which new files get in lower case.
    std::string Bulletin(const std::string& lowerName) const {
        return testkit::ReadFile(bbs + "/" + lowerName);
    }

    testkit::RunResult Kvx(const std::vector<std::string>& args,
                           std::map<std::string, std::string> env = {}) const {
        testkit::WriteFile(prog + "/KVXUTIL.CMP", CmpBytes(cmp));
        if (!env.count("RA")) env["RA"] = "C:\\RA";
        return Run(args, env);
    }

    // The texts of the log lines of a node (what follows "KvU  ").
    std::vector<std::string> LogTexts(unsigned node = 1) const {
        std::vector<std::string> out;
        for (const auto& l : corefix::Lines(Log("kvxut" + std::to_string(node) + ".log"))) {
            size_t at = l.find(" KvU  ");
            if (at != std::string::npos) out.push_back(l.substr(at + 6));
        }
        return out;
    }
    bool Logged(const std::string& text, unsigned node = 1) const {
        for (const auto& l : LogTexts(node))
            if (l == text) return true;
        return false;
    }
};

// Text lines joined with CR LF after each.
inline std::string Dos(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

} // namespace bbsfix
