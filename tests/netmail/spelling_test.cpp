// The exact spelling on disk of what a toss creates, under a mailer configuration
// with POSIX directories and under one with DOS directories on a mapped drive:
// the names the system composes for the mailer (zone and point directories, flow
// files, packets, busy flags, semaphores, KORVEX.INT) in lower case in either
// form, the run log as the system spells it under a POSIX directory.
#include "netmail/toss_system.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>

using namespace tossfix;

namespace {

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

bool HasSuffixNoCase(const std::set<std::string>& names, const std::string& suffix) {
    for (const std::string& n : names)
        if (n.size() >= suffix.size() &&
            strcasecmp(n.c_str() + n.size() - suffix.size(), suffix.c_str()) == 0)
            return true;
    return false;
}

struct Form {
    const char* what;
    bool dos;
    const char* log; // the run log's name on disk
};

// The system's configuration in DOS form: every directory on drive C, which
// maps to the system's root; Configure writes the POSIX form.
void ConfigureDos(const System& sys) {
    std::string mailer = "C:\\MAILER";
    std::string cmp(3221, '\0');
    cmp[0] = static_cast<char>(mailer.size());
    cmp.replace(1, mailer.size(), mailer);
    cmp.replace(1795, 2, netmailfix::Word(sys.options));
    cmp.replace(2963, 2, netmailfix::Word(10));
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", cmp);
    testkit::WriteFile(sys.mailer + "/KORVEX1.CFG",
                       "NETMAIL C:\\NETMAIL\r\nOUTBOUND C:\\OUT\r\nLOGFILE C:\\LOG\\KORVEX.LOG\r\n"
                       "SEMAPHOR C:\\SEM\r\nAKA 1:1/100\r\n");
}

struct TossRun {
    const System& sys;
    bool dos;
    void Configure() const {
        if (dos)
            ConfigureDos(sys);
        else
            sys.Configure();
    }
    std::map<std::string, std::string> Env() const { return {{"KVX_DRIVE_C", sys.root}}; }
    testkit::RunResult Toss() const {
        Configure();
        return testkit::Run(sys.Argv({"/TOSS"}), sys.Options(Env()));
    }
    // A slow toss: the message may carry the first one's file time.
    std::unique_ptr<testkit::Process> Start() const {
        Configure();
        return std::make_unique<testkit::Process>(sys.Argv({"/TOSS", "/SLOW"}), sys.Options(Env()),
                                                  sys.work + "/kvxutil");
    }
};

Netmail PointAttach(const std::string& file) {
    Netmail m;
    m.attribute = kLocal | kAttach | kCrash;
    m.dest = "2:5/6.7";
    m.subject = file;
    return m;
}

} // namespace

// A new zone directory is the main outbound's name as it lies on disk plus the
// extension in lower-case hex, whatever case the configuration writes it in: binkd
// appends the extension to its own outbound line, which names the directory on disk.
TEST(Spelling, ZoneDirectoryTakesTheMainOutboundsSpellingOnDisk) {
    struct Case {
        const char* onDisk;
        const char* configured; // @ stands for the scratch directory
        const char* dest;
        const char* zoneDir;
    } cases[] = {
        {"OUTBOUND", "C:\\OUTBOUND", "1:2/3.0", "OUTBOUND.001"},
        {"outbound", "C:\\OUTBOUND", "1:2/3.0", "outbound.001"},
        {"OutBound", "C:\\outbound\\", "10:2/3.0", "OutBound.00a"},
        {"OUTBOUND", "@/OUTBOUND", "1:2/3.0", "OUTBOUND.001"},
        {"OUTBOUND", "@/outbound", "1:2/3.0", "OUTBOUND.001"},
        {"outbound", "@/outbound/", "4095:2/3.0", "outbound.fff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " on disk as " + c.onDisk);
        System sys;
        sys.options = kUseZones;
        sys.akas = {"2:240/5"};
        testkit::MakeDirs(sys.root + "/" + c.onDisk);
        std::string outbound = c.configured;
        if (outbound[0] == '@') outbound.replace(0, 1, sys.root);
        sys.extraConfig = {"OUTBOUND " + outbound};
        Netmail m;
        m.attribute = kLocal | kCrash;
        m.orig = "2:240/5.0";
        m.dest = c.dest;
        sys.Put(1, m);
        auto r = sys.Kvx({"/TOSS"}, {{"KVX_DRIVE_C", sys.root}});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::set<std::string> expected = {"log", "mailer", "netmail", "out",    "prog",
                                          "sem", "work",   c.onDisk,  c.zoneDir};
        EXPECT_EQ(Names(sys.root), expected);
        EXPECT_EQ(Names(sys.root + "/" + c.zoneDir), std::set<std::string>{"00020003.cut"});
    }
}

TEST(Spelling, NamesOnDiskUnderPosixAndDosDirectories) {
    for (const Form& form : {Form{"POSIX", false, "KVXUT1.LOG"}, Form{"DOS", true, "kvxut1.log"}}) {
        SCOPED_TRACE(form.what);
        System sys;
        sys.options = kUseZones | kSetSendFlag;
        TossRun run{sys, form.dos};
        sys.Put(1, PointAttach("/f/a.zip"));
        auto r = run.Toss();
        ASSERT_EQ(r.exitCode, 0) << r.err;

        std::string zone = sys.out + ".002";
        std::string point = zone + "/00050006.pnt";
        EXPECT_TRUE(Names(sys.root).count("out.002"));
        EXPECT_EQ(Names(zone), std::set<std::string>{"00050006.pnt"});
        EXPECT_EQ(Names(point), (std::set<std::string>{"00000007.clo", "00000007.cut"}));
        EXPECT_EQ(Names(sys.sem), (std::set<std::string>{"kvxscan.all", "kvxwoh.all"}));
        EXPECT_EQ(Names(sys.logs), std::set<std::string>{form.log});
        EXPECT_TRUE(Names(sys.mailer).count("korvex.int"));

        // While the mailer holds the flow file the toss waits with the toss lock
        // and the system's busy flag taken: both in lower case.
        sys.Put(2, PointAttach("/f/b.zip"));
        auto hold = sys.Hold(point + "/00000007.clo", "--exclusive");
        ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();
        auto toss = run.Start();
        EXPECT_TRUE(WaitFor([&] { return HasSuffixNoCase(Names(point), ".bsy"); }, 10000));
        EXPECT_TRUE(Names(point).count("00000007.bsy"));
        EXPECT_TRUE(Names(sys.sem).count("kvutoss.now"));
        kill(toss->pid, SIGTERM);
        toss->Wait(10000);
        EXPECT_FALSE(HasSuffixNoCase(Names(point), ".bsy"));
    }
}
