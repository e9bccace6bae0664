// A folder of mixed netmail for tosses that go wrong (killed, out of disk space),
// and what must hold of the outbound after the next toss: every message packed
// once or twice, never lost; every packet whole; no flag of ours left behind.
#pragma once

#include "netmail/toss_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tossfix {

// What each message was: its packed subject, and for an attach its flow entry.
struct MixedMessage {
    std::string path;
    std::string packedSubject;
    std::string flowEntry; // empty for plain mail
};

// count messages to five systems and a point: crash, hold, direct, immediate
// mail, crash attaches and requests, textSize bytes of text each.
inline std::vector<MixedMessage> PutMixedMail(const System& sys, int count, size_t textSize) {
    const char* dests[] = {"1:2/3", "1:2/4", "1:2/5", "1:3/1", "1:3/2", "1:2/3.7"};
    std::vector<MixedMessage> out;
    for (int i = 0; i < count; ++i) {
        Netmail m;
        m.dest = dests[i % 6];
        m.body = std::string(textSize, static_cast<char>('a' + i % 26)) + "\r";
        std::string tag = "m" + std::to_string(i);
        MixedMessage mm;
        switch (i % 6) {
        case 0:
            m.attribute = kLocal | kCrash;
            break;
        case 1:
            m.attribute = kLocal | kHold;
            break;
        case 2:
            m.attribute = kLocal, m.flags = "DIR";
            break;
        case 3:
            m.attribute = kLocal, m.flags = "IMM";
            break;
        case 4:
            m.attribute = kLocal | kAttach | kCrash;
            mm.flowEntry = "/f/" + tag + ".zip";
            break;
        default:
            m.attribute = kLocal | kRequest | kCrash;
            mm.flowEntry = "FILE" + std::to_string(i);
            break;
        }
        m.subject = mm.flowEntry.empty() ? tag : mm.flowEntry;
        // an attach is packed with the file's name alone
        mm.packedSubject = (i % 6 == 4) ? tag + ".zip" : m.subject;
        mm.path = sys.Put(i + 1, m);
        out.push_back(mm);
    }
    return out;
}

// Every file below dir, by its path relative to dir.
inline std::vector<std::filesystem::path> FilesBelow(const std::string& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

// How often each packed subject stands in the packets of the outbound; every packet
// must parse whole.
inline std::map<std::string, int> PackedSubjects(const System& sys) {
    std::map<std::string, int> seen;
    for (const auto& f : FilesBelow(sys.out)) {
        std::string ext = f.extension().string();
        if (ext.size() != 4 || ext.substr(2) != "ut") continue;
        std::string bytes = testkit::ReadFile(f.string());
        std::vector<netmailfix::PackedMessage> msgs;
        EXPECT_TRUE(bytes.size() >= 58 && netmailfix::ParsePacket(bytes, msgs))
            << f << " is not a whole packet";
        for (const auto& m : msgs) ++seen[m.subject];
    }
    return seen;
}

// The lines of every flow and request file, counted.
inline std::map<std::string, int> FlowLines(const System& sys) {
    std::map<std::string, int> seen;
    for (const auto& f : FilesBelow(sys.out)) {
        std::string ext = f.extension().string();
        if (ext != ".req" && !(ext.size() == 4 && ext.substr(2) == "lo")) continue;
        for (std::string line : Lines(testkit::ReadFile(f.string()))) {
            if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.erase(0, 1);
            ++seen[line];
        }
    }
    return seen;
}

// No toss lock, busy flag or temporary name of ours is left.
inline void ExpectNoFlagsLeft(const System& sys) {
    for (const std::string& dir : {sys.out, sys.sem}) {
        for (const auto& f : FilesBelow(dir)) {
            std::string name = f.filename().string();
            EXPECT_NE(f.extension(), ".bsy") << f;
            EXPECT_NE(name, "kvutoss.now") << f;
            if (name != testkit::kFillerName) {
                EXPECT_NE(name[0], '.') << f;
            }
        }
    }
}

// After the toss that followed the mishap: every message is marked sent and packed
// once or twice (never lost), every attach and request entry listed once or twice.
inline void ExpectAllSentOnceOrTwice(const System& sys, const std::vector<MixedMessage>& msgs) {
    std::map<std::string, int> packed = PackedSubjects(sys);
    std::map<std::string, int> flow = FlowLines(sys);
    for (const MixedMessage& m : msgs) {
        std::string bytes = testkit::ReadFile(m.path);
        ASSERT_GE(bytes.size(), 190u) << m.path;
        EXPECT_TRUE(netmailfix::WordAt(bytes, 186) & kSent) << m.path;
        int n = packed[m.packedSubject];
        EXPECT_TRUE(n == 1 || n == 2) << m.packedSubject << " packed " << n << " times";
        if (!m.flowEntry.empty()) {
            int e = flow[m.flowEntry];
            EXPECT_TRUE(e == 1 || e == 2) << m.flowEntry << " listed " << e << " times";
        }
    }
}

} // namespace tossfix
