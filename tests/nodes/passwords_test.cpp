// The node password table from NODEDATA lines and the node-data file.
#include "core/mailerconfig.h"
#include "nodes/domains.h"
#include "nodes/passwords.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

// Fills the global password table through the configuration reader or its handlers and looks
// addresses up in it. Entries are appended in reading order and the first match wins, so the tests
// check both the lookups and the table itself. The table keeps growing until it is reset, which
// the fixture does before each test.
std::string Pw(const char* address) {
    return PasswordForAddress(ParseAddress(address));
}

// The table and the mailer configuration are global, so both are cleared here. The handlers must
// be set before Read, since they receive the configuration's lines.
struct PasswordTable : ::testing::Test {
    testkit::ScratchDir dir;
    void SetUp() override {
        ResetNodePasswords();
        ResetMailerConfig();
        SetConfigLineHandlers({AddDomain, AddConfigNodeData, LoadNodeDataFile});
    }
    void Read(const std::string& name, const std::string& text) {
        testkit::WriteFile(dir / name, text);
        ReadMailerConfig(dir / name);
    }
};

} // namespace

// Passwords are stored in upper case and cut to eight characters: "longpassword" becomes LONGPASS.
// A line counts only when another field follows the password, and "-" means none.
TEST_F(PasswordTable, ConfigLines) {
    struct {
        const char* value;
        const char* address;
        const char* password; // nullptr: no entry
    } cases[] = {
        {"2:240/5 secret 1 2", "2:240/5", "SECRET"},
        {"2:240/6    longpassword x", "2:240/6", "LONGPASS"},
        {"2:240/7 pw", "2:240/7", nullptr}, // no field after the password
        {"2:240/8", "2:240/8", nullptr},
        {"2:240/9 - x", "2:240/9", nullptr},
        {"2:240/10.3 Pt x", "2:240/10.3", "PT"},
    };
    for (const auto& c : cases) {
        // The size check expects exactly one entry, so the previous case must be gone.
        ResetNodePasswords();
        AddConfigNodeData(c.value);
        if (c.password) {
            ASSERT_EQ(gNodePasswords.size(), 1u) << c.value;
            EXPECT_EQ(Pw(c.address), c.password) << c.value;
        } else {
            EXPECT_TRUE(gNodePasswords.empty()) << c.value;
        }
    }
}

// The file's entries go in where its NODEDATAFILE line stands, between those of the lines around
// it.
TEST_F(PasswordTable, OrderOfTheConfigurationAndTheFile) {
    testkit::WriteFile(dir / "nodes.cfg",
                       "; comment lines count like others in this reading\r\n"
                       "NodeData 2:240/5 2:240/5.1\r\n"
                       "  Password fromfile\r\n"
                       "Password second\r\n" // the address list is used up
                       "NODEDATA\t1:100/3\r\n"
                       "PASSWORD   Tabbed  \r\n"
                       "NODEDATA 3:3/3\r\n"
                       "PASSWORD -\r\n");
    Read("k.cfg", "NODEDATA 2:240/6 first x\r\n"
                  "NODEDATAFILE " +
                      (dir / "nodes.cfg") +
                      "\r\n"
                      "NODEDATA 2:240/5 later x\r\n"
                      "NODEDATA 2:240/6 again x\r\n");
    EXPECT_EQ(gNodeDataFile, dir / "nodes.cfg");
    EXPECT_EQ(Pw("2:240/6"), "FIRST");    // the first entry wins
    EXPECT_EQ(Pw("2:240/5"), "FROMFILE"); // the file stands at its line
    EXPECT_EQ(Pw("2:240/5.1"), "FROMFILE");
    EXPECT_EQ(Pw("1:100/3"), "TABBED");
    EXPECT_EQ(Pw("3:3/3"), "-");    // "-" is a password in the file
    EXPECT_EQ(Pw("2:240/5.2"), ""); // the point must match
    EXPECT_EQ(Pw("2:240/7"), "");
    // One entry from the line before the file, four from the file and two from the lines after it;
    // repeated addresses are kept and merely never found.
    ASSERT_EQ(gNodePasswords.size(), 7u);
    EXPECT_EQ(FormatAddress(gNodePasswords[1].Address), "2:240/5.0");
    EXPECT_EQ(FormatAddress(gNodePasswords[2].Address), "2:240/5.1");
}

// A point does not inherit the password of its boss node.
TEST_F(PasswordTable, PointNeedsItsOwnEntry) {
    AddConfigNodeData("2:240/5 boss x");
    EXPECT_EQ(Pw("2:240/5"), "BOSS");
    EXPECT_EQ(Pw("2:240/5.1"), "");
}

// The file name is recorded even when the file can't be found.
TEST_F(PasswordTable, MissingNodeDataFileAddsNothing) {
    Read("k.cfg", "NODEDATAFILE " + (dir / "none.cfg") + "\r\n");
    EXPECT_TRUE(gNodePasswords.empty());
    EXPECT_EQ(gNodeDataFile, dir / "none.cfg");
    testkit::WriteFile(dir / "empty.cfg", "");
    LoadNodeDataFile(dir / "empty.cfg");
    EXPECT_TRUE(gNodePasswords.empty());
}
