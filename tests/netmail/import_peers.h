// The boss of this point (2:240/1) packing the netmail a point gets with crashmail
// SCAN, and how each message must stand in the point's folder once /IMPORT has read
// it: every header field as the boss wrote it, the text as crashmail packed it.
#pragma once

#include "netmail/peers.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace importpeers {

using tossfix::Netmail;

// The point that imports, and a node address of the same system: crashmail sends no
// crash mail to a point (it goes to the point's boss instead), so the crash message
// comes to the node address.
inline const char* const kPoint = "2:240/1.7";
inline const char* const kNode = "2:240/5";
inline const char* const kBoss = "2:240/1.0";
inline const std::string kDate = "03 Jan 27  10:20:30";

// The kinds of netmail, each with kludges of its own (MSGIDs differ: the import
// skips a MSGID it has seen).
inline std::vector<Netmail> Kinds() {
    auto mail = [](const std::string& subject, const std::string& dest, uint16_t attribute,
                   const std::string& kludges, const std::string& body) {
        Netmail n;
        n.from = "Boss Sysop";
        n.to = "Point Sysop";
        n.subject = subject;
        n.orig = kBoss;
        n.dest = dest;
        n.attribute = attribute;
        n.kludges = false;
        n.body = kludges + body;
        return n;
    };
    const uint16_t priv = 0x0001, local = tossfix::kLocal;
    std::string toPoint = "\x01INTL 2:240/1 2:240/1\r\x01TOPT 7\r";
    std::string longText;
    for (int i = 0; i < 3000; ++i)
        longText += "Line " + std::to_string(i) + " of a long netmail, as a log or a list is.\r";
    std::vector<Netmail> kinds = {
        mail("Crash to the node", std::string(kNode) + ".0", tossfix::kCrash | priv | local,
             "\x01INTL 2:240/5 2:240/1\r\x01MSGID: 2:240/1 aa000001\r", "Crash mail.\r"),
        mail("Normal", std::string(kPoint), priv | local, toPoint + "\x01MSGID: 2:240/1 aa000002\r",
             "Normal mail.\rSecond line.\r"),
        mail("Re: Your question", std::string(kPoint), local,
             toPoint + "\x01MSGID: 2:240/1 aa000003\r\x01REPLY: 2:240/1.7 0badcafe\r",
             " PS> Is it there?\r\rIt is.\r"),
        mail("Point to point", std::string(kPoint), priv | local,
             toPoint + "\x01"
                       "FMPT 3\r\x01MSGID: 2:240/1.3 aa000004\r",
             "From the next point.\r"),
        mail("Gr\x81\xe1"
             "e aus M\x81nchen",
             std::string(kPoint), local,
             toPoint + "\x01MSGID: 2:240/1 aa000005\r\x01"
                       "CHRS: IBMPC 2\r",
             "\x84\x94\x81\x8e\x99\x9a\xe1 und \x82t\x82.\r"),
        mail("Long", std::string(kPoint), local, toPoint + "\x01MSGID: 2:240/1 aa000006\r",
             longText),
    };
    kinds[3].from = "Next Point";
    kinds[3].orig = "2:240/1.3";
    return kinds;
}

// The stored message for crashmail's *.msg folder: the header, then the body as it is.
inline std::string BossMessage(const Netmail& n) {
    tossfix::Addr o = tossfix::ParseAddr(n.orig), d = tossfix::ParseAddr(n.dest);
    netmailfix::StoredMessage s;
    s.from = n.from;
    s.to = n.to;
    s.subject = n.subject;
    s.date = kDate;
    s.origZone = o.zone;
    s.origNet = o.net;
    s.origNode = o.node;
    s.origPoint = o.point;
    s.destZone = d.zone;
    s.destNet = d.net;
    s.destNode = d.node;
    s.destPoint = d.point;
    s.attribute = n.attribute;
    s.text = n.body;
    return netmailfix::StoredMessageBytes(s);
}

// The boss's crashmail with the routes to this system; the kinds as 2.msg on (it
// keeps its high-water mark in 1.msg).
inline peerfix::Crashmail Boss(const std::string& home) {
    peerfix::Crashmail cm(home, home + "/in", kBoss,
                          std::string("ROUTE \"") + kPoint + "\" \"" + kPoint + "\" " + kBoss +
                              "\nROUTE \"" + kNode + "\" \"" + kNode + "\" " + kBoss + "\n");
    testkit::WriteFile(home + "/netmail/1.msg", std::string(190, '\0'));
    int n = 2;
    for (const Netmail& k : Kinds())
        testkit::WriteFile(home + "/netmail/" + std::to_string(n++) + ".msg", BossMessage(k));
    return cm;
}

// The packets of an outbound (flow files and directories aside).
inline std::vector<std::string> PacketsIn(const std::string& outbound) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outbound)) {
        std::string ext = e.path().extension().string();
        if (e.is_regular_file() && ext.size() == 4 && ext.substr(2) == "ut") {
            found.push_back(e.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline std::string Subject(const std::string& msg) {
    std::string s = msg.substr(72, 72);
    return s.substr(0, s.find('\0'));
}

// The stored messages of a folder by subject.
inline std::map<std::string, std::string> BySubject(const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const std::string& name : tossfix::NamesIn(folder)) {
        std::string m = testkit::ReadFile(folder + "/" + name);
        EXPECT_GE(m.size(), 190u) << name;
        if (m.size() >= 190) found[Subject(m)] = m;
    }
    return found;
}

// Every field of the imported message as the boss wrote it; the text as crashmail
// packed it (packed: what the packet held), which is the boss's text and its Via line.
inline void ExpectImported(const std::string& m, const Netmail& k,
                           const netmailfix::PackedMessage* packed) {
    using netmailfix::WordAt;
    SCOPED_TRACE(k.subject);
    tossfix::Addr o = tossfix::ParseAddr(k.orig), d = tossfix::ParseAddr(k.dest);
    EXPECT_EQ(m.substr(0, 36), netmailfix::Field(k.from, 36));
    EXPECT_EQ(m.substr(36, 36), netmailfix::Field(k.to, 36));
    EXPECT_EQ(m.substr(72, 72), netmailfix::Field(k.subject, 72));
    EXPECT_EQ(m.substr(144, 20), netmailfix::Field(kDate, 20));
    EXPECT_EQ(WordAt(m, 164), 0);                                        // times read
    EXPECT_EQ(WordAt(m, 166), d.node);                                   // dest node
    EXPECT_EQ(WordAt(m, 168), o.node);                                   // orig node
    EXPECT_EQ(WordAt(m, 170), 0);                                        // cost
    EXPECT_EQ(WordAt(m, 172), o.net);                                    // orig net
    EXPECT_EQ(WordAt(m, 174), d.net);                                    // dest net
    EXPECT_EQ(WordAt(m, 176), d.zone);                                   // dest zone
    EXPECT_EQ(WordAt(m, 178), o.zone);                                   // orig zone
    EXPECT_EQ(WordAt(m, 180), d.point);                                  // dest point
    EXPECT_EQ(WordAt(m, 182), o.point);                                  // orig point
    EXPECT_EQ(WordAt(m, 184), 0);                                        // reply to
    EXPECT_EQ(WordAt(m, 186), k.attribute & (0x0001 | tossfix::kCrash)); // private, crash
    EXPECT_EQ(WordAt(m, 188), 0);                                        // next reply
    std::string text = m.substr(190);
    if (packed) {
        EXPECT_EQ(text, packed->text);
    }
    ASSERT_EQ(text.substr(0, k.body.size()), k.body);
    std::string via = text.substr(k.body.size());
    EXPECT_EQ(via.rfind("\x01Via 2:240/1 @", 0), 0u) << via;
    EXPECT_EQ(via.find('\r'), via.size() - 1) << via;
}

} // namespace importpeers
