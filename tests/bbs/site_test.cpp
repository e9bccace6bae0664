// /SITE end to end: SiteInfo.txt compiled into KVXUTiL.SIT, the least used pair
// written into the mailer's configuration, the two lines of the mailer's log, and
// the mailer holding its configuration.
#include "bbs/site.h"

#include "bbs/ra_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rafix;

namespace {

// One 84-byte record of KVXUTiL.SIT: site (40) at 0, location (40) at 41, uses at 82.
std::string SitRecord(const std::string& site, const std::string& location, uint16_t uses) {
    return Pascal(site, 40) + Pascal(location, 40) + Word(uses);
}

struct SiteSystem : RaSystem {
    std::string cfg = mailer + "/KORVEX1.CFG";
    std::string cfgName = cfg; // as the utility names it
    std::string sit = prog + "/KVXUTiL.SIT";
    std::string txt = prog + "/SiteInfo.txt";

    // The mailer's configuration as given, with the paths the run needs in front.
    std::string Config(const std::string& rest) const {
        return "LOGFILE " + mailerLog + "\r\nSEMAPHOR " + sem + "\r\n" + rest;
    }
    void WriteConfig(const std::string& rest) {
        Configure();
        testkit::WriteFile(cfg, Config(rest));
    }
    std::string MailerLogText() const { return testkit::ReadFile(mailerLog); }
};

const std::string kThreePairs = "; rotated by KVXUTiL /SITE\r\n"
                                "First BBS\r\nBerlin, Germany\r\n"
                                "\r\n"
                                "Second BBS\r\n; a comment between the two\r\nHamburg\r\n"
                                "Third BBS\r\n\r\n";

const std::string kConfigRest = "site Old site text\r\n"
                                "SITEINFO stays\r\n"
                                "Location Old place\r\n"
                                "  SITE indented, not a SITE line\r\n"
                                "NODELIST /n\n" // an LF-only line
                                + std::string(300, 'x') + "\r\n" + "LAST LINE";

// location: the LOCATION line's text, which an empty location leaves as it was.
std::string Expected(const std::string& site, const std::string& location) {
    return "Site     " + site + "\r\nSITEINFO stays\r\nLocation " + location +
           "\r\n  SITE indented, not a SITE line\r\nNODELIST /n\n" + std::string(300, 'x') +
           "\r\nLAST LINE";
}

// What a directory holds, by name.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    return names;
}

// No file was left beside the one rewritten ("!" in place of the last character).
bool NothingLeftBeside(const std::string& dir) {
    for (const auto& n : Names(dir))
        if (!n.empty() && n.back() == '!') return false;
    return true;
}

} // namespace

// Three pairs and four runs: 1, 2, 3, 1; the configuration rewritten line by line,
// the mailer's log told each time, the compiled file laid out as the records say.
TEST(Site, RotatesLeastUsedPair) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, kThreePairs);
    sys.WriteConfig(kConfigRest);
    const std::pair<std::string, std::string> order[] = {
        {"First BBS", "Berlin, Germany"},
        {"Second BBS", "Hamburg"},
        {"Third BBS", ""},
        {"First BBS", "Berlin, Germany"},
    };
    for (size_t run = 0; run < 4; ++run) {
        auto r = sys.Run({"/SITE"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(
            testkit::ReadFile(sys.cfg),
            sys.Config(Expected(order[run].first, order[run].second.empty() ? order[run - 1].second
                                                                            : order[run].second)))
            << "run " << run;
    }
    EXPECT_EQ(testkit::ReadFile(sys.sit), SitRecord("First BBS", "Berlin, Germany", 2) +
                                              SitRecord("Second BBS", "Hamburg", 1) +
                                              SitRecord("Third BBS", "", 1));
    std::vector<std::string> logged = sys.Log();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Compiling Random Siteinfos"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Using SiteInfo: First BBS"), 2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Using Location: Hamburg"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Using Location: "), 0);

    std::vector<std::string> lines = tossfix::Lines(sys.MailerLogText());
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = AfterStamp(lines[i], false);
        const auto& pair = order[i / 2];
        EXPECT_EQ(text,
                  i % 2 == 0 ? "KvU  SiteInfo: " + pair.first : "KvU  Location: " + pair.second);
    }
    EXPECT_TRUE(NothingLeftBeside(sys.mailer));
    EXPECT_TRUE(NothingLeftBeside(sys.prog));
}

// The short log form, a pair whose site line ends the file, and a SiteInfo.txt
// saved again (a newer time, even within the same second) restarting the counters.
TEST(Site, ShortLogAndRecompile) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, "Only BBS\r\nNowhere\r\nLast BBS");
    sys.WriteConfig("SHORTLOG\r\nSITE x\r\nLOCATION y\r\n");
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(sys.sit),
              SitRecord("Only BBS", "Nowhere", 1) + SitRecord("Last BBS", "", 1));
    // an empty location leaves the LOCATION line as it was
    EXPECT_EQ(testkit::ReadFile(sys.cfg),
              sys.Config("SHORTLOG\r\nSite     Last BBS\r\nLocation Nowhere\r\n"));
    std::vector<std::string> lines = tossfix::Lines(sys.MailerLogText());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(AfterStamp(lines[2], true), "SiteInfo: Last BBS");
    EXPECT_EQ(AfterStamp(lines[3], true), "Location: ");

    // the same text saved again: newer than the compiled file
    struct stat st;
    ASSERT_EQ(stat(sys.sit.c_str(), &st), 0);
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[1].tv_nsec += 1000;
    if (times[1].tv_nsec >= 1000000000) {
        times[1].tv_nsec -= 1000000000;
        ++times[1].tv_sec;
    }
    times[0] = times[1];
    ASSERT_EQ(utimensat(AT_FDCWD, sys.txt.c_str(), times, 0), 0);
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(sys.sit),
              SitRecord("Only BBS", "Nowhere", 1) + SitRecord("Last BBS", "", 0));
}

// Without SiteInfo.txt an existing compiled file is used; a compiled file that
// cannot be made keeps the old one; with no pair at all the configuration is
// written back unchanged and the log lines carry empty texts.
TEST(Site, MissingAndUnwritableSiteInfo) {
    SiteSystem sys;
    std::string rest = "SITE a\r\nLOCATION b\r\n";
    sys.WriteConfig(rest);
    auto r = sys.Run({"/SITE"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sys.Logged("No SITEINFO.TXT found, please read the manual !"));
    EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config(rest));
    std::vector<std::string> lines = tossfix::Lines(sys.MailerLogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 15), "KvU  SiteInfo: ");

    // a hand-made compiled file, oversized length bytes cut to their fields
    std::string second = SitRecord("S2", "L2", 3);
    second[0] = static_cast<char>(90);
    second.replace(1, 40, std::string(40, 'Q'));
    testkit::WriteFile(sys.sit, SitRecord("S1", "L1", 4) + second + "stray");
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(sys.cfg),
              sys.Config("Site     " + std::string(40, 'Q') + "\r\nLocation L2\r\n"));
    std::string updated = testkit::ReadFile(sys.sit);
    EXPECT_EQ(updated.substr(84, 82), second.substr(0, 82)); // the rest of the record as read
    EXPECT_EQ(WordAt(updated, 84 + 82), 4);

    // the file beside KVXUTiL.SIT cannot be made: the old compiled file stays in use
    testkit::WriteFile(sys.txt, "New\r\nPairs\r\n");
    testkit::MakeDirs(sys.prog + "/KVXUTiL.SI!");
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Error creating " + sys.prog + "/KVXUTiL.SIT"));
    EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config("Site     S1\r\nLocation L1\r\n"));
}

// The mailer holding its configuration: the replace is tried again once a second,
// five times, then given up with the configuration whole and no file left beside
// it; let go in time, the new configuration is put in place.
TEST(Site, MailerHoldsItsConfiguration) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, "A\r\nB\r\n");
    std::string rest = "SITE old\r\nLOCATION old\r\n";
    sys.WriteConfig(rest);
    {
        auto hold = sys.Hold(sys.cfg, "--deny-write");
        ASSERT_TRUE(hold->Running());
        auto r = sys.Run({"/SITE"});
        ASSERT_EQ(r.exitCode, 0);
        for (int i = 1; i <= 5; ++i)
            EXPECT_TRUE(sys.Logged("Access denied for " + sys.cfgName + ", " + std::to_string(i) +
                                   ". try"));
        EXPECT_TRUE(sys.Logged("Unable to delete " + sys.cfgName + " [5], aborting."));
        EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config(rest));
        EXPECT_FALSE(testkit::Exists(sys.mailerLog)); // nothing to tell the mailer
    }
    EXPECT_TRUE(NothingLeftBeside(sys.mailer));

    auto hold = sys.Hold(sys.cfg, "--deny-write");
    testkit::Process run(sys.Argv({"/SITE"}), sys.Options(sys.Env()), sys.work + "/site");
    ASSERT_TRUE(tossfix::WaitFor(
        [&] { return sys.Logged("Access denied for " + sys.cfgName + ", 1. try"); }, 20000));
    hold->Stop();
    ASSERT_EQ(run.Wait(20000), 0);
    EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config("Site     A\r\nLocation B\r\n"));
    std::vector<std::string> logged = sys.Log();
    EXPECT_EQ(
        std::count(logged.begin(), logged.end(), "Access denied for " + sys.cfgName + ", 5. try"),
        1); // the first run's
    EXPECT_TRUE(NothingLeftBeside(sys.mailer));
}

// However the mailer holds its configuration, reading it as well as denying writes,
// the old file is not taken from under it: the replace waits until it lets go.
TEST(Site, WaitsForTheMailerInEveryShareMode) {
    const std::vector<std::string> holds[] = {
        {"--read", "--deny-none"},
        {"--readwrite", "--deny-none"},
        {"--read", "--deny-write"},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold[0] + " " + hold[1]);
        SiteSystem sys;
        testkit::WriteFile(sys.txt, "A\r\nB\r\n");
        std::string rest = "SITE old\r\nLOCATION old\r\n";
        sys.WriteConfig(rest);
        testkit::Process mailer({KVX_BIN_KVXHOLD, hold[0], hold[1], sys.cfg}, testkit::RunOptions{},
                                "", true);
        ASSERT_TRUE(testkit::WaitFor([&] { return mailer.Out().find("held") != std::string::npos; },
                                     10000));
        testkit::Process run(sys.Argv({"/SITE"}), sys.Options(sys.Env()), sys.work + "/site");
        ASSERT_TRUE(testkit::WaitFor(
            [&] { return sys.Logged("Access denied for " + sys.cfgName + ", 1. try"); }, 20000));
        EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config(rest));
        mailer.Stop();
        ASSERT_EQ(run.Wait(20000), 0);
        EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config("Site     A\r\nLocation B\r\n"));
        EXPECT_TRUE(NothingLeftBeside(sys.mailer));
    }
}

// A symlinked configuration has the file it leads to replaced, the link kept; the
// file keeps its mode and its name as spelled on disk.
TEST(Site, KeepsLinkModeAndName) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, "Linked\r\nPlace\r\n");
    sys.Configure();
    std::string real = sys.root + "/etc/Korvex1.Cfg";
    testkit::WriteFile(real, sys.Config("SITE x\r\n"));
    std::filesystem::remove(sys.cfg);
    std::filesystem::create_symlink(real, sys.cfg);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    bool root = geteuid() == 0; // only root may give a file to another owner
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(sys.cfg));
    EXPECT_EQ(testkit::ReadFile(real), sys.Config("Site     Linked\r\n"));
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_TRUE(st.st_uid == 1234u && st.st_gid == 5678u);
    }
    EXPECT_EQ(Names(sys.root + "/etc").size(), 1u);

    // a configuration named in another case than the mailer keeps it
    std::filesystem::remove(sys.cfg);
    std::string lower = sys.mailer + "/korvex1.cfg";
    testkit::WriteFile(lower, sys.Config("SITE y\r\n"));
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(lower), sys.Config("Site     Linked\r\n"));
    EXPECT_FALSE(testkit::Exists(sys.cfg));
}

// A read-only configuration cannot be replaced: the tries are logged, it stays as it
// was, and the file written beside it (which took its mode) is removed all the same.
TEST(Site, ReadOnlyConfiguration) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, "A\r\nB\r\n");
    std::string rest = "SITE old\r\n";
    sys.WriteConfig(rest);
    ASSERT_EQ(chmod(sys.cfg.c_str(), 0444), 0);
    ASSERT_EQ(sys.Run({"/SITE"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Access denied for " + sys.cfgName + ", 5. try"));
    EXPECT_TRUE(sys.Logged("Unable to delete " + sys.cfgName + " [5], aborting."));
    EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config(rest));
    EXPECT_TRUE(NothingLeftBeside(sys.mailer));
}

// The pairs of SiteInfo.txt: comments anywhere, empty lines between pairs, an empty
// location line, a site line at the end of the file, LF-only lines, texts cut to 40.
TEST(Site, PairsOfSiteInfo) {
    std::string longText(60, 'x');
    std::vector<SitePair> pairs =
        ParseSiteInfo("\r\n;c\r\nS1\r\n;c\r\n;c\r\nL1\r\n\r\n\r\nS2\n\nS3\r\n" + longText + "\r\n" +
                      longText + "\r\n;c\r\nS5");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : pairs) got.emplace_back(p.site, p.location);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"S1", "L1"}, {"S2", ""}, {"S3", std::string(40, 'x')}, {std::string(40, 'x'), "S5"}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(ParseSiteInfo("; only comments\r\n\r\n").empty());
    EXPECT_EQ(ParseSiteInfo("Alone").size(), 1u);
}

// A run ended by a signal while it waits for the mailer leaves the configuration as
// it was and nothing beside it.
TEST(Site, SignalWhileWaitingLeavesNothingBehind) {
    SiteSystem sys;
    testkit::WriteFile(sys.txt, "A\r\nB\r\n");
    std::string rest = "SITE old\r\n";
    sys.WriteConfig(rest);
    auto hold = sys.Hold(sys.cfg, "--deny-write");
    testkit::Process run(sys.Argv({"/SITE"}), sys.Options(sys.Env()));
    ASSERT_TRUE(testkit::WaitFor(
        [&] { return sys.Logged("Access denied for " + sys.cfgName + ", 1. try"); }, 20000));
    EXPECT_FALSE(NothingLeftBeside(sys.mailer)); // the new configuration waits beside it
    kill(run.pid, SIGTERM);
    EXPECT_NE(run.Wait(20000), -1);
    EXPECT_EQ(testkit::ReadFile(sys.cfg), sys.Config(rest));
    EXPECT_TRUE(NothingLeftBeside(sys.mailer));
}
