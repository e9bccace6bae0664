#include "netmail/toss.h"

#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/semaphores.h"
#include "core/utilconfig.h"
#include "netmail/flowfile.h"
#include "netmail/heldsystems.h"
#include "netmail/outbound.h"
#include "netmail/packet.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

#include <vector>

TossContext gTossContext;

namespace {

// The message in hand was deleted: the stamp does not list it as seen, so that a
// new message under its name is not taken for it.
bool gMessageErased = false;

bool Contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// KVUTOSS.NOW for the whole toss; released however the run ends, and known as
// stale by the next run when this one is killed.
struct TossLock {
    plat::RunFlag flag;
};

// Test and creation in one step, so that two nodes can never both toss.
bool TakeTossLock(TossLock& lock) {
    int rc = TakeRunFlag(lock.flag, SemaphorePath(kTossSemaphore));
    if (rc == plat::kOk) return true;
    if (rc == plat::kAccessDenied && SemaphoreExists(kTossSemaphore)) return false;
    plat::RuntimeErrorExit(rc);
}

// Mail for a point of another system goes out through its boss, unless the boss
// is this system (then the point is one of ours).
void RouteToBoss(MessageRoute& route, const std::string& logText) {
    if (route.Dest.Point == 0) return;
    FidoAddress boss = route.Dest;
    boss.Point = 0;
    if (IsOwnAddress(boss)) return;
    LogLine(logText + FormatAddress(boss));
    RouteToSystem(route, boss);
}

// A point of this system: its boss is one of our own addresses.
bool IsOwnPoint(const FidoAddress& address) {
    if (address.Point == 0) return false;
    FidoAddress boss = address;
    boss.Point = 0;
    return IsOwnAddress(boss);
}

// Plain mail goes through the system the first ROUTE line for it names. Mail for
// our own points goes to them, and a line that names this system or the system the
// mail already goes to changes nothing.
void RouteByRules(MessageRoute& route, const FidoAddress& original) {
    if (IsOwnPoint(original)) return;
    const RouteRule* rule = FirstRouteFor(gMailerConfig.Binkd.Routes, route.Dest);
    if (!rule || SameAddress(rule->via, route.Dest) || IsOwnAddress(rule->via)) return;
    LogLine("Routing NM to " + FormatAddress(rule->via));
    RouteToSystem(route, rule->via);
}

// For a message whose log line is already written: when the run ends on the way to
// its packet (a flag or the packet that cannot be written), the log must not leave it
// looking converted.
template <typename Step> void AfterItsLine(Step step) {
    try {
        step();
    } catch (const plat::RuntimeError&) {
        LogLine("Not packed: the message stays unsent");
        throw;
    }
}

// A message whose outbound files could not be written stays unsent, and the next
// toss must not skip it by the stamp.
void KeepForNextToss() {
    gTossContext.TossStampValid = false;
}

// Logs and deletes a handled message; a refusal is logged in the words of its case.
void EraseMessage(TossedMessage& m, const std::string& logText, const std::string& deniedText,
                  const std::string& otherText) {
    const std::string& path = m.path;
    LogLine(logText + OutsideText(path));
    (void)plat::Close(m.file); // our own open would keep it from being deleted
    int rc = plat::DeleteFile(path);
    gMessageErased = rc == plat::kOk;
    if (rc == plat::kAccessDenied)
        LogLine(deniedText + OutsideText(path));
    else if (rc != plat::kOk)
        LogLine(otherText + OutsideText(path));
}

void DeleteMineEmpty(TossedMessage& m, const std::string& logText) {
    EraseMessage(m, logText, "Access denied for ", "Unknown error while deleting ");
}

// Marks the handled message sent, or deletes it, as the options say; either way
// it is closed before its node's busy flag goes.
void FinishMessage(TossedMessage& m) {
    const std::string& path = m.path;
    uint16_t attribute = m.header.Attribute;
    if (HasOption(OptDelExported) || (HasOption(OptSetSendFlag) && (attribute & kMsgKillSent))) {
        (void)plat::Close(m.file); // nothing written through it; closed for the delete
        gMessageErased = plat::DeleteFile(path) == plat::kOk;
        if (!gMessageErased) LogLine("Can't delete " + OutsideText(path));
    } else if (HasOption(OptSetSendFlag)) {
        if (m.file.IsOpen() && m.file.access == plat::Access::ReadWrite) {
            SetAttributeBits(m, kMsgSent);
            plat::CheckIo(plat::Close(m.file));
        } else {
            (void)plat::Close(m.file); // nothing written through it; the bits go in by name
            SetAttributeBits(path, kMsgSent);
        }
    }
    (void)plat::Close(m.file); // nothing written through it since
}

// A sent attach or request message: deleted when the options say so.
void EraseSent(TossedMessage& m) {
    const MessageContext& mc = gMessageContext;
    bool own = IsOwnAddress(mc.Dest);
    if (!((HasOption(OptDelAllSent) && !own) || (own && mc.TextEmpty))) return;
    EraseMessage(m,
                 "Erasing: ", "Error , access denied for : ", "! Unknown error while deleting : ");
}

size_t Hash(const std::string& text) {
    return std::hash<std::string>{}(text);
}

// Some line of the file is the subject (SameTossEntry). Held, the file's lines are
// read once and kept as keys, our appends added; a key that matches is looked up in
// the file itself.
bool AlreadyListed(HeldFile& f, const std::string& entryText) {
    std::string wanted = TossSubjectKey(entryText);
    if (f.linesRead && !f.lineKeys.count(Hash(wanted))) return false;
    bool found = false;
    TextFile in;
    if (f.size > 0 && OpenFileRead(in, f.path) == plat::kOk) {
        while (!TextEof(in)) {
            std::string line = TossLineKey(ReadTextLine(in));
            found = found || line == wanted;
            f.lineKeys.insert(Hash(line));
        }
        CloseTextFile(in);
    }
    f.linesRead = true;
    return found;
}

void NoteAppended(HeldFile& f, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) f.lineKeys.insert(Hash(TossLineKey(entry)));
}

// Plain mail beside binkd, which neither packs nor routes: packed as the Korvex
// mailer would, into the normal packet of the system it goes to.
void ConvertPlainNetmail(TossedMessage& m) {
    const MessageContext& mc = gMessageContext;
    // Received mail, for the sysop to read.
    if (IsOwnAddress(mc.Dest)) return;
    // Mail that came from elsewhere was routed here already; only our points get it
    // from us (sent back out it would return to the system that sent it).
    if (!(m.header.Attribute & kMsgLocal) && !IsOwnPoint(mc.Dest)) {
        LogLine(OutsideText(m.path) + " is not local and not for a point of ours, left in place");
        return;
    }
    ConvertNetmail(m, 'F');
}

// One message whose sent bit is clear.
void TossUnsent(TossedMessage& m) {
    const MessageContext& mc = gMessageContext;
    uint16_t attribute = m.header.Attribute;
    bool files = (attribute & (kMsgFileAttached | kMsgFileRequest)) != 0;
    // Mail for this system attaches nothing, wherever it came from.
    if (files && !(attribute & kMsgLocal) && !IsOwnAddress(mc.Dest)) {
        // Not entered here: its subject names files of this system on a stranger's say-so.
        LogLine(OutsideText(m.path) + " is not local, its files are not attached");
        files = false;
    }
    if (files) {
        ConvertAttachRequest(m);
    } else if (attribute & kMsgHold) {
        ConvertNetmail(m, 'H');
    } else if (attribute & kMsgCrash) {
        ConvertNetmail(m, 'C');
    } else {
        if (Contains(mc.FlagsText, "DIR"))
            ConvertNetmail(m, 'D');
        else if (Contains(mc.FlagsText, "IMM"))
            ConvertNetmail(m, 'I');
        else if (gMailerConfig.BinkdMode)
            ConvertPlainNetmail(m);
        // Otherwise the mailer packs and routes it.
    }
}

bool Newer(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a) > static_cast<int32_t>(b);
}

} // namespace

void TossNetmail() {
    TossLock lock;
    HeldSystemsGuard held; // before the lock goes, however the toss ends
    if (!TakeTossLock(lock)) {
        LogLine("Other node is tossing already, exiting.");
        return;
    }
    WaitWhileRouting();
    PutIntText("KVXUTiL /TOSS");
    RemoveStaleBusyFlags();

    bool fast = gRunContext.FastToss;
    uint32_t newest = 0;
    std::vector<std::string> seen; // the messages of newest's slot
    TossStamp last;
    if (fast) last = ReadTossStamp();
    bool worked = false;
    const std::string& folder = gMailerConfig.NetmailDir;
    LogLine("Converting NetMails in " + OutsideText(folder));

    plat::Search search;
    plat::FindEntry entry;
    TossedMessage m;
    std::string bytes; // the file as read; kept, so that a message costs no new buffer
    int rc = plat::FindFirst(search, JoinPath(folder, "*.MSG"), 0, entry);
    // A folder that is not there, or that we may not read, is no empty folder.
    if (rc == plat::kPathNotFound || rc == plat::kFileNotFound) {
        LogLine(folder + " not found" + plat::UnmappedDriveNote(folder));
        plat::ExitProgram(plat::kPathNotFound);
    }
    if (rc == plat::kAccessDenied) {
        LogLine(folder + " can't be read");
        plat::ExitProgram(plat::kAccessDenied);
    }
    for (; rc == plat::kOk; rc = plat::FindNext(search, entry)) {
        m.path = JoinPath(folder, entry.name);
        if (entry.attr & plat::kAttrReadOnly) {
            LogLine(OutsideText(entry.name) + " is marked readonly, ignore it");
            continue;
        }
        if (Newer(entry.dosTime, newest)) {
            newest = entry.dosTime;
            seen.clear();
        }
        bool ofNewest = entry.dosTime == newest;
        std::string key = SeenKey(entry.size, entry.name);
        if (ofNewest) seen.push_back(key);
        if (fast && SeenBefore(last, entry.dosTime, key)) continue;
        gMessageErased = false;
        if (!ReadTossedMessage(search, entry, HasOption(OptSetSendFlag), m, bytes)) {
            if (plat::IsLink(m.path)) {
                // Marking or deleting it would change the file it points to, anywhere.
                LogLine(OutsideText(m.path) + " is a symbolic link, left in place");
                continue;
            }
            // Perhaps still being written: the stamp must not pass it by.
            LogLine(OutsideText(m.path) + " can't be read, left in place");
            gTossContext.TossStampValid = false;
            continue;
        }
        StatusLine(OutsideText(m.path));
        worked = true;
        TakeMessageInfo(m.header, m.text);
        uint16_t attribute = m.header.Attribute;
        if (!(attribute & kMsgSent)) {
            TossUnsent(m);
        } else if ((HasOption(OptDelMineEmpty) || HasOption(OptDelAllSent)) &&
                   (attribute & (kMsgFileAttached | kMsgFileRequest))) {
            EraseSent(m);
        }
        (void)plat::Close(m.file); // nothing written through it since
        if (gMessageErased && ofNewest) seen.pop_back();
    }
    plat::FindClose(search);
    // Before the mailer is told to rescan: it finds every system free.
    ReleaseHeldSystems();

    WriteTossStamp(newest, seen);
    if (worked) SignalRescan();
}

void ConvertAttachRequest(TossedMessage& m) {
    const MessageContext& mc = gMessageContext;
    const std::string& path = m.path;
    uint16_t attribute = m.header.Attribute;
    if (IsOwnAddress(mc.Dest)) {
        StatusLine("This is mine : " + OutsideText(path) + " to " + FormatAddress(mc.Dest));
        if (HasOption(OptDelMineEmpty) && mc.TextEmpty)
            DeleteMineEmpty(m, "Erasing a 0-Msg for me: ");
        return;
    }
    MessageRoute route = DirectRoute(mc);
    FidoAddress original = route.Dest;
    if (!HoldSystem(original, false)) {
        gTossContext.TossStampValid = false;
        LogLine("CvtMail for " + FormatAddress(original) + " [Node is busy!]");
        return;
    }

    std::string entryText = m.header.Subject;
    route.Flags = UpperCase(route.Flags);
    const std::string& flags = route.Flags;
    char letter = 'F';
    if (attribute & kMsgHold)
        letter = 'H';
    else if (attribute & kMsgCrash)
        letter = 'C';
    else if (Contains(flags, "IMM"))
        letter = 'I';
    else if (Contains(flags, "DIR"))
        letter = 'D';

    std::string prefix;
    if (attribute & kMsgFileAttached) {
        if (Contains(flags, "TFS")) prefix = kTruncateMark;
        if (Contains(flags, "KFS")) prefix = kKillMark;
        if (HasOption(OptRoutePointmail) && !(attribute & kMsgHold) && !Contains(flags, "DIR"))
            RouteToBoss(route, "Routing FAtt to BossNode ");
    }

    // For routed mail the files are the boss's, whose flag is taken as well.
    HeldSystem* held = HoldSystem(route.Dest, true);
    if (!held) {
        gTossContext.TossStampValid = false;
        LogLine("CvtMail for " + FormatAddress(route.Dest) + " [Node is busy!]");
        return;
    }
    OutboundPlace place = LocateOutbound(route.Dest);
    bool request = (attribute & kMsgFileRequest) != 0;
    std::string target = place.File(request ? kRequestExtension : FlowExtension(letter));

    // The outbound file first: a message packed without its entries would go out
    // again with the next toss. A system without its flag (a point directory that
    // could not be made) gets its file opened for this message alone.
    HeldFile alone;
    HeldFile* flow = &alone;
    bool fresh = true;
    if (held->flag.held) {
        flow = HeldOutboundFile(*held, target, true, fresh);
        if (!flow) return KeepForNextToss();
    } else {
        if (!OpenOutboundFile(alone.file, target, plat::Access::ReadWrite, plat::OpenMode::Append,
                              true))
            return KeepForNextToss();
        alone.path = target;
        alone.size = alone.file.sizeAtOpen;
        alone.ended = EndsWithLineEnd(alone.file, alone.size);
    }

    std::string shown = OutsideText(WithoutPasswords(entryText));
    std::string between = FormatAddress(route.Orig) + kArrowSeparator + FormatAddress(route.Dest);
    if (AlreadyListed(*flow, request ? entryText : FlowEntryForm(entryText))) {
        // both lines in one write, before the packet
        LogLines({"FReq : " + between, shown + " [Already processed] creating PKT only"});
        bool packed = false;
        AfterItsLine([&] { packed = PackMessage(route, letter, m.header, m.text, held); });
        if (!packed) return KeepForNextToss();
    } else {
        if (!PackMessage(route, letter, m.header, m.text, held)) return KeepForNextToss();
        std::vector<std::string> entries = FlowEntries(entryText, prefix);
        if (!request)
            for (std::string& entry : entries) entry = FlowEntryForm(entry);
        AppendOutboundLines(*flow, entries);
        NoteAppended(*flow, entries);
        LogLine((request ? "FReq : " : "FAtt : ") + between + "  " + shown);
    }
    FinishMessage(m);
}

void ConvertNetmail(TossedMessage& m, char letter) {
    const MessageContext& mc = gMessageContext;
    const std::string& path = m.path;
    if (IsOwnAddress(mc.Dest)) {
        StatusLine("This is mine : " + OutsideText(path) + " to " + FormatAddress(mc.Dest));
        if (HasOption(OptDelMineEmpty) && mc.TextEmpty)
            DeleteMineEmpty(m, "Erasing a 0-Msg to for: ");
        return;
    }
    const char* tag = letter == 'C'   ? "CRA  : "
                      : letter == 'H' ? "HLD  : "
                      : letter == 'D' ? "DIR  : "
                      : letter == 'I' ? "IMM  : "
                                      : "NRM  : ";
    // A request from elsewhere goes out as plain mail; its passwords stay out of the log.
    std::string subject = m.header.Subject;
    if (m.header.Attribute & kMsgFileRequest) subject = WithoutPasswords(subject);
    std::string line = tag;
    line.reserve(64 + subject.size());
    line += FormatAddress(mc.Orig);
    line += kArrowSeparator;
    line += FormatAddress(mc.Dest);
    line += "  Subjekt: ";
    line += OutsideText(subject);
    LogLine(line);

    bool packed = false;
    AfterItsLine([&] {
        MessageRoute route = DirectRoute(mc);
        FidoAddress original = route.Dest;
        if (!HoldSystem(original, false)) {
            gTossContext.TossStampValid = false;
            LogLine("[Node is buzy!]");
            return;
        }
        if (HasOption(OptRoutePointmail) && letter != 'H' && letter != 'D')
            RouteToBoss(route, "Routing NM to BossNode ");
        if (letter == 'F') RouteByRules(route, original);
        HeldSystem* held = HoldSystem(route.Dest, true);
        if (!held) {
            gTossContext.TossStampValid = false;
            LogLine("[Node is buzy!]");
            return;
        }
        packed = PackMessage(route, letter, m.header, m.text, held);
        if (!packed) KeepForNextToss();
    });
    if (packed) FinishMessage(m);
}

namespace {

// The first line of a stamp that lists the messages of its slot.
constexpr const char* kStampHeading = "; KVXUTIL toss stamp: the messages of its time seen";

std::string StampPath() {
    return JoinPath(gRunContext.ProgramDir, kTossStampName);
}

} // namespace

std::string SeenKey(int64_t size, const std::string& name) {
    return std::to_string(size) + " " + UpperCase(name);
}

TossStamp ReadTossStamp() {
    TossStamp stamp;
    TextFile f;
    if (OpenFileRead(f, StampPath()) != plat::kOk) return stamp;
    if (plat::GetFileTime(f.file, stamp.dosTime) != plat::kOk) return TossStamp{};
    if (TextEof(f)) return stamp; // an older toss's: no list
    stamp.listed = true;
    ReadTextLine(f); // the heading
    std::string line;
    int64_t start = 0;
    while (ReadWholeLine(f, line, start))
        if (!line.empty()) stamp.seen.insert(line);
    return stamp;
}

bool SeenBefore(const TossStamp& stamp, uint32_t dosTime, const std::string& key) {
    if (dosTime != stamp.dosTime) return !Newer(dosTime, stamp.dosTime);
    return !stamp.listed || stamp.seen.count(key) != 0;
}

void WriteTossStamp(uint32_t dosTime, const std::vector<std::string>& seen) {
    // Without a message there is no time to keep: a new stamp would carry the
    // current time and hide older messages from the next fast toss.
    if (!gTossContext.TossStampValid || dosTime == 0) return;
    std::string text = std::string(kStampHeading) + "\r\n";
    for (const std::string& key : seen) text += key + "\r\n";
    // Time and list change together: written beside the stamp, then put in its
    // place. A stamp that cannot be written stays as it was (the next fast toss
    // looks at more messages, never at fewer).
    std::string path = StampPath();
    std::string beside = path.substr(0, path.size() - 1) + "!";
    plat::File f;
    if (plat::Open(f, beside, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create) !=
        plat::kOk)
        return;
    bool written = plat::Write(f, text.data(), text.size()) == plat::kOk &&
                   plat::SetFileTime(f, dosTime) == plat::kOk && plat::Close(f) == plat::kOk;
    if (!written || plat::ReplaceFile(beside, path) != plat::kOk) {
        (void)plat::Close(f);           // the stamp stays as it was
        (void)plat::DeleteFile(beside); // best effort: the stamp stays as it was
    }
}

bool IsOwnAddress(const FidoAddress& address) {
    // SameAddress, field by field in the loop: asked of every message more than once
    for (unsigned i = 1; i <= kMaxAkas; ++i) {
        const FidoAddress& a = gMailerConfig.Akas[i];
        if (a.Node == address.Node && a.Net == address.Net && a.Zone == address.Zone &&
            a.Point == address.Point)
            return true;
    }
    return false;
}
