/*
 * Writes the WOH bulletins, an ANSI and an ASCII one, with a line for each system that has
 * something waiting. The records come from the mailer's KORVEX.WOH or, in binkd mode, from a scan
 * of the outbound turned into the same record type. WriteWohBulletin lets RenderTemplate feed it
 * the template: a zone line is held back, and an entry line makes WriteWohEntries write the whole
 * list, so the zone line has to stand before the entry line. A non-null record pointer means the
 * outbound was the source, which also switches on the @FA age column.
 */
#include "bbs/woh.h"

#include "bbs/template.h"
#include "bbs/wohoutbound.h"
#include "core/binkdconfig.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "nodes/domains.h"
#include "nodes/nodelist.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr const char* kWohFile = "KORVEX.WOH";
constexpr const char* kNameFile = "KVUWOH.CTL";
constexpr unsigned kBusyAttempts = 10;
constexpr size_t kNameLineMax = 255;

std::string Column(const std::string& text, size_t width) {
    return PadRight(Cut(text, width), width);
}

std::string DateText(const plat::DateTime& now) {
    return DayMonthText(now.day, now.month) + " " + TwoDigits(now.year % 100u);
}

// The lines one WriteWohBulletin call keeps.
struct RendererState {
    // Stays empty when the template has no zone line before the entry line; no zone headers are
    // written then.
    std::string zoneLine;
    std::string entryLine;
};

// The whole records of KORVEX.WOH; a last record the mailer is still writing is
// left out. False (logged) when the file cannot be opened.
bool ReadWohRecords(std::vector<WohRecord>& records) {
    std::string path = JoinDosName(gUtilConfig.MailerDir, kWohFile);
    plat::File f;
    int rc = plat::kOk;
    for (unsigned attempt = 1; attempt <= kBusyAttempts; ++attempt) {
        rc = plat::Open(f, path, plat::Access::Read, plat::Share::DenyWrite);
        // Only a denied access is taken as the mailer being busy and tried again, ten times with a
        // second's wait after each; any other result ends the loop at once.
        if (rc != plat::kAccessDenied) break;
        StatusLine("KVX is creating WOH, waiting a second... [" + std::to_string(attempt) + "]");
        plat::SleepMs(1000);
    }
    if (rc != plat::kOk) {
        LogLine("Unable to open KORVEX.WOH correctly, aborting!");
        return false;
    }
    uint8_t buf[kWohRecordSize];
    for (;;) {
        size_t got = 0;
        // The number of records read so far gives the offset of the next. A short read or an error
        // ends the list and keeps what was read.
        if (plat::ReadAt(f, static_cast<int64_t>(records.size() * kWohRecordSize), buf, sizeof buf,
                         got) != plat::kOk ||
            got < sizeof buf)
            break;
        records.push_back(DecodeWohRecord(buf));
    }
    (void)plat::Close(f); // read only: nothing of ours to lose
    return true;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void WriteWohEntries(const RendererState& st, const std::vector<WohName>& table,
                     const std::vector<WohRecord>* preset, TextFile& out) {
    const std::string& entry = st.entryLine;
    // Positions are taken once from the template line, not from the filled copies. Overwriting
    // keeps the length, so they hold for every record, and a name that happens to contain "@FS" is
    // not taken for a macro.
    size_t z = MacroPos(st.zoneLine, "@ZONE");
    size_t a = MacroPos(entry, "@ADRESS:");
    size_t m = MacroPos(entry, "@NAME:");
    size_t fl = MacroPos(entry, "@FL");
    size_t fs = MacroPos(entry, "@FS");
    size_t fn = MacroPos(entry, "@FN");
    size_t fd = MacroPos(entry, "@FD");
    size_t fa = preset ? MacroPos(entry, "@FA") : 0;
    // 8 and 6 are the lengths of "@ADRESS:" and "@NAME:". With no digits behind the macro the
    // width is 0 and the field is left as it stands.
    unsigned addressWidth = a > 0 ? MacroWidth(entry, a, 8) : 0;
    unsigned nameWidth = m > 0 ? MacroWidth(entry, m, 6) : 0;

    std::vector<WohRecord> read;
    // On failure only the entries are absent; the rest of the template is still rendered.
    if (!preset && !ReadWohRecords(read)) return;
    const std::vector<WohRecord>& records = preset ? *preset : read;
    int64_t now = NowNs();

    long lastZone = 0;
    uint16_t lastError = 0;
    std::string failedNodelist;
    for (const WohRecord& rec : records) {
        if (rec.deleted) continue;
        if (!st.zoneLine.empty()) {
            std::string zoneText = rec.address.substr(0, rec.address.find(':'));
            long zone = DecimalOr0(zoneText);
            // A header is written whenever the zone differs from that of the record before, so
            // records in the zone order 2, 1, 2 get three headers. The records are not sorted
            // here.
            if (zone != lastZone) {
                lastZone = zone;
                std::string header = st.zoneLine;
                OverwriteAt(header, z, "[Zone " + zoneText + "]");
                WriteTextLine(out, header);
            }
        }
        std::string line = entry;
        if (a > 0 && addressWidth > 0) OverwriteAt(line, a, Column(rec.address, addressWidth));
        if (m > 0) {
            std::string name = WohTableName(table, rec.address);
            // The name table wins; the nodelist is asked only for an address the table does not
            // name. If neither gives a name, the column is filled with blanks.
            if (name.empty() && gMailerConfig.Version7) {
                name = NodelistSysopName(rec.address);
                lastError = gLastNodelistError;
                if (lastError > 0)
                    failedNodelist = NodelistBaseName(NodelistAddress(rec.address).Zone);
            }
            if (nameWidth > 0) OverwriteAt(line, m, Column(name, nameWidth));
        }
        if (fl > 0) OverwriteAt(line, fl, Column(rec.shortText, 7));
        if (fs > 0) OverwriteAt(line, fs, WohSizeText(rec.size));
        // @FN shows the second count and @FD the first, which for outbound records are packets and
        // files. Both are 16-bit, at most 65535, so five characters hold them.
        if (fn > 0) OverwriteAt(line, fn, Cut(PadLeft(std::to_string(rec.secondCount), 5), 5));
        if (fd > 0) OverwriteAt(line, fd, Cut(PadLeft(std::to_string(rec.firstCount), 5), 5));
        if (fa > 0) OverwriteAt(line, fa, WohAgeText(rec, now));
        WriteTextLine(out, line);
    }
    if (lastError > 0)
        LogLine("Error [" + std::to_string(lastError) + "] while accesing " + failedNodelist +
                ".NDX or DAT");
}

} // namespace

std::vector<WohName> LoadNameTable() {
    std::vector<WohName> table;
    TextFile f;
    if (OpenFileRead(f, gRunContext.ProgramDir + kNameFile) != plat::kOk) return table;
    // A longer line is cut to its first 255 characters: what stands behind is no entry.
    std::string line;
    int64_t start = 0;
    while (ReadWholeLine(f, line, start, kNameLineMax)) {
        // Tested before trimming: a semicolon marks a comment only in the first column.
        if (line.empty() || line[0] == ';') continue;
        std::replace(line.begin(), line.end(), '\t', ' ');
        line = Trim(line);
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        WohName entry;
        entry.address = line.substr(0, blank);
        // WohTableName compares the text exactly, so an address without a point gets point 0:
        // "1:2/3 Some Name" is stored as "1:2/3.0" and "Some Name".
        if (entry.address.find('.') == std::string::npos) entry.address += ".0";
        entry.address = Cut(entry.address, kWohNameMax);
        entry.name = Cut(TrimLeft(line.substr(blank)), kWohNameMax);
        table.push_back(entry);
    }
    CloseTextFile(f);
    return table;
}

// The first match wins when an address is listed twice; no match gives an empty name.
std::string WohTableName(const std::vector<WohName>& table, const std::string& address) {
    for (const WohName& entry : table)
        if (entry.address == address) return entry.name;
    return "";
}

// Strings are a length byte followed by their characters: the address fills bytes 8 to 43, the
// deleted mark is byte 44 and the short text ends at byte 52, so bytes must hold at least 53.
WohRecord DecodeWohRecord(const uint8_t* bytes) {
    WohRecord r;
    r.size = static_cast<int32_t>(GetU32(bytes));
    r.firstCount = GetU16(bytes + 4);
    r.secondCount = GetU16(bytes + 6);
    r.address = ReadPascalString(bytes + 8, 35);
    r.deleted = bytes[44] != 0;
    r.shortText = ReadPascalString(bytes + 45, 7);
    return r;
}

// Divides by 1024 at most twice, rounding down: 1024 stays "1024b", 1025 gives "   1K" and 2000000
// gives "   1M". The largest size, 2147483647, gives "2047M", which just fills the five
// characters.
std::string WohSizeText(int32_t size) {
    long s = size;
    char suffix = 'b';
    if (s > 1024) {
        s /= 1024;
        suffix = 'K';
        if (s > 1024) {
            s /= 1024;
            suffix = 'M';
        }
    }
    return Cut(PadLeft(std::to_string(s) + suffix, 5), 5);
}

bool WohFromOutbound() {
    // binkd keeps no summary: beside it the outbound is the only source
    return gMailerConfig.BinkdMode;
}

std::vector<WohRecord> OutboundWohRecords() {
    BinkdConfig binkd;
    OutboundScanSettings settings;
    settings.outboundDir = gMailerConfig.OutboundDir;
    settings.mainZone = gMailerConfig.MainAka.Zone;
    if (!gMailerConfig.Binkd.ConfigFile.empty()) {
        binkd = ReadBinkdConfig(gMailerConfig.Binkd.ConfigFile);
        // Points at the local binkd, which lives until the scan below is done; settings must not
        // be kept beyond this function.
        settings.binkd = &binkd;
    }
    settings.nowSeconds = NowNs() / 1000000000;
    std::vector<WohRecord> records;
    for (const OutboundSystem& s : ScanOutboundSystems(settings)) {
        WohRecord r;
        // the record's fields hold no more: the largest value they can
        r.size =
            static_cast<int32_t>(std::min<uint64_t>(s.bytes, std::numeric_limits<int32_t>::max()));
        r.firstCount = static_cast<uint16_t>(std::min<uint64_t>(s.files, 0xFFFF));
        r.secondCount = static_cast<uint16_t>(std::min<uint64_t>(s.packets, 0xFFFF));
        r.address = FormatAddress(s.address);
        r.shortText = Cut(s.state, 7);
        // Tells WohAgeText that oldestNs was filled from the scan; DecodeWohRecord sets neither.
        r.fromOutbound = true;
        r.oldestNs = s.oldestNs;
        if (s.flowFileCut)
            LogLine(r.address + ": a flow file larger than 64 MB, only its first 64 MB read");
        if (s.missing > 0)
            LogLine(r.address + ": " + std::to_string(s.missing) +
                    (s.missing == 1 ? " file" : " files") +
                    " of its flow files missing, counted 0");
        records.push_back(r);
    }
    return records;
}

// Whole days, rounded down: 36 hours give "    1". A time in the future counts as 0 days, and an
// unknown one (negative) gives five blanks, which still wipe the macro from the line.
std::string WohAgeText(const WohRecord& record, int64_t nowNs) {
    if (!record.fromOutbound || record.oldestNs < 0) return std::string(5, ' ');
    constexpr int64_t kDayNs = int64_t{86400} * 1000000000;
    int64_t days = record.oldestNs < nowNs ? (nowNs - record.oldestNs) / kDayNs : 0;
    return PadLeft(std::to_string(std::min<int64_t>(days, 99999)), 5);
}

void WriteWohBulletin(const std::vector<WohName>& table, bool ansi,
                      const std::vector<WohRecord>* records) {
    std::vector<WohRecord> scanned;
    // When records stays null, WriteWohEntries reads KORVEX.WOH itself.
    if (!records && WohFromOutbound()) {
        scanned = OutboundWohRecords();
        records = &scanned;
    }
    LogLine(ansi ? "Creating ans" : "Creating asc");
    const std::string& output = ansi ? gUtilConfig.WohAnsFile : gUtilConfig.WohAscFile;
    if (output.empty()) return;
    plat::DateTime now = plat::Now();
    std::string time = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
    RendererState st;
    RenderTemplate(TemplatePath("WOH", ansi), output, output, ansi,
                   ansi ? "WOH.ANS template not found !" : "WOH.ASC template not found !",
                   [&](std::string& line, TextFile& out) {
                       size_t p = MacroPos(line, "@DATE");
                       // With @DATE at position 1 the line needs at least 10 characters; in a
                       // shorter one the macro stays as text.
                       if (p > 0 && line.size() > p + 8) OverwriteAt(line, p, DateText(now));
                       // These replacements can change the length of the line, so they are done
                       // before WriteWohEntries measures the columns.
                       ReplaceEvery(line, "@TIME", time);
                       ReplaceBbsName(line);
                       // Checked first, so a line holding @ZONE as well as entry macros counts as
                       // a zone line. It is not written here but serves the entry lines that
                       // follow.
                       if (line.find("@ZONE") != std::string::npos) {
                           st.zoneLine = line;
                       } else if (ContainsAny(line, {"@ADRESS:", "@FL:", "@FS", "@FN", "@FD"}) ||
                                  (records && line.find("@FA") != std::string::npos)) {
                           st.entryLine = line;
                           WriteWohEntries(st, table, records, out);
                       } else {
                           WriteTextLine(out, line);
                       }
                   });
}

void WohCommand() {
    LogLine("Creating WOH ANSi's");
    std::vector<WohName> table = LoadNameTable();
    if (WohFromOutbound()) {
        // One scan serves both bulletins, so they show the same state and its warnings are logged
        // once.
        std::vector<WohRecord> records = OutboundWohRecords();
        WriteWohBulletin(table, true, &records);
        WriteWohBulletin(table, false, &records);
        return;
    }
    WriteWohBulletin(table, true);
    WriteWohBulletin(table, false);
}
