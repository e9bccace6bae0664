// The reader of binkd's configuration: words as binkd splits them, node addresses,
// tzoff, include files; and the same files read by the real binkd (binkd -d prints
// what it parsed).
#include "core/binkdconfig.h"
#include "core/log.h"
#include "platform/console.h"
#include "platform/files.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Checks the configuration reader in two stages. Tables of single lines go straight to the word,
// address and time parsers; then whole sets of files are laid out in a scratch directory, read
// with ReadBinkdConfig and compared as node lines, defnode, tzoff and log lines. ConfigCases feeds
// both the plain table test and the last test, which gives the same files to the program at this
// path and parses its dump into the same shape. Relative includes make the current directory part
// of the input, and two environment variables set by the fixture are part of it too.
const char* const kBinkd = "/usr/sbin/binkd";

// An address as binkd -d shows it: no ".0" point.
std::string Shown(const FidoAddress& a) {
    // FormatAddress3D leaves the point out, so it is added only when it is not zero: 2:240/5.0
    // gives "2:240/5" and 2:240/5.1 gives "2:240/5.1". The expected addresses in the tables below
    // are written in this form.
    std::string s = FormatAddress3D(a);
    if (a.Point) s.append(".").append(std::to_string(a.Point));
    return s;
}

// "address@domain flavour flags" of every node.
std::vector<std::string> NodeLines(const BinkdConfig& config) {
    std::vector<std::string> lines;
    for (const BinkdNode& n : config.nodes) {
        // The domain appears only if the reader stored one, so an expected line also tells whether
        // a node line named its domain. Flags follow in stored order, each after a blank; a node
        // without flags ends at its flavour letter.
        std::string line =
            Shown(n.address) + (n.domain.empty() ? "" : "@" + n.domain) + " " + n.flavour;
        for (const std::string& flag : n.flags) line += " " + flag;
        lines.push_back(line);
    }
    return lines;
}

// The current directory for a while.
struct InDirectory {
    // Initialised before the constructor body runs, so it holds the directory from before the
    // change. The directory belongs to the whole process: keep the object in a narrow block, and
    // let nested ones end in reverse order.
    std::string before = plat::HostCurrentDir();
    explicit InDirectory(const std::string& dir) { EXPECT_EQ(plat::SetCurrentDir(dir), 0); }
    ~InDirectory() { EXPECT_EQ(plat::SetCurrentDir(before), 0); }
    // A copy would change the directory back a second time, at the end of its own life.
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
};

// Sets a variable for the life of the object. The destructor removes it and does not bring back an
// earlier value, so use it only for names that nothing else in the process depends on.
struct EnvVar {
    std::string name;
    EnvVar(const std::string& n, const std::string& value) : name(n) {
        setenv(n.c_str(), value.c_str(), 1);
    }
    ~EnvVar() { unsetenv(name.c_str()); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
};

// The lines binkd needs before it reads the rest, with its directories in dir.
std::string BinkdBase(const testkit::ScratchDir& dir) {
    // The configuration text below names both directories, so they are made first.
    testkit::MakeDirs(dir / "out");
    testkit::MakeDirs(dir / "inb");
    // The first address is the main address of the cases as well, so short forms such as "node 3"
    // mean 2:240/3 with or without this text in front.
    return "sysname \"Test\"\nsysop Tester\nlocation Here\nnodeinfo TCP,BINKP\n"
           "domain fidonet " +
           (dir / "out") + " 2\naddress 2:240/5@fidonet 1:100/1@fidonet\ninbound " + (dir / "inb") +
           "\n";
}

} // namespace

TEST(BinkdWords, QuotesEscapesCommentsAndVariables) {
    // The four variables cover a plain value, a value with a blank (it must stay one word), an
    // empty value and no value. The last is unset explicitly, so that one inherited from the
    // environment cannot change the result.
    EnvVar host("KVXT_BINKD_HOST", "hub.example.org");
    EnvVar pair("KVXT_BINKD_PAIR", "a b");
    EnvVar empty("KVXT_BINKD_EMPTY", "");
    unsetenv("KVXT_BINKD_NONE");
    // The lines are C++ literals, so a doubled backslash is a single one in the configuration. In
    // "a%b pw" the name is "b", which has no value, and the blank that ends it is swallowed like a
    // closing "%": "a", nothing and "pw" join to "apw". With a proper closing "%" the blank still
    // separates, so an unset variable standing alone leaves an empty word and the later fields
    // keep their places.
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# node 2:240/1", {}},
        {"node 2:240/1 host pw # the hub", {"node", "2:240/1", "host", "pw"}},
        {"node\t2:240/1\thost", {"node", "2:240/1", "host"}},
        {"node 2:240/1 pw#x", {"node", "2:240/1", "pw#x"}},     // "#" inside a word
        {"node 2:240/1 \"pw\"#x", {"node", "2:240/1", "pw#x"}}, // after a quote too
        {"node 2:240/1 \"a #b\" c", {"node", "2:240/1", "a #b", "c"}},
        {"node 2:240/1 h\"x y\"z", {"node", "2:240/1", "hx yz"}},
        {"node 2:240/1 \"\" pw", {"node", "2:240/1", "", "pw"}}, // an empty word stays a field
        {"node 2:240/1 \"open to the end", {"node", "2:240/1", "open to the end"}},
        {"exec \"d:\\\\fido\\\\x.exe *S\" *.req", {"exec", "d:\\fido\\x.exe *S", "*.req"}},
        {"node 2:240/1 a\\ b a\\\"b", {"node", "2:240/1", "a b", "a\"b"}},
        {"node 2:240/1 ; pw", {"node", "2:240/1", ";", "pw"}}, // ";" is no comment
        {"node 2:240/1 %KVXT_BINKD_HOST% pw", {"node", "2:240/1", "hub.example.org", "pw"}},
        {"node 2:240/1 %kvxt_binkd_host%", {"node", "2:240/1", "hub.example.org"}},
        {"node 2:240/1 \"%KVXT_BINKD_HOST%\"", {"node", "2:240/1", "hub.example.org"}},
        {"node 2:240/1 x%KVXT_BINKD_HOST%y", {"node", "2:240/1", "xhub.example.orgy"}},
        {"node 2:240/1 %KVXT_BINKD_PAIR%", {"node", "2:240/1", "a b"}}, // one word
        {"node 2:240/1 %KVXT_BINKD_NONE% pw", {"node", "2:240/1", "", "pw"}},
        {"node 2:240/1 %KVXT_BINKD_EMPTY%x", {"node", "2:240/1", "x"}},
        {"node 2:240/1 100%% x", {"node", "2:240/1", "100%", "x"}},
        {"node 2:240/1 x %KVXT_BINKD_HOST", {"node", "2:240/1", "x", "hub.example.org"}},
        {"node 2:240/1 a%b pw", {"node", "2:240/1", "apw"}}, // the blank ends the name
        {"node 2:240/1 $HOME ${HOME}", {"node", "2:240/1", "$HOME", "${HOME}"}},
        {"node 2:240/1 \\%KVXT_BINKD_HOST", {"node", "2:240/1", "%KVXT_BINKD_HOST"}},
        {"NODE 2:240/1\r", {"NODE", "2:240/1"}},
    };
    // Whole vectors are compared, so a dropped empty word fails even when the remaining words are
    // right.
    for (const Case& c : cases) EXPECT_EQ(BinkdWords(c.line), c.words) << c.line;
}

TEST(ParseBinkdAddress, FormsAndTheMainAddress) {
    // Short forms take their missing leading parts from here: "240/2" takes zone 2, "7.2" takes
    // 2:240, and ".1" takes 2:240/5.
    const FidoAddress main{2, 240, 5, 0};
    // A domain is expected in lower case whatever the text had. The refused rows include a part
    // above 65535, a missing part after "/", "." or "@", and text left over after the point.
    struct Case {
        const char* text;
        bool withMain;
        const char* address; // nullptr: refused
        const char* domain;
    } cases[] = {
        {"2:240/1", false, "2:240/1", ""},
        {"2:240/1.7@FidoNet", false, "2:240/1.7", "fidonet"},
        {"1:2/3.4@othernet", true, "1:2/3.4", "othernet"},
        {"2:240/5.0", false, "2:240/5", ""},
        {"240/2", true, "2:240/2", ""},
        {"3", true, "2:240/3", ""},
        {"7.2", true, "2:240/7.2", ""}, // node.point in the main net
        {".1", true, "2:240/5.1", ""},
        {"65535:1/1", false, "65535:1/1", ""},
        {"240/2", false, nullptr, ""}, // a short address needs the main address
        {"65536:1/1", false, nullptr, ""},
        {"2:240", false, nullptr, ""},
        {"2:240/", false, nullptr, ""},
        {"2:240/1.", false, nullptr, ""},
        {"2:240/1.1.2", false, nullptr, ""},
        {"2:240/1@", false, nullptr, ""},
        {"2:240/x", false, nullptr, ""},
        {"", true, nullptr, ""},
        {"-", true, nullptr, ""},
        {"*", true, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so that what an earlier row left in them cannot make a later one
        // pass.
        FidoAddress a;
        std::string domain;
        bool ok = ParseBinkdAddress(
            c.text, c.withMain ? std::optional<FidoAddress>(main) : std::nullopt, a, domain);
        EXPECT_EQ(ok, c.address != nullptr) << c.text;
        // For a refused text only the return value is tested, not what the call left in its output
        // arguments.
        if (!ok) continue;
        EXPECT_EQ(Shown(a), c.address) << c.text;
        EXPECT_EQ(domain, c.domain) << c.text;
    }
}

TEST(ParseBinkdTime, UnitsSignsAndRefusals) {
    // Units add up in either order and a leading minus covers the whole sum: "1m1h" is 60 + 3600 =
    // 3660, "-1h30m" is -(3600 + 1800) = -5400. A leading zero does not mean octal, so "010" is
    // 10, and "1M" is a minute just like "1m". Here "-1" is an ordinary value; only the reader of
    // whole files treats it as no tzoff.
    struct Case {
        const char* text;
        std::optional<long> seconds;
    } cases[] = {
        {"30", 30},
        {"010", 10},
        {"30s", 30},
        {"90m", 5400},
        {"2h", 7200},
        {"2H", 7200},
        {"1M", 60},
        {"1h30m", 5400},
        {"1m1h", 3660},
        {"-3h", -10800},
        {"-1h30m", -5400},
        {"0d", 0},
        {"0w", 0},
        {"-1", -1},
        {"-0", 0},
        {"", std::nullopt},
        {"h", std::nullopt},
        {"+1h", std::nullopt},
        {"1.5h", std::nullopt},
        {"0x10", std::nullopt},
        {"1h-30m", std::nullopt},
        {"1y", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBinkdTime(c.text), c.seconds) << c.text;
}

namespace {

struct ConfigCase {
    // Shown when a case fails, and also searched by the comparison with the real binkd, which
    // skips a case whose text contains "binkd refuses". Rewording that one changes what is run.
    const char* what;
    std::map<std::string, std::string> files; // under the scratch directory; "main" is read
    // In the form of NodeLines and in the order in which the systems first appear, included files
    // counting at the place of their include line.
    std::vector<std::string> nodes;
    bool defnode;
    std::optional<long> tzoff;
    // The log must hold exactly as many lines as there are entries here, so an empty list demands
    // a silent log.
    std::vector<std::string> logged; // parts of the log
};

const std::vector<ConfigCase>& ConfigCases() {
    // Built on the first call and shared by two tests, so a new row has to hold for the reader and
    // for binkd alike. Among the rules shown: a node line without a flavour gets "f"; a repeated
    // system keeps its first place, and a "-" in a later line leaves the earlier flavour (2:240/93
    // stays "d" while gaining a flag and a domain); "node 3" before any address line is refused,
    // having no main address to complete it.
    static const std::vector<ConfigCase> cases = {
        {"node lines of every form",
         {{"main", "address 2:240/5@fidonet\n"
                   "node 2:240/1@fidonet hub.example.org pw1 c\n"
                   "node 240/2 - -\n"
                   "node 3 -nr -md host3;host4 pw3,pk3,op3 d\n"
                   "Node 1:100/3.4 * pw i\n"
                   "NODE .1 - pt h\n"
                   "node 7.2 -bw 2k/1k -ip host pw\n"
                   "node 2:240/9 -pipe \"ssh -W *H:*I gw\" h pw -\n"}},
         {"2:240/1@fidonet c", "2:240/2 f", "2:240/3 d -nr -md", "1:100/3.4 i", "2:240/5.1 h",
          "2:240/7.2 f -bw 2k/1k -ip", "2:240/9 f -pipe ssh -W *H:*I gw"},
         false,
         std::nullopt,
         {}},
        {"a later line for the same system adds to the first",
         {{"main", "address 2:240/5\nnode 2:240/92 h1 p1\nnode 2:240/92 - p2 c\n"
                   "node 2:240/93 h1 p1 d\nnode 2:240/93@fidonet -nr h2\nnode 2:240/93 - - -\n"}},
         {"2:240/92 c", "2:240/93@fidonet d -nr"},
         false,
         std::nullopt,
         {}},
        {"lines binkd refuses are passed over",
         {{"main", "node 3 h\naddress 2:240/5\nnode 2:240 h\nnode 65536:1/1 h\nnode\n"
                   "node 2:240/4 h pw x\ntzoff 13h\ntzoff 1d\ntzoff x\n"}},
         {"2:240/4 f"},
         false,
         std::nullopt,
         {}},
        {"defnode, tzoff, comments, CR LF",
         {{"main", "# node 2:240/1 h\r\naddress 2:240/5\r\n  defnode -nr *\r\n"
                   "tzoff 1h\r\ntzoff -1h30m # the last counts\r\nnode 2:240/6 h pw # c\r\n"}},
         {"2:240/6 f"},
         true,
         -5400,
         {}},
        {"defnode alone; tzoff -1 is binkd's own finding",
         {{"main", "address 2:240/5\nDefNode\ntzoff 2h\ntzoff -1\n"}},
         {},
         true,
         std::nullopt,
         {}},
        {"include chain from the current directory",
         {{"main", "address 2:240/5\nnode 2:240/1 h\ninclude sub/binkd.inc\nnode 2:240/4 h\n"},
          {"sub/binkd.inc", "node 2:240/2 h\ninclude sub/deeper/nodes.inc\n"},
          {"sub/deeper/nodes.inc", "node 2:240/3 h\ndefnode\n"}},
         {"2:240/1 f", "2:240/2 f", "2:240/3 f", "2:240/4 f"},
         true,
         std::nullopt,
         {}},
        {"quotes and variables in node and include lines",
         {{"main", "address 2:240/5\nnode \"2:240/8\" \"#a\" \"pw\"\n"
                   "include \"%KVXT_BINKD_INC%\"\nnode %KVXT_BINKD_NODE% h\n"},
          {"inc dir/x.inc", "node 2:240/10 h\n"}},
         {"2:240/8 f", "2:240/10 f", "2:240/77 f"},
         false,
         std::nullopt,
         {}},
        {"$VAR is a name like any other",
         {{"main", "address 2:240/5\ninclude $KVXT_BINKD_INC\nnode 2:240/11 $HOME pw\n"},
          {"$KVXT_BINKD_INC", "node 2:240/12 h\n"}},
         {"2:240/12 f", "2:240/11 f"},
         false,
         std::nullopt,
         {}},
    };
    return cases;
}

// Cases binkd itself gives up on (it ends at a missing or looping include); the
// utility logs the file once and reads the rest.
const std::vector<ConfigCase>& LeftOutCases() {
    // In the nested case main includes n1, and so on down to n8, which makes eight includes; n9
    // would be the ninth and is left out, so 2:240/9 is missing. Reading then goes on in n8 after
    // its include line (2:240/7) and after that in n7 (2:240/8), which is why 7 comes before 8.
    static const std::vector<ConfigCase> cases = {
        {"a missing include",
         {{"main", "address 2:240/5\nnode 2:240/1 h\ninclude missing.inc\nnode 2:240/2 h\n"}},
         {"2:240/1 f", "2:240/2 f"},
         false,
         std::nullopt,
         {"binkd configuration missing.inc not found; going on without it"}},
        {"a file that includes itself",
         {{"main", "address 2:240/5\ninclude loop.inc\nnode 2:240/2 h\n"},
          {"loop.inc", "node 2:240/1 h\ninclude loop.inc\n"}},
         {"2:240/1 f", "2:240/2 f"},
         false,
         std::nullopt,
         {"binkd configuration loop.inc includes itself; the include is left out"}},
        {"includes nested nine deep",
         {{"main", "address 2:240/5\ninclude n1.inc\n"},
          {"n1.inc", "include n2.inc\n"},
          {"n2.inc", "include n3.inc\n"},
          {"n3.inc", "include n4.inc\n"},
          {"n4.inc", "include n5.inc\n"},
          {"n5.inc", "include n6.inc\n"},
          {"n6.inc", "include n7.inc\n"},
          {"n7.inc", "include n8.inc\nnode 2:240/8 h\n"},
          {"n8.inc", "include n9.inc\nnode 2:240/7 h\n"},
          {"n9.inc", "node 2:240/9 h\n"}},
         {"2:240/7 f", "2:240/8 f"},
         false,
         std::nullopt,
         {"binkd configuration n9.inc nested more than 8 includes deep; left out"}},
        {"no file at all",
         {},
         {},
         false,
         std::nullopt,
         {"binkd configuration main not found; going on without it"}},
    };
    return cases;
}

struct BinkdConfigFiles : ::testing::Test {
    testkit::ScratchDir dir;
    // The value contains a blank, so the include line that uses it tests that quotes and expansion
    // work together. With "$" in place of the percent signs the variable is set all the same, yet
    // a file literally named "$KVXT_BINKD_INC" must be opened. The last test repeats both values
    // for the binkd process; change them together.
    EnvVar inc{"KVXT_BINKD_INC", "inc dir/x.inc"};
    EnvVar node{"KVXT_BINKD_NODE", "2:240/77"};
    void SetUp() override {
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        // The log goes into the scratch directory, where Check can empty it and read it back.
        SetLogFileName(dir / "kvxut1.log");
    }
    void TearDown() override {
        CloseLog();
        ResetLogFileName();
    }
    int laid = 0;
    // The case's files in a directory of their own, which is returned.
    std::string Lay(const ConfigCase& c, const std::string& prefix = "") {
        // Numbered, so that an include cannot find a file left by an earlier case of the same
        // test.
        std::string here = dir / ("case" + std::to_string(++laid));
        testkit::MakeDirs(here);
        // Only main gets the prefix, since included files are read as part of it. A case without
        // files leaves the directory empty, which is how the missing main is tested.
        for (const auto& [name, text] : c.files)
            testkit::WriteFile(here + "/" + name, name == "main" ? prefix + text : text);
        return here;
    }
    void Check(const ConfigCase& c) {
        SCOPED_TRACE(c.what);
        std::string files = Lay(c);
        // The log is closed before it is emptied, so the lines counted at the end come from this
        // case alone.
        CloseLog();
        testkit::WriteFile(dir / "kvxut1.log", "");
        BinkdConfig config;
        {
            // "main" and the includes are relative names, so the read has to happen inside the
            // case's directory. The block ends right after it and the old directory is back before
            // anything is compared.
            InDirectory here(files);
            config = ReadBinkdConfig("main");
        }
        EXPECT_EQ(NodeLines(config), c.nodes);
        EXPECT_EQ(config.hasDefnode, c.defnode);
        EXPECT_EQ(config.tzOffSeconds, c.tzoff);
        // Closed again so that the file is complete when it is read back.
        CloseLog();
        std::string log = testkit::ReadFile(dir / "kvxut1.log");
        for (const std::string& part : c.logged)
            EXPECT_NE(log.find(part), std::string::npos) << log;
        // The searches above would not notice an extra message; the count does, and it also proves
        // that a missing or looping include is reported once and not repeatedly.
        EXPECT_EQ(testkit::Lines(log).size(), c.logged.size()) << log;
    }
};

} // namespace

TEST_F(BinkdConfigFiles, Table) {
    for (const ConfigCase& c : ConfigCases()) Check(c);
}

TEST_F(BinkdConfigFiles, FilesThatCannotBeRead) {
    for (const ConfigCase& c : LeftOutCases()) Check(c);
}

TEST_F(BinkdConfigFiles, FindBinkdNode) {
    // ".3" is completed from the address line to 2:240/5.3. The file has no includes and is named
    // by its full path, so the current directory does not matter here.
    testkit::WriteFile(dir / "b.cfg", "address 2:240/5\nnode 2:240/1 h\nnode .3 h - c\n");
    BinkdConfig config = ReadBinkdConfig(dir / "b.cfg");
    // An assertion that ends the test, because the next line dereferences the result.
    ASSERT_NE(FindBinkdNode(config, {2, 240, 5, 3}), nullptr);
    EXPECT_EQ(FindBinkdNode(config, {2, 240, 5, 3})->flavour, 'c');
    EXPECT_NE(FindBinkdNode(config, {2, 240, 1, 0}), nullptr);
    // The point has to match as well: 2:240/1 is in the list, but its point 1 is not found through
    // it. The next line shows the same for the zone.
    EXPECT_EQ(FindBinkdNode(config, {2, 240, 1, 1}), nullptr);
    EXPECT_EQ(FindBinkdNode(config, {1, 240, 1, 0}), nullptr);
}

// The files binkd logs to, the last line of each kind holding, as written; an
// include's lines at their place.
TEST_F(BinkdConfigFiles, LogAndHistoryFiles) {
    testkit::WriteFile(dir / "inc.cfg", "fdouthist \"/var/log/binkd/out his\"\n");
    // The second log line replaces the first, and the bare "log" at the end, having no value,
    // leaves it standing. The included fdouthist comes after "/x" and therefore wins. The include
    // is written with its full path because the test stays in its own directory.
    testkit::WriteFile(dir / "b.cfg", "log /tmp/first\nLOG /var/log/binkd/binkd # the one\n"
                                      "fdinhist /var/log/binkd/in.his\nfdouthist /x\ninclude " +
                                          (dir / "inc.cfg") + "\nlog\n");
    BinkdConfig config = ReadBinkdConfig(dir / "b.cfg");
    EXPECT_EQ(config.logFile, "/var/log/binkd/binkd");
    EXPECT_EQ(config.inHistory, "/var/log/binkd/in.his");
    EXPECT_EQ(config.outHistory, "/var/log/binkd/out his");
    testkit::WriteFile(dir / "none.cfg", "address 2:240/5\n");
    EXPECT_EQ(ReadBinkdConfig(dir / "none.cfg").logFile, "");
}

namespace {

// The flags in one order, binkd's own not being the order of the line.
std::string SortedWords(std::vector<std::string> flags) {
    // Flags are split into words first, because one stored flag may carry its argument. The words
    // "-bw", "2k/1k" and "-ip" come out as " -bw -ip 2k/1k"; the leading blank lets the result be
    // joined straight to the flavour, and no flags give an empty text.
    std::vector<std::string> words;
    for (const std::string& flag : flags) {
        std::istringstream in(flag);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    std::string text;
    for (const std::string& w : words) text += " " + w;
    return text;
}

// What binkd -d printed: its node table, defnode and tzoff, in the form of NodeLines
// (the domain only where the line wrote one).
struct Dumped {
    std::vector<std::string> nodes; // address@domain flavour flags
    bool defnode = false;
    // Stays empty when the dump shows -1, just as the reader leaves its own value empty for "tzoff
    // -1"; otherwise the two could not be compared directly.
    std::optional<long> tzoff;
};

Dumped ParseDump(const std::string& out) {
    Dumped d;
    std::istringstream in(out);
    std::string line, section;
    while (std::getline(in, line)) {
        // A line that does not begin with a blank opens a section named by its first word; the
        // indented lines after it belong to that section until the next such line.
        if (!line.empty() && line[0] != ' ') {
            std::istringstream words(line);
            words >> section;
            if (section == "defnode") d.defnode = line.find("<not defined>") == std::string::npos;
            if (section == "tzoff") {
                std::string value;
                words >> value;
                long seconds = std::strtol(value.c_str(), nullptr, 10); // "7200h": its seconds
                if (seconds != -1) d.tzoff = seconds;
            }
            continue;
        }
        if (section != "node") continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // The columns are used by position: the address first, the flavour fourth, the flags from
        // the seventh on. Six words are therefore enough and mean no flags. The entry for defnode
        // is passed over, since it is reported through its own field.
        if (w.size() < 6 || w[0].find("@defnode") != std::string::npos) continue;
        d.nodes.push_back(w[0] + " " + w[3] +
                          SortedWords(std::vector<std::string>(w.begin() + 6, w.end())));
    }
    return d;
}

} // namespace

// The same files, read by binkd: its table holds the systems, flavours and flags the
// reader found. binkd shows the domain of every system; the reader keeps only the one
// written, so the cases here write it on each node line or compare without it.
TEST_F(BinkdConfigFiles, AsTheRealBinkdReadsThem) {
    // Without the program the test fails; it is not skipped.
    ASSERT_TRUE(testkit::Exists(kBinkd)) << kBinkd << " is needed (tools/install-deps)";
    std::string base = BinkdBase(dir);
    for (const ConfigCase& c : ConfigCases()) {
        SCOPED_TRACE(c.what);
        // binkd ends at a line it refuses; that case shows only what the reader passes over.
        if (std::string(c.what).find("binkd refuses") != std::string::npos) continue;
        // The base text becomes part of main, so both programs read the same bytes, including its
        // address line ahead of the case's own.
        std::string files = Lay(c, base);
        testkit::RunOptions o;
        // binkd has to start in the case's directory for the relative includes to be found, as
        // InDirectory does for the reader below.
        o.cwd = files;
        o.env = {{"KVXT_BINKD_INC", "inc dir/x.inc"}, {"KVXT_BINKD_NODE", "2:240/77"}};
        o.timeoutSeconds = 20;
        testkit::RunResult r = testkit::Run({kBinkd, "-d", "main"}, o);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // Both streams are joined, so it does not matter on which of them the dump is printed.
        Dumped d = ParseDump(r.out + r.err);
        BinkdConfig config;
        {
            InDirectory here(files);
            config = ReadBinkdConfig("main");
        }
        std::vector<std::string> ours;
        for (const BinkdNode& n : config.nodes) {
            std::vector<std::string> flags;
            for (const std::string& flag : n.flags)
                if (flag.rfind("-pipe", 0) != 0) flags.push_back(flag); // not in binkd's table
            // A node without a written domain is given "fidonet", the one domain the base text
            // defines, to match the table, which shows a domain for every system.
            ours.push_back(Shown(n.address) + "@" +
                           (n.domain.empty() ? std::string("fidonet") : n.domain) + " " +
                           n.flavour + SortedWords(flags));
        }
        // Both lists are sorted, so the comparison covers which systems are there and not their
        // order; the order in the file is checked by the plain table test.
        std::sort(ours.begin(), ours.end());
        std::sort(d.nodes.begin(), d.nodes.end());
        EXPECT_EQ(ours, d.nodes) << r.out;
        EXPECT_EQ(config.hasDefnode, d.defnode);
        EXPECT_EQ(config.tzOffSeconds, d.tzoff);
    }
}
