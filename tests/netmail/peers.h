// The peers of this system on loopback: binkd as the mailer of a system (calling or
// answering) and crashmail as a tosser, each in a directory of its own.
#pragma once

#include "testkit/testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace peerfix {

using testkit::WaitFor;

inline const char* const kBinkd = "/usr/sbin/binkd";
inline const char* const kCrashmail = "/usr/bin/crashmail";
constexpr int kSessionMs = 30000; // one binkd run, well above what a loopback call takes

// A free high port on loopback, as the kernel hands one out.
inline int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// One binkd system: its configuration, inbound, temporary inbound and log in a
// directory of its own.
struct Binkd {
    std::string dir, outbound, address, config, log, inbound;
    int port = 0;

    Binkd(const std::string& home, const std::string& out, const std::string& aka,
          const std::string& peer, int peerPort, const std::string& password = "LINKPWD")
        : dir(home), outbound(out), address(aka), config(home + "/binkd.cfg"),
          log(home + "/binkd.log"), inbound(home + "/in") {
        port = FreePort();
        testkit::MakeDirs(inbound);
        testkit::MakeDirs(dir + "/tmp");
        testkit::MakeDirs(outbound);
        std::string peerHost = peerPort ? "127.0.0.1:" + std::to_string(peerPort) : "-";
        testkit::WriteFile(config, "domain fidonet " + outbound +
                                       " 2\n"
                                       "address " +
                                       aka +
                                       "@fidonet\n"
                                       "sysname \"" +
                                       aka +
                                       "\"\nlocation \"Loopback\"\n"
                                       "sysop \"Sysop\"\nnodeinfo 115200,TCP,BINKP\n"
                                       "log " +
                                       log +
                                       "\nloglevel 6\nconlog 0\n"
                                       "iport " +
                                       std::to_string(port) +
                                       "\nlisten 127.0.0.1\n"
                                       "inbound " +
                                       inbound + "\ninbound-nonsecure " + inbound +
                                       "\n"
                                       "temp-inbound " +
                                       dir +
                                       "/tmp\n"
                                       "pid-file " +
                                       dir +
                                       "/binkd.pid\n"
                                       "call-delay 1\nrescan-delay 1\n"
                                       "node " +
                                       peer + "@fidonet " + peerHost + " " + password + "\n");
    }

    // One more link this system calls or answers.
    void AddNode(const std::string& peer, int peerPort, const std::string& password = "LINKPWD") {
        std::string peerHost = peerPort ? "127.0.0.1:" + std::to_string(peerPort) : "-";
        testkit::WriteFile(config, testkit::ReadFile(config) + "node " + peer + "@fidonet " +
                                       peerHost + " " + password + "\n");
    }

    std::string Log() const { return testkit::ReadFile(log); }

    // The answering system, in the foreground as a child; ready once it listens. Only a
    // line written after the start counts: a system served again has the last one's.
    std::unique_ptr<testkit::Process> Serve() const {
        size_t from = testkit::Exists(log) ? Log().size() : 0;
        auto c = std::make_unique<testkit::Process>(std::vector<std::string>{kBinkd, "-s", config},
                                                    testkit::RunOptions{}, dir + "/server");
        WaitFor(
            [&] {
                std::string text = Log();
                size_t start = text.size() >= from ? from : 0; // the log rotated meanwhile
                return text.find("listen on", start) != std::string::npos || !c->Running();
            },
            10000);
        return c;
    }
    // The calling system: calls whom its outbound has mail for, then ends.
    int Poll() const {
        testkit::Process c({kBinkd, "-p", config}, testkit::RunOptions{}, dir + "/client");
        int rc = c.Wait(kSessionMs);
        return rc;
    }
};

// A system's tosser (by default the answering system's, 2:240/1): packets in its
// inbound into its netmail folder. Without routes (ROUTE lines) it keeps all netmail
// (NOROUTE); with them, SCAN packs what its netmail folder has for others.
struct Crashmail {
    std::string dir;
    explicit Crashmail(const std::string& home, const std::string& inbound,
                       const std::string& aka = "2:240/1.0", const std::string& routes = "")
        : dir(home) {
        for (const char* d : {"out", "tmp", "pkt", "netmail", "bad"})
            testkit::MakeDirs(dir + "/" + d);
        testkit::WriteFile(dir + "/crashmail.prefs", "SYSOP \"Sysop\"\nLOGFILE \"" + dir +
                                                         "/crashmail.log\"\nLOGLEVEL 6\n"
                                                         "DUPEFILE \"" +
                                                         dir +
                                                         "/dupes\" 200\nDUPEMODE IGNORE\n"
                                                         "STATSFILE \"" +
                                                         dir +
                                                         "/stats\"\nDEFAULTZONE 2\n"
                                                         "INBOUND \"" +
                                                         inbound + "\"\nOUTBOUND \"" + dir +
                                                         "/out\"\n"
                                                         "TEMPDIR \"" +
                                                         dir + "/tmp\"\nCREATEPKTDIR \"" + dir +
                                                         "/tmp\"\n"
                                                         "PACKETDIR \"" +
                                                         dir + "/pkt\"\nAKA " + aka +
                                                         "\nDOMAIN \"FidoNet\"\n"
                                                         "NETMAIL \"NETMAIL\" " +
                                                         aka + " MSG \"" + dir +
                                                         "/netmail\"\n"
                                                         "AREA \"BAD\" " +
                                                         aka + " MSG \"" + dir + "/bad\"\n" +
                                                         (routes.empty() ? "NOROUTE\n" : routes));
    }
    testkit::RunResult Toss() const { return Run("TOSS"); }
    testkit::RunResult Run(const std::string& command) const {
        return testkit::Run({kCrashmail, "SETTINGS", dir + "/crashmail.prefs", command});
    }
    std::string Log() const { return testkit::ReadFile(dir + "/crashmail.log"); }
    // The subjects of the tossed netmail.
    std::vector<std::string> Subjects() const {
        std::vector<std::string> subjects;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/netmail")) {
            std::string m = testkit::ReadFile(e.path().string());
            if (m.size() >= 190) {
                std::string s = m.substr(72, 72);
                subjects.push_back(s.substr(0, s.find('\0')));
            }
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }
};

inline size_t CountIn(const std::string& dir, const std::string& extension) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().extension() == extension;
    return n;
}

} // namespace peerfix
