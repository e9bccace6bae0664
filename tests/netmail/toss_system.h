// A small Korvex point system in a scratch directory, laid out the way a Linux
// sysop keeps one (POSIX paths in the mailer configuration), for running the toss
// and the send, request and poll commands of kvxutil end to end.
#pragma once

#include "netmail/netmail_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tossfix {

using netmailfix::Word;

// Attribute bits of a stored message.
enum : uint16_t {
    kCrash = 0x0002,
    kSent = 0x0008,
    kAttach = 0x0010,
    kKillSent = 0x0080,
    kLocal = 0x0100,
    kHold = 0x0200,
    kRequest = 0x0800,
};

// Option bits of KVXUTIL.CMP.
enum : uint16_t {
    kDelExported = 0x0001,
    kUseZones = 0x0002,
    kSetSendFlag = 0x0004,
    kDelMineEmpty = 0x0010,
    kDelAllSent = 0x0020,
    kRoutePointmail = 0x0040,
};

inline const std::string kArrow = " \xCD\xCD\x10 ";

struct Addr {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
};

inline Addr ParseAddr(const std::string& text) {
    Addr a;
    std::sscanf(text.c_str(), "%hu:%hu/%hu.%hu", &a.zone, &a.net, &a.node, &a.point);
    return a;
}

inline std::string Addr3D(const Addr& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

// A netmail message as an editor on this system writes it: header, INTL, MSGID,
// TOPT and FMPT kludges when there are points, FLAGS when given, then the body.
struct Netmail {
    std::string from = "Sysop";
    std::string to = "Other Sysop";
    std::string subject = "Hello";
    uint16_t attribute = kLocal;
    std::string orig = "1:1/100.0";
    std::string dest = "1:2/3.0";
    std::string flags;
    std::string body = "A line of text\r";
    bool kludges = true;
};

inline std::string NetmailBytes(const Netmail& m) {
    Addr o = ParseAddr(m.orig), d = ParseAddr(m.dest);
    netmailfix::StoredMessage s;
    s.from = m.from;
    s.to = m.to;
    s.subject = m.subject;
    s.destNode = d.node;
    s.destNet = d.net;
    s.destZone = d.zone;
    s.origNode = o.node;
    s.origNet = o.net;
    s.origZone = o.zone;
    s.attribute = m.attribute;
    std::string text;
    if (m.kludges) {
        text += "\x01INTL " + Addr3D(d) + " " + Addr3D(o) + "\r";
        text += "\x01MSGID: " + m.orig + " 1234abcd\r";
        if (d.point) text += "\x01TOPT " + std::to_string(d.point) + "\r";
        if (o.point)
            text += "\x01"
                    "FMPT " +
                    std::to_string(o.point) + "\r";
        if (!m.flags.empty())
            text += "\x01"
                    "FLAGS " +
                    m.flags + "\r";
    }
    s.text = text + m.body;
    return netmailfix::StoredMessageBytes(s);
}

// A fixed local time, in even seconds as DOS file times keep them.
inline time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

inline void SetTime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline time_t FileTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

using testkit::Lines;

// The path of rel below root, each component found without regard to case (the
// utility creates DOS-form names in lower case); rel as given when nothing matches.
inline std::string Resolve(const std::string& root, const std::string& rel) {
    std::string path = root;
    size_t from = 0;
    while (from <= rel.size()) {
        size_t end = rel.find('/', from);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(from, end - from);
        std::string next = path + "/" + part;
        std::error_code ec;
        if (!part.empty() && !std::filesystem::exists(next, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(path, ec))
                if (strcasecmp(e.path().filename().c_str(), part.c_str()) == 0) {
                    next = e.path().string();
                    break;
                }
        }
        path = next;
        from = end + 1;
    }
    return path;
}

using testkit::WaitFor;

// Until the program's screen output shows the text (false when it does not in 10 s).
inline bool WaitForScreen(const testkit::Process& p, const std::string& text) {
    return WaitFor([&] { return p.Out().find(text) != std::string::npos; }, 10000);
}

struct System {
    testkit::ScratchDir dir;
    std::string root = dir.path;
    std::string prog = root + "/prog";
    std::string mailer = root + "/mailer";
    std::string netmail = root + "/netmail";
    std::string out = root + "/out";
    std::string sem = root + "/sem";
    std::string logs = root + "/log";
    std::string work = root + "/work";
    uint16_t options = kSetSendFlag;
    std::vector<std::string> akas = {"1:1/100"};
    std::vector<std::string> extraConfig;
    std::string configLineEnd = "\r\n"; // "\n": saved by a Linux editor

    System() {
        for (const auto& d : {prog, mailer, netmail, out, sem, logs, work}) testkit::MakeDirs(d);
    }

    void Configure() const {
        std::string cmp(3221, '\0');
        cmp[0] = static_cast<char>(mailer.size());
        cmp.replace(1, mailer.size(), mailer);
        cmp.replace(1795, 2, Word(options));
        cmp.replace(2963, 2, Word(10));
        testkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        const std::string& eol = configLineEnd;
        std::string cfg = "NETMAIL " + netmail + eol + "OUTBOUND " + out + eol + "LOGFILE " + logs +
                          "/korvex.log" + eol + "SEMAPHOR " + sem + eol;
        for (const auto& a : akas) cfg += "AKA " + a + eol;
        for (const auto& l : extraConfig) cfg += l + eol;
        testkit::WriteFile(mailer + "/KORVEX1.CFG", cfg);
    }

    // n.MSG in the netmail folder, with the given file time (0: now).
    std::string Put(int n, const Netmail& m, time_t when = 0) const {
        std::string path = netmail + "/" + std::to_string(n) + ".MSG";
        testkit::WriteFile(path, NetmailBytes(m));
        if (when) SetTime(path, when);
        return path;
    }

    testkit::RunOptions Options(const std::map<std::string, std::string>& env = {}) const {
        testkit::RunOptions o;
        o.cwd = work;
        o.env = {{"KVXUTIL_DIR", prog}, {"TASK", "1"}};
        for (const auto& [k, v] : env) o.env[k] = v;
        o.unsetEnv = {"KVX", "RA", "TZ", "KVX_DRIVE_C"};
        o.timeoutSeconds = 60;
        return o;
    }

    std::vector<std::string> Argv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {KVX_BIN_KVXUTIL};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    testkit::RunResult Kvx(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const {
        Configure();
        return testkit::Run(Argv(args), Options(env));
    }

    // kvxutil with every file it writes limited to limitBytes: a write beyond fails
    // as on a full disk.
    testkit::RunResult KvxLimited(int64_t limitBytes, const std::vector<std::string>& args) const {
        Configure();
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "trap '' XFSZ; exec prlimit --fsize=" +
                                             std::to_string(limitBytes) + " -- \"$@\"",
                                         "sh"};
        for (const auto& a : Argv(args)) argv.push_back(a);
        return testkit::Run(argv, Options());
    }

    std::string Path(const std::string& rel) const { return Resolve(root, rel); }
    std::string File(const std::string& rel) const { return testkit::ReadFile(Path(rel)); }
    bool Has(const std::string& rel) const { return testkit::Exists(Path(rel)); }

    // kvxhold holding a file the way the mailer may, until the test lets go.
    std::unique_ptr<testkit::Process> Hold(const std::string& path,
                                           const std::string& share) const {
        auto c = std::make_unique<testkit::Process>(
            std::vector<std::string>{KVX_BIN_KVXHOLD, share, path}, testkit::RunOptions{},
            work + "/kvxhold", true);
        WaitFor([&] { return c->Out().find("held") != std::string::npos || !c->Running(); }, 10000);
        return c;
    }

    // kvxutil started in the background.
    std::unique_ptr<testkit::Process>
    Start(const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) const {
        Configure();
        return std::make_unique<testkit::Process>(Argv(args), Options(env), work + "/kvxutil");
    }

    // The texts of the log lines (what follows "KvU  ").
    std::vector<std::string> Log() const {
        std::vector<std::string> texts;
        for (const auto& l : Lines(testkit::ReadFile(logs + "/KVXUT1.LOG"))) {
            size_t at = l.find(" KvU  ");
            texts.push_back(at == std::string::npos ? l : l.substr(at + 6));
        }
        return texts;
    }
    bool Logged(const std::string& text) const {
        for (const auto& l : Log())
            if (l == text) return true;
        return false;
    }
};

// The names in a directory, sorted; none when it is missing.
inline std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The packed messages of a packet, empty when it is malformed.
inline std::vector<netmailfix::PackedMessage> Packed(const std::string& packet) {
    std::vector<netmailfix::PackedMessage> msgs;
    if (packet.size() < 58 || !netmailfix::ParsePacket(packet, msgs)) msgs.clear();
    return msgs;
}

} // namespace tossfix
