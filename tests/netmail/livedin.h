// A system after weeks of use beside binkd: the main outbound and two zone
// outbounds, point directories in both, binkd's flags and state files (.bsy, .csy,
// .hld, .try, .stc, empty .dlo polls), stale busy flags a killed run of ours left,
// empty flow files, packets and flow files of other systems, a netmail folder
// with messages the sysop's editor and crashmail wrote, LASTREAD, the mailer's
// WOH summary and the bulletin templates. Commands run on it are compared with a
// snapshot of the tree taken before.
#pragma once

#include "netmail/peers.h"
#include "netmail/toss_system.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace livedin {

using netmailfix::Word;
using tossfix::Netmail;

// binkd's busy and calling flags: its process number and a line feed.
inline std::string BinkdFlag(unsigned pid) {
    return std::to_string(pid) + "\n";
}
// binkd's "hold until": the Unix time in decimal, nothing after it.
inline std::string BinkdHold(time_t until) {
    return std::to_string(static_cast<unsigned long>(until));
}
// binkd's tries: good and failed counts as 16-bit little-endian words, then the
// length of the last comment and the comment.
inline std::string BinkdTry(uint16_t good, uint16_t failed, const std::string& comment) {
    std::string t;
    t += static_cast<char>(good & 0xFF);
    t += static_cast<char>(good >> 8);
    t += static_cast<char>(failed & 0xFF);
    t += static_cast<char>(failed >> 8);
    t += static_cast<char>(comment.size());
    return t + comment;
}

// A busy flag of a run of ours that was killed: its line names a process that
// has ended, and nobody holds its lock.
inline std::string StaleFlag() {
    static const pid_t dead = [] {
        pid_t p = fork();
        if (p == 0) _exit(0);
        int status = 0;
        waitpid(p, &status, 0);
        return p;
    }();
    return "kvxutil " + std::to_string(dead) + "\r\n";
}

// One netmail of a type 2 packet, as another tosser packs it.
struct PacketMessage {
    uint16_t origNet = 0, origNode = 0, destNet = 0, destNode = 0, attribute = 0;
    std::string to = "Sysop", from = "Someone", subject = "Hi", text = "Text\r";
};

// A type 2+ packet from orig to dest holding the messages.
inline std::string PacketBytes(const tossfix::Addr& orig, const tossfix::Addr& dest,
                               const std::vector<PacketMessage>& msgs,
                               const std::string& password = "") {
    std::string h(58, '\0');
    auto put = [&](size_t at, uint16_t v) { h.replace(at, 2, Word(v)); };
    put(0, orig.node);
    put(2, dest.node);
    put(4, 2027);
    put(6, 0);
    put(8, 4);
    put(10, 17);
    put(12, 20);
    put(14, 0);
    put(18, 2);
    put(20, orig.net);
    put(22, dest.net);
    h[24] = '\xFE';
    h.replace(26, std::min<size_t>(password.size(), 8), password.substr(0, 8));
    put(34, orig.zone);
    put(36, dest.zone);
    put(40, 0x0100);
    put(44, 0x0001);
    put(46, orig.zone);
    put(48, dest.zone);
    put(50, orig.point);
    put(52, dest.point);
    std::string p = h;
    for (const auto& m : msgs) {
        p += Word(2) + Word(m.origNode) + Word(m.destNode) + Word(m.origNet) + Word(m.destNet) +
             Word(m.attribute) + Word(0) + netmailfix::Field("04 Jan 27  17:20:00", 20);
        p += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
    }
    return p + Word(0);
}

// One entry of the tree: a directory, or a file with its bytes and time.
struct Entry {
    bool dir = false;
    std::string bytes;
    int64_t mtimeNs = 0;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>; // path below the system's root

// How an entry went from one snapshot to the next.
inline std::map<std::string, std::string> Changes(const Snapshot& before, const Snapshot& after) {
    std::map<std::string, std::string> c;
    for (const auto& [path, e] : before) {
        auto it = after.find(path);
        if (it == after.end())
            c[path] = "removed";
        else if (!(it->second == e))
            c[path] = it->second.bytes == e.bytes ? "touched" : "changed";
    }
    for (const auto& [path, e] : after)
        if (!before.count(path)) c[path] = "added";
    return c;
}

// The attached files, the netmail folder and the outbounds, each with its
// directories and files.
struct LivedInSystem : tossfix::System {
    std::string files = root + "/files";
    std::string out2 = out + ".002", out3 = out + ".003";
    std::string bulletins = root + "/bbs";
    time_t now = time(nullptr);

    LivedInSystem() {
        akas = {"1:1/100", "2:240/5"};
        options = tossfix::kSetSendFlag | tossfix::kUseZones;
        for (const char* f : {"a.zip", "b.txt", "c.lzh", "hold1.zip", "report.txt", "old.zip",
                              "p2.txt", "nodes.zip", "z2a.txt", "z2b.txt"})
            testkit::WriteFile(files + "/" + f, std::string("bytes of ") + f);
        Outbound();
        NetmailFolder();
        Bulletins();
    }

    void Lay(const std::string& rel, const std::string& bytes) const {
        testkit::WriteFile(root + "/" + rel, bytes);
    }
    std::string F(const std::string& name) const { return files + "/" + name; }

    void Outbound() const {
        const std::string stale = StaleFlag();
        auto pkt = [](const std::string& from, const std::string& to, const std::string& subj) {
            tossfix::Addr o = tossfix::ParseAddr(from), d = tossfix::ParseAddr(to);
            PacketMessage m;
            m.origNet = o.net;
            m.origNode = o.node;
            m.destNet = d.net;
            m.destNode = d.node;
            m.subject = subj;
            return PacketBytes(o, d, {m});
        };
        // The main outbound, zone 1.
        Lay("out/00010001.bsy", stale);
        Lay("out/00010001.pnt/00000004.bsy", BinkdFlag(4711)); // binkd in session with .4
        Lay("out/00010001.pnt/00000004.cut", pkt("1:1/100", "1:1/1.4", "Waiting for .4"));
        Lay("out/00010001.pnt/00000001.hlo", "^" + F("hold1.zip") + "\r\n");
        Lay("out/00010001.pnt/00000001.hut", pkt("1:1/100", "1:1/1.1", "Held for .1"));
        Lay("out/00010002.pnt/00000005.bsy", stale);
        Lay("out/00010002.pnt/00000006.out", PacketBytes({1, 1, 100, 0}, {1, 1, 2, 6}, {}));
        Lay("out/00010002.pnt/00000007.dlo", ""); // binkd -P 1:1/2.7
        testkit::MakeDirs(out + "/00020003.pnt"); // a point whose mail went out
        Lay("out/00010007.csy", BinkdFlag(4712)); // binkd calling 1:1/7
        Lay("out/00010007.dlo", "");
        Lay("out/00010007.hld", BinkdHold(now + 600));
        Lay("out/00010007.try", BinkdTry(0, 1, "Connection refused"));
        Lay("out/00010008.hld", BinkdHold(now + 300));
        Lay("out/00010008.try", BinkdTry(3, 2, "Secure AKA 1:1/100@fidonet busy"));
        Lay("out/00010008.flo", "#" + F("report.txt") + "\r\n~" + F("old.zip").substr(1) + "\r\n");
        Lay("out/00010009.stc", "0 0 0\n");
        Lay("out/0001000a.out", pkt("1:1/100", "1:1/10", "Normal"));
        Lay("out/0001000a.cut", pkt("1:1/100", "1:1/10", "Crash"));
        Lay("out/0001000a.hut", pkt("1:1/100", "1:1/10", "Hold"));
        Lay("out/0001000a.clo", "^" + F("a.zip") + "\r\n#" + F("b.txt") + "\r\n~" +
                                    F("gone.zip").substr(1) + "\r\n" + F("c.lzh") + "\r\n");
        Lay("out/0001000b.flo", ""); // another tosser's leftover
        Lay("out/0001000b.req", "NODELIST\r\nFILES !PW\r\n");
        Lay("out/0001000c.bsy", BinkdFlag(4713)); // binkd in session with 1:1/12
        Lay("out/0001000c.flo", F("a.zip") + "\r\n" + F("a.zip") + "\r\n");
        // a point directory from the DOS days, and the sysop's own directory
        Lay("out/00010005.PNT/00000002.BSY", stale);
        Lay("out/00010005.PNT/00000002.HLO", "^" + F("old.zip") + "\r\n");
        Lay("out/old/00010001.flo", "kept by the sysop\r\n");
        // Zone 2.
        Lay("out.002/00f00001.pnt/00000002.bsy", stale);
        Lay("out.002/00f00001.pnt/00000002.hlo", F("p2.txt") + "\r\n");
        Lay("out.002/00f00001.pnt/00000009.try", BinkdTry(0, 1, "Connection refused"));
        Lay("out.002/00f000f1.pnt/00000003.flo", "^" + F("gone.zip") + "\r\n");
        Lay("out.002/00f00007.out", pkt("2:240/5", "2:240/7", "Zone 2 normal"));
        // written by a tosser that ends lines with LF alone
        Lay("out.002/00f00007.flo",
            F("nodes.zip") + "\n^" + F("z2a.txt") + "\n#" + F("z2b.txt") + "\n");
        Lay("out.002/00f00009.flo", F("old.zip") + "\n" + F("report.txt") + "\n");
        Lay("out.002/00f00007.hld", BinkdHold(now + 120));
        Lay("out.002/00f00009.csy", BinkdFlag(4714));
        // Zone 3.
        Lay("out.003/00000001.bsy", stale);
        Lay("out.003/0001000c.cut", pkt("1:1/100", "3:1/12", "Zone 3 crash"));
    }

    // The sysop's own messages and two that crashmail tossed in from a packet of
    // 2:240/1; LASTREAD at the sysop's last read one.
    void NetmailFolder() const {
        Netmail m;
        m.orig = "2:240/1.0";
        m.dest = "1:1/100.0";
        m.from = "Anna Berg";
        m.to = "Sysop";
        m.subject = "Read already";
        m.attribute = 0x0004; // received
        tossfix::System::Put(2, m);
        m.orig = "1:1/100.0";
        m.dest = "2:240/1.0";
        m.from = "Sysop";
        m.to = "Anna Berg";
        m.subject = "Sent by the mailer";
        m.attribute = tossfix::kLocal | tossfix::kSent;
        tossfix::System::Put(5, m);
        m.subject = "Normal, for the mailer";
        m.attribute = tossfix::kLocal;
        tossfix::System::Put(9, m);
        Lay("netmail/LASTREAD", Word(5));

        std::string inbound = root + "/inbound";
        PacketMessage mine;
        mine.origNet = 240;
        mine.origNode = 1;
        mine.destNet = 1;
        mine.destNode = 100;
        mine.from = "Anna Berg";
        mine.subject = "Tossed by crashmail";
        mine.text = "\x01INTL 1:1/100 2:240/1\r\x01MSGID: 2:240/1 0badcafe\rHello\r";
        PacketMessage transit = mine;
        transit.destNode = 3;
        transit.to = "Third";
        transit.subject = "In transit to 1:1/3";
        transit.attribute = 0x0001; // private
        transit.text = "\x01INTL 1:1/3 2:240/1\r\x01MSGID: 2:240/1 0badcaff\rPass it on\r";
        testkit::WriteFile(inbound + "/0badcafe.pkt",
                           PacketBytes({2, 240, 1, 0}, {1, 1, 100, 0}, {mine, transit}));
        peerfix::Crashmail tosser(root + "/crashmail", inbound, "1:1/100.0");
        std::string prefs = testkit::ReadFile(tosser.dir + "/crashmail.prefs");
        std::string own = "MSG \"" + tosser.dir + "/netmail\"";
        size_t at = prefs.find(own);
        if (at != std::string::npos) prefs.replace(at, own.size(), "MSG \"" + netmail + "\"");
        testkit::WriteFile(tosser.dir + "/crashmail.prefs", prefs);
        tosser.Toss();
    }

    // KORVEX.WOH of the mailer, the templates and where the bulletins go.
    void Bulletins() const {
        auto rec = [](int32_t size, uint16_t a, uint16_t b, const std::string& addr,
                      const std::string& text) {
            std::string r(53, '\0');
            r.replace(0, 4, Word(static_cast<uint16_t>(size)) + Word(0));
            r.replace(4, 2, Word(a));
            r.replace(6, 2, Word(b));
            r[8] = static_cast<char>(addr.size());
            r.replace(9, addr.size(), addr);
            r[45] = static_cast<char>(text.size());
            r.replace(46, text.size(), text);
            return r;
        };
        testkit::WriteFile(mailer + "/KORVEX.WOH", rec(2048, 3, 1, "1:1/10.0", "Crash") +
                                                       rec(100, 0, 1, "2:240/7.0", "Normal"));
        testkit::WriteFile(prog + "/WOH.ASC", "@ZONE-----\r\n@ADRESS:10 @FL:    @FS  |\r\n");
        testkit::WriteFile(prog + "/WOH.ANS", "\x1B[1m@ZONE-----\r\n@ADRESS:10 @FS  |\r\n");
        testkit::MakeDirs(bulletins);
    }

    // kvxutil on the system, with the bulletin names in KVXUTIL.CMP.
    testkit::RunResult Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const {
        Configure();
        std::string cmp = testkit::ReadFile(prog + "/KVXUTIL.CMP");
        auto put = [&](size_t offset, const std::string& text) {
            cmp[offset] = static_cast<char>(text.size());
            cmp.replace(offset + 1, text.size(), text);
        };
        put(256, bulletins + "/woh.ans");
        put(512, bulletins + "/woh.asc");
        testkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        return testkit::Run(Argv(args), Options(env));
    }

    // Everything a command may touch: the outbounds, the netmail folder, the
    // attached files and the mailer's summary.
    Snapshot Take() const {
        Snapshot s;
        for (const char* top : {"out", "out.002", "out.003", "netmail", "files", "dpoll"}) {
            std::error_code ec;
            std::string base = root + "/" + top;
            if (!std::filesystem::exists(base, ec)) continue;
            s[top] = Entry{true, "", 0};
            for (const auto& e : std::filesystem::recursive_directory_iterator(base, ec)) {
                std::string rel = std::filesystem::relative(e.path(), root).string();
                Entry entry;
                entry.dir = e.is_directory();
                if (!entry.dir) {
                    entry.bytes = testkit::ReadFile(e.path().string());
                    struct stat st {};
                    stat(e.path().c_str(), &st);
                    entry.mtimeNs =
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
                }
                s[rel] = entry;
            }
        }
        return s;
    }
};

} // namespace livedin
