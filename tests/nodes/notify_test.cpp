// /NOTIFY end to end: node-data files and NOTIFY.MSG templates on a small system,
// the messages kvxutil writes into the netmail folder; the node-data keyword rules,
// the macros and the choice of the origin among the AKAs on their own.
#include "core/mailerconfig.h"
#include "nodes/nodedata.h"
#include "nodes/origin.h"

#include "netmail/toss_system.h"

#include <gtest/gtest.h>

namespace {

using netmailfix::WordAt;

// Option bit that a test ORs into sys.options before the run. With it each message carries a
// "FLAGS DIR " kludge, and without it no FLAGS kludge appears.
constexpr uint16_t kNotifyDirect = 0x0008;

// One message decoded for comparison. The zero and empty defaults are also what a file too short
// for a header gives.
struct Written {
    std::string from, to, subject;
    uint16_t destZone = 0, destNet = 0, destNode = 0, origZone = 0, origNet = 0, origNode = 0;
    uint16_t attribute = 0;
    std::vector<std::string> kludges, body; // without the 0x01 and the CR LF
};

// Splits a message into its fixed 190-byte header and the text after it. A shorter file gives an
// untouched Written, whose empty body the full-disk test takes as a failure.
Written ReadWritten(const std::string& bytes) {
    Written w;
    if (bytes.size() < 190) return w;
    // Header strings have a fixed width and end at the first NUL. A field filled to its last byte
    // has none, so find gives npos and the whole field is kept.
    auto text = [&](size_t at, size_t size) {
        std::string f = bytes.substr(at, size);
        return f.substr(0, f.find('\0'));
    };
    w.from = text(0, 36);
    w.to = text(36, 36);
    w.subject = text(72, 72);
    // The words don't run in matching pairs: node goes destination then origin, net goes origin
    // then destination. The points at 180 and 182 are not read, so a destination point shows up
    // only in the TOPT kludge.
    w.destNode = WordAt(bytes, 166);
    w.origNode = WordAt(bytes, 168);
    w.origNet = WordAt(bytes, 172);
    w.destNet = WordAt(bytes, 174);
    w.destZone = WordAt(bytes, 176);
    w.origZone = WordAt(bytes, 178);
    w.attribute = WordAt(bytes, 186);
    // Kludges and body lines each keep their order in the file, because the tests pick them by
    // index. Blank lines count as body.
    for (const std::string& line : tossfix::Lines(bytes.substr(190))) {
        if (!line.empty() && line[0] == '\x01')
            w.kludges.push_back(line.substr(1));
        else
            w.body.push_back(line);
    }
    return w;
}

struct NotifySystem : tossfix::System {
    std::string nodeData = mailer + "/nodedata.cfg";

    NotifySystem() {
        // The order matters: 2:241/1 shares only the zone with 2:240/5 and stands before 2:240/9,
        // which shares the net. Picking the first zone match would therefore give the wrong
        // origin.
        akas = {"1:100/1", "2:241/1", "2:240/9"};
        extraConfig = {"SYSOP Karl Korvex", "NODEDATAFILE " + nodeData};
    }
    void Template(const std::string& text, const std::string& name = "NOTIFY.MSG") const {
        testkit::WriteFile(prog + "/" + name, text);
    }
    void NodeData(const std::string& text) const { testkit::WriteFile(nodeData, text); }
    // The messages in the netmail folder, 1.MSG on.
    std::vector<Written> Messages() const {
        std::vector<Written> found;
        // Counting stops at the first missing number, so the index in the result is the message
        // number less one, and a gap would hide the messages after it.
        for (int n = 1; Has("netmail/" + std::to_string(n) + ".MSG"); ++n)
            found.push_back(ReadWritten(File("netmail/" + std::to_string(n) + ".MSG")));
        return found;
    }
};

// The first line that is neither blank nor a comment becomes the subject. After it comments are
// still dropped, but blank lines stay in the body. The last line has no CR LF and must still come
// out.
const char* const kTemplate = "; the notification of the linked sysops\r\n"
                              "\r\n"
                              "Your node data at our system\r\n"
                              "; not for the sysop's eyes\r\n"
                              "Hello @sysop@,\r\n"
                              "\r\n"
                              "System: @System@, phone @Phone@ and @PHONE@\r\n"
                              "Addresses: @NodeData@  Password: @Password@\r\n"
                              "Flags: @Flags@ Capability: @Capability@";

// Five blocks, three of which give a message. 2:240/7 is passed over for its capability (Janus
// holds an n, Zmodem doesn't), and the block with only blanks for an address gets none. The
// PASSWORD on top belongs to no block, and the last PHONE has no value.
const char* const kNodeDataText = "; the mailer's node data\r\n"
                                  "PASSWORD before any node block\r\n"
                                  "NODEDATA 2:240/5 2:240/6\r\n"
                                  "  SYSOP Hans Muster  \r\n"
                                  "SYSTEM Muster Box\r\n"
                                  "PASSWORD secret\r\n"
                                  "PHONE\t41-31-555\r\n"
                                  "FLAGS CM,XA\r\n"
                                  "CAPABILITY Zmodem\r\n"
                                  "NODEDATA 2:240/7\r\n"
                                  "SYSTEM Janus Box\r\n"
                                  "CAPABILITY Hydra,Janus\r\n"
                                  "NODEDATA 1:100/3.1\r\n"
                                  "PHONENUMBER 123\r\n"
                                  "SYSOPNAME Joe\r\n"
                                  "NODEDATA \t\r\n"
                                  "SYSOP Nobody At All\r\n"
                                  "NODEDATA 3:33/3\r\n"
                                  "SYSOP Third Sysop\r\n"
                                  "PHONE\r\n";

} // namespace

TEST(Notify, WritesEachSysopWithoutNCapability) {
    NotifySystem sys;
    sys.options |= kNotifyDirect;
    sys.Template(kTemplate);
    sys.NodeData(kNodeDataText);
    testkit::RunResult r = sys.Kvx({"/NOTIFY"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<Written> m = sys.Messages();
    // Stops the test here on a wrong count, since m[0] to m[2] are used below.
    ASSERT_EQ(m.size(), 3u);
    const Written& hans = m[0];
    EXPECT_EQ(hans.from, "Karl Korvex");
    EXPECT_EQ(hans.to, "Hans Muster");
    EXPECT_EQ(hans.subject, "Your node data at our system");
    EXPECT_EQ(hans.attribute, 0x0101); // private, local
    EXPECT_EQ(hans.destZone, 2);
    EXPECT_EQ(hans.destNet, 240);
    EXPECT_EQ(hans.destNode, 5);
    // 2:240/9 is in the destination's net, so it is the origin.
    EXPECT_EQ(hans.origNet, 240);
    EXPECT_EQ(hans.origNode, 9);
    ASSERT_EQ(hans.kludges.size(), 4u);
    // Only the first 17 characters are compared, up to the blank after the origin address; the
    // rest of the MSGID is left open, as is the end of the PID line.
    EXPECT_EQ(hans.kludges[0].substr(0, 17), "MSGID: 2:240/9.0 ");
    EXPECT_EQ(hans.kludges[1], "INTL 2:240/5 2:240/9");
    EXPECT_EQ(hans.kludges[2].substr(0, 13), "PID: KVXUTiL ");
    EXPECT_EQ(hans.kludges[3], "FLAGS DIR ");
    EXPECT_EQ(hans.body, (std::vector<std::string>{
                             "Hello Hans Muster,",
                             "",
                             "System: Muster Box, phone 41-31-555 and @PHONE@",
                             "Addresses: 2:240/5 2:240/6  Password: secret",
                             "Flags: CM,XA Capability: Zmodem",
                         }));

    // SYSOPNAME doesn't set the sysop, so the name falls back to "Sysop", while PHONENUMBER does
    // set the phone.
    const Written& point = m[1];
    EXPECT_EQ(point.to, "Sysop");
    EXPECT_EQ(point.origZone, 1); // the first AKA, alone in zone 1
    EXPECT_EQ(point.origNode, 1);
    EXPECT_EQ(point.kludges[0].substr(0, 17), "MSGID: 1:100/1.0 ");
    EXPECT_EQ(point.kludges[1], "INTL 1:100/3 1:100/1");
    // INTL names 1:100/3 without its point, which TOPT supplies. This additional kludge moves
    // FLAGS from index 3 to index 4.
    EXPECT_EQ(point.kludges[2], "TOPT 1");
    EXPECT_EQ(point.kludges[4], "FLAGS DIR ");
    EXPECT_EQ(point.body[0], "Hello Sysop,");
    EXPECT_EQ(point.body[2], "System: <undefined>, phone 123 and @PHONE@");
    EXPECT_EQ(point.body[3], "Addresses: 1:100/3.1  Password: <undefined>");

    const Written& third = m[2];
    EXPECT_EQ(third.to, "Third Sysop");
    EXPECT_EQ(third.origZone, 1); // no AKA in zone 3: the first one chosen stays
    EXPECT_EQ(third.body[2], "System: <undefined>, phone <undefined> and @PHONE@");
    for (const Written& w : m)
        EXPECT_EQ(std::count(w.kludges.begin(), w.kludges.end(), "FLAGS DIR "), 1);

    std::vector<std::string> log = sys.Log();
    std::vector<std::string> notify;
    for (const std::string& l : log)
        if (l.rfind("Notif", 0) == 0) notify.push_back(l);
    // Comparing the whole list also proves that neither 2:240/7 nor the block without an address
    // was logged. A block with two addresses is logged once, under its first.
    EXPECT_EQ(notify, (std::vector<std::string>{"Notifying sysops", "Notify for 2:240/5.0",
                                                "Notify for 1:100/3.1", "Notify for 3:33/3.0"}));
}

TEST(Notify, WithoutDirectNoFlagsAndTheTemplateFoundInAnyCase) {
    NotifySystem sys;
    sys.Template("Subject only\r\n", "notify.msg");
    sys.NodeData("NODEDATA 2:240/5\r\n");
    ASSERT_EQ(sys.Kvx({"/NOTIFY"}).exitCode, 0);
    std::vector<Written> m = sys.Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].subject, "Subject only");
    // The same kludges as with the direct bit, less FLAGS. A template with nothing after its
    // subject still gives a message, with an empty body.
    EXPECT_EQ(m[0].kludges.size(), 3u);
    for (const std::string& k : m[0].kludges) EXPECT_NE(k.substr(0, 5), "FLAGS");
    EXPECT_TRUE(m[0].body.empty());
}

// Each failure ends with exit code 0 and no message, so the log line is the only thing that tells
// the cases apart.
TEST(Notify, Failures) {
    struct {
        const char* what;
        const char* templ;  // nullptr: none
        bool nodeDataFile;  // the file named by NODEDATAFILE exists
        bool nodeDataLine;  // the configuration has a NODEDATAFILE line
        std::string logged; // "" : the node-data file's path + " not found!"
    } cases[] = {
        {"no template", nullptr, true, true, "NOTIFY.MSG not found!"},
        {"node-data file missing", kTemplate, false, true, ""},
        {"no NODEDATAFILE line", kTemplate, true, false, " not found!"},
        {"template without a subject", "; only\r\n\r\n;comments\r\n", true, true,
         "NOTIFY.MSG holds no subject line, no sysop is notified"},
    };
    for (const auto& c : cases) {
        NotifySystem sys;
        if (c.templ) sys.Template(c.templ);
        if (c.nodeDataFile) sys.NodeData(kNodeDataText);
        // Replaces the whole list, so SYSOP has to be repeated. The node-data file still exists in
        // this case, but no setting names it, and the expected text has nothing before " not
        // found!".
        if (!c.nodeDataLine) sys.extraConfig = {"SYSOP Karl Korvex"};
        testkit::RunResult r = sys.Kvx({"/NOTIFY"});
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_TRUE(sys.Messages().empty()) << c.what;
        EXPECT_TRUE(sys.Logged(c.logged.empty() ? sys.nodeData + " not found!" : c.logged))
            << c.what;
    }
}

TEST(NodeDataFile, KeywordRules) {
    std::vector<NodeDataEntry> list;
    // The order is part of the test: a NODEDATA line opens a new entry and the lines after it fill
    // the last one, so the first SYSOP line has no entry to go to.
    for (const char* line :
         {"SYSOP Before Any Block", "NODEDATA 2:240/5", "PHONENUMBER 123", "SYSOPNAME Joe",
          "systemx  Lower Case  Keyword ", "MAXAKASX", ";SYSOP Commented", "INFOSIZE 1",
          "INFOSIZE 2", "\tFLAGS tabbed", "TASKKEY\tA\tB", "NODEDATA 1:1/1", "SYSOP Second"})
        AddNodeDataLine(list, line);
    ASSERT_EQ(list.size(), 2u);
    // Taken only after all lines are added, because a further entry could move the vector's
    // elements and leave the reference dangling.
    const auto& v = list[0].values;
    EXPECT_EQ(v[kNodeData], "2:240/5");
    EXPECT_EQ(v[kNodePhone], "123");   // PHONE matches the longer word
    EXPECT_EQ(v[kNodeSysop], "");      // SYSOP needs its blank
    EXPECT_EQ(v[kNodeSystem], "");     // so does SYSTEM
    EXPECT_EQ(v[kNodeMaxAkas], "");    // a keyword alone leaves the value absent
    EXPECT_EQ(v[kNodeInfoSize], "2");  // the later line wins
    EXPECT_EQ(v[kNodeFlags], "");      // a tab in front is no blank
    EXPECT_EQ(v[kNodeTaskKey], "A B"); // tabs in the value are blanks
    EXPECT_EQ(list[1].values[kNodeSysop], "Second");
}

TEST(NodeDataFile, Macros) {
    NodeDataEntry e;
    e.values[kNodePhone] = "41-31";
    e.values[kNodeSysop] = "@Phone@ in a name";
    // A macro is replaced once per line, so the second phone macro stays. Flags was never set and
    // gives <undefined>.
    EXPECT_EQ(ReplaceNodeMacros("@phone@ @PHONE@ @Flags@", e), "41-31 @PHONE@ <undefined>");
    // Replaced in the table's order on the growing line: the Sysop value's macro is
    // the Phone macro's first occurrence.
    EXPECT_EQ(ReplaceNodeMacros("@Sysop@ @Phone@", e), "41-31 in a name @Phone@");
    e.values[kNodeSystem] = std::string(250, 'x');
    std::string line = ReplaceNodeMacros("Box: @System@ end", e);
    // The result stops at 255 characters: "Box: " takes 5 and the value 250, which leaves no room
    // for " end".
    EXPECT_EQ(line, "Box: " + std::string(250, 'x'));
}

// The choice goes from the destination's own node to its net, then its zone, then the first usable
// AKA. With no AKA at all the origin is 0:0/0.0.
TEST(OriginAka, FourRules) {
    struct {
        std::vector<std::string> akas;
        const char* dest;
        const char* origin;
    } cases[] = {
        {{"1:100/1", "2:241/1", "2:240/9"}, "2:240/5", "2:240/9.0"},
        {{"1:100/1", "2:241/1"}, "2:240/5", "2:241/1.0"},
        {{"1:100/1"}, "2:240/5", "1:100/1.0"},
        {{"2:240/5.1", "2:240/9"}, "2:240/5", "2:240/5.1"}, // the destination's own node
        {{"0:240/5", "3:1/1"}, "2:240/5", "3:1/1.0"},       // a zone-0 slot counts for nothing
        {{}, "2:240/5", "0:0/0.0"},
    };
    for (const auto& c : cases) {
        // The configuration is shared by all cases. Without the reset, 2:241/1 from the second
        // case would stay in slot 2 and win in the third.
        ResetMailerConfig();
        // Slots are filled from 1, so list index 0 goes to Akas[1].
        for (size_t i = 0; i < c.akas.size(); ++i)
            MutableMailerConfig().Akas[i + 1] = ParseAddress(c.akas[i]);
        EXPECT_EQ(FormatAddress(OriginAkaFor(ParseAddress(c.dest))), c.origin) << c.dest;
    }
}

TEST(Notify, TemplateHeldByAnotherProgramGivesNoMessage) {
    NotifySystem sys;
    sys.Template(kTemplate);
    sys.NodeData(kNodeDataText);
    // Only the template is held; the node data stays readable, so the run gets as far as the first
    // sysop before it fails.
    auto held = sys.Hold(sys.prog + "/NOTIFY.MSG", "--exclusive");
    testkit::RunResult r = sys.Kvx({"/NOTIFY"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Messages().empty());
    EXPECT_FALSE(sys.Logged("Notify for 2:240/5.0"));
    EXPECT_TRUE(sys.Logged(sys.prog + "/NOTIFY.MSG can't be read, 2:240/5.0 is not notified"));
    held->Stop();
    // The same system runs again once the file is free, which shows that the failed run left
    // nothing behind that blocks the next one.
    ASSERT_EQ(sys.Kvx({"/NOTIFY"}).exitCode, 0);
    EXPECT_EQ(sys.Messages().size(), 3u);
}

// A netmail folder that fills up while /NOTIFY writes: the run ends with the write
// error, and every message in the folder is whole, none cut where the disk was full.
TEST(NotifyFullDisk, NoCutMessageInAFullFolder) {
    NotifySystem sys;
    // The 200 lines come to 6290 bytes, so a message takes about 6.5 KB with its header. Forty
    // need some 259 KB, and about ten fit into 64 KB.
    std::string body;
    for (int i = 0; i < 200; ++i)
        body += "line " + std::to_string(i) + " of the node data text\r\n";
    // "the end" is the marker for a whole message: a text cut anywhere before it has another last
    // line.
    sys.Template("Your node data\r\n" + body + "the end\r\n");
    std::string nodes;
    for (int n = 1; n <= 40; ++n) nodes += "NODEDATA 2:240/" + std::to_string(n) + "\r\n";
    sys.NodeData(nodes);
    // Only the netmail folder is limited, and only after the template and node data are written.
    testkit::FullDisk disk(sys.netmail, 64 * 1024);
    auto r = sys.Kvx({"/NOTIFY"}, disk.Env());
    EXPECT_EQ(r.exitCode, 101) << r.err;
    size_t whole = 0;
    for (const std::string& name : tossfix::NamesIn(sys.netmail)) {
        // The filler is the test kit's own file, not a message.
        if (name == testkit::kFillerName) continue;
        Written w = ReadWritten(testkit::ReadFile(sys.netmail + "/" + name));
        ASSERT_FALSE(w.body.empty()) << name;
        EXPECT_EQ(w.body.back(), "the end") << name << " is cut";
        ++whole;
    }
    // At least one message shows that the run got to writing, and fewer than 40 that the space
    // really ran out.
    EXPECT_GT(whole, 0u);
    EXPECT_LT(whole, 40u);
}
