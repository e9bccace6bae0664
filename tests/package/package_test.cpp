// What a sysop installs: the man pages as man shows them, the Debian package that
// tools/package builds from `cmake --install`, unpacked into a scratch root and
// run there on the shipped example system, and the example event schedules.
#include "package/package_kit.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace packagekit;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool OnPath(const std::string& program) {
    return testkit::Run({"sh", "-c", "command -v " + program}).exitCode == 0;
}

std::vector<std::string> ManPages() {
    std::vector<std::string> pages;
    for (const auto& e : fs::directory_iterator(kSource + "/man"))
        if (e.path().extension() == ".1") pages.push_back(e.path().string());
    return pages;
}

bool Executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

} // namespace

TEST(ManPages, LintClean) {
    for (const char* tool : {"mandoc", "groff"})
        ASSERT_TRUE(OnPath(tool)) << tool << " is needed (tools/install-deps)";
    std::vector<std::string> pages = ManPages();
    for (const char* name : {"kvxutil.1", "kvusetup.1", "kvuphone.1", "kvxhold.1", "kvxmsg.1"})
        EXPECT_TRUE(testkit::Exists(kSource + "/man/" + name)) << name;
    for (const std::string& page : pages) {
        auto lint = testkit::Run({"mandoc", "-T", "lint", page});
        EXPECT_EQ(lint.exitCode, 0) << page;
        EXPECT_EQ(lint.out + lint.err, "") << page;
        auto groff = testkit::Run({"groff", "-ww", "-man", "-z", page});
        EXPECT_EQ(groff.exitCode, 0) << page;
        EXPECT_EQ(groff.out + groff.err, "") << page;
    }
}

// The usage screen's commands and the environment are all in kvxutil(1).
TEST(ManPages, KvxutilNamesEveryCommandAndVariable) {
    std::string page = testkit::ReadFile(kSource + "/man/kvxutil.1");
    for (const char* word :
         {"/TOSS",    "/SEND",    "/REQ",    "/POLL",       "/PINT",       "/CLEAN",     "/RENUM",
          "/MOVERVD", "/MOVESNT", "/DPOLL=", "/NOTIFY",     "/INH",        "/MULTILC",   "/OUT",
          "/WOH",     "/DLC",     "/TL=",    "/SITE",       "/NODE",       "/C:",        "/SLOW",
          "/ANS",     "/NS",      "/NOEEP",  "/DRVREP=",    "KVXUTIL_DIR", "KVX_DRIVE_", "TASK",
          "KVX",      "RA",       "TZ",      "KVXUTIL.TOS", "EXIT STATUS"})
        EXPECT_TRUE(Contains(page, word)) << word;
}

TEST(Package, InstallsAndTossesTheExampleSystem) {
    testkit::ScratchDir dir;
    std::string deb = BuildPackage(dir / "out");
    ASSERT_FALSE(deb.empty());
    auto fields = testkit::Run({"dpkg-deb", "-f", deb, "Package", "Maintainer", "Depends"});
    EXPECT_TRUE(Contains(fields.out, "Package: kvxutil\n")) << fields.out;
    EXPECT_TRUE(Contains(fields.out, "Maintainer: KvxUtil for Linux maintainers <")) << fields.out;
    EXPECT_TRUE(Contains(fields.out, "libc6")) << fields.out;
    // every file root's, whoever built it
    auto listing = testkit::Run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(listing.exitCode, 0);
    for (size_t from = 0, end; (end = listing.out.find('\n', from)) != std::string::npos;
         from = end + 1)
        EXPECT_TRUE(Contains(listing.out.substr(from, end - from), " root/root "))
            << listing.out.substr(from, end - from);

    std::string root = dir / "root";
    auto unpack = testkit::Run({"dpkg", "-x", deb, root});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    for (const char* prog : {"usr/bin/kvxutil", "usr/bin/kvusetup", "usr/bin/kvuphone",
                             "usr/bin/kvxmsg", "usr/libexec/kvxutil/kvxhold"})
        EXPECT_TRUE(Executable(root + "/" + prog)) << prog;
    for (const char* page : {"kvxutil", "kvusetup", "kvuphone", "kvxhold", "kvxmsg"})
        EXPECT_TRUE(testkit::Exists(root + "/usr/share/man/man1/" + page + ".1.gz")) << page;
    std::string doc = root + "/usr/share/doc/kvxutil";
    EXPECT_TRUE(Contains(testkit::ReadFile(doc + "/copyright"), "the KvxUtil for Linux authors"));
    EXPECT_TRUE(testkit::Exists(doc + "/changelog.gz"));
    EXPECT_TRUE(testkit::Exists(doc + "/README.md.gz"));
    EXPECT_TRUE(fs::is_directory(root + "/var/lib/kvxutil"));

    // The installed kvxutil on a copy of the example system, drive C: as in
    // tools/example, the program directory a copy of the example's.
    std::string c = dir / "c";
    fs::copy(doc + "/examples", c, fs::copy_options::recursive);
    for (const char* d : {"OUTBOUND", "LOG", "SEMAPHOR"}) testkit::MakeDirs(c + "/KORVEX/" + d);
    testkit::MakeDirs(dir / "work");
    testkit::RunOptions o;
    o.cwd = dir / "work";
    o.env = {{"KVX_DRIVE_C", c}, {"KVXUTIL_DIR", c + "/KVXUTIL"}, {"TASK", "1"}};
    o.unsetEnv = {"KVX", "RA", "TZ"};
    auto r = testkit::Run({root + "/usr/bin/kvxutil", "/TOSS"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(testkit::ReadFile(c + "/KORVEX/OUTBOUND/00f00001.flo"), "^C:\\FILES\\REPORT.TXT\r\n");
    EXPECT_EQ(testkit::ReadFile(c + "/KORVEX/OUTBOUND/00f00007.req"),
              "FILES\r\nNODELIST !LETMEIN\r\n");
    std::string log = testkit::ReadFile(Caseless(c + "/KORVEX/LOG", "KVXUT1.LOG"));
    EXPECT_TRUE(Contains(log, "Converting NetMails in C:\\KORVEX\\NETMAIL\r\n")) << log;
    EXPECT_NE(Caseless(c + "/KVXUTIL", "KVXUTIL.TOS"), "");

    // The helper answers from where it was installed.
    auto held = testkit::Run({root + "/usr/libexec/kvxutil/kvxhold", "--deny-none", dir / "f"});
    EXPECT_EQ(held.exitCode, 0) << held.err;
    EXPECT_EQ(held.out, "held\n");
}

// tools/package as a sysop runs it: the programs alone, in a build directory of
// their own, with Debian's hardening, so that lintian finds no error and no binary
// without fortified functions, relro or bindnow.
TEST(Package, BuiltHardenedAndLintianClean) {
    if (!OnPath("lintian")) GTEST_SKIP() << "lintian is not installed (tools/install-deps)";
    testkit::ScratchDir dir;
    testkit::RunOptions build;
    build.timeoutSeconds = 280;
    build.env = {{"CMAKE_BUILD_PARALLEL_LEVEL", "4"}};
    auto made = testkit::Run({kSource + "/tools/package", dir / "build", dir / "out"}, build);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    std::string deb = made.out.substr(0, made.out.find('\n'));
    ASSERT_TRUE(testkit::Exists(deb)) << made.out;
    // only the programs were built: no test binaries beside them
    std::vector<std::string> built;
    for (const auto& e : fs::directory_iterator(dir / "build/bin"))
        built.push_back(e.path().filename().string());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built,
              (std::vector<std::string>{"kvuphone", "kvusetup", "kvxhold", "kvxmsg", "kvxutil"}));

    testkit::RunOptions o;
    o.timeoutSeconds = 240;
    auto r = testkit::Run(
        {"lintian", "--allow-root", "-I", "--pedantic", "--tag-display-limit", "0", deb}, o);
    std::string refused;
    for (const std::string& line : LinesOf(r.out))
        if (line.rfind("E: ", 0) == 0 || Contains(line, " hardening-")) refused += line + "\n";
    EXPECT_EQ(refused, "") << r.out << r.err;
    // lintian ends with 1 for an error tag, with 2 when it could not check the package
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The schedule and the log rotation come commented out, as files of /etc that an
// upgrade keeps; with the '#' removed and the paths set, logrotate rotates the
// utility's logs in either spelling and never the mailer's, which /DLC reads.
TEST(Package, CommentedScheduleAndLogRotation) {
    testkit::ScratchDir dir;
    std::string deb = BuildPackage(dir / "out");
    ASSERT_FALSE(deb.empty());
    std::string root = dir / "root";
    ASSERT_EQ(testkit::Run({"dpkg", "-x", deb, root}).exitCode, 0);
    ASSERT_EQ(testkit::Run({"dpkg-deb", "-e", deb, dir / "control"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(dir / "control/conffiles"),
              "/etc/cron.d/kvxutil\n/etc/logrotate.d/kvxutil\n");
    std::string cron = testkit::ReadFile(root + "/etc/cron.d/kvxutil");
    std::string rotate = testkit::ReadFile(root + "/etc/logrotate.d/kvxutil");
    for (const std::string* text : {&cron, &rotate})
        for (const std::string& line : LinesOf(*text))
            EXPECT_TRUE(line.empty() || line[0] == '#') << line;
    EXPECT_TRUE(Contains(cron, "#*/5  *  *   *   *   ftn  umask 002; cd /srv/fido/KORVEX && "
                               "kvxutil /TOSS"))
        << cron;

    if (!OnPath("logrotate")) GTEST_SKIP() << "logrotate is not installed (tools/install-deps)";
    std::string logs = dir / "log";
    testkit::MakeDirs(logs);
    for (const char* name : {"KVXUT1.LOG", "kvxut2.log", "KORVEX.LOG", "KVXUTIL.LOG"})
        testkit::WriteFile(logs + "/" + name, std::string("u line of ") + name + "\r\n");
    std::string conf;
    for (std::string line : LinesOf(rotate)) {
        if (line.rfind("#/", 0) != 0 && line.rfind("#\t", 0) != 0 && line != "#}") continue;
        line = line.substr(1);
        if (line.rfind("/srv/fido/KORVEX/LOG", 0) == 0)
            line.replace(0, std::string("/srv/fido/KORVEX/LOG").size(), logs);
        if (Contains(line, "su ftn ftn")) line = "\tsu root root"; // the scratch files' owner
        conf += line + "\n";
    }
    testkit::WriteFile(dir / "logrotate.conf", conf);
    auto r = testkit::Run({"logrotate", "-f", "-s", dir / "state", dir / "logrotate.conf"});
    ASSERT_EQ(r.exitCode, 0) << conf << r.out << r.err;
    for (const char* name : {"KVXUT1.LOG", "kvxut2.log", "KVXUTIL.LOG"}) {
        EXPECT_FALSE(testkit::Exists(logs + "/" + name)) << name;
        EXPECT_TRUE(testkit::Exists(logs + "/" + name + ".1")) << name;
    }
    EXPECT_EQ(testkit::ReadFile(logs + "/KORVEX.LOG"), "u line of KORVEX.LOG\r\n");
    EXPECT_FALSE(testkit::Exists(logs + "/KORVEX.LOG.1"));
}

// The postinst gives /var/lib/kvxutil to binkd's user ftn, as Debian's binkd makes
// it; one a sysop gave to someone else stays. Played in a mount namespace.
TEST(Package, PostinstGivesTheProgramDirectoryToFtn) {
    if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
    if (testkit::Run({"getent", "passwd", "ftn"}).exitCode != 0)
        GTEST_SKIP() << "no user ftn (binkd, tools/install-deps)";
    testkit::ScratchDir dir;
    std::string deb = BuildPackage(dir / "out");
    ASSERT_FALSE(deb.empty());
    ASSERT_EQ(testkit::Run({"dpkg-deb", "-e", deb, dir / "control"}).exitCode, 0);
    EXPECT_TRUE(Executable(dir / "control/postinst"));
    struct Case {
        std::string before, after;
    } cases[] = {{"root", "ftn"}, {"nobody", "nobody"}};
    for (const Case& c : cases) {
        auto r = testkit::Run({"unshare", "-m", "sh", "-c",
                               "mount -t tmpfs tmpfs /var/lib && mkdir /var/lib/kvxutil && "
                               "chown \"$2\" /var/lib/kvxutil && \"$1\" configure && "
                               "stat -c %U /var/lib/kvxutil",
                               "sh", dir / "control/postinst", c.before});
        if (Contains(r.err, "mount") || Contains(r.err, "unshare"))
            GTEST_SKIP() << "no mount namespace here: " << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.after + "\n") << c.before;
    }
}

namespace {

// A scratch copy of the example system for the schedules: /srv/fido of the files
// is the copy, /var/lib/kvxutil its program directory, and the kvxutil they call
// is this build's.
struct ScheduledSystem {
    testkit::ScratchDir dir;
    std::string c = dir / "c";
    std::string bin = dir / "bin";

    ScheduledSystem() {
        fs::copy(kSource + "/examples", c, fs::copy_options::recursive);
        for (const char* d : {"OUTBOUND", "LOG", "SEMAPHOR"}) testkit::MakeDirs(c + "/KORVEX/" + d);
        testkit::MakeDirs(bin);
        fs::create_symlink(KVX_BIN_KVXUTIL, bin + "/kvxutil");
    }
    std::string Moved(std::string text) const {
        const std::pair<std::string, std::string> moves[] = {{"/usr/bin/kvxutil", bin + "/kvxutil"},
                                                             {"/var/lib/kvxutil", c + "/KVXUTIL"},
                                                             {"/srv/fido", c}};
        for (const auto& [from, to] : moves)
            for (size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    }
    std::string Log() const { return testkit::ReadFile(Caseless(c + "/KORVEX/LOG", "KVXUT1.LOG")); }
};

} // namespace

// Every job of examples/crontab, run as cron would with the file's variables and
// its umask 022: the toss sends the example's mail to the outbound in files the
// mailer's group may write, and every job ends with 0.
TEST(Examples, CrontabJobsRun) {
    ScheduledSystem sys;
    Crontab tab = ReadCrontab([&](const std::string& text) { return sys.Moved(text); });
    std::map<std::string, std::string>& env = tab.env;
    const std::vector<std::string>& jobs = tab.jobs;
    ASSERT_EQ(env["KVXUTIL_DIR"], sys.c + "/KVXUTIL");
    env["PATH"] = sys.bin + ":" + env["PATH"];
    ASSERT_GE(jobs.size(), 4u);
    testkit::RunOptions o;
    o.env = env;
    o.unsetEnv = {"KVX", "RA", "TZ"};
    // cron's own umask: the jobs set the one that lets the mailer's group write
    mode_t cronMask = umask(022);
    for (const std::string& job : jobs) {
        auto r = testkit::Run({"/bin/sh", "-c", job}, o);
        EXPECT_EQ(r.exitCode, 0) << job << "\n" << r.err;
    }
    umask(cronMask);
    std::string flow = sys.c + "/KORVEX/OUTBOUND/00f00001.flo";
    EXPECT_EQ(testkit::ReadFile(flow), "^C:\\FILES\\REPORT.TXT\r\n");
    EXPECT_EQ(fs::status(flow).permissions() & fs::perms::group_write, fs::perms::group_write);
    // every argument understood, nothing written before the configuration was read
    EXPECT_FALSE(Contains(sys.Log(), "Wrong paramter")) << sys.Log();
    EXPECT_EQ(Caseless(sys.c + "/KORVEX", "KVXUT\xC2\xA1L.ERR"), "");
}

// The service's commands in order, in its working directory with its environment.
TEST(Examples, SystemdServiceRuns) {
    ScheduledSystem sys;
    std::string unit = testkit::ReadFile(kSource + "/examples/systemd/kvxutil-events.service");
    EXPECT_TRUE(Contains(testkit::ReadFile(kSource + "/examples/systemd/kvxutil-events.timer"),
                         "OnCalendar="));
    testkit::RunOptions o;
    o.unsetEnv = {"KVX", "RA", "TZ"};
    std::vector<std::vector<std::string>> commands;
    for (const std::string& line : LinesOf(unit)) {
        auto value = [&](const std::string& key) {
            return line.rfind(key, 0) == 0 ? sys.Moved(line.substr(key.size())) : std::string();
        };
        if (!value("WorkingDirectory=").empty()) o.cwd = value("WorkingDirectory=");
        std::string assignments = value("Environment=");
        for (size_t from = 0; from < assignments.size();) {
            size_t end = assignments.find(' ', from);
            if (end == std::string::npos) end = assignments.size();
            std::string a = assignments.substr(from, end - from);
            o.env[a.substr(0, a.find('='))] = a.substr(a.find('=') + 1);
            from = end + 1;
        }
        std::string exec = value("ExecStart=");
        if (!exec.empty()) {
            std::vector<std::string> argv;
            for (size_t from = 0; from < exec.size();) {
                size_t end = exec.find(' ', from);
                if (end == std::string::npos) end = exec.size();
                argv.push_back(exec.substr(from, end - from));
                from = end + 1;
            }
            commands.push_back(argv);
        }
    }
    ASSERT_EQ(o.cwd, sys.c + "/KORVEX");
    ASSERT_EQ(o.env["KVXUTIL_DIR"], sys.c + "/KVXUTIL");
    ASSERT_GE(commands.size(), 3u);
    for (const auto& argv : commands) {
        auto r = testkit::Run(argv, o);
        EXPECT_EQ(r.exitCode, 0) << argv.back() << "\n" << r.err;
    }
    EXPECT_EQ(testkit::ReadFile(sys.c + "/KORVEX/OUTBOUND/00f00001.flo"),
              "^C:\\FILES\\REPORT.TXT\r\n");
    EXPECT_TRUE(Contains(sys.Log(), "Converting NetMails in C:\\KORVEX\\NETMAIL"));
}
