#include "netmail/import.h"

#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "netmail/inbound.h"
#include "netmail/message.h"
#include "netmail/toss.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/journal.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <deque>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char* kDupeHeading = "KVXIMP 1";

// The MSGIDs of the last imports, oldest first.
struct DupeList {
    std::deque<std::string> order;
    std::unordered_set<std::string> known;
    void Add(const std::string& id) {
        if (!known.insert(id).second) return;
        order.push_back(id);
        while (order.size() > kImportDupeMax) {
            known.erase(order.front());
            order.pop_front();
        }
    }
};

// What a run means to do with one packet; the first line of the dupe file it
// puts in place, so that the journal carries it.
struct Intent {
    std::string name; // the packet's name in the inbound
    int64_t size = 0;
    uint32_t dosTime = 0;
    uint64_t sum = 0;
    unsigned firstNumber = 0;     // the number the first message was to get
    bool toBad = false;           // the packet goes to bad/ once its messages are in
    std::vector<size_t> messages; // the packed messages to import, by index
};

uint64_t Checksum(const std::string& bytes) {
    uint64_t h = 14695981039346656037ULL;
    for (char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        out += kDigits[static_cast<uint8_t>(c) >> 4];
        out += kDigits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

bool FromHex(const std::string& text, std::string& out) {
    out.clear();
    if (text.size() % 2) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string IntentLine(const Intent& in) {
    std::ostringstream s;
    s << kDupeHeading << ' ' << Hex(in.name) << ' ' << in.size << ' ' << in.dosTime << ' ' << in.sum
      << ' ' << in.firstNumber << ' ' << (in.toBad ? 1 : 0) << ' ';
    for (size_t i = 0; i < in.messages.size(); ++i) s << (i ? "," : "") << in.messages[i];
    if (in.messages.empty()) s << '-';
    return s.str();
}

bool ParseIntentLine(const std::string& line, Intent& in) {
    std::istringstream s(line);
    std::string heading, version, name, list;
    int bad = 0;
    if (!(s >> heading >> version >> name >> in.size >> in.dosTime >> in.sum >> in.firstNumber >>
          bad >> list))
        return false;
    if (heading + " " + version != kDupeHeading || !FromHex(name, in.name)) return false;
    in.toBad = bad != 0;
    in.messages.clear();
    if (list == "-") return true;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        long v = 0;
        if (!ParseDecimal(item, v) || v < 0) return false;
        in.messages.push_back(static_cast<size_t>(v));
    }
    return true;
}

bool ReadWhole(const std::string& path, std::string& bytes, int& rc) {
    plat::File f;
    rc = plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return false;
    int64_t size = 0;
    rc = plat::FileSize(f, size);
    if (rc != plat::kOk) return false;
    bytes.resize(static_cast<size_t>(size));
    rc = size ? plat::ReadExact(f, bytes.data(), bytes.size()) : plat::kOk;
    return rc == plat::kOk;
}

std::string ProgramFile(const char* name) {
    return gRunContext.ProgramDir + name;
}

// The dupe file: its first line the intent of the import that wrote it, then one
// MSGID a line, oldest first.
DupeList ReadDupes() {
    DupeList list;
    std::string bytes;
    int rc = 0;
    if (!ReadWhole(ProgramFile(kImportDupeName), bytes, rc)) return list;
    std::istringstream s(bytes);
    std::string line;
    bool first = true;
    while (std::getline(s, line)) {
        if (first && StartsWith(line, kDupeHeading)) {
            first = false;
            continue;
        }
        first = false;
        if (!line.empty()) list.Add(line);
    }
    return list;
}

std::string DupeFileText(const Intent& in, const DupeList& list) {
    std::string text = IntentLine(in) + "\n";
    for (const std::string& id : list.order) text += id + "\n";
    return text;
}

unsigned MessageNumber(const std::string& name) {
    std::string base = SplitPath(name).name;
    size_t dot = base.find('.');
    if (dot == std::string::npos || !SameText(base.substr(dot), ".MSG")) return 0;
    long v = 0;
    if (!ParseDecimal(base.substr(0, dot), v) || v <= 0 || v > 65535) return 0;
    return static_cast<unsigned>(v);
}

std::string ImportLine(const FidoAddress& orig, const FidoAddress& dest, const InboundMessage& m) {
    return "IMP  : " + FormatAddress(orig) + kArrowSeparator + FormatAddress(dest) +
           "  From: " + OutsideText(m.FromUser) + "  To: " + OutsideText(m.ToUser) +
           "  Subjekt: " + OutsideText(m.Subject);
}

// The message appears whole under its number at once; it reaches the disk with the
// packet's other messages in one sync.
void WriteStoredMessage(const std::string& bytes) {
    if (!gMessageContext.MessageFile.IsOpen()) CreateMessage();
    WriteMessageBytes(bytes);
    CloseMessageUnsynced();
}

// Moves the packet into bad/ of the inbound, under a further name where its own is
// taken there.
void MoveToBad(const std::string& inbound, const std::string& name) {
    std::string bad = JoinPath(inbound, "bad");
    if (!plat::DirectoryExists(bad)) {
        int rc = plat::MakeDir(bad);
        if (rc != plat::kOk && !plat::DirectoryExists(bad)) plat::RuntimeErrorExit(rc);
    }
    std::string from = JoinPath(inbound, name);
    std::string base = name, ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (unsigned n = 0; n < 1000; ++n) {
        std::string target = JoinPath(bad, n ? base + "." + std::to_string(n) + ext : name);
        int rc = plat::Rename(from, target);
        if (rc == plat::kOk) return;
        if (rc != plat::kAccessDenied) plat::RuntimeErrorExit(rc);
    }
    plat::RuntimeErrorExit(plat::kAccessDenied);
}

void FinishPacket(const std::string& inbound, const Intent& in) {
    if (in.toBad) {
        MoveToBad(inbound, in.name);
        return;
    }
    int rc = plat::DeleteFile(JoinPath(inbound, in.name));
    if (rc != plat::kOk && rc != plat::kFileNotFound) plat::RuntimeErrorExit(rc);
}

// Which of the intended messages already stand in the folder (their paths in found):
// a message numbered from the intent's first number on that holds exactly its
// bytes; below that number too where the numbers may have gone round past 65535.
std::vector<bool> AlreadyPlaced(const std::vector<std::string>& wanted, unsigned firstNumber,
                                std::vector<std::string>& found) {
    std::vector<bool> placed(wanted.size(), false);
    bool wrapped = firstNumber + wanted.size() > 65535;
    plat::Search search;
    plat::FindEntry e;
    std::string folder = gMessageContext.NetmailFolder;
    int rc = plat::FindFirst(search, JoinPath(folder, "*.MSG"), 0, e);
    std::vector<std::pair<unsigned, std::string>> candidates;
    while (rc == plat::kOk) {
        unsigned n = MessageNumber(e.name);
        if (n >= firstNumber || (n > 0 && wrapped)) {
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (static_cast<int64_t>(wanted[i].size()) == e.size) {
                    candidates.emplace_back(n, e.name);
                    break;
                }
            }
        }
        rc = plat::FindNext(search, e);
    }
    plat::FindClose(search);
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [n, name] : candidates) {
        std::string bytes;
        int readRc = 0;
        if (!ReadWhole(JoinPath(folder, name), bytes, readRc)) continue;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (!placed[i] && bytes == wanted[i]) {
                placed[i] = true;
                found.push_back(JoinPath(folder, name));
                break;
            }
        }
    }
    return placed;
}

// Places what of the intent is not placed yet, then the dupe file, then moves the
// packet on and drops the journal.
void CarryOut(const std::string& inbound, const Intent& in, const Journal& journal,
              const InboundPacket& packet, bool resumed) {
    std::vector<std::string> wanted;
    for (size_t i : in.messages)
        wanted.push_back(ImportedMessageBytes(packet.header, packet.messages[i]));
    std::vector<bool> placed(wanted.size(), false);
    std::vector<std::string> found;
    if (resumed) placed = AlreadyPlaced(wanted, in.firstNumber, found);
    // the run that placed these may have been killed before they reached the disk
    for (const std::string& path : found) {
        plat::File f;
        plat::CheckIo(plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone));
        plat::CheckIo(plat::SyncFile(f));
    }
    for (size_t k = 0; k < in.messages.size(); ++k) {
        if (placed[k]) continue;
        const InboundMessage& m = packet.messages[in.messages[k]];
        FidoAddress orig, dest;
        InboundAddresses(packet.header, m, orig, dest);
        WriteStoredMessage(wanted[k]);
        LogLine(ImportLine(orig, dest, m));
    }
    // Every message of the packet on the disk before the packet goes.
    SyncMessages();
    JournalOutcome outcome;
    int rc = CompleteJournal(journal, outcome);
    if (rc != plat::kOk) {
        LogLine("Can't write " + OutsideText(FailedPath(journal, outcome)));
        plat::RuntimeErrorExit(rc);
    }
    FinishPacket(inbound, in);
    rc = RemoveJournal(ProgramFile(kImportJournalName));
    if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
}

// A journal a killed or failed run left: its packet, if it is still the same one,
// is imported to the end; either way the dupe file gets its contents.
void ResumeJournal(const std::string& inbound) {
    std::string path = ProgramFile(kImportJournalName);
    Journal journal;
    int rc = ReadJournal(path, journal);
    if (rc == 2) return;
    Intent in;
    if (rc != plat::kOk || journal.files.empty() ||
        !ParseIntentLine(journal.files[0].contents.substr(0, journal.files[0].contents.find('\n')),
                         in)) {
        LogLine(OutsideText(path) + " is damaged; remove it once the netmail folder is checked");
        plat::ExitProgram(1);
    }
    std::string bytes;
    int readRc = 0;
    InboundPacket packet;
    bool same = ReadWhole(JoinPath(inbound, in.name), bytes, readRc) &&
                static_cast<int64_t>(bytes.size()) == in.size && Checksum(bytes) == in.sum;
    // A packet that is there but cannot be read now is not one that went on: taking
    // it as done would put its MSGIDs into the dupe file and lose what is not placed.
    if (readRc != plat::kOk && readRc != plat::kFileNotFound && readRc != plat::kPathNotFound) {
        LogLine(OutsideText(in.name) + " can't be read, its import is completed later");
        plat::RuntimeErrorExit(readRc);
    }
    if (same) {
        packet = ReadInboundPacket(bytes);
        for (size_t i : in.messages)
            if (i >= packet.messages.size()) same = false;
    }
    LogLine("Completing the import of " + OutsideText(in.name));
    if (!same) {
        // the packet went on already: only the dupe file may be left to do
        JournalOutcome outcome;
        rc = CompleteJournal(journal, outcome);
        if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
        rc = RemoveJournal(path);
        if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
        return;
    }
    CarryOut(inbound, in, journal, packet, true);
}

bool PasswordRefused(const InboundHeader& h) {
    std::string expected = gMessageContext.PasswordProvider(h.Orig);
    return !expected.empty() && UpperCase(expected) != UpperCase(h.Password);
}

void ImportPacket(const std::string& inbound, const plat::FindEntry& entry, DupeList& dupes) {
    std::string path = JoinPath(inbound, entry.name);
    std::string shown = OutsideText(entry.name);
    std::string bytes;
    int rc = 0;
    if (!ReadWhole(path, bytes, rc)) {
        LogLine(shown + " can't be read, left in place");
        return;
    }
    InboundPacket packet = ReadInboundPacket(bytes);
    Intent in;
    in.name = entry.name;
    in.size = static_cast<int64_t>(bytes.size());
    in.dosTime = entry.dosTime;
    in.sum = Checksum(bytes);
    if (packet.state == PacketState::NoHeader) {
        LogLine(shown + " has no type-2 header, moved to bad/");
        MoveToBad(inbound, entry.name);
        return;
    }
    const InboundHeader& h = packet.header;
    if (!IsOwnAddress(h.Dest)) {
        LogLine(shown + " is for " + FormatAddress(h.Dest) + ", not this system, moved to bad/");
        MoveToBad(inbound, entry.name);
        return;
    }
    if (PasswordRefused(h)) {
        LogLine(std::string(h.Password.empty() ? "Missing" : "Wrong") + " password in " + shown +
                " from " + FormatAddress(h.Orig) + ", moved to bad/");
        MoveToBad(inbound, entry.name);
        return;
    }
    for (const InboundMessage& m : packet.messages) {
        if (IsEchomail(m.Text)) {
            LogLine(shown + " holds echomail, left for the tosser");
            return;
        }
    }
    LogLine("Importing " + shown + " from " + FormatAddress(h.Orig));
    in.toBad = packet.state == PacketState::Cut;
    DupeList after = dupes;
    for (size_t i = 0; i < packet.messages.size(); ++i) {
        std::string id = InboundMsgId(packet.messages[i].Text);
        if (!id.empty() && after.known.count(id)) {
            LogLine("Dupe " + OutsideText(id) + " in " + shown + ", skipped");
            continue;
        }
        if (!id.empty()) after.Add(id);
        in.messages.push_back(i);
    }
    if (in.toBad)
        LogLine(shown + " is cut short at byte " + std::to_string(packet.cutAt) + " after " +
                std::to_string(packet.messages.size()) +
                " whole message(s); those are imported, the packet moved to bad/");
    if (in.messages.empty()) {
        FinishPacket(inbound, in);
        return;
    }
    // The number the first message is meant to get, before anything has a name.
    CreateMessage();
    in.firstNumber = MessageNumber(gMessageContext.CreatedName);
    Journal journal;
    journal.files.push_back({ProgramFile(kImportDupeName), DupeFileText(in, after)});
    rc = PlaceJournal(ProgramFile(kImportJournalName), journal);
    if (rc != plat::kOk) {
        DiscardMessage();
        LogLine("Can't write " + OutsideText(ProgramFile(kImportJournalName)));
        plat::RuntimeErrorExit(rc);
    }
    CarryOut(inbound, in, journal, packet, false);
    dupes = std::move(after);
}

} // namespace

void ImportNetmail() {
    if (!gMailerConfig.BinkdMode) {
        LogLine("/IMPORT reads binkd's inbound: the mailer configuration has no MAILER BINKD");
        plat::ExitProgram(1);
    }
    std::string inbound = gMailerConfig.Binkd.InboundDir;
    if (inbound.empty()) inbound = gRunContext.ImportInboundDir;
    if (inbound.empty()) {
        LogLine("/IMPORT: no INBOUND in the mailer configuration and no inbound given");
        plat::ExitProgram(1);
    }
    plat::RunFlag lock;
    int rc = TakeRunFlag(lock, ProgramFile(kImportLockName));
    if (rc == plat::kAccessDenied) {
        LogLine("Other node is importing already, exiting.");
        return;
    }
    if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
    inbound = WithoutTrailingSeparator(inbound);
    if (!plat::DirectoryExists(inbound)) {
        LogLine(OutsideText(inbound) + " not found" + plat::UnmappedDriveNote(inbound));
        plat::ExitProgram(1);
    }
    ResumeJournal(inbound);

    std::vector<plat::FindEntry> packets;
    plat::Search search;
    plat::FindEntry e;
    rc = plat::FindFirst(search, JoinPath(inbound, "*.pkt"), 0, e);
    while (rc == plat::kOk) {
        packets.push_back(e);
        rc = plat::FindNext(search, e);
    }
    plat::FindClose(search);
    std::sort(packets.begin(), packets.end(),
              [](const plat::FindEntry& a, const plat::FindEntry& b) {
                  if (a.dosTime != b.dosTime) return a.dosTime < b.dosTime;
                  return a.name < b.name;
              });
    LogLine("Importing NetMail from " + OutsideText(inbound));
    DupeList dupes = ReadDupes();
    for (const plat::FindEntry& p : packets) ImportPacket(inbound, p, dupes);
}
