// The Version 7 nodelist lookup on nodelists the fixture writes: depths, key
// sizes, the domain of a zone, damaged indexes and short or overlong records.
#include "core/log.h"
#include "core/mailerconfig.h"
#include "nodes/domains.h"
#include "nodes/nodelist.h"
#include "nodes/passwords.h"
#include "platform/runtime.h"

#include "nodes/nodelist_fixture.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <random>

using nodelistfix::NlSystem;

namespace {

// The point is written even when it is 0, so the first system of Systems gives "2:200/1.0".
std::string Addr(const NlSystem& s) {
    return std::to_string(s.zone) + ":" + std::to_string(s.net) + "/" + std::to_string(s.node) +
           "." + std::to_string(s.point);
}

// count systems in zone 2 and a few nets, every fifth with a 6-byte key, some points.
std::vector<NlSystem> Systems(size_t count) {
    // The systems come out in ascending key order: i = 0 is 2:200/1.0, i = 39 is 2:200/40.0 and i
    // = 40 starts net 201. Tests rely on this when they take front() and back() as the smallest
    // and the greatest key.
    std::vector<NlSystem> out;
    for (size_t i = 0; i < count; ++i) {
        NlSystem s;
        s.net = static_cast<uint16_t>(200 + i / 40);
        s.node = static_cast<uint16_t>(1 + i % 40);
        s.point = i % 7 == 3 ? 1 : 0;
        // A 6-byte key has no room for a point, so a system with a point keeps 8 bytes: i = 5 gets
        // the short key, while i = 10 has point 1 (10 % 7 is 3) and stays at 8.
        s.keyLength = i % 5 == 0 && s.point == 0 ? 6 : 8;
        s.system = "BBS NUMBER " + std::to_string(i);
        s.sysop = "SYSOP " + std::to_string(i);
        s.location = "TOWN " + std::to_string(i % 13);
        s.phone = "41-31-" + std::to_string(100000 + i);
        out.push_back(s);
    }
    return out;
}

// Gives each test a scratch directory, empty lookup state and its own log. A test writes nodelist
// files with Write and names them with Configure, in either order, before its first lookup.
struct Lookup : ::testing::Test {
    testkit::ScratchDir dir;
    // Declared after dir because its initial value is built from dir.
    std::string log = dir / "KVXUTIL.LOG";

    void SetUp() override {
        ResetNodelistLookups();
        ResetNodelistDomains();
        ResetMailerConfig();
        // AddDomain must be in place before Configure reads the file, since it is what carries the
        // DOMAIN lines into the domain list.
        SetConfigLineHandlers({AddDomain, AddConfigNodeData, LoadNodeDataFile});
        SetLogFileName(log);
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the lookups are reset and
        // the log name cleared while the scratch directory still exists.
        ResetNodelistLookups();
        SetLogFileName("");
    }
    // The mailer configuration names the nodelist directory and the domains.
    void Configure(const std::vector<std::string>& lines) {
        std::string cfg = "NODELIST " + dir.path + "\r\n";
        for (const auto& l : lines) cfg += l + "\r\n";
        testkit::WriteFile(dir / "korvex.cfg", cfg);
        ReadMailerConfig(dir / "korvex.cfg");
    }
    void Write(const std::string& base, const nodelistfix::Nodelist& nl) {
        testkit::WriteFile(dir / (base + ".DAT"), nl.dat);
        testkit::WriteFile(dir / (base + ".NDX"), nl.ndx);
    }
    std::string Damaged(const std::string& base) const {
        // Call this after Configure: the message contains the nodelist directory as the
        // configuration reader stored it, with the separator that precedes the base name.
        return "Nodelist index " + gMailerConfig.NodelistDir + base + ".NDX is damaged";
    }
    size_t Logged(const std::string& text) const {
        std::string all = testkit::ReadFile(log);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

} // namespace

TEST_F(Lookup, EverySystemAtEveryDepth) {
    // The depth follows from how much a subtree can hold. With {5, 3} a leaf holds 5, and each
    // level above holds 4 * lower + 3: 23, 95, 383, 1535, 6143. So 2000 systems need five levels
    // above the leaves, depth 6. The true cases store leaf entries in descending order, which a
    // lookup relying on sorted leaves would fail.
    struct {
        size_t systems;
        nodelistfix::Layout layout;
        unsigned depth;
    } cases[] = {
        {20, {}, 1},
        {600, {}, 2},
        {2000, {5, 3}, 6},
        {3000, {2, 2}, 8},
        {20, {31, 24, true}, 1},
        {600, {7, 5, true}, 4},
    };
    Configure({"DOMAIN fidonet nodex 1 2 3"});
    for (const auto& c : cases) {
        // Has to come before the files are rewritten, so that the lookups open this case's
        // nodelist and carry nothing over from the previous one.
        CloseNodelists();
        std::vector<NlSystem> systems = Systems(c.systems);
        nodelistfix::Nodelist nl = nodelistfix::Build(systems, c.layout);
        ASSERT_EQ(nl.depth, c.depth);
        ASSERT_EQ(nl.root, nl.blocks) << "the root comes last";
        Write("nodex", nl);
        for (const NlSystem& s : systems) {
            NodelistEntry e;
            ASSERT_TRUE(LookupNode(Addr(s), e)) << Addr(s) << " depth " << c.depth;
            EXPECT_EQ(e.SystemName, s.system);
            EXPECT_EQ(e.SysopName, s.sysop);
            EXPECT_EQ(e.Location, s.location);
            EXPECT_EQ(e.Phone, s.phone);
            EXPECT_EQ(e.Net, s.net);
            EXPECT_EQ(e.Node, s.node);
        }
        // Before the first, between and after the last keys.
        for (const char* absent : {"2:1/1.0", "2:200/41.0", "2:200/3.2", "2:9999/1.0"}) {
            // 2:200/41.0 is one past the 40 nodes a net can have here, and 2:200/3.2 lies between
            // 2:200/3.0 and 2:200/4.1, so both searches end inside the key range without a match.
            NodelistEntry e;
            EXPECT_FALSE(LookupNode(absent, e)) << absent << " depth " << c.depth;
        }
        // A system that is not listed is a normal result and leaves no error code.
        EXPECT_EQ(gLastNodelistError, 0);
    }
    EXPECT_EQ(Logged("damaged"), 0u);
}

TEST_F(Lookup, SixByteKeysFindPointZeroOnly) {
    NlSystem boss;
    boss.net = 240;
    boss.node = 5;
    boss.keyLength = 6;
    NlSystem point = boss;
    point.node = 6;
    point.point = 2;
    point.keyLength = 8;
    point.sysop = "PETER POINT";
    Write("nodex", nodelistfix::Build({boss, point}));
    Configure({"DOMAIN fidonet nodex 2"});
    NodelistEntry e;
    EXPECT_TRUE(LookupNode("2:240/5.0", e));
    // A 6-byte key stands for point 0 alone; a search that compared just the first 6 bytes would
    // wrongly return the boss for 5.1.
    EXPECT_FALSE(LookupNode("2:240/5.1", e));
    EXPECT_TRUE(LookupNode(FidoAddress{2, 240, 6, 2}, e));
    EXPECT_EQ(NodelistSysopName("2:240/6.2"), "Peter Point");
    // Node 6 is listed with point 2 only. The name lookup answers an unlisted address with an
    // empty string, and a found name comes back in proper case.
    EXPECT_EQ(NodelistSysopName("2:240/6.0"), "");
    EXPECT_EQ(NodelistSysopName(FidoAddress{2, 240, 5, 0}), "John Doe");
}

// Nets must compare as unsigned words. With two entries to a leaf, 40000 becomes the separator in
// the root, with 100 and 30000 to its left and 65000 to its right. Read as signed, 40000 is
// -25536, so the search for net 100 would go right and miss it.
TEST_F(Lookup, NetsAbove32767SortAsTheCompilerSortsThem) {
    std::vector<NlSystem> systems;
    for (uint16_t net : {100, 30000, 40000, 65000}) {
        NlSystem s;
        s.net = net;
        s.sysop = "SYSOP OF NET " + std::to_string(net);
        systems.push_back(s);
    }
    Write("nodex", nodelistfix::Build(systems, {2, 2}));
    Configure({"DOMAIN fidonet nodex 2"});
    for (const NlSystem& s : systems)
        EXPECT_EQ(NodelistSysopName(Addr(s)), "Sysop Of Net " + std::to_string(s.net));
}

TEST_F(Lookup, DomainsAndMissingFiles) {
    Write("nodex", nodelistfix::Build(Systems(10)));
    NodelistEntry e;
    Configure(
        {"DOMAIN homenet homelist 1 3 21", "DOMAIN fidonet nodex 2", "DOMAIN other nodex2 2 4"});
    // The homenet line lists 21, which contains the digit 2, but zones match as whole words, so
    // fidonet is the first line that serves zone 2.
    EXPECT_TRUE(LookupNode("2:200/1.0", e)); // the first line naming zone 2 wins
    EXPECT_EQ(gLastNodelistError, 0);
    EXPECT_FALSE(LookupNode("1:200/1.0", e)); // homelist.DAT is missing
    EXPECT_EQ(gLastNodelistError, 2);
    EXPECT_FALSE(LookupNode("12:200/1.0", e)); // no domain: the empty base name
    // With no base name the path is the directory followed by ".DAT", which does not exist, so the
    // result is the same error 2 as for the missing homelist.DAT.
    EXPECT_EQ(gLastNodelistError, 2);
    EXPECT_EQ(NodelistBaseName(12), gMailerConfig.NodelistDir);

    // A data file without its index: nothing, and the error is 0.
    testkit::WriteFile(dir / "nodex2.DAT", "x");
    // Zone 4 is served by nodex2 alone. The 0 expected next also shows that the error 2 of the
    // previous lookup is replaced, not kept.
    EXPECT_FALSE(LookupNode("4:200/1.0", e));
    EXPECT_EQ(gLastNodelistError, 0);
    EXPECT_TRUE(LookupNode("2:200/1.0", e));

    // Without DOMAIN lines nothing is opened (not even the missing ".DAT" of no base
    // name) and the error stays as it was.
    ResetNodelistDomains();
    CloseNodelists();
    EXPECT_FALSE(LookupNode("2:200/1.0", e));
    EXPECT_EQ(gLastNodelistError, 0);
}

TEST_F(Lookup, DataFileHeldByTheMailer) {
    Write("nodex", nodelistfix::Build(Systems(10)));
    Configure({"DOMAIN fidonet nodex 2"});
    testkit::Process held({KVX_BIN_KVXHOLD, "--exclusive", dir / "nodex.DAT"}, {}, dir / "hold",
                          true);
    // Waiting for this line makes sure the other process already holds the data file; without it
    // the lookup could get there first and succeed.
    ASSERT_EQ(held.ReadLine(), "held");
    NodelistEntry e;
    EXPECT_FALSE(LookupNode("2:200/1.0", e));
    // A data file that exists but is held exclusively gives 5, as distinct from 2 for a missing
    // one.
    EXPECT_EQ(gLastNodelistError, 5);
    held.Stop();
    CloseNodelists(); // a failed open is not tried again until then
    EXPECT_TRUE(LookupNode("2:200/1.0", e));
    EXPECT_EQ(gLastNodelistError, 0);
}

TEST_F(Lookup, DamagedIndexFindsNothingAndIsLoggedOnce) {
    std::vector<NlSystem> systems = Systems(600);
    // With {4, 3} the root has one separator, the system at index 300, between subtrees of 300 and
    // 299 systems. The first system is reached through first children, the last through the child
    // of the root's entry.
    const nodelistfix::Nodelist good = nodelistfix::Build(systems, {4, 3});
    ASSERT_GE(good.depth, 3u);
    const size_t root = nodelistfix::BlockAt(good.root);
    // The two low bytes are enough, as 600 systems cannot fill more than 600 blocks.
    uint32_t firstChild = static_cast<uint32_t>(static_cast<uint8_t>(good.ndx[root])) |
                          static_cast<uint32_t>(static_cast<uint8_t>(good.ndx[root + 1])) << 8;
    const size_t child = nodelistfix::BlockAt(firstChild);
    // Each damage keeps its block numbers inside the file, so the lookup must fail quietly instead
    // of ending the run. The counts are the smallest that overflow: 16 + 42 * 12 and 16 + 63 * 8
    // both give 520, past the 512 bytes of a block. A key at offset 510 would end at 516 even with
    // 6 bytes. Block 1 is the leftmost leaf, the one that holds the first system.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool last = false; // the last system is looked up, else the first
    } cases[] = {
        {"root is its own first child",
         [&](std::string& x) { nodelistfix::PutLong(x, root, good.root); }},
        {"two blocks point at each other",
         [&](std::string& x) { nodelistfix::PutLong(x, child, good.root); }},
        {"child of an entry is the root",
         [&](std::string& x) {
             // Covers as many entries as an inner block can have under this layout; what is
             // written past the root's entry count is unused space.
             for (uint16_t i = 0; i < 3; ++i)
                 nodelistfix::PutLong(x, root + 16 + 12 * i + 8, good.root);
         },
         true},
        {"entry count past the block",
         [&](std::string& x) { nodelistfix::PutWord(x, root + 12, 42); }},
        {"leaf entry count past the block",
         [&](std::string& x) { nodelistfix::PutWord(x, nodelistfix::BlockAt(1) + 12, 63); }},
        {"key offset past the block",
         [&](std::string& x) { nodelistfix::PutWord(x, root + 16, 510); }},
        {"key length past the block",
         [&](std::string& x) { nodelistfix::PutWord(x, root + 18, 600); }},
    };
    Configure({"DOMAIN fidonet nodex 2"});
    // Written once, since the cases damage the index only.
    testkit::WriteFile(dir / "nodex.DAT", good.dat);
    for (const Case& c : cases) {
        CloseNodelists();
        // Emptied for each case, so the count of 1 below covers this case's two lookups: the
        // second one must fail without logging again.
        testkit::WriteFile(log, "");
        std::string ndx = good.ndx;
        c.damage(ndx);
        testkit::WriteFile(dir / "nodex.NDX", ndx);
        NodelistEntry e;
        // The first and the last system sit in leaves below the damage.
        const NlSystem& s = c.last ? systems.back() : systems.front();
        EXPECT_FALSE(LookupNode(Addr(s), e)) << c.what;
        EXPECT_FALSE(LookupNode(Addr(s), e)) << c.what;
        EXPECT_EQ(Logged(Damaged("nodex")), 1u) << c.what;
    }
}

TEST_F(Lookup, RandomIndexBytesNeverHang) {
    // The fixed seed makes every run test the same bytes, so a failing round can be repeated.
    std::mt19937 random(18);
    for (int round = 0; round < 200; ++round) {
        std::string ndx(nodelistfix::kBlock * (1 + random() % 6), '\0');
        for (char& c : ndx) c = static_cast<char>(random());
        if (round % 2) nodelistfix::PutWord(ndx, 0, 512); // a plausible control block
        // These are odd rounds too, so they have both a valid block size and a root number from 0
        // to 5, which may or may not lie within the 1 to 6 blocks. They get further into the
        // search than pure noise does.
        if (round % 4 == 1) nodelistfix::PutLong(ndx, 2, static_cast<uint32_t>(random() % 6));
        for (const char* address : {"2:240/5.0", "0:0/0.0", "65535:65535/65535.65535"}) {
            IndexSearch s = SearchNodelistIndex(ndx, NodelistAddress(address));
            // The limit on blocks read is what ends a search whose child numbers form a loop.
            EXPECT_LE(s.blocksRead, kMaxIndexDepth + 1);
        }
    }
}

TEST_F(Lookup, BlockOutsideTheFileEndsTheRunWithCode1) {
    nodelistfix::Nodelist nl = nodelistfix::Build(Systems(600), {4, 3});
    // The root's first child now lies past the end of the file. The first system is looked up
    // because its path takes that child.
    nodelistfix::PutLong(nl.ndx, nodelistfix::BlockAt(nl.root), nl.blocks + 5);
    Write("nodex", nl);
    Configure({"DOMAIN fidonet nodex 2"});
    NodelistEntry e;
    // Stays -1 if the lookup returns normally, so a missing ProgramExit fails the check below.
    int code = -1;
    try {
        LookupNode("2:200/1.0", e);
    } catch (const plat::ProgramExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Logged(Damaged("nodex")), 1u);

    // An index shorter than its control block, and an empty index.
    CloseNodelists();
    testkit::WriteFile(dir / "nodex.NDX", std::string(100, '\0'));
    EXPECT_THROW(LookupNode("2:200/1.0", e), plat::ProgramExit);
    CloseNodelists();
    // This file has its complete control block, though filled with zeros, and the lookup just
    // finds nothing; the 100-byte file before it ended the run.
    std::string empty(nodelistfix::kBlock, '\0');
    testkit::WriteFile(dir / "nodex.NDX", empty);
    EXPECT_FALSE(LookupNode("2:200/1.0", e));
}

TEST_F(Lookup, LastRecordShorterThanAFullReadIsFound) {
    std::vector<NlSystem> systems = Systems(3);
    nodelistfix::Nodelist nl = nodelistfix::Build(systems);
    // Guards the premise of the test. The last record has 22 + 12 + 18 = 52 bytes and ends the
    // data file, so a full-size read there returns fewer bytes than asked for and must still be
    // accepted.
    ASSERT_LT(nodelistfix::Record(systems.back()).size(), kNodelistRecordRead);
    Write("nodex", nl);
    Configure({"DOMAIN fidonet nodex 2"});
    EXPECT_EQ(NodelistSysopName(Addr(systems.back())), "Sysop 2");
}

namespace {

// Passes the exact size of r, so the decoder's limits are tested against the true end of the
// bytes. The entry is returned even when decoding fails; a caller that cares passes ok.
NodelistEntry Decode(const std::string& r, bool* ok = nullptr) {
    NodelistEntry e;
    bool decoded = DecodeNodelistRecord(reinterpret_cast<const uint8_t*>(r.data()), r.size(), e);
    if (ok) *ok = decoded;
    return e;
}

} // namespace

TEST(NodelistRecord, Fields) {
    NlSystem s;
    s.system = "THE BOX";
    s.sysop = "JOHN DOE";
    s.location = "ZUERICH";
    s.password = "SECRET";
    s.zone = 2;
    s.net = 301;
    s.node = 7;
    s.hubOrPoint = 300;
    s.cost = 25;
    s.fee = 3;
    s.flags = 0x1234;
    s.modem = 3;
    s.baud = 96;
    std::string r = nodelistfix::Record(s);
    NodelistEntry e = Decode(r);
    EXPECT_EQ(e.SystemName, "THE BOX");
    EXPECT_EQ(e.SysopName, "JOHN DOE");
    EXPECT_EQ(e.Location, "ZUERICH");
    EXPECT_EQ(e.Password, "SECRET");
    EXPECT_EQ(e.Phone, s.phone);
    EXPECT_EQ(e.Zone, 2);
    EXPECT_EQ(e.Net, 301);
    EXPECT_EQ(e.Node, 7);
    EXPECT_EQ(e.HubOrPoint, 300);
    EXPECT_EQ(e.CallCost, 25);
    EXPECT_EQ(e.MsgFee, 3);
    EXPECT_EQ(e.NodeFlags, 0x1234);
    EXPECT_EQ(e.ModemType, 3);
    EXPECT_EQ(e.BaudCode, 96);
    // The length covers the fixed part and all text: 22 + 13 for the phone + 6 for the password +
    // 16 packed bytes, which is 57. The 22 characters of the three names are filled to 24 and
    // packed three to a word.
    EXPECT_EQ(e.RecordLength, r.size());
}

TEST(NodelistRecord, PackedText) {
    std::string six = nodelistfix::Pack("ABCDEFGHI");
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(UnpackNodelistText(reinterpret_cast<const uint8_t*>(six.data()), 6), "ABCDEFGHI");
    // A last single byte carries no character.
    EXPECT_EQ(UnpackNodelistText(reinterpret_cast<const uint8_t*>(six.data()), 5), "ABCDEF");
    // The alphabet has 39 characters, a multiple of three, so Pack adds no blanks and the text can
    // be compared as it is.
    std::string all = nodelistfix::Pack(nodelistfix::kAlphabet);
    EXPECT_EQ(UnpackNodelistText(reinterpret_cast<const uint8_t*>(all.data()), all.size()),
              nodelistfix::kAlphabet);
    // Words above 63999 wrap within the alphabet.
    std::string high = "\xFF\xFF";
    // 0xFFFF is 65535, and 65535 / 1600 is 40, one past the highest code of 39. Only the count of
    // three characters is checked, not which ones they are.
    EXPECT_EQ(UnpackNodelistText(reinterpret_cast<const uint8_t*>(high.data()), 2).size(), 3u);
}

TEST(NodelistRecord, LengthsPastTheBytesAreCut) {
    NlSystem s;
    s.phone = "12345";
    // The name is cut to 39 characters, but the sysop must still be taken from position 45, the
    // stored length; going by the cut length would put six S before it.
    s.system = std::string(45, 'S'); // longer than a name may be
    std::string r = nodelistfix::Record(s);
    NodelistEntry e = Decode(r);
    EXPECT_EQ(e.SystemName, std::string(39, 'S'));
    EXPECT_EQ(e.SysopName, "JOHN DOE"); // still behind the whole system name

    // Leaves the 22 fixed bytes and 8 more: the 5 of the phone and 3 of packed text. The phone
    // claims 255 and takes all 8, so nothing remains for the fields behind it.
    std::string cut = r.substr(0, 30);
    cut[15] = '\xFF'; // phone length far past the record
    e = Decode(cut);
    EXPECT_EQ(e.Phone, r.substr(22, 8));
    EXPECT_EQ(e.Password, "");
    EXPECT_EQ(e.SysopName, "");

    std::string names = r;
    names[18] = '\xC8'; // sysop length past the packed text
    e = Decode(names);
    EXPECT_EQ(e.SysopName, "JOHN DOEBERN"); // the rest of the unpacked text
    EXPECT_EQ(e.Location, "");

    // 22 bytes, the fixed part of a record, are the least that decodes. Its length bytes still
    // announce a phone and names, and their absence is no failure.
    bool ok = true;
    Decode(r.substr(0, 21), &ok);
    EXPECT_FALSE(ok);
    Decode(r.substr(0, 22), &ok);
    EXPECT_TRUE(ok);
}

TEST(NodelistRecord, ProperCase) {
    // Only a blank starts a new word, so the letter after an apostrophe becomes small, and runs of
    // blanks are kept. The bytes from 0x80 up are PC code page letters: 0x8E, 0x9A and 0x99 are
    // capital umlauts that must map to 0x84, 0x81 and 0x94.
    struct {
        const char* name;
        const char* proper;
    } cases[] = {
        {"JOHN DOE", "John Doe"},
        {"J\x8ERG M\x9ALLER", "J\x84rg M\x81ller"},
        {"\x99ZAL O'NEIL", "\x94zal O'neil"}, // a PC letter first stays lower case
        {"  TWO  BLANKS", "  Two  Blanks"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProperCaseName(c.name), c.proper) << c.name;
}
