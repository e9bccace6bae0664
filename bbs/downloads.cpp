#include "bbs/downloads.h"

#include "bbs/mailerlog.h"
#include "bbs/rafiles.h"
#include "bbs/rasettings.h"
#include "core/binkdconfig.h"
#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "platform/filemeta.h"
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
#include <memory>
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
// Descriptors left free once they ran out, for the journal and the files it writes.
constexpr size_t kDescriptorReserve = 4;
// The records of a step's raises close together are read back in one piece of at
// most this size.
constexpr int64_t kReadBackSpan = 256 * 1024;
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

// A header's names, looked up many times a run: the header is read once, held open
// for the run, and the records a step counts in are read again together when the step
// ends, so the BBS's own changes in between are kept.
struct HeaderCache {
    plat::File file;
    plat::FileIdentity id;    // of the open: a header put anew in its place is opened again
    std::string path;         // as the journal names it
    int64_t indexedSize = -1; // -1: not read yet
    // hash of the upper-cased name and record index, sorted: equal names in file order
    std::vector<std::pair<uint64_t, uint32_t>> names;
    uint64_t lastUse = 0;
};

// The downloads of one file of a header counted in a step, the last one's time. The
// record the index names for it is read and checked to hold the file when the step
// ends; the bytes read then are what the record goes from.
struct Raise {
    uint16_t area = 0;
    std::string name; // upper-cased
    uint32_t index = 0;
    std::string before;     // bytes 0 to 70 of the record, read when the step ends
    uint16_t downloads = 0; // the counter among them
    uint32_t added = 0;
    uint32_t time = 0;
    uint32_t shown = 0; // the step's log lines given their counters so far
    bool gone = false;  // the file left the header before the step ended
};

// A download counted in a step, its log line made when the step ends.
struct Counted {
    std::string path;
    Raise* raise = nullptr;
};

HeaderRecord RecordOf(const std::string& bytes) {
    HeaderRecord r;
    std::memcpy(r.bytes.data(), bytes.data(), std::min(bytes.size(), kHeaderRecordSize));
    return r;
}

// The counter the record gets after added downloads: a full counter stays full,
// wrapping to 0 would lose every download counted.
uint16_t RaisedCount(const Raise& raise, uint32_t added) {
    uint32_t count = raise.downloads + added;
    return static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF));
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct DlcRun {
    // the first area of a directory, looked up by any text of it
    std::unordered_map<std::string, uint16_t, TextHash, std::equal_to<>> areaByDir;
    std::unordered_map<uint16_t, HeaderCache> headers; // opened as first needed
    size_t openHeaders = 0;
    size_t maxOpenHeaders = kMaxOpenHeaders; // lowered when the descriptors run out
    uint64_t uses = 0;
    // /NOEEP: the "  Found " files, by the hash of their text: a log may name
    // very many
    std::unordered_set<uint64_t> excluded;
    bool noEep = false;
    // the step's raises by area and name (element addresses stay), and once the
    // step ends, those still in their headers in file order
    std::unordered_map<std::string, Raise> raises;
    std::vector<Raise*> order;
    std::vector<Counted> pending;     // the step's downloads, in the log's order
    std::vector<std::string> counted; // their log lines, made when the step ends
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

// The record holds the file of that upper-cased name.
bool Holds(const uint8_t* record, const std::string& name) {
    size_t len = std::min<size_t>(record[0], kHeaderNameMax);
    if (len != name.size()) return false;
    for (size_t i = 0; i < len; ++i)
        if (AsciiUpper(static_cast<char>(record[1 + i])) != name[i]) return false;
    return true;
}

// The hash of a record's name, upper-cased (as NameHash of UpperCase of its name).
uint64_t RecordNameHash(const uint8_t* record) {
    size_t len = std::min<size_t>(record[0], kHeaderNameMax);
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= static_cast<uint8_t>(AsciiUpper(static_cast<char>(record[1 + i])));
        h *= 1099511628211ULL;
    }
    return h;
}

void IndexHeader(HeaderCache& h) {
    h.names.clear();
    // a header read whole where it is small (as most are), with room for a record more
    const size_t records = std::min<size_t>(
        kHeaderChunk,
        static_cast<size_t>(std::max<int64_t>(h.file.sizeAtOpen, 0)) / kHeaderRecordSize + 1);
    const size_t size = records * kHeaderRecordSize;
    h.names.reserve(records);
    auto chunk = std::make_unique_for_overwrite<uint8_t[]>(size);
    int64_t pos = 0;
    uint32_t index = 0;
    for (;;) {
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(h.file, pos, chunk.get(), size, got));
        for (size_t at = 0; at + kHeaderRecordSize <= got; at += kHeaderRecordSize)
            h.names.emplace_back(RecordNameHash(chunk.get() + at), index++);
        pos += static_cast<int64_t>(got);
        if (got < size) break;
    }
    std::sort(h.names.begin(), h.names.end());
    h.indexedSize = pos;
}

// The first record the index has for the name, not read.
bool Indexed(const HeaderCache& h, const std::string& name, uint32_t& index) {
    uint64_t hash = NameHash(name);
    auto it = std::lower_bound(h.names.begin(), h.names.end(), std::make_pair(hash, 0u));
    if (it == h.names.end() || it->first != hash) return false;
    index = it->second;
    return true;
}

// The record of the name as the index has it; a header that grew or shrank since it
// was indexed (the BBS added a file) is indexed again for a name it lacks.
bool FindIndexed(HeaderCache& h, const std::string& name, uint32_t& index) {
    if (h.indexedSize < 0) IndexHeader(h);
    if (Indexed(h, name, index)) return true;
    int64_t size = 0;
    if (plat::FileSize(h.file, size) != plat::kOk || size == h.indexedSize) return false;
    IndexHeader(h);
    return Indexed(h, name, index);
}

// The first record of the name, read; stale when a record no longer holds the name
// the index has for it.
bool LookUp(HeaderCache& h, const std::string& name, uint32_t& index, HeaderRecord& r,
            bool& stale) {
    uint64_t hash = NameHash(name);
    auto it = std::lower_bound(h.names.begin(), h.names.end(), std::make_pair(hash, 0u));
    for (; it != h.names.end() && it->first == hash; ++it) {
        if (ReadHeaderRecord(h.file, it->second, r) == plat::kOk && Holds(r.bytes.data(), name)) {
            index = it->second;
            return true;
        }
        stale = true;
    }
    return false;
}

void CloseHeader(DlcRun& run, HeaderCache& h) {
    if (!h.file.IsOpen()) return;
    (void)plat::Close(h.file); // read only: the journal's steps write the headers
    --run.openHeaders;
}

void CloseLeastUsedHeader(DlcRun& run) {
    HeaderCache* oldest = nullptr;
    for (auto& [area, h] : run.headers)
        if (h.file.IsOpen() && (!oldest || h.lastUse < oldest->lastUse)) oldest = &h;
    if (oldest) CloseHeader(run, *oldest);
}

// The header of an area, open; false when it cannot be opened.
bool OpenHeader(DlcRun& run, uint16_t area, HeaderCache& h) {
    h.lastUse = ++run.uses;
    if (h.file.IsOpen()) return true;
    if (h.path.empty()) h.path = FileDbPath("HDR", area);
    if (run.openHeaders >= run.maxOpenHeaders) CloseLeastUsedHeader(run);
    int rc = OpenFileDbHeader(h.file, area);
    if (rc == plat::kTooManyOpenFiles && run.openHeaders > 0) {
        // some descriptors stay free for the journal and the files it writes
        run.maxOpenHeaders =
            run.openHeaders > kDescriptorReserve ? run.openHeaders - kDescriptorReserve : 1;
        while (run.openHeaders >= run.maxOpenHeaders) CloseLeastUsedHeader(run);
        rc = OpenFileDbHeader(h.file, area);
    }
    if (rc == plat::kOk && plat::IdentityOf(h.file, h.id) != plat::kOk) {
        (void)plat::Close(h.file); // only read: nothing to lose
        rc = plat::kReadError;
    }
    if (rc != plat::kOk) return false;
    ++run.openHeaders;
    return true;
}

// The file name in dir of an area, as path gives it (kept for the log line: taken).
void CountIn(DlcRun& run, std::string_view dir, const std::string& name, std::string& path) {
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
    if (!FindIndexed(h, name, index)) {
        StatusLine(path + " not in filebase [Name]");
        return;
    }
    std::string key(reinterpret_cast<const char*>(&area->second), sizeof(uint16_t));
    key += name;
    auto [it, fresh] = run.raises.try_emplace(std::move(key));
    Raise& raise = it->second;
    if (fresh) {
        raise.area = area->second;
        raise.name = name;
    }
    raise.index = index;
    ++raise.added;
    raise.time = plat::PackDosTime(plat::Now());
    run.pending.push_back({std::move(path), &raise});
}

// The header's path still names the file held open: not one put anew in its place.
bool StillNamed(const HeaderCache& h) {
    plat::FileIdentity now;
    return plat::IdentityOfName(h.file, now) == plat::kOk && now == h.id;
}

// What the record read back holds: what the raise goes from.
void TakeBefore(Raise& raise, const uint8_t* record) {
    raise.before.assign(reinterpret_cast<const char*>(record), kCountedBytes);
    raise.downloads = HeaderDownloads(RecordOf(raise.before));
}

bool InFileOrder(const Raise* a, const Raise* b) {
    return a->area != b->area ? a->area < b->area : a->index < b->index;
}

// The raises of one area, in file order: their records read again, those close
// together in one piece, each checked to hold its file still; a file found elsewhere
// (the BBS sorted the area since) is counted where it is now, one gone is not.
void ReadBack(DlcRun& run, Raise** first, Raise** last, std::string& span) {
    const uint16_t area = (*first)->area;
    HeaderCache& h = run.headers[area];
    if (!OpenHeader(run, area, h)) {
        // the step's intent is not made: the run before this step stands, the next
        // run counts the rest again
        LogLine("Error reading " + h.path);
        plat::RuntimeErrorExit(plat::kAccessDenied);
    }
    std::vector<Raise*> moved;
    for (Raise** p = first; p < last;) {
        Raise** q = p + 1;
        while (q < last && static_cast<int64_t>((*q)->index - (*p)->index + 1) *
                                   static_cast<int64_t>(kHeaderRecordSize) <=
                               kReadBackSpan)
            ++q;
        const int64_t from = static_cast<int64_t>((*p)->index) * kHeaderRecordSize;
        span.resize(static_cast<size_t>((*(q - 1))->index - (*p)->index + 1) * kHeaderRecordSize);
        size_t got = 0;
        if (plat::ReadAt(h.file, from, span.data(), span.size(), got) != plat::kOk) got = 0;
        for (Raise** r = p; r < q; ++r) {
            size_t at = static_cast<size_t>((*r)->index - (*p)->index) * kHeaderRecordSize;
            const uint8_t* record = reinterpret_cast<const uint8_t*>(span.data()) + at;
            if (got >= at + kHeaderRecordSize && Holds(record, (*r)->name))
                TakeBefore(**r, record);
            else
                moved.push_back(*r);
        }
        p = q;
    }
    if (moved.empty()) return;
    IndexHeader(h);
    std::unordered_set<uint32_t> taken;
    for (Raise** r = first; r < last; ++r)
        if (std::find(moved.begin(), moved.end(), *r) == moved.end()) taken.insert((*r)->index);
    for (Raise* r : moved) {
        uint32_t index = 0;
        HeaderRecord record;
        bool stale = false;
        if (LookUp(h, r->name, index, record, stale) && taken.insert(index).second) {
            r->index = index;
            TakeBefore(*r, record.bytes.data());
            continue;
        }
        r->gone = true;
        LogLine(r->name + " left " + h.path +
                " meanwhile; its downloads of this run are not counted");
    }
}

// The end of a step: its records read back, its log lines made with the counters
// they go from and to.
void ReadBackStep(DlcRun& run) {
    run.order.clear();
    for (auto& [key, raise] : run.raises) run.order.push_back(&raise);
    std::sort(run.order.begin(), run.order.end(), InFileOrder);
    std::string span;
    for (size_t i = 0; i < run.order.size();) {
        size_t end = i + 1;
        while (end < run.order.size() && run.order[end]->area == run.order[i]->area) ++end;
        ReadBack(run, run.order.data() + i, run.order.data() + end, span);
        i = end;
    }
    std::erase_if(run.order, [](const Raise* r) { return r->gone; });
    std::sort(run.order.begin(), run.order.end(), InFileOrder);
    run.counted.reserve(run.counted.size() + run.pending.size());
    for (Counted& c : run.pending) {
        Raise& r = *c.raise;
        if (r.gone) continue;
        c.path += " [";
        c.path += std::to_string(RaisedCount(r, r.shown));
        c.path += "] -\x10 [";
        c.path += std::to_string(RaisedCount(r, ++r.shown));
        c.path += ']';
        run.counted.push_back(std::move(c.path));
    }
    run.pending.clear();
}

// As SplitPath parts it.
void CountDownload(DlcRun& run, std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    size_t dir = cut == std::string::npos ? 0 : cut + 1;
    CountIn(run, std::string_view(path).substr(0, dir), path.substr(dir), path);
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
    std::string path = plat::Utf8ToCp437(hostPath);
    CountIn(run, AsciiUpperCase(dir), UpperCase(plat::Utf8ToCp437(name)), path);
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
        if (run.step && (run.raises.size() >= kStepRaises || run.pending.size() >= kStepLines))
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

// The step's raises, read back, and the marker that stands for the log up to from.
Journal Intent(DlcRun& run, const std::string& logName, int64_t from, const std::string& marker) {
    ReadBackStep(run);
    Journal j;
    j.writes.reserve(run.order.size());
    for (Raise* raise : run.order) {
        HeaderRecord r = RecordOf(raise->before);
        SetHeaderLastDownload(r, raise->time);
        SetHeaderDownloads(r, RaisedCount(*raise, raise->added));
        JournalWrite w;
        w.path = run.headers[raise->area].path;
        w.offset = static_cast<int64_t>(raise->index) * kHeaderRecordSize;
        w.before = std::move(raise->before); // the step's raises are done with once planned
        w.after.assign(reinterpret_cast<const char*>(r.bytes.data()), kCountedBytes);
        j.writes.push_back(std::move(w));
    }
    j.appends.push_back({logName, from, marker});
    return j;
}

// The intent put in place before anything changes (next: in the place of the run's
// own current one): where it cannot be written, the run ends with nothing changed.
void Place(DlcRun& run, const Journal& intent, bool next = false) {
    int rc = PlaceJournal(JournalPath(), intent, next);
    if (rc == plat::kTooManyOpenFiles && run.openHeaders > 0) {
        // the headers held open took the descriptors the journal needs
        for (auto& [area, h] : run.headers) CloseHeader(run, h);
        rc = PlaceJournal(JournalPath(), intent, next);
    }
    if (rc != plat::kOk) {
        LogLine("Error writing " + JournalPath());
        plat::RuntimeErrorExit(rc);
    }
    run.placed = true;
    LogLines(run.counted);
    run.counted.clear();
}

// The files the intent's steps use that the run holds open: the log, and the headers
// of the step's raises that their paths still name. A header put anew in its place
// meanwhile is left to the journal, which opens it by its name and writes only where
// the record still holds what was read, and is opened and indexed again when next used.
std::map<std::string, plat::File*> Held(DlcRun& run, plat::File* log, const std::string& logName) {
    std::map<std::string, plat::File*> held;
    if (log && log->IsOpen()) held.emplace(logName, log);
    for (size_t i = 0; i < run.order.size(); ++i) {
        if (i > 0 && run.order[i]->area == run.order[i - 1]->area) continue;
        HeaderCache& h = run.headers[run.order[i]->area];
        if (!h.file.IsOpen()) continue;
        if (StillNamed(h)) {
            held.emplace(h.path, &h.file);
            continue;
        }
        CloseHeader(run, h);
        h.indexedSize = -1;
    }
    return held;
}

// The step's raises and lines gone, once its intent is done.
void ClearStep(DlcRun& run) {
    run.order.clear();
    run.raises.clear();
    run.pending.clear();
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
    int rc = CompleteJournal(intent, out, Held(run, nullptr, ""));
    Report(intent, out, rc);
    ClearStep(run);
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
    int rc = CompleteJournal(intent, out, Held(run, &log, logName));
    Report(intent, out, rc);
    ClearStep(run);
    if (!out.appended.empty() && out.appended[0].at > out.appended[0].from) {
        if (run.areaByDir.empty() && !BuildAreaTable(run)) return;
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
