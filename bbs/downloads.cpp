#include "bbs/downloads.h"

#include "bbs/mailerlog.h"
#include "bbs/rafiles.h"
#include "bbs/rasettings.h"
#include "core/binkdconfig.h"
#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/journal.h"
#include "support/logposition.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Header records read at a time while a header's names are indexed.
constexpr size_t kHeaderChunk = 1024;
// Headers held open at once; beyond that, or when the descriptors run out, the one
// used longest ago is closed (its index stays), so a BBS with many areas counts all.
constexpr size_t kMaxOpenHeaders = 256;
// What a count writes of a header record: from the file name, which tells that the
// record still holds the file, to the last-download time at 65 and the counter
// behind it. The rest of the record stays as the BBS has it.
constexpr size_t kCountedBytes = 71;
// The run's intent, in the program directory.
constexpr const char* kJournalName = "KVXDLC.JNL";
// A journal found is completed under its log's lock; another run may have put a new
// one in its place meanwhile, so many times at most.
constexpr int kJournalTries = 3;
// binkd mode: where the reading of binkd's log stopped, and the flag that keeps a
// second run away meanwhile (binkd's log is not ours to lock).
constexpr const char* kPositionName = "KVXDLC.POS";
constexpr const char* kBinkdRunFlagName = "KVXDLC.BSY";
// A long count goes in steps: the raises and log lines of a step are done, and the
// log up to there stands in the journal, before the next step is gathered, so that
// what a run holds does not grow with the log.
constexpr size_t kStepRaises = 4096;
constexpr size_t kStepLines = 8192;

// A header's names, looked up many times a run: the header is read once, and each
// name found is read again from the file before its record is written back, so the
// BBS's own changes in between are kept.
struct HeaderCache {
    plat::File file;
    int64_t indexedSize = -1; // -1: not read yet
    // hash of the upper-cased name and record index, sorted: equal names in file order
    std::vector<std::pair<uint64_t, uint32_t>> names;
    uint64_t lastUse = 0;
};

// A header record raised this run: the record as read before the run's first raise
// of it, the downloads counted in it, the time of the last.
struct Raise {
    std::string before;
    uint32_t added = 0;
    uint32_t time = 0;
};

HeaderRecord RecordOf(const std::string& bytes) {
    HeaderRecord r;
    std::memcpy(r.bytes.data(), bytes.data(), std::min(bytes.size(), kHeaderRecordSize));
    return r;
}

// The counter the record gets: a full counter stays full, wrapping to 0 would lose
// every download counted.
uint16_t RaisedCount(const Raise& raise) {
    uint32_t count = HeaderDownloads(RecordOf(raise.before)) + raise.added;
    return static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF));
}

struct DlcRun {
    std::unordered_map<std::string, uint16_t> areaByDir; // the first area of a directory
    std::unordered_map<uint16_t, HeaderCache> headers;   // opened as first needed
    size_t openHeaders = 0;
    uint64_t uses = 0;
    // /NOEEP: the "  Found " files, by the hash of their text: a log may name
    // very many
    std::unordered_set<uint64_t> excluded;
    bool noEep = false;
    // area and record index: the records raised, in file order
    std::map<std::pair<uint16_t, uint32_t>, Raise> raises;
    std::vector<std::string> counted; // the log lines of the raises, in the log's order
    // binkd mode: the area directories are host paths, upper-cased, ended with "/",
    // and the files of the outbound binkd sends as packets and requests are passed over
    bool binkd = false;
    std::string outbound; // host form, without its trailing "/"
    // Ends a step of the count at next, where the log's next line starts; none: one
    // step for the whole part read.
    std::function<void(int64_t next)> step;
    bool placed = false; // the run's journal is in place: a step's takes its place
};

// FNV-1a, 64 bits.
uint64_t NameHash(std::string_view name) {
    uint64_t h = 14695981039346656037ULL;
    for (char c : name) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void IndexHeader(HeaderCache& h) {
    h.names.clear();
    std::vector<uint8_t> chunk(kHeaderChunk * kHeaderRecordSize);
    int64_t pos = 0;
    uint32_t index = 0;
    for (;;) {
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(h.file, pos, chunk.data(), chunk.size(), got));
        HeaderRecord r;
        for (size_t at = 0; at + kHeaderRecordSize <= got; at += kHeaderRecordSize) {
            std::memcpy(r.bytes.data(), chunk.data() + at, kHeaderRecordSize);
            h.names.emplace_back(NameHash(UpperCase(HeaderFileName(r))), index++);
        }
        pos += static_cast<int64_t>(got);
        if (got < chunk.size()) break;
    }
    std::sort(h.names.begin(), h.names.end());
    h.indexedSize = pos;
}

// The first record of the name; stale when a record no longer holds the name the
// index has for it.
bool LookUp(HeaderCache& h, const std::string& name, uint32_t& index, HeaderRecord& r,
            bool& stale) {
    uint64_t hash = NameHash(name);
    auto it = std::lower_bound(h.names.begin(), h.names.end(), std::make_pair(hash, 0u));
    for (; it != h.names.end() && it->first == hash; ++it) {
        if (ReadHeaderRecord(h.file, it->second, r) == plat::kOk &&
            UpperCase(HeaderFileName(r)) == name) {
            index = it->second;
            return true;
        }
        stale = true;
    }
    return false;
}

bool FindHeaderRecord(HeaderCache& h, const std::string& name, uint32_t& index, HeaderRecord& r) {
    if (h.indexedSize < 0) IndexHeader(h);
    bool stale = false;
    if (LookUp(h, name, index, r, stale)) return true;
    // the BBS may have changed the header since it was indexed
    int64_t size = 0;
    if (!stale && (plat::FileSize(h.file, size) != plat::kOk || size == h.indexedSize))
        return false;
    IndexHeader(h);
    return LookUp(h, name, index, r, stale);
}

void CloseLeastUsedHeader(DlcRun& run) {
    HeaderCache* oldest = nullptr;
    for (auto& [area, h] : run.headers)
        if (h.file.IsOpen() && (!oldest || h.lastUse < oldest->lastUse)) oldest = &h;
    if (!oldest) return;
    (void)plat::Close(oldest->file); // read only: the journal's steps write the headers
    --run.openHeaders;
}

// The header of an area, open; false when it cannot be opened.
bool OpenHeader(DlcRun& run, uint16_t area, HeaderCache& h) {
    h.lastUse = ++run.uses;
    if (h.file.IsOpen()) return true;
    if (run.openHeaders >= kMaxOpenHeaders) CloseLeastUsedHeader(run);
    int rc = OpenFileDbHeader(h.file, area);
    if (rc == plat::kTooManyOpenFiles && run.openHeaders > 0) {
        CloseLeastUsedHeader(run);
        rc = OpenFileDbHeader(h.file, area);
    }
    if (rc != plat::kOk) return false;
    ++run.openHeaders;
    return true;
}

// The raise of the record at index, which holds r now; begun from r when it has none.
// A raise begun there on another file's record (the BBS sorted the area since) goes
// with that file to where it is now, or, where it is gone, is not counted.
Raise& RaiseAt(DlcRun& run, uint16_t area, HeaderCache& h, uint32_t index, const HeaderRecord& r) {
    auto it = run.raises.find({area, index});
    if (it != run.raises.end() &&
        UpperCase(HeaderFileName(RecordOf(it->second.before))) != UpperCase(HeaderFileName(r))) {
        Raise moved = std::move(it->second);
        run.raises.erase(it);
        std::string name = UpperCase(HeaderFileName(RecordOf(moved.before)));
        uint32_t now = 0;
        HeaderRecord there;
        if (FindHeaderRecord(h, name, now, there)) {
            Raise& target = RaiseAt(run, area, h, now, there);
            target.added += moved.added;
            target.time = std::max(target.time, moved.time);
        } else {
            LogLine(name + " left " + FileDbPath("HDR", area) +
                    " meanwhile; its downloads of this run are not counted");
        }
        it = run.raises.end();
    }
    if (it == run.raises.end()) {
        it = run.raises.try_emplace({area, index}).first;
        it->second.before.assign(reinterpret_cast<const char*>(r.bytes.data()), kCountedBytes);
    }
    return it->second;
}

// The file name in dir of an area, as path gives it.
void CountIn(DlcRun& run, const std::string& dir, const std::string& name,
             const std::string& path) {
    auto area = run.areaByDir.find(dir);
    if (area == run.areaByDir.end()) {
        StatusLine(path + " not in filebase [Dir]");
        return;
    }
    HeaderCache& h = run.headers[area->second];
    if (!OpenHeader(run, area->second, h)) {
        StatusLine(path + " not in filebase [Hdr]");
        return;
    }
    uint32_t index = 0;
    HeaderRecord r;
    if (!FindHeaderRecord(h, name, index, r)) {
        StatusLine(path + " not in filebase [Name]");
        return;
    }
    Raise& raise = RaiseAt(run, area->second, h, index, r);
    uint16_t old = RaisedCount(raise);
    ++raise.added;
    raise.time = plat::PackDosTime(plat::Now());
    run.counted.push_back(path + " [" + std::to_string(old) + "] -\x10 [" +
                          std::to_string(RaisedCount(raise)) + "]");
}

void CountDownload(DlcRun& run, const std::string& path) {
    PathParts parts = SplitPath(path);
    CountIn(run, parts.dir, parts.name, path);
}

std::string AsciiUpperCase(std::string text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

// A packet or a file request binkd sent from the outbound (or a zone's outbound
// beside it, or a point's below either).
bool IsOutboundMail(const DlcRun& run, const std::string& path) {
    const std::string& out = run.outbound;
    if (out.empty() || path.compare(0, out.size(), out) != 0 || path.size() <= out.size() ||
        (path[out.size()] != '/' && path[out.size()] != '.'))
        return false;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < path.rfind('/')) return false;
    std::string ext = AsciiUpperCase(path.substr(dot + 1));
    return ext == "PKT" || ext == "REQ" || (ext.size() == 3 && ext.substr(1) == "UT");
}

// A path of binkd's log: a host path, its directory found among the areas' without
// regard to case, its name in the header the same way.
void CountBinkdDownload(DlcRun& run, const std::string& hostPath) {
    if (IsOutboundMail(run, hostPath)) return;
    size_t slash = hostPath.rfind('/');
    std::string dir = slash == std::string::npos ? "" : hostPath.substr(0, slash + 1);
    std::string name = hostPath.substr(dir.size());
    CountIn(run, AsciiUpperCase(dir), UpperCase(plat::Utf8ToCp437(name)),
            plat::Utf8ToCp437(hostPath));
}

// The sent files counted, but those /NOEEP leaves out.
SentLineHandlers CountingHandlers(DlcRun& run) {
    SentLineHandlers on;
    on.sent = [&run](std::string path) {
        if (!run.binkd) MapDrive(path);
        if (run.noEep && run.excluded.count(NameHash(path))) {
            LogLine((run.binkd ? plat::Utf8ToCp437(path) : path) + " [EEP!]");
            return;
        }
        if (run.binkd)
            CountBinkdDownload(run, path);
        else
            CountDownload(run, path);
    };
    if (run.noEep)
        on.found = [&run](std::string file) {
            run.excluded.insert(NameHash(Cut(file, kExcludedFileMax)));
        };
    on.after = [&run](int64_t next) {
        if (run.step && (run.raises.size() >= kStepRaises || run.counted.size() >= kStepLines))
            run.step(next);
    };
    return on;
}

// Of log[from, to).
void ScanLog(DlcRun& run, plat::File& log, int64_t from, int64_t to) {
    ScanSentLines(log, from, to, run.binkd ? kBinkdSentLines : kMailerSentLines,
                  CountingHandlers(run));
}

// The area table: directories expanded, upper-cased, cut, ended with a backslash and
// mapped, the first area of each directory kept.
bool BuildAreaTable(DlcRun& run) {
    std::vector<FileArea> areas;
    size_t stray = 0;
    if (ReadFileAreas(HasFilesRdx(), areas, stray) != plat::kOk) {
        LogLine("Error opening " + gRaSettings.systemDir + "FILES.RA");
        return false;
    }
    if (stray > 0)
        LogLine(gRaSettings.systemDir + "FILES.RA ends in a record cut short; its last " +
                std::to_string(stray) + " bytes are not used");
    if (areas.empty()) {
        LogLine("No entries in FILES.RA");
        return false;
    }
    for (const FileArea& a : areas) {
        std::string dir = plat::FullPath(a.directory);
        if (plat::IsDosForm(dir)) dir = UpperCase(dir);
        dir = WithTrailingSeparator(Cut(dir, kAreaDirMax));
        if (run.binkd) {
            // binkd names host paths: the directory as the host has it, drives mapped
            std::string host;
            if (plat::HostPath(dir, host) != plat::kOk) continue;
            if (host.empty() || host.back() != '/') host += '/';
            run.areaByDir.emplace(AsciiUpperCase(host), a.number);
            continue;
        }
        MapDrive(dir);
        run.areaByDir.emplace(dir, a.number);
    }
    return true;
}

std::string JournalPath() {
    return gRunContext.ProgramDir + kJournalName;
}

// The mailer's log, held for the run: nobody else counts or appends a marker meanwhile.
bool OpenMailerLog(plat::File& log, const std::string& name) {
    int rc = plat::Open(log, name, plat::Access::ReadWrite, plat::Share::Exclusive,
                        plat::OpenMode::Existing);
    if (rc == plat::kAccessDenied) {
        LogLine("File access denied for " + name);
        return false;
    }
    if (rc != plat::kOk) {
        LogLine("Error [" + std::to_string(rc) + "] opening " + name);
        return false;
    }
    return true;
}

// The raises of the run and the marker that stands for the log up to from.
Journal Intent(const DlcRun& run, const std::string& logName, int64_t from,
               const std::string& marker) {
    Journal j;
    j.writes.reserve(run.raises.size());
    for (const auto& [where, raise] : run.raises) {
        HeaderRecord r = RecordOf(raise.before);
        SetHeaderLastDownload(r, raise.time);
        SetHeaderDownloads(r, RaisedCount(raise));
        JournalWrite w;
        w.path = FileDbPath("HDR", where.first);
        w.offset = static_cast<int64_t>(where.second) * kHeaderRecordSize;
        w.before = raise.before;
        w.after.assign(reinterpret_cast<const char*>(r.bytes.data()), kCountedBytes);
        j.writes.push_back(std::move(w));
    }
    j.appends.push_back({logName, from, marker});
    return j;
}

// The intent put in place before anything changes (next: in the place of the run's
// own current one): where it cannot be written, the run ends with nothing changed.
void Place(DlcRun& run, const Journal& intent, bool next = false) {
    // the headers are written by the journal's steps, one at a time: none held open
    for (auto& [area, h] : run.headers) (void)plat::Close(h.file);
    run.openHeaders = 0;
    int rc = PlaceJournal(JournalPath(), intent, next);
    if (rc != plat::kOk) {
        LogLine("Error writing " + JournalPath());
        plat::RuntimeErrorExit(rc);
    }
    run.placed = true;
    LogLines(run.counted);
    run.counted.clear();
}

// Does the intent; the lines the mailer added after the counted part, before the
// marker, are counted with an intent of their own that takes this one's place.
// What completing an intent found, logged; a step that failed ends the run, its
// intent staying for the next run to complete.
void Report(const Journal& intent, const JournalOutcome& out, int rc) {
    auto record = [&intent](size_t i) {
        const JournalWrite& w = intent.writes[i];
        return "Record " + std::to_string(w.offset / static_cast<int64_t>(kHeaderRecordSize)) +
               " of " + w.path;
    };
    for (size_t i : out.neither)
        LogLine(record(i) + " was changed meanwhile; its downloads of this run are not counted");
    for (size_t i : out.missing)
        LogLine(record(i) + " is gone; its downloads of this run are not counted");
    if (rc != plat::kOk) {
        // the intent stays: the next run completes it instead of counting again
        if (out.failed == JournalStep::Append)
            LogLine("Error writing lastread to log!");
        else
            LogLine("Error writing " + FailedPath(intent, out));
        plat::RuntimeErrorExit(rc);
    }
}

// The intent of a step done but for its marker: the marker goes in with the last
// step, and a run stopped before that leaves the step's intent, whose marker the next
// run appends, counting what lies between the step and the marker.
void DoStep(DlcRun& run, Journal& intent) {
    Place(run, intent, run.placed);
    std::vector<JournalAppend> appends = std::move(intent.appends);
    intent.appends.clear();
    JournalOutcome out;
    int rc = CompleteJournal(intent, out);
    Report(intent, out, rc);
    run.raises.clear();
}

// Steps on the mailer's log end with an intent that stands for the log up to there.
void MailerLogSteps(DlcRun& run, const std::string& logName, const std::string& marker) {
    run.step = [&run, logName, marker](int64_t next) {
        Journal intent = Intent(run, logName, next, marker);
        DoStep(run, intent);
    };
}

void Finish(DlcRun& run, plat::File& log, const std::string& logName, const Journal& intent) {
    JournalOutcome out;
    int rc = CompleteJournal(intent, out, {{logName, &log}});
    Report(intent, out, rc);
    if (!out.appended.empty() && out.appended[0].at > out.appended[0].from) {
        if (run.areaByDir.empty() && !BuildAreaTable(run)) return;
        run.raises.clear();
        run.counted.clear();
        run.placed = true;
        MailerLogSteps(run, logName, intent.appends[0].line);
        ScanLog(run, log, out.appended[0].from, out.appended[0].at);
        if (!run.raises.empty()) {
            Journal rest = Intent(run, logName, out.appended[0].at, intent.appends[0].line);
            Place(run, rest, true);
            Finish(run, log, logName, rest);
            return;
        }
    }
    plat::CheckIo(RemoveJournal(JournalPath()));
    run.placed = false; // a later count of the run begins a journal of its own
}

// A journal left by a run that was killed or failed is completed under the lock of
// the log it names, before anything else; false when that log cannot be had.
bool FinishLeftJournal(DlcRun& run) {
    for (int tries = 0; tries < kJournalTries; ++tries) {
        Journal left;
        int rc = ReadJournal(JournalPath(), left);
        if (rc == plat::kFileNotFound) return true;
        if (rc != plat::kOk) {
            LogLine("Error reading " + JournalPath());
            plat::RuntimeErrorExit(rc);
        }
        if (left.appends.empty()) {
            LogLine("Completing the run left unfinished in " + JournalPath());
            plat::File none;
            Finish(run, none, "", left);
            return true;
        }
        std::string logName = left.appends[0].path;
        plat::File log;
        if (!OpenMailerLog(log, logName)) return false;
        // the run that held the log may have completed it meanwhile
        rc = ReadJournal(JournalPath(), left);
        if (rc == plat::kFileNotFound) return true;
        if (rc == plat::kOk && !left.appends.empty() && left.appends[0].path == logName) {
            LogLine("Completing the run left unfinished in " + JournalPath());
            Finish(run, log, logName, left);
            return true;
        }
    }
    LogLine("Error reading " + JournalPath());
    plat::RuntimeErrorExit(plat::kAccessDenied);
}

// binkd's log: BINKDLOG, or the log line of binkd's configuration (BINKDCFG).
std::string BinkdLogName() {
    const BinkdSettings& b = gMailerConfig.Binkd;
    if (!b.LogFile.empty() || b.ConfigFile.empty()) return b.LogFile;
    return ReadBinkdConfig(b.ConfigFile).logFile;
}

// /DLC beside binkd: its log gets no marker of ours, the position read to is kept in
// the program directory and changes with the counters, through the run's journal.
void UpdateFromBinkdLog(DlcRun& run) {
    run.binkd = true;
    const std::string name = BinkdLogName();
    if (name.empty()) {
        LogLine("MAILER BINKD without BINKDLOG: binkd's log is not known, no downloads counted");
        return;
    }
    plat::RunFlag flag;
    const std::string flagPath = gRunContext.ProgramDir + kBinkdRunFlagName;
    int rc = TakeRunFlag(flag, flagPath);
    if (rc == plat::kAccessDenied) {
        LogLine("Another /DLC holds " + flagPath + "; no downloads counted");
        return;
    }
    if (rc != plat::kOk) {
        LogLine("Error writing " + flagPath);
        plat::RuntimeErrorExit(rc);
    }
    if (!FinishLeftJournal(run)) return;

    const std::string posPath = gRunContext.ProgramDir + kPositionName;
    LogPositions positions;
    rc = ReadLogPositions(posPath, positions);
    if (rc == plat::kReadError) {
        LogLine(posPath + " is damaged; no downloads counted (without it " + OutsideText(name) +
                " is counted from its start)");
        return;
    }
    if (rc != plat::kOk && rc != plat::kFileNotFound) {
        LogLine("Error reading " + posPath);
        plat::RuntimeErrorExit(rc);
    }
    std::optional<LogPosition> last;
    if (auto it = positions.find(name); it != positions.end()) last = it->second;

    run.outbound.clear();
    if (!gMailerConfig.OutboundDir.empty() &&
        plat::HostPath(gMailerConfig.OutboundDir, run.outbound) != plat::kOk)
        run.outbound.clear();
    while (!run.outbound.empty() && run.outbound.back() == '/') run.outbound.pop_back();

    LogReading reading;
    rc = PlanLogReading(name, last, reading);
    if (rc == plat::kAccessDenied) {
        LogLine("File access denied for " + OutsideText(name));
        return;
    }
    if (rc != plat::kOk) {
        LogLine("Error [" + std::to_string(rc) + "] opening " + OutsideText(name));
        return;
    }
    for (const std::string& note : reading.notes) LogLine(plat::Utf8ToCp437(note));
    if (reading.parts.empty()) {
        LogLine(OutsideText(name) + " not found; no downloads counted");
        return;
    }
    if (!BuildAreaTable(run)) return;
    StatusLine("Scanning " + OutsideText(name));
    LogPart* current = nullptr;
    // a step stands for the log up to there: its position goes in with its raises
    run.step = [&](int64_t next) {
        LogPosition at;
        int64_t to = current->to;
        current->to = next;
        int prc = PositionAt(*current, at);
        current->to = to;
        if (prc != plat::kOk) return; // the step goes on to the next line
        positions[name] = at;
        Journal intent = Intent(run, "", 0, "");
        intent.appends.clear();
        intent.files.push_back({posPath, LogPositionsText(positions)});
        DoStep(run, intent);
        last = at;
    };
    for (LogPart& part : reading.parts) {
        current = &part;
        ScanLog(run, part.file, part.from, part.to);
    }
    run.step = nullptr;
    if (run.raises.empty() && reading.next == last && !run.placed) return;

    positions[name] = *reading.next;
    Journal intent = Intent(run, "", 0, "");
    intent.appends.clear();
    intent.files.push_back({posPath, LogPositionsText(positions)});
    Place(run, intent, run.placed);
    plat::File none;
    Finish(run, none, "", intent);
}

} // namespace

void MapDrive(std::string& path) {
    const RunContext& rc = gRunContext;
    if (path.size() < 2 || path[1] != ':') return;
    size_t i = rc.DriveFrom.find(AsciiUpper(path[0]));
    // a map whose "to" side is shorter leaves the letter as it is
    if (i == std::string::npos || i >= rc.DriveTo.size()) return;
    path[0] = AsciiUpper(rc.DriveTo[i]);
}

void UpdateDownloadCounters() {
    LogLine("Updating DLCs");
    DlcRun run;
    run.noEep = gRunContext.NoEepFlag;
    if (gMailerConfig.BinkdMode) {
        UpdateFromBinkdLog(run);
        return;
    }
    if (!FinishLeftJournal(run)) return;
    const std::string& name = gMailerConfig.LogFile;
    plat::File log;
    if (!OpenMailerLog(log, name)) return;
    if (!BuildAreaTable(run)) return;
    StatusLine("Scanning for lastread-pointer");
    int64_t end = 0;
    plat::CheckIo(plat::FileSize(log, end));
    const std::string marker = DlcMarkerLine();
    MailerLogSteps(run, name, marker);
    ScanSentLinesSinceMarker(log, end, kMailerSentLines, CountingHandlers(run));
    Journal intent = Intent(run, name, end, marker);
    Place(run, intent, run.placed);
    Finish(run, log, name, intent);
}
