#include "bbs/site.h"

#include "bbs/mailerlog.h"
#include "bbs/tempfile.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "platform/filemeta.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/text.h"
#include "support/textfile.h"

#include <array>

namespace {

constexpr size_t kSiteOffset = 0;
// Each text takes a length byte and up to 40 characters, so the second starts at 41 and the
// counter at 82; its two bytes end the 84-byte record.
constexpr size_t kLocationOffset = 41;
constexpr size_t kUsesOffset = 82;
constexpr unsigned kRetryWaitMs = 1000;

std::string SiteInfoTxtPath() {
    return gRunContext.ProgramDir + "SiteInfo.txt";
}

std::string SiteInfoSitPath() {
    return gRunContext.ProgramDir + "KVXUTiL.SIT";
}

// After a failed open, bytes still holds its old content; after a failed read it holds the part
// that arrived, so it is of use only with kOk.
int ReadWhole(const std::string& path, std::string& bytes) {
    plat::File f;
    int rc =
        plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone, plat::OpenMode::Existing);
    if (rc != plat::kOk) return rc;
    bytes.clear();
    char buf[65536];
    for (;;) {
        size_t got = 0;
        rc = plat::Read(f, buf, sizeof buf, got);
        if (rc != plat::kOk) return rc;
        if (got == 0) return plat::Close(f);
        bytes.append(buf, got);
    }
}

// A line of a text, its line end (CR LF, LF or none at the end) apart.
struct TextLine {
    std::string text;
    std::string end;
};

std::vector<TextLine> SplitLines(const std::string& bytes) {
    std::vector<TextLine> lines;
    size_t from = 0;
    while (from < bytes.size()) {
        size_t lf = bytes.find('\n', from);
        TextLine l;
        if (lf == std::string::npos) {
            // The last line has no line end, and its end stays empty so that a rewritten text does
            // not gain one.
            l.text = bytes.substr(from);
            from = bytes.size();
        } else {
            // The first test keeps the look back inside this line, which matters for an LF at the
            // very start of the text. For "ab" with CR LF, lf is 3 and the text gets 3 - 0 - 1 = 2
            // characters.
            bool cr = lf > from && bytes[lf - 1] == '\r';
            l.text = bytes.substr(from, lf - from - (cr ? 1 : 0));
            l.end = cr ? "\r\n" : "\n";
            from = lf + 1;
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

std::array<uint8_t, kSiteRecordSize> SiteRecord(const SitePair& p) {
    std::array<uint8_t, kSiteRecordSize> r{};
    WritePascalString(r.data() + kSiteOffset, kSiteTextMax, p.site);
    WritePascalString(r.data() + kLocationOffset, kSiteTextMax, p.location);
    PutU16(r.data() + kUsesOffset, p.uses);
    return r;
}

SitePair PairOf(const uint8_t* r) {
    SitePair p;
    p.site = ReadPascalString(r + kSiteOffset, kSiteTextMax);
    p.location = ReadPascalString(r + kLocationOffset, kSiteTextMax);
    p.uses = GetU16(r + kUsesOffset);
    return p;
}

// Writes the pairs beside KVXUTiL.SIT and puts them in its place; false when the
// new file could not be made or put in place (the old one stays as it was).
bool WriteCompiled(const std::vector<SitePair>& pairs) {
    std::string sit = SiteInfoSitPath();
    TempFile temp;
    if (temp.Create(BesideName(sit)) != plat::kOk) return false;
    std::string bytes;
    for (const SitePair& p : pairs) {
        auto r = SiteRecord(p);
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    // The close is checked as well, since a write error may only show there; an incomplete file
    // must not take the place of the old one.
    if (plat::Write(temp.file, bytes.data(), bytes.size()) != plat::kOk ||
        plat::Close(temp.file) != plat::kOk)
        return false;
    if (plat::ReplaceFile(temp.path, sit) != plat::kOk) return false;
    // Set only after the replacement: on every earlier return the destructor of temp deletes the
    // unfinished file.
    temp.placed = true;
    return true;
}

// The configuration with its SITE and LOCATION lines replaced; every other line as
// it was, byte for byte.
std::string RewrittenConfig(const std::string& bytes, const SitePair& pair) {
    std::string out;
    out.reserve(bytes.size() + 2 * kSiteTextMax);
    for (const TextLine& l : SplitLines(bytes)) {
        std::string upper = UpperCase(l.text);
        if (StartsWith(upper, "SITE ") && !pair.site.empty())
            out += "Site     " + pair.site;
        else if (StartsWith(upper, "LOCATION ") && !pair.location.empty())
            out += "Location " + pair.location;
        else
            out += l.text;
        out += l.end;
    }
    return out;
}

// The mailer reads its configuration at start-up and may hold it open: the old
// file must not be taken from under it while it does, in whatever share mode it
// holds it (replacing in one step would go ahead). 5 while it is held.
int ReplaceUnheld(const std::string& temp, const std::string& target) {
    plat::File probe;
    int rc = plat::Open(probe, target, plat::Access::Read, plat::Share::Exclusive);
    if (rc == plat::kAccessDenied) return rc;
    (void)plat::Close(probe); // only a look at who holds it
    return plat::ReplaceFile(temp, target);
}

// Puts the rewritten configuration in the place of the old one in one step, retrying
// while the mailer holds it; false when it was left as it was.
bool ReplaceConfig(const SitePair& pair) {
    const std::string& name = gRunContext.MailerCfgPath;
    std::string bytes;
    int rc = ReadWhole(name, bytes);
    if (rc != plat::kOk) {
        LogLine("Error [" + std::to_string(rc) + "] reading " + name);
        return false;
    }
    // a symlinked configuration: the file it leads to is replaced, the link stays
    std::string target;
    if (plat::LinkTarget(name, target) != plat::kOk) target = name;
    TempFile temp;
    plat::CheckIo(temp.Create(BesideName(target)));
    StatusLine("Browsing " + name);
    std::string out = RewrittenConfig(bytes, pair);
    plat::CheckIo(plat::Write(temp.file, out.data(), out.size()));
    plat::CheckIo(plat::Close(temp.file));
    // best effort: as far as this user may; the new file is whole either way
    (void)plat::CopyModeAndOwner(target, temp.path);
    for (int attempt = 1;; ++attempt) {
        rc = ReplaceUnheld(temp.path, target);
        if (rc == plat::kOk) break;
        if (rc != plat::kAccessDenied || attempt > kConfigReplaceRetries) {
            LogLine("Unable to delete " + name + " [" + std::to_string(rc) + "], aborting.");
            return false;
        }
        LogLine("Access denied for " + name + ", " + std::to_string(attempt) + ". try");
        plat::SleepMs(kRetryWaitMs);
    }
    temp.placed = true;
    return true;
}

void NoteInMailerLog(const SitePair& pair) {
    plat::File log;
    if (plat::Open(log, gMailerConfig.LogFile, plat::Access::ReadWrite, plat::Share::DenyNone,
                   plat::OpenMode::Append) != plat::kOk)
        return;
    std::string stamp = MailerLogStamp();
    std::string tag = gMailerConfig.ShortLog ? " " : " KvU  ";
    std::string lines = stamp + tag + "SiteInfo: " + pair.site + "\r\n" + stamp + tag +
                        "Location: " + pair.location + "\r\n";
    int64_t at = 0;
    // errors are ignored: the change is made; lines the disk refuses are lost whole
    (void)AppendWhole(log, lines, at);
}

} // namespace

std::vector<SitePair> ParseSiteInfo(const std::string& text) {
    std::vector<SitePair> pairs;
    std::vector<TextLine> lines = SplitLines(text);
    size_t i = 0;
    auto comment = [&](size_t k) { return !lines[k].text.empty() && lines[k].text[0] == ';'; };
    while (i < lines.size()) {
        if (lines[i].text.empty() || comment(i)) {
            ++i;
            continue;
        }
        SitePair p;
        p.site = Cut(lines[i++].text, kSiteTextMax);
        while (i < lines.size() && comment(i)) ++i;
        if (i < lines.size()) p.location = Cut(lines[i++].text, kSiteTextMax);
        if (!p.site.empty() || !p.location.empty()) pairs.push_back(std::move(p));
    }
    return pairs;
}

void CompileSiteInfo() {
    std::string txt = SiteInfoTxtPath();
    plat::File in;
    if (plat::Open(in, txt, plat::Access::Read, plat::Share::DenyNone, plat::OpenMode::Existing) !=
        plat::kOk) {
        LogLine("No SITEINFO.TXT found, please read the manual !");
        return;
    }
    // to the nanosecond: an edit within two seconds of the last compile still counts
    int64_t txtTime = 0, sitTime = 0;
    plat::CheckIo(plat::ModifiedTime(in, txtTime));
    if (plat::ModifiedTime(SiteInfoSitPath(), sitTime) != plat::kOk) sitTime = 0;
    if (sitTime >= txtTime) return;
    (void)plat::Close(in); // read only: nothing of ours to lose
    LogLine("Compiling Random Siteinfos");
    PutIntText("KVXUTiL compiling siteinfo");
    std::string text;
    plat::CheckIo(ReadWhole(txt, text));
    if (!WriteCompiled(ParseSiteInfo(text)))
        LogLine("Error creating " + gRunContext.ProgramDir + "KVXUTiL.SIT");
}

SitePair SelectSiteInfo() {
    SitePair chosen;
    plat::File f;
    if (plat::Open(f, SiteInfoSitPath(), plat::Access::Read, plat::Share::DenyNone,
                   plat::OpenMode::Existing) != plat::kOk)
        return chosen;
    std::array<uint8_t, kSiteRecordSize> r{};
    int64_t best = -1;
    uint16_t fewest = 0;
    for (int64_t index = 0;; ++index) {
        size_t got = 0;
        if (plat::ReadAt(f, index * static_cast<int64_t>(kSiteRecordSize), r.data(), r.size(),
                         got) != plat::kOk ||
            got < r.size())
            break;
        uint16_t uses = GetU16(r.data() + kUsesOffset);
        if (best < 0 || uses < fewest) {
            best = index;
            fewest = uses;
        }
    }
    if (best < 0) return chosen;
    int64_t at = best * static_cast<int64_t>(kSiteRecordSize);
    size_t got = 0;
    int rc = plat::ReadAt(f, at, r.data(), r.size(), got);
    if (rc == plat::kOk && got < r.size()) rc = plat::kReadError;
    if (rc != plat::kOk)
        LogLine("Error [" + std::to_string(rc) + "] reading siteinfo " + std::to_string(best + 1));
    (void)plat::Close(f); // read only: nothing of ours to lose
    chosen = PairOf(r.data());
    ++chosen.uses;
    // the counter goes back as the whole record, in place
    std::array<uint8_t, kSiteRecordSize> back = r;
    PutU16(back.data() + kUsesOffset, chosen.uses);
    plat::File w;
    plat::CheckIo(plat::Open(w, SiteInfoSitPath(), plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::Existing));
    plat::CheckIo(plat::WriteAt(w, at, back.data(), back.size()));
    plat::CheckIo(plat::Close(w));
    return chosen;
}

void RotateSiteInfo() {
    LogLine("Changing SiteInfo");
    CompileSiteInfo();
    SitePair pair = SelectSiteInfo();
    if (!pair.site.empty()) LogLine("Using SiteInfo: " + pair.site);
    if (!pair.location.empty()) LogLine("Using Location: " + pair.location);
    if (!ReplaceConfig(pair)) return;
    NoteInMailerLog(pair);
}
