// /WOH: the sysop's name table KVUWOH.CTL and the mailer's outbound summary
// KORVEX.WOH (53-byte records, the last one perhaps still being written), each
// record's name from the table or else from a small Version 7 nodelist, both
// bulletin forms written from the WOH templates.
//
// Input: a byte of switches (bit 0 VERSION7, bit 1 the template from the input,
// else a fixed one with every column), then KVUWOH.CTL, KORVEX.WOH and the
// template (used for both forms), separated by lines "%%%%".
#include "fuzzrun.h"

#include "bbs/template.h"
#include "bbs/woh.h"

#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "nodes/domains.h"
#include "nodes/nodelist.h"
#include "support/fields.h"

#include "nodes/nodelist_fixture.h"

#include <filesystem>

namespace {

// Every column with room for its widest text, a zone header and plain lines
// around them; no date or time, so that both forms are the same but for the
// ANSI form's last reset.
const std::string kZoneLine = "--- @ZONE ---";
const std::string kEntryLine = "@ADRESS:35" + std::string(26, ' ') + "@NAME:35" +
                               std::string(28, ' ') + "@FL:   @FS  @FN  @FD  ";
const std::string kTemplate = "Waiting mail\r\n" + kZoneLine + "\r\n" + kEntryLine + "\r\nend\r\n";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::StartNodeRun();
    UtilConfig& config = MutableUtilConfig();
    config.MailerDir = fuzzkit::Scratch();
    config.WohAnsFile = fuzzkit::InScratch("bbs/KVXWOH.ANS");
    config.WohAscFile = fuzzkit::InScratch("bbs/KVXWOH.ASC");
    std::filesystem::create_directories(fuzzkit::InScratch("bbs"));

    nodelistfix::NlSystem one, two, point;
    one.node = 1;
    one.sysop = "JOHN DOE";
    two.node = 2;
    two.sysop = "MARY O'HARA-SMITH";
    point.node = 3;
    point.point = 5;
    point.sysop = "A POINT";
    nodelistfix::Nodelist nl = nodelistfix::Build({one, two, point});
    fuzzkit::WriteFile("nodelist/NODEX.DAT", nl.dat);
    fuzzkit::WriteFile("nodelist/NODEX.NDX", nl.ndx);
    MutableMailerConfig().NodelistDir = fuzzkit::InScratch("nodelist/");
    AddDomain("fidonet NODEX 1 2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ownTemplate = data[0] & 2;
    MutableMailerConfig().Version7 = data[0] & 1;
    std::vector<std::string> files = fuzzkit::Split(data + 1, size - 1, "\r\n%%%%\r\n", 3);
    files.resize(3);
    const std::string& woh = files[1];
    fuzzkit::WriteFile("KVUWOH.CTL", files[0]);
    fuzzkit::WriteFile("KORVEX.WOH", woh);
    const std::string tpl = ownTemplate ? files[2] : kTemplate;
    fuzzkit::WriteFile("WOH.ASC", tpl);
    fuzzkit::WriteFile("WOH.ANS", tpl);

    // The table: one entry per line that is neither empty nor a comment and holds
    // a name behind the address, both within their 35 characters.
    const std::vector<WohName> table = LoadNameTable();
    FUZZ_CHECK(table.size() <= Lines(files[0]).size());
    for (const WohName& e : table) {
        FUZZ_CHECK(!e.address.empty() && e.address.size() <= kWohNameMax);
        FUZZ_CHECK(!e.name.empty() && e.name.size() <= kWohNameMax);
        FUZZ_CHECK(e.address.find_first_of(" \t") == std::string::npos);
        FUZZ_CHECK(e.name[0] != ' ' && e.name.find('\t') == std::string::npos);
        FUZZ_CHECK(!WohTableName(table, e.address).empty());
    }

    // The records: fields within their sizes, whatever the length bytes say.
    const size_t whole = woh.size() / kWohRecordSize;
    std::vector<WohRecord> records;
    size_t shown = 0;
    for (size_t n = 0; n < whole; ++n) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(woh.data()) + n * kWohRecordSize;
        WohRecord r = DecodeWohRecord(bytes);
        FUZZ_CHECK(r.address.size() <= 35 && r.shortText.size() <= 7);
        FUZZ_CHECK(r.size == static_cast<int32_t>(GetU32(bytes)) && r.deleted == (bytes[44] != 0));
        FUZZ_CHECK(WohSizeText(r.size).size() == 5);
        if (!r.deleted) ++shown;
        records.push_back(r);
    }

    fuzzkit::RemoveFile("bbs/KVXWOH.ANS");
    fuzzkit::RemoveFile("bbs/KVXWOH.ASC");
    FUZZ_CHECK(fuzzkit::Guarded(WohCommand) == 0);
    const std::string asc = fuzzkit::ReadFile("bbs/KVXWOH.ASC");
    const std::string ans = fuzzkit::ReadFile("bbs/KVXWOH.ANS");
    for (const std::string* bulletin : {&asc, &ans})
        for (const std::string& line : Lines(*bulletin)) FUZZ_CHECK(line.size() <= 256);
    if (ownTemplate) return 0;

    // The fixed template: every record that is not deleted gets its entry line, a
    // zone header before each change of zone, its name in full from the table or
    // else from the nodelist.
    FUZZ_CHECK(ans == asc + "\x1B[0m");
    const size_t fixed = std::string("Waiting mail\r\nend\r\n").size();
    const size_t entry = kEntryLine.size() + 2, header = kZoneLine.size() + 2;
    FUZZ_CHECK(asc.size() >= fixed + shown * entry);
    const size_t rest = asc.size() - fixed - shown * entry;
    FUZZ_CHECK(rest % header == 0 && rest / header <= shown);
    for (const WohRecord& r : records) {
        if (r.deleted) continue;
        std::string name = WohTableName(table, r.address);
        if (name.empty() && gMailerConfig.Version7) name = NodelistSysopName(r.address);
        if (!name.empty()) FUZZ_CHECK(asc.find(name) != std::string::npos);
    }
    return 0;
}
