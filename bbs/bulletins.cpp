/*
 * Renders call history lists into text bulletins from the sysop's templates. A command builds one
 * list with BulletinList, fills it through LoadHistory and hands it to WriteBulletin twice, for
 * the ASCII and the ANSI form. The template is walked line by line: a day header line is only
 * remembered, an entry line is expanded into the whole list at that place, and other lines are
 * copied with their macros replaced. A day header therefore has to stand above the entry line in
 * the template to take effect.
 */
#include "bbs/bulletins.h"

#include "bbs/template.h"
#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "support/text.h"

#include <algorithm>

namespace {

constexpr char kCtrlX = 24;

// The lines one WriteBulletin call keeps; cleared at its start.
struct RendererState {
    std::string dayHeader;
    std::string entryLine;
};

std::string WithoutCtrlX(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), kCtrlX), text.end());
    return text;
}

// Exactly width characters, so that what follows the macro in the template keeps its column.
std::string Column(const std::string& text, unsigned width) {
    return PadRight(Cut(text, width), width);
}

void WriteEntries(const RendererState& st, const HistoryList& list, TextFile& out) {
    const UtilConfig& cfg = gUtilConfig;
    const std::string& entry = st.entryLine;
    if (entry.empty()) return;
    size_t d = MacroPos(st.dayHeader, "@DATE");
    if (!st.dayHeader.empty()) {
        std::string header = st.dayHeader;
        OverwriteAt(header, d, "[today]");
        WriteTextLine(out, header);
    }
    // A position of 0 counts as no macro here; such a column is not filled in.
    size_t u = MacroPos(entry, "@USER:");
    size_t l = MacroPos(entry, "@LOCATION:");
    size_t t = MacroPos(entry, "@LOGON");
    // A span such as 21:05-21:17 takes 11 characters; with less room left on the line the macro
    // stays unexpanded.
    if (t > 0 && entry.size() - t < 11) t = 0;
    unsigned userWidth = u > 0 ? MacroWidth(entry, u, 6) : 0;
    unsigned locationWidth = l > 0 ? MacroWidth(entry, l, 10) : 0;

    const std::vector<HistoryItem>& items = list.items;
    size_t n = std::min<size_t>(cfg.MaxEntries, items.size());
    // No two-digit day sorts below "00", so the first entry shown gets no header of its own and
    // stands under the [today] one.
    std::string previousDay = "00";
    size_t visited = 0;
    for (size_t i = items.size(); i-- > 0 && visited < n;) {
        ++visited;
        const HistoryItem& item = items[i];
        if (!ShowsEntry(item)) {
            // An entry left out does not use up a place: with MaxEntries 10, 30 items and 2 left
            // out on the way, n grows to 12 and 10 are still shown. It stops at the list's size.
            if (n < items.size()) ++n;
            continue;
        }
        const HistoryRecord& rec = item.record;
        std::string day = rec.date.substr(0, 2);
        if (!st.dayHeader.empty() && previousDay > day) {
            std::string header = st.dayHeader;
            std::string stamp(1, '[');
            stamp += rec.date.substr(0, 6);
            stamp += ']';
            OverwriteAt(header, d, stamp);
            WriteTextLine(out, header);
        }
        previousDay = day;

        bool bbs = IsBbsEntry(rec);
        std::string user = bbs ? (cfg.UseHandles ? rec.text1 : rec.text4)
                               : (cfg.UseHandles ? rec.text4 : rec.text3);
        std::string location = bbs ? rec.text3 : rec.text2;
        // Removed before the text is cut and padded, or these characters would count towards the
        // column's width.
        user = WithoutCtrlX(user);
        location = WithoutCtrlX(location);

        std::string line = entry;
        std::string rate6 = Cut(PadLeft(std::to_string(rec.connectRate), 6), 6);
        // @BAUD@ goes first because @BAUD is its beginning. Each value is as wide as its macro
        // (9600 becomes two spaces and 9600, or one space for @BAUD), so t, l and u, measured in
        // the unexpanded entry line, still fit.
        ReplaceEvery(line, "@BAUD@", rate6);
        ReplaceEvery(line, "@BAUD", rate6.substr(1));
        ReplaceEvery(line, "@N#", PadLeft(std::to_string(item.node), 3));
        if (t > 0) OverwriteAt(line, t, rec.startTime + "-" + EndTime(rec.startTime, rec.minutes));
        // Caller texts go in after the replacements, so a macro name inside one of them is not
        // expanded.
        if (l > 0 && locationWidth > 0) OverwriteAt(line, l, Column(location, locationWidth));
        if (u > 0 && userWidth > 0) OverwriteAt(line, u, Column(user, userWidth));
        WriteTextLine(out, line);
    }
}

} // namespace

bool ShowsEntry(const HistoryItem& item) {
    if (IsHiddenBbsEntry(item.record) && !gUtilConfig.HiddenUsers) return false;
    if (item.record.connectRate <= 0 && !gUtilConfig.LocalCalls) return false;
    return true;
}

HistoryList BulletinList(bool ordered) {
    HistoryList list;
    list.ordered = ordered;
    list.keep = gUtilConfig.MaxEntries;
    // The same test runs again in WriteEntries, so a list filled without it would still show the
    // right entries.
    list.shows = ShowsEntry;
    return list;
}

void WriteBulletin(const HistoryList& list, bool ansi, const std::string& templateBase,
                   const std::string& outputName) {
    std::string tplPath = TemplatePath(templateBase, ansi);
    // Only this form is skipped; the callers write the other one with a call of its own.
    if (outputName.empty()) {
        LogLine(std::string("No file name for the ") + (ansi ? "ANSi" : "ASCii") + " " +
                templateBase + " bulletin in KVXUTIL.CMP, not written");
        return;
    }
    RendererState st;
    RenderTemplate(tplPath, outputName, BulletinOutputName(outputName, gRunContext.NodeNumber),
                   ansi, std::string(ansi ? "ANS" : "ASC") + " TPL not found : " + tplPath,
                   [&](std::string& line, TextFile& out) {
                       if (IsDayHeaderLine(line)) {
                           st.dayHeader = line;
                       } else if (IsEntryLine(line)) {
                           st.entryLine = line;
                           // The list is written here and now, with the day header seen so far; a
                           // second entry line in the template would write it again.
                           WriteEntries(st, list, out);
                       } else {
                           ReplaceEvery(line, "@NUM", std::to_string(gUtilConfig.MaxEntries));
                           ReplaceBbsName(line);
                           WriteTextLine(out, line);
                       }
                   });
}

void MultiLcCommand() {
    PutIntText("KVXUTiL /MULTiLC");
    LogLine("Writing multinode lastcaller");
    // One list takes the calls of all nodes, so MaxEntries limits them together, not each node.
    HistoryList list = BulletinList(true);
    for (unsigned node = 1; node <= gUtilConfig.CheckNodes; ++node)
        LoadHistory(list, true, static_cast<uint16_t>(node));
    WriteBulletin(list, false, "MULTILC", gUtilConfig.MultiLcAscFile);
    WriteBulletin(list, true, "MULTILC", gUtilConfig.MultiLcAnsFile);
}

void OutCommand() {
    PutIntText("KVXUTiL /OUT");
    LogLine("Writing Outgoing Mail ANSi.");
    HistoryList list = BulletinList(!gRunContext.NoSortFlag);
    LoadHistory(list, false, gRunContext.NodeNumber);
    WriteBulletin(list, false, "OUTMAIL", gUtilConfig.OutAscFile);
    WriteBulletin(list, true, "OUTMAIL", gUtilConfig.OutAnsFile);
}
