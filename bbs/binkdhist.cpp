#include "bbs/binkdhist.h"

#include "core/binkdconfig.h"
#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "platform/dostime.h"
#include "platform/files.h"
#include "platform/runflags.h"
#include "platform/runtime.h"
#include "support/journal.h"
#include "support/logposition.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace {

constexpr const char* kPositionName = "KVXBHIST.POS";
constexpr const char* kJournalName = "KVXBHIST.JNL";
constexpr const char* kRunFlagName = "KVXBHIST.BSY";
// The new records (the incoming history's, then the outgoing's), kept beside the
// journal that names them.
constexpr const char* kKeptName = "KVXBHIST.REC";
// The position file's second entry for the text log: the end of what was read. The
// entry under the log's own name is where the next run begins, before the first
// line of a session still open.
constexpr const char* kReadToSuffix = " read to";
// FD records and text sessions are the same when their starts are this close.
constexpr int64_t kSameStartSeconds = 2;
// Bytes of a log read at a time: few enough to be parsed while in the cache.
constexpr size_t kBlock = 256 << 10;
// Bytes of records written at a time, to the kept file and to a history: whole
// records.
constexpr size_t kKeptBlock = kHistoryRecordSize * 320;

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
    int64_t year = 0;
    unsigned month = 1, day = 1, hour = 0, minute = 0;
};

Civil CivilOf(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
    c.hour = static_cast<unsigned>(rest / 3600);
    c.minute = static_cast<unsigned>(rest % 3600 / 60);
    return c;
}

std::string Two(unsigned v) {
    return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

std::string ProgramFile(const char* name) {
    return gRunContext.ProgramDir + name;
}

// The sources of the run: the keywords, else the lines of binkd's configuration.
struct Sources {
    std::string log, in, out;
    std::optional<long> tzoff;
};

Sources FindSources() {
    const BinkdSettings& b = gMailerConfig.Binkd;
    Sources s{b.LogFile, b.InHistory, b.OutHistory, std::nullopt};
    if (!b.ConfigFile.empty()) {
        BinkdConfig cfg = ReadBinkdConfig(b.ConfigFile);
        if (s.log.empty()) s.log = cfg.logFile;
        if (s.in.empty()) s.in = cfg.inHistory;
        if (s.out.empty()) s.out = cfg.outHistory;
        s.tzoff = cfg.tzOffSeconds;
    }
    return s;
}

void CheckedRead(plat::File& f, int64_t at, char* buf, size_t n, const std::string& path) {
    size_t got = 0;
    int rc = plat::ReadAt(f, at, buf, n, got);
    if (rc == plat::kOk && got != n) rc = plat::kReadError;
    if (rc != plat::kOk) {
        LogLine("Error reading " + OutsideText(path));
        plat::RuntimeErrorExit(rc);
    }
}

// Plans the reading of one source, or gives false (said why) when it cannot be read.
bool Plan(const std::string& path, const LogPositions& positions, size_t record,
          LogReading& reading) {
    std::optional<LogPosition> last;
    if (auto it = positions.find(path); it != positions.end()) last = it->second;
    int rc = PlanLogReading(path, last, reading, record);
    if (rc == plat::kAccessDenied) {
        LogLine("File access denied for " + OutsideText(path) + "; no sessions imported");
        return false;
    }
    if (rc != plat::kOk) {
        LogLine("Error [" + std::to_string(rc) + "] opening " + OutsideText(path) +
                "; no sessions imported");
        return false;
    }
    for (const std::string& note : reading.notes) LogLine(plat::Utf8ToCp437(note));
    return true;
}

LogPosition PositionIn(LogPart& part, int64_t offset) {
    int64_t to = part.to;
    part.to = offset;
    LogPosition p;
    int rc = PositionAt(part, p);
    part.to = to;
    if (rc != plat::kOk) {
        LogLine("Error reading " + OutsideText(part.path));
        plat::RuntimeErrorExit(rc);
    }
    return p;
}

// The text log read from where the last run began: its sessions, and the year of
// its last line.
struct TextLog {
    LogReading reading;
    SessionReader reader;
    int lastYear = 0;
    StreamAt end;     // behind the last line read
    StreamAt readTo;  // what the last run had read: sessions ending before it are in
    bool any = false; // a part was read
};

void ReadTextLog(TextLog& t, const std::optional<LogPosition>& readTo) {
    // one buffer for the whole log: a block read behind the piece of a line the
    // block before ended in
    std::unique_ptr<char[]> block(new char[2 * kBlock]);
    char* const buf = block.get();
    for (size_t p = 0; p < t.reading.parts.size(); ++p) {
        LogPart& part = t.reading.parts[p];
        if (readTo) {
            plat::FileIdentity id;
            if (plat::IdentityOf(part.file, id) == plat::kOk && id == readTo->file)
                t.readTo = {p, readTo->offset};
        }
        size_t carry = 0;
        for (int64_t at = part.from; at < part.to;) {
            if (carry > kBlock) carry = 0; // a line longer than a block is no line of binkd's
            size_t n = static_cast<size_t>(std::min<int64_t>(part.to - at, kBlock));
            CheckedRead(part.file, at, buf + carry, n, part.path);
            int64_t base = at - static_cast<int64_t>(carry);
            size_t filled = carry + n;
            const void* lf = memrchr(buf, '\n', filled);
            size_t whole = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1 : 0;
            ReadLogText(t.reader, std::string_view(buf, whole), p, base);
            carry = filled - whole;
            std::memmove(buf, buf + whole, carry);
            at += static_cast<int64_t>(n);
        }
        t.end = {p, part.to};
        t.any = true;
    }
    if (!t.any) return;
    uint32_t dos = 0;
    LogPart& last = t.reading.parts.back();
    int rc = plat::GetFileTime(last.file, dos);
    plat::DateTime when = rc == plat::kOk ? plat::UnpackDosTime(dos) : plat::Now();
    if (when.year == 0) when = plat::Now();
    t.lastYear = LastLineYear(t.reader.lastStamp, when.year, when.month, when.day);
}

struct FdFile {
    std::string path;
    LogReading reading;
    std::vector<FdRecord> records;
    std::vector<StreamAt> at; // where each record begins
    StreamAt end;
};

void ReadFdFile(FdFile& f) {
    std::string buf;
    for (size_t p = 0; p < f.reading.parts.size(); ++p) {
        LogPart& part = f.reading.parts[p];
        for (int64_t at = part.from; at < part.to;) {
            size_t n = static_cast<size_t>(
                std::min<int64_t>(part.to - at, static_cast<int64_t>(kFdRecordSize * 8192)));
            buf.resize(n);
            CheckedRead(part.file, at, buf.data(), n, part.path);
            for (size_t i = 0; i + kFdRecordSize <= n; i += kFdRecordSize) {
                f.records.push_back(
                    DecodeFdRecord(reinterpret_cast<const uint8_t*>(buf.data()) + i));
                f.at.push_back({p, at + static_cast<int64_t>(i)});
            }
            at += static_cast<int64_t>(n);
        }
        f.end = {p, part.to};
    }
}

uint64_t AddressKey(const FidoAddress& a) {
    return uint64_t{a.Zone} << 48 | uint64_t{a.Net} << 32 | uint64_t{a.Node} << 16 | a.Point;
}

std::string CalledAddress(const BinkdSession& s) {
    FidoAddress a;
    std::string_view called = s.called();
    if (ParseSessionAddress(called, a)) return ShortAddress(a);
    return std::string(called.substr(0, called.find('@')));
}

// Where a history ends in a piece of a record, nothing may follow it.
bool WholeRecords(const std::string& path) {
    int64_t size = 0;
    int rc = plat::QueryPathSize(path, size);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return true;
    if (rc != plat::kOk) {
        LogLine("Error reading " + OutsideText(path));
        plat::RuntimeErrorExit(rc);
    }
    if (size % static_cast<int64_t>(kHistoryRecordSize) == 0) return true;
    LogLine(OutsideText(path) + " ends in a partial record; no sessions imported");
    return false;
}

int64_t HistorySize(const std::string& path) {
    int64_t size = 0;
    return plat::QueryPathSize(path, size) == plat::kOk ? size : 0;
}

// A run killed in the middle of appending its records leaves a piece of them: what
// follows the history's old end is the start of the records the journal appends.
// It is taken back, so that the records then go in whole and once.
void TakeBackCutAppends(const Journal& journal) {
    for (const JournalAppend& a : journal.appends) {
        if (a.block) continue; // a block cut short is taken back as the journal completes
        plat::File f;
        if (plat::Open(f, a.path, plat::Access::ReadWrite, plat::Share::DenyNone,
                       plat::OpenMode::Existing) != plat::kOk)
            continue;
        int64_t size = 0;
        if (plat::FileSize(f, size) != plat::kOk || size <= a.from ||
            size - a.from >= static_cast<int64_t>(a.line.size()))
            continue;
        std::string piece(static_cast<size_t>(size - a.from), '\0');
        size_t got = 0;
        if (plat::ReadAt(f, a.from, piece.data(), piece.size(), got) != plat::kOk ||
            got != piece.size() || a.line.compare(0, piece.size(), piece) != 0)
            continue;
        LogLine("Taking back the piece of records a killed run left in " + OutsideText(a.path));
        plat::CheckIo(plat::Truncate(f, a.from));
    }
}

// The new records, written beside their file a block at a time and put in place
// whole and on the disk, before the journal that names them: those of the incoming
// history, then those of the outgoing, each summed as it is made and kept packed a
// block (of the appends to the history) at a time.
struct KeptRecords {
    std::string path, beside;
    plat::File file;
    std::string block, packed;
    int runSlot = -1;
    bool placed = false;
    int direction = 0;
    int64_t size[2] = {0, 0};   // of the records
    int64_t keptAt[2] = {0, 0}; // where their blocks begin in the file
    int64_t written = 0;
    KeptSum sum[2];

    void Begin(const std::string& at) {
        path = at;
        beside = at;
        beside.back() = '!';
        Check(plat::Open(file, beside, plat::Access::Write, plat::Share::DenyNone,
                         plat::OpenMode::Create));
        runSlot = plat::KeepUntilRunEnds(file.hostPath);
        block.reserve(kKeptBlock);
        packed.reserve(kKeptBlock);
    }
    void Add(int d, const std::array<uint8_t, kHistoryRecordSize>& image) {
        if (d != direction) {
            Pack();
            direction = d;
            keptAt[d] = written + static_cast<int64_t>(packed.size());
        }
        const char* bytes = reinterpret_cast<const char*>(image.data());
        block.append(bytes, image.size());
        sum[d].Add(bytes, image.size());
        size[d] += static_cast<int64_t>(image.size());
        if (block.size() + kHistoryRecordSize > kKeptBlock) Pack();
    }
    void Pack() {
        if (block.empty()) return;
        AppendKeptBlock(packed, block.data(), block.size());
        block.clear();
        if (packed.size() >= kKeptBlock) Flush();
    }
    void Flush() {
        Check(plat::Write(file, packed.data(), packed.size()));
        written += static_cast<int64_t>(packed.size());
        packed.clear();
    }
    void Finish() {
        Pack();
        Flush();
        Check(plat::SyncFile(file));
        Check(plat::Close(file));
        Check(plat::ReplaceFile(beside, path));
        placed = true;
    }
    void Check(int rc) const {
        if (rc == plat::kOk) return;
        LogLine("Error writing " + path + "; no sessions imported");
        plat::RuntimeErrorExit(rc);
    }
    KeptRecords() = default;
    KeptRecords(const KeptRecords&) = delete;
    KeptRecords& operator=(const KeptRecords&) = delete;
    ~KeptRecords() {
        (void)plat::Close(file);
        // a piece never named by a journal: nothing stands for it
        if (!beside.empty() && !placed) (void)plat::DeleteFile(beside);
        plat::ForgetRunFile(runSlot);
    }
};

void LogTakenBack(const Journal& journal, const JournalOutcome& out) {
    for (size_t i = 0; i < out.appended.size() && i < journal.appends.size(); ++i)
        if (out.appended[i].takenBack > 0)
            LogLine("Took back the piece of records a killed run left in " +
                    OutsideText(journal.appends[i].path));
}

// Without a journal nothing names them (nor the piece a killed run left beside them);
// a file that cannot be removed is replaced next time.
void RemoveKeptRecords() {
    std::string path = ProgramFile(kKeptName);
    (void)plat::DeleteFile(path);
    path.back() = '!';
    (void)plat::DeleteFile(path);
}

void CompleteLeftJournal() {
    const std::string path = ProgramFile(kJournalName);
    Journal left;
    int rc = ReadJournal(path, left);
    if (rc == plat::kFileNotFound) {
        RemoveKeptRecords(); // a run killed before its journal, or just after it
        return;
    }
    if (rc != plat::kOk) {
        LogLine("Error reading " + path);
        plat::RuntimeErrorExit(rc);
    }
    LogLine("Completing the run left unfinished in " + path);
    TakeBackCutAppends(left);
    JournalOutcome out;
    rc = CompleteJournal(left, out);
    LogTakenBack(left, out);
    if (rc != plat::kOk) {
        LogLine("Error writing " + OutsideText(FailedPath(left, out)));
        plat::RuntimeErrorExit(rc);
    }
    plat::CheckIo(RemoveJournal(path));
    RemoveKeptRecords();
}

} // namespace

ImportedSession FdSession(const FdRecord& r, bool outgoing) {
    ImportedSession s;
    s.outgoing = outgoing;
    s.start = r.start;
    s.end = r.end;
    s.sent = r.sent;
    s.received = r.received;
    s.sysName = r.sysName;
    s.location = r.location;
    s.address = ShortAddress(r.address);
    return s;
}

HistoryRecord SessionRecord(const ImportedSession& s, uint32_t fixedRate) {
    HistoryRecord r;
    int64_t seconds = s.end > s.start ? s.end - s.start : 0;
    uint64_t bytes = s.sent + s.received;
    uint64_t rate =
        fixedRate ? fixedRate : bytes / static_cast<uint64_t>(std::max<int64_t>(1, seconds));
    r.connectRate = static_cast<int32_t>(std::clamp<uint64_t>(rate, 1, kBinkdRateMax));
    r.byteCount = static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX));
    r.text2 = s.outgoing ? s.address : s.location;
    r.text3 = s.sysop.empty() ? s.sysName : s.sysop;
    r.text4 = s.sysName;
    Civil start = CivilOf(s.start);
    r.startTime = Two(start.hour) + ":" + Two(start.minute);
    r.minutes = static_cast<uint16_t>(std::min<int64_t>((seconds + 30) / 60, 0xFFFF));
    Civil end = CivilOf(std::max(s.end, s.start));
    r.date = Two(end.day) + "-" + kMonthNames[end.month - 1] + "-" +
             Two(static_cast<unsigned>((end.year % 100 + 100) % 100));
    return r;
}

void ImportBinkdHistories() {
    PutIntText("KVXUTiL /BINKDHIST");
    if (!gMailerConfig.BinkdMode) {
        LogLine("/BINKDHIST needs MAILER BINKD in the mailer configuration; nothing imported");
        plat::ExitProgram(1);
    }
    LogLine("Importing binkd's sessions into the histories");
    const BinkdSettings& b = gMailerConfig.Binkd;
    Sources src = FindSources();
    if (src.log.empty() && src.in.empty() && src.out.empty()) {
        LogLine("MAILER BINKD without BINKDLOG, BINKDINHIST or BINKDOUTHIST: binkd's sessions "
                "are not known, none imported");
        return;
    }
    plat::RunFlag flag;
    const std::string flagPath = ProgramFile(kRunFlagName);
    int rc = TakeRunFlag(flag, flagPath);
    if (rc == plat::kAccessDenied) {
        LogLine("Another /BINKDHIST holds " + flagPath + "; no sessions imported");
        return;
    }
    if (rc != plat::kOk) {
        LogLine("Error writing " + flagPath);
        plat::RuntimeErrorExit(rc);
    }
    CompleteLeftJournal();

    const uint16_t node = b.Node ? *b.Node : gRunContext.NodeNumber;
    const std::string inPath = HistoryPath(true, node), outPath = HistoryPath(false, node);
    if (!WholeRecords(inPath) || !WholeRecords(outPath)) return;

    const std::string posPath = ProgramFile(kPositionName);
    LogPositions positions;
    rc = ReadLogPositions(posPath, positions);
    if (rc == plat::kReadError) {
        LogLine(posPath + " is damaged; no sessions imported (without it binkd's files are read "
                          "from their start)");
        return;
    }
    if (rc != plat::kOk && rc != plat::kFileNotFound) {
        LogLine("Error reading " + posPath);
        plat::RuntimeErrorExit(rc);
    }

    // The text log is sized before the FD files: a session whose done line it holds
    // has its FD record (written just before that line) in them already.
    // What the run found: read in this block, whose sessions are given back before
    // the records are read again from the files they were written to.
    LogPositions next = positions;
    bool moved = false;
    size_t count[2] = {0, 0};
    const std::string kept = ProgramFile(kKeptName);
    KeptRecords records;
    {
        TextLog text;
        const std::string readToKey = src.log + kReadToSuffix;
        if (!src.log.empty()) {
            if (!Plan(src.log, positions, 0, text.reading)) return;
            std::optional<LogPosition> readTo;
            if (auto it = positions.find(readToKey); it != positions.end()) readTo = it->second;
            StatusLine("Reading " + OutsideText(src.log));
            ReadTextLog(text, readTo);
        }
        FdFile fd[2]; // incoming, outgoing
        fd[0].path = src.in;
        fd[1].path = src.out;
        for (FdFile& f : fd) {
            if (f.path.empty()) continue;
            if (!Plan(f.path, positions, kFdRecordSize, f.reading)) return;
            ReadFdFile(f);
        }

        // The text sessions: the finished ones, then those still open; those that ended
        // before what an earlier run read were imported by it.
        std::vector<BinkdSession> open;
        open.reserve(text.reader.open.size());
        for (const OpenSession& o : text.reader.open)
            open.push_back(SettledSession(text.reader, o));
        const SessionList& finished = text.reader.finished;
        const size_t nFinished = finished.size(), nText = nFinished + open.size();
        auto session = [&](size_t k) -> const BinkdSession& {
            return k < nFinished ? finished[k] : open[k - nFinished];
        };
        auto fresh = [&](size_t k) { return k >= nFinished || text.readTo < finished[k].endAt(); };
        auto seconds = [&text](const LogStamp& s) {
            return StampSeconds(s, text.lastYear, text.reader.lastStamp.wraps);
        };
        auto startOf = [&](const BinkdSession& s) { return seconds(s.start()); };

        // An FD record and the text session that is the same (within 2 seconds of its
        // start, under one of the addresses the session may stand under): each the
        // other's partner; every connected text session not imported by an earlier run
        // is one that may be. Without FD records nothing to look for.
        const bool anyFd = !fd[0].records.empty() || !fd[1].records.empty();
        std::vector<int> paired(anyFd ? nText : 0, -1); // text session: its FD record
        std::vector<int> partner[2];                    // FD record: its text session
        if (anyFd) {
            // (address, text session) in the order of the addresses
            std::vector<std::pair<uint64_t, size_t>> byAddress;
            std::vector<uint64_t> keys;
            for (size_t k = 0; k < nText; ++k) {
                const BinkdSession& s = session(k);
                if (!fresh(k) || !s.connected) continue;
                keys.clear();
                FidoAddress a;
                if (s.outgoing && ParseSessionAddress(s.called(), a)) keys.push_back(AddressKey(a));
                for (size_t i = 0; i < s.akaCount; ++i) keys.push_back(AddressKey(s.aka(i)));
                std::sort(keys.begin(), keys.end());
                keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
                for (uint64_t key : keys) byAddress.emplace_back(key, k);
            }
            std::sort(byAddress.begin(), byAddress.end());
            // FD times are binkd's local seconds: with tzoff, universal time and tzoff.
            auto fdWall = [&src](uint32_t t) {
                if (!src.tzoff) return static_cast<int64_t>(t);
                int64_t utc = static_cast<int64_t>(t) - *src.tzoff;
                return utc + plat::LocalOffsetAt(utc);
            };
            for (int d = 0; d < 2; ++d) {
                partner[d].assign(fd[d].records.size(), -1);
                for (size_t i = 0; i < fd[d].records.size(); ++i) {
                    const FdRecord& r = fd[d].records[i];
                    int64_t start = fdWall(r.start);
                    const uint64_t key = AddressKey(r.address);
                    auto it = std::lower_bound(byAddress.begin(), byAddress.end(),
                                               std::pair<uint64_t, size_t>{key, 0});
                    int best = -1;
                    int64_t bestGap = kSameStartSeconds + 1;
                    for (; it != byAddress.end() && it->first == key; ++it) {
                        const BinkdSession& t = session(it->second);
                        if ((t.outgoing ? 1 : 0) != d || paired[it->second] >= 0) continue;
                        int64_t gap = std::abs(startOf(t) - start);
                        if (gap < bestGap ||
                            (gap == bestGap && static_cast<int>(it->second) < best)) {
                            best = static_cast<int>(it->second);
                            bestGap = gap;
                        }
                    }
                    if (best >= 0) {
                        paired[static_cast<size_t>(best)] = static_cast<int>(i);
                        partner[d][i] = best;
                    }
                }
            }
        }
        auto pairedWith = [&paired](size_t k) { return paired.empty() ? -1 : paired[k]; };

        // The cut: FD records up to the first whose session is not over in the text read
        // to P, and the text up to the first done line whose FD record waits; what lies
        // behind either cut is read again next time.
        size_t take[2] = {fd[0].records.size(), fd[1].records.size()};
        StreamAt cut = text.end;
        for (bool changed = anyFd; changed;) {
            changed = false;
            for (int d = 0; d < 2; ++d)
                for (size_t i = 0; i < take[d]; ++i) {
                    int p = partner[d][i];
                    if (p < 0) continue;
                    const size_t k = static_cast<size_t>(p);
                    if (k >= nFinished || cut < session(k).endAt()) {
                        take[d] = i;
                        changed = true;
                        break;
                    }
                }
            for (size_t k = 0; k < nFinished; ++k) {
                const BinkdSession& t = finished[k];
                const int p = pairedWith(k);
                if (p >= 0 && static_cast<size_t>(p) >= take[t.outgoing ? 1 : 0] &&
                    t.endAt() <= cut && t.lastLineAt < cut) {
                    cut = t.lastLineAt;
                    changed = true;
                }
            }
        }

        // What goes in: an FD record (source 0 incoming, 1 outgoing) or a text session
        // (2), by the end of the session; the record is made only as it is written.
        struct Pick {
            int64_t end = 0;
            uint32_t index = 0;
            uint8_t source = 0;
        };
        std::vector<Pick> picks;
        picks.reserve(nFinished + take[0] + take[1]);
        for (int d = 0; d < 2; ++d)
            for (size_t i = 0; i < take[d]; ++i)
                picks.push_back(
                    {fd[d].records[i].end, static_cast<uint32_t>(i), static_cast<uint8_t>(d)});
        for (size_t k = 0; k < nFinished; ++k) {
            const BinkdSession& s = finished[k];
            if (!fresh(k) || pairedWith(k) >= 0 || cut < s.endAt()) continue;
            picks.push_back(
                {s.connected ? seconds(s.end()) : startOf(s), static_cast<uint32_t>(k), 2});
        }
        // in the order the sessions ended; of the same end, in the order they were taken
        // (the FD files', then the text's, each in its order)
        std::sort(picks.begin(), picks.end(), [](const Pick& x, const Pick& y) {
            if (x.end != y.end) return x.end < y.end;
            if (x.source != y.source) return x.source < y.source;
            return x.index < y.index;
        });
        auto fdSession = [&](int d, size_t i) {
            ImportedSession s = FdSession(fd[d].records[i], d == 1);
            if (int p = partner[d][i]; p >= 0) {
                const BinkdSession& t = session(static_cast<size_t>(p));
                s.sysop = t.sysop();
                if (s.outgoing && !t.called().empty()) s.address = CalledAddress(t);
            }
            return s;
        };
        auto textSession = [&](const BinkdSession& s) {
            ImportedSession i;
            i.outgoing = s.outgoing;
            i.start = startOf(s);
            i.end = s.connected ? seconds(s.end()) : i.start;
            i.sent = s.bytesSent;
            i.received = s.bytesReceived;
            i.sysName = s.sysName();
            i.sysop = s.sysop();
            i.location = s.location();
            i.address = CalledAddress(s);
            return i;
        };

        // Where the next run goes on.
        if (text.any) {
            StreamAt resume = cut;
            for (size_t k = 0; k < nText; ++k) {
                const BinkdSession& s = session(k);
                if (fresh(k) && (k >= nFinished || cut < s.endAt()) && s.startAt < resume)
                    resume = s.startAt;
            }
            LogPosition readTo = PositionIn(text.reading.parts[cut.part], cut.offset);
            LogPosition from = PositionIn(text.reading.parts[resume.part], resume.offset);
            moved |= !positions.count(src.log) || !(positions[src.log] == from) ||
                     !positions.count(readToKey) || !(positions[readToKey] == readTo);
            next[src.log] = from;
            next[readToKey] = readTo;
        }
        for (int d = 0; d < 2; ++d) {
            FdFile& f = fd[d];
            if (f.reading.parts.empty()) continue;
            StreamAt at = take[d] < f.records.size() ? f.at[take[d]] : f.end;
            LogPosition p = PositionIn(f.reading.parts[at.part], at.offset);
            moved |= !positions.count(f.path) || !(positions[f.path] == p);
            next[f.path] = p;
        }
        if (picks.empty() && !moved) {
            LogLine("No new binkd sessions");
            return;
        }

        // The histories' records in a file of their own beside the journal (binary, synced
        // once) that the journal names with their place, size and sum: written twice, never
        // as text.
        // The histories cannot be cut back to their old size and the records derived
        // again instead: others append to them (a BBS caller, the Korvex mailer) meanwhile.
        records.Begin(kept);
        for (int d = 0; d < 2; ++d)
            for (const Pick& p : picks) {
                const bool fromText = p.source == 2;
                if ((fromText ? (finished[p.index].outgoing ? 1 : 0) : p.source) != d) continue;
                records.Add(d,
                            EncodeHistoryRecord(SessionRecord(
                                fromText ? textSession(finished[p.index]) : fdSession(d, p.index),
                                b.FixedRate)));
                ++count[d];
            }
        records.Finish();
    }

    // Each history's records go in from the kept file a block at a time: they are not
    // held in memory.
    Journal intent;
    intent.files.push_back({posPath, LogPositionsText(next)});
    const std::string history[2] = {inPath, outPath};
    for (int d = 0; d < 2; ++d) {
        if (!count[d]) continue;
        JournalAppend a{history[d], HistorySize(history[d]), {}, kept, true, records.keptAt[d]};
        a.block = kKeptBlock;
        a.keptSize = records.size[d];
        a.keptSum = records.sum[d].Value();
        intent.appends.push_back(std::move(a));
    }
    const std::string journalPath = ProgramFile(kJournalName);
    rc = PlaceJournal(journalPath, intent);
    if (rc != plat::kOk) {
        LogLine("Error writing " + journalPath + "; no sessions imported");
        plat::RuntimeErrorExit(rc);
    }
    JournalOutcome out;
    rc = CompleteJournal(intent, out);
    LogTakenBack(intent, out);
    if (rc != plat::kOk) {
        // the journal stays: the next run completes it
        LogLine("Error writing " + OutsideText(FailedPath(intent, out)));
        plat::RuntimeErrorExit(rc);
    }
    plat::CheckIo(RemoveJournal(journalPath));
    RemoveKeptRecords();
    LogLine("Imported " + std::to_string(count[0]) + " incoming session(s) into " + inPath + ", " +
            std::to_string(count[1]) + " outgoing into " + outPath);
}
