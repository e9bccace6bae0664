// A sysop's bulletin template rendered with the entries of a call history: the
// template lines, the day-header and entry recognisers, the macros with their
// widths and the ANSI cursor-forward expansion, into a bulletin written beside
// the old one.
//
// Input: a byte of switches (bit 0 ANSI, 1 hidden users, 2 local calls, 3 in the
// order of reading), a byte of MaxEntries, then the template and the inbound
// history of node 1, separated by a line "%%%%".
#include "fuzzrun.h"

#include "bbs/bulletins.h"
#include "bbs/template.h"

#include "core/runcontext.h"
#include "core/utilconfig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::StartNodeRun();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool ansi = data[0] & 1;
    UtilConfig& config = MutableUtilConfig();
    config.HiddenUsers = data[0] & 2;
    config.LocalCalls = data[0] & 4;
    config.MaxEntries = data[1];
    std::vector<std::string> files = fuzzkit::Split(data + 2, size - 2, "\r\n%%%%\r\n", 2);
    files.resize(2);
    const std::string templatePath = TemplatePath("LASTCALL", ansi);
    fuzzkit::WriteFile(templatePath.substr(fuzzkit::Scratch().size() + 1), files[0]);
    fuzzkit::WriteFile("KORVEX1.INH", files[1]);

    // The template's lines as the renderer meets them.
    TemplateFile tpl;
    if (OpenTemplate(tpl, templatePath) == 0) {
        std::string line;
        for (unsigned n = 0; n < 256 && ReadTemplateLine(tpl, line); ++n) {
            FUZZ_CHECK(line.size() <= kTemplateLineMax);
            FUZZ_CHECK(ExpandCursorForward(line).size() <= kTemplateLineMax);
            IsDayHeaderLine(line);
            IsEntryLine(line);
            size_t at = MacroPos(line, "@CALLER:");
            if (at > 0) MacroWidth(line, at, 8);
            std::string replaced = line;
            ReplaceEvery(replaced, "@", "at");
            FUZZ_CHECK(replaced.size() <= kTemplateLineMax);
        }
    }

    HistoryList list = BulletinList(!(data[0] & 8));
    LoadHistoryFile(list, fuzzkit::InScratch("KORVEX1.INH"), true, 1);
    FUZZ_CHECK(config.MaxEntries == 0 || list.items.size() <= config.MaxEntries);
    fuzzkit::Guarded(
        [&] { WriteBulletin(list, ansi, "LASTCALL", fuzzkit::InScratch("LASTCALL.BBS")); });
    return 0;
}
