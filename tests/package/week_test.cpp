// A week of the example system 2:240/5 with its boss 2:240/1, played with the
// packaged programs (unpacked into a scratch root) as binkd's user ftn with the
// crontab's umask: a netmail written, tossed and sent with binkd, tossed at the boss
// by crashmail; the boss's reply fetched with /POLL and tossed into this system's
// folder by crashmail, where /MOVESNT leaves it; then the crontab's jobs. Every
// message and file arrives once.
#include "netmail/peers.h"
#include "package/package_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <strings.h>
#include <unistd.h>

using namespace packagekit;

namespace {

const char* const kUser = "ftn";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The subjects of the stored messages of a folder, sorted.
std::vector<std::string> Subjects(const std::string& dir) {
    std::vector<std::string> subjects;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (strcasecmp(e.path().extension().c_str(), ".msg") != 0) continue;
        std::string m = testkit::ReadFile(e.path().string());
        if (m.size() >= 190) subjects.push_back(std::string(m.c_str() + 72));
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// A system of the week: drive C: and its environment.
struct Place {
    std::string c;
    std::map<std::string, std::string> env;
};

// argv as the user, with umask 002 and the place's environment.
std::vector<std::string> AsUser(const Place& place, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"runuser", "-u", kUser, "--", "env"};
    for (const auto& [k, v] : place.env) full.push_back(k + "=" + v);
    for (const char* a : {"sh", "-c", "umask 002; exec \"$@\"", "sh"}) full.push_back(a);
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

testkit::RunResult RunAt(const Place& place, const std::vector<std::string>& argv,
                         const std::string& input = "") {
    testkit::RunOptions o;
    o.cwd = place.c;
    o.unsetEnv = {"KVX", "RA", "TZ"};
    o.input = input;
    return testkit::Run(AsUser(place, argv), o);
}

} // namespace

TEST(Week, PointAndBossWithThePackagedPrograms) {
    if (geteuid() != 0) GTEST_SKIP() << "runuser needs root";
    if (testkit::Run({"getent", "passwd", kUser}).exitCode != 0)
        GTEST_SKIP() << "no user ftn (Debian's binkd package makes it; tools/install-deps)";
    for (const char* p : {peerfix::kBinkd, peerfix::kCrashmail})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";

    testkit::ScratchDir dir;
    std::string deb = BuildPackage(dir / "out");
    ASSERT_FALSE(deb.empty());
    std::string root = dir / "root";
    ASSERT_EQ(testkit::Run({"dpkg", "-x", deb, root}).exitCode, 0);
    std::string bin = root + "/usr/bin";
    std::string examples = root + "/usr/share/doc/kvxutil/examples";

    // This system: the shipped example, with folders for sent and received mail set.
    Place point{dir / "point", {}};
    const std::string& c = point.c;
    fs::copy(examples, c, fs::copy_options::recursive);
    for (const char* d :
         {"outbound", "LOG", "SEMAPHOR", "SENT", "RCVD", "inbound/insecure", "inbound/tmp"})
        testkit::MakeDirs(c + "/KORVEX/" + d);
    {
        std::string cmp = testkit::ReadFile(c + "/KVXUTIL/KVXUTIL.CMP");
        auto put = [&](size_t offset, const std::string& text) {
            cmp[offset] = static_cast<char>(text.size());
            cmp.replace(offset + 1, text.size(), text);
        };
        put(2313, "C:\\KORVEX\\RCVD");
        put(2382, "C:\\KORVEX\\SENT");
        testkit::WriteFile(c + "/KVXUTIL/KVXUTIL.CMP", cmp);
    }
    auto moved = [&](std::string text) {
        text = Replaced(text, "/usr/bin/kvxutil", bin + "/kvxutil");
        text = Replaced(text, "/var/lib/kvxutil", c + "/KVXUTIL");
        return Replaced(text, "/srv/fido", c);
    };
    Crontab tab = ReadCrontab(moved);
    point.env = tab.env;
    point.env["PATH"] = bin + ":" + point.env["PATH"];
    ASSERT_EQ(point.env["KVXUTIL_DIR"], c + "/KVXUTIL");

    // The boss: binkd answering, crashmail tossing into its netmail folder, where
    // its own Korvex configuration writes and tosses the reply.
    Place boss{dir / "boss", {}};
    peerfix::Binkd bossMailer(boss.c + "/binkd", boss.c + "/outbound", "2:240/1", "2:240/5", 0,
                              "ANNAPW");
    peerfix::Crashmail bossTosser(boss.c + "/crashmail", bossMailer.inbound, "2:240/1.0");
    fs::copy(examples + "/KVXUTIL", boss.c + "/KVXUTIL", fs::copy_options::recursive);
    for (const char* d : {"KORVEX/LOG", "KORVEX/SEMAPHOR"}) testkit::MakeDirs(boss.c + "/" + d);
    testkit::WriteFile(boss.c + "/KORVEX/KORVEX1.CFG",
                       "SYSOP Anna Berg\r\nAKA 2:240/1\r\nNETMAIL C:\\CRASHMAIL\\NETMAIL\r\n"
                       "OUTBOUND C:\\OUTBOUND\r\nLOGFILE C:\\KORVEX\\LOG\\KORVEX.LOG\r\n"
                       "SEMAPHOR C:\\KORVEX\\SEMAPHOR\r\n");
    boss.env = {{"KVX_DRIVE_C", boss.c},
                {"KVXUTIL_DIR", boss.c + "/KVXUTIL"},
                {"TASK", "1"},
                {"PATH", point.env["PATH"]}};

    // This system's binkd: the shipped configuration, the boss on loopback, the
    // other links not called.
    std::string conf = moved(testkit::ReadFile(examples + "/binkd.conf"));
    conf = Replaced(conf, "anna.example.net", "127.0.0.1:" + std::to_string(bossMailer.port));
    conf = Replaced(conf, "files.example.net", "-");
    conf = Replaced(conf, "joe.example.com", "-");
    testkit::WriteFile(c + "/binkd.conf", conf);
    // Its tosser writes into the netmail folder of KORVEX1.CFG.
    peerfix::Crashmail pointTosser(c + "/crashmail", c + "/KORVEX/inbound", "2:240/5.0");
    std::string prefs = pointTosser.dir + "/crashmail.prefs";
    testkit::WriteFile(prefs, Replaced(testkit::ReadFile(prefs), pointTosser.dir + "/netmail",
                                       c + "/KORVEX/NETMAIL"));

    ASSERT_EQ(testkit::Run({"chown", "-R", std::string(kUser) + ":" + kUser, dir.path}).exitCode,
              0);
    fs::permissions(dir.path, fs::perms(0755));

    auto bossServer =
        std::make_unique<testkit::Process>(AsUser(boss, {peerfix::kBinkd, "-s", bossMailer.config}),
                                           testkit::RunOptions{}, boss.c + "/server");
    ASSERT_TRUE(testkit::WaitFor(
        [&] { return Contains(bossMailer.Log(), "listen on") || !bossServer->Running(); }, 10000))
        << bossMailer.Log();
    auto call = [&] {
        testkit::RunOptions o;
        o.timeoutSeconds = 30;
        auto r = testkit::Run(AsUser(point, {peerfix::kBinkd, "-p", c + "/binkd.conf"}), o);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    };
    auto ok = [](const testkit::RunResult& r) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.exitCode == 0;
    };

    // Monday: a report written and tossed with the example's netmail, sent to the boss.
    ASSERT_TRUE(ok(RunAt(point,
                         {"kvxmsg", "write", "--to", "Anna Berg", "--dest", "2:240/1", "--subject",
                          "Week report", "--crash"},
                         "All quiet this week.\n")));
    ASSERT_TRUE(ok(RunAt(point, {"kvxutil", "/TOSS"})));
    call();
    ASSERT_TRUE(ok(RunAt(
        boss, {peerfix::kCrashmail, "SETTINGS", bossTosser.dir + "/crashmail.prefs", "TOSS"})))
        << bossTosser.Log();
    std::string bossNetmail = bossTosser.dir + "/netmail";
    const std::vector<std::string> report = {"REPORT.TXT", "Week report"};
    EXPECT_EQ(Subjects(bossNetmail), report);
    EXPECT_EQ(testkit::ReadFile(bossMailer.inbound + "/REPORT.TXT"),
              testkit::ReadFile(examples + "/FILES/REPORT.TXT"));

    // Tuesday: the boss replies on hold; this system polls and tosses the reply.
    ASSERT_TRUE(ok(RunAt(boss,
                         {"kvxmsg", "write", "--to", "Erik Lund", "--dest", "2:240/5", "--subject",
                          "Re: Week report", "--hold"},
                         "Thanks, Erik.\n")));
    ASSERT_TRUE(ok(RunAt(boss, {"kvxutil", "/TOSS"})));
    ASSERT_TRUE(ok(RunAt(point, {"kvxutil", "/POLL", "2:240/1"})));
    call();
    ASSERT_TRUE(ok(RunAt(point, {peerfix::kCrashmail, "SETTINGS", prefs, "TOSS"})))
        << pointTosser.Log();
    std::string netmail = c + "/KORVEX/NETMAIL";
    std::vector<std::string> here = Subjects(netmail);
    EXPECT_EQ(std::count(here.begin(), here.end(), "Re: Week report"), 1)
        << testing::PrintToString(here);

    // The nightly cleanup moves what was sent and leaves the reply.
    ASSERT_TRUE(ok(RunAt(point, {"kvxutil", "/MOVESNT"})));
    here = Subjects(netmail);
    EXPECT_EQ(std::count(here.begin(), here.end(), "Re: Week report"), 1)
        << testing::PrintToString(here);
    std::vector<std::string> sent = Subjects(c + "/KORVEX/SENT");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Week report"), 1)
        << testing::PrintToString(sent);

    // The rest of the week: every job of the crontab, as its user, then one more call
    // and toss at the boss; nothing arrives twice.
    ASSERT_GE(tab.jobs.size(), 4u);
    for (size_t i = 0; i < tab.jobs.size(); ++i) {
        EXPECT_EQ(tab.users[i], kUser);
        // the job sets its own umask and directory
        testkit::RunOptions o;
        o.unsetEnv = {"KVX", "RA", "TZ"};
        std::vector<std::string> argv = {"runuser", "-u", kUser, "--", "env"};
        for (const auto& [k, v] : point.env) argv.push_back(k + "=" + v);
        for (const std::string& a : {std::string("/bin/sh"), std::string("-c"), tab.jobs[i]})
            argv.push_back(a);
        auto r = testkit::Run(argv, o);
        EXPECT_EQ(r.exitCode, 0) << tab.jobs[i] << "\n" << r.err;
    }
    call();
    ASSERT_TRUE(ok(RunAt(
        boss, {peerfix::kCrashmail, "SETTINGS", bossTosser.dir + "/crashmail.prefs", "TOSS"})));
    // the reply, written in the boss's folder, beside what came once
    EXPECT_EQ(Subjects(bossNetmail),
              (std::vector<std::string>{"REPORT.TXT", "Re: Week report", "Week report"}));
    here = Subjects(netmail);
    EXPECT_EQ(std::count(here.begin(), here.end(), "Re: Week report"), 1)
        << testing::PrintToString(here);
    sent = Subjects(c + "/KORVEX/SENT");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Week report"), 1)
        << testing::PrintToString(sent);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(bossMailer.inbound))
        files += e.is_regular_file() && e.path().extension() != ".pkt";
    EXPECT_EQ(files, 1u);
    bossServer->Stop();
}
