#include "bbs/timelog.h"

#include "bbs/history.h"
#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/journal.h"
#include "support/text.h"

#include <cstring>

namespace {

constexpr unsigned kMinutesPerHour = 60;
// The counter of hour h at 9 + 2h of the time log's record.
constexpr size_t kHoursAt = 9;
// The run's intent, in the program directory.
constexpr const char* kJournalName = "KVXTL.JNL";

// Hour and minute of an hh:mm start time; false for anything that is no time of
// the day, which would count into an hour the time log does not have.
bool StartOfCall(const std::string& start, unsigned& hour, unsigned& minute) {
    size_t colon = start.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || start.size() < colon + 3)
        return false;
    auto digits = [&start](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (start[i] < '0' || start[i] > '9') return false;
        return true;
    };
    if (!digits(0, colon) || !digits(colon + 1, 2)) return false;
    hour = static_cast<unsigned>(DecimalOr0(start.substr(0, colon)));
    minute = static_cast<unsigned>(DecimalOr0(start.substr(colon + 1, 2)));
    return hour < kTimeLogHours && minute < kMinutesPerHour;
}

// The minutes of a call spread over the hours it ran in, past midnight into hour 0.
void Distribute(TimeLog& timeLog, unsigned hour, unsigned minute, unsigned minutes) {
    unsigned rest = minutes;
    while (rest > kMinutesPerHour - minute) {
        AddTimeLogMinutes(timeLog, hour, static_cast<uint16_t>(kMinutesPerHour - minute));
        rest -= kMinutesPerHour - minute;
        minute = 0;
        hour = (hour + 1) % kTimeLogHours;
    }
    AddTimeLogMinutes(timeLog, hour, static_cast<uint16_t>(rest));
}

bool SameCall(const HistoryRecord& a, const HistoryRecord& b) {
    return a.startTime == b.startTime && a.date == b.date && a.text3 == b.text3;
}

// A start time for the log: control characters of a damaged record shown as '?'.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 0x20) c = '?';
    return out;
}

// Does the intent and removes it; where a step fails the intent stays for the next run.
void Complete(const std::string& journal, const Journal& intent) {
    JournalOutcome out;
    int rc = CompleteJournal(intent, out);
    for (size_t i : out.neither)
        LogLine(intent.writes[i].path + " changed meanwhile, hour " +
                std::to_string((intent.writes[i].offset - static_cast<int64_t>(kHoursAt)) / 2) +
                " not counted");
    for (size_t i : out.missing)
        LogLine(intent.writes[i].path + " is gone or cut short, hour " +
                std::to_string((intent.writes[i].offset - static_cast<int64_t>(kHoursAt)) / 2) +
                " not counted");
    if (rc != plat::kOk) {
        LogLine("Error writing " + FailedPath(intent, out));
        plat::RuntimeErrorExit(rc);
    }
    plat::CheckIo(RemoveJournal(journal));
}

} // namespace

std::string TimeLogStatePath(const std::string& timeLog) {
    size_t name = timeLog.find_last_of("\\/");
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = timeLog.rfind('.');
    if (dot == std::string::npos || dot < name) dot = timeLog.size();
    return timeLog.substr(0, dot) + ".KVU";
}

uint32_t AddOnlineTimes(bool inbound, TimeLog& timeLog, TimeLogState& state) {
    uint8_t* remembered = state.data() + (inbound ? 0 : kHistoryRecordSize);
    const HistoryRecord counted = DecodeHistoryRecord(remembered);
    std::string path = HistoryPath(inbound, gRunContext.NodeNumber);
    HistoryReader reader;
    if (OpenHistory(reader, path) != plat::kOk || reader.records == 0) return 0;
    uint32_t total = 0;
    bool newest = true;
    HistoryRecord rec;
    for (int64_t i = reader.records - 1; i >= 0 && ReadHistoryAt(reader, i, rec); --i) {
        if (newest) {
            std::memcpy(remembered, rec.image.data(), kHistoryRecordSize);
            newest = false;
        }
        if (SameCall(rec, counted)) break;
        if (rec.minutes == 0 || StartsWith(UpperCase(rec.text2), "[BBS]")) continue;
        unsigned hour = 0, minute = 0;
        if (!StartOfCall(rec.startTime, hour, minute)) {
            LogLine("Call at \"" + Printable(rec.startTime) + "\" in " + path +
                    " has no time of day, not counted");
            continue;
        }
        Distribute(timeLog, hour, minute, rec.minutes);
        total += rec.minutes;
    }
    return total;
}

void UpdateTimeLog() {
    PutIntText("KVXUTiL /TL");
    const std::string& path = gRunContext.TlArg;
    if (path.empty()) return;
    LogLine("Putting mailer onlinetimes to BBS.");
    const std::string journal = gRunContext.ProgramDir + kJournalName;
    // a run killed or stopped by a full disk is completed before anything is counted
    Journal left;
    int rc = ReadJournal(journal, left);
    if (rc != plat::kFileNotFound) {
        if (rc != plat::kOk) LogLine("Error reading " + journal);
        plat::CheckIo(rc);
        LogLine("Completing the run left unfinished in " + journal);
        Complete(journal, left);
    }
    plat::File log;
    TimeLog timeLog;
    // a time log shorter than its record is not one: nothing is written into it
    if (OpenTimeLog(log, path) != plat::kOk || ReadTimeLog(log, timeLog) != plat::kOk) {
        LogLine("Error reading " + path);
        return;
    }
    std::string statePath = TimeLogStatePath(path);
    TimeLogState state{};
    {
        plat::File f;
        size_t got = 0;
        if (plat::Open(f, statePath, plat::Access::Read, plat::Share::DenyNone,
                       plat::OpenMode::Existing) != plat::kOk ||
            plat::ReadAt(f, 0, state.data(), state.size(), got) != plat::kOk || got != state.size())
            state.fill(0);
    }
    const TimeLog before = timeLog;
    uint32_t total = AddOnlineTimes(true, timeLog, state);
    total += AddOnlineTimes(false, timeLog, state);
    // The new state and the minutes go in together: the intent is written first, then
    // the state, then the counters; a run that stops anywhere in between is completed
    // by the next one, which counts none of these calls again.
    Journal intent;
    intent.files.push_back({statePath, std::string(state.begin(), state.end())});
    for (unsigned h = 0; h < kTimeLogHours; ++h) {
        if (TimeLogMinutes(before, h) == TimeLogMinutes(timeLog, h)) continue;
        size_t at = kHoursAt + 2 * h;
        JournalWrite w;
        w.path = path;
        w.offset = static_cast<int64_t>(at);
        w.before.assign(reinterpret_cast<const char*>(before.bytes.data()) + at, 2);
        w.after.assign(reinterpret_cast<const char*>(timeLog.bytes.data()) + at, 2);
        intent.writes.push_back(std::move(w));
    }
    plat::CheckIo(plat::Close(log));
    rc = PlaceJournal(journal, intent);
    if (rc != plat::kOk) {
        LogLine("Error writing " + (plat::DirectoryExists(statePath) ? statePath : journal));
        plat::RuntimeErrorExit(rc);
    }
    Complete(journal, intent);
    LogLine("Earned " + std::to_string(total) + " mins from mailer ! ;)");
}
