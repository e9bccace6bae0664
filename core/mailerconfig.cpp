/*
 * Turns the mailer's text configuration into one record that lives as long as the program.
 * LoadMailerConfig resets the record, calls ReadMailerConfig and then brings the directories into
 * their final form. ReadMailerConfig splits the lines with ParseConfigLine and gives those that
 * hold to HandleKeyword, which sets a field, hands the line to an installed handler, or calls
 * ReadMailerConfig again for an INCLUDE. Macros are expanded while the lines are read, so node
 * number and start date must be in the run context, and the handlers installed, before the read
 * begins. The binkd settings gather in a record of their own, copied over by the outermost read.
 */
#include "core/mailerconfig.h"

#include "core/log.h"
#include "core/runcontext.h"
#include "platform/runtime.h"
#include "support/calendar.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

namespace {

MailerConfig gRecord;

} // namespace

// Bound to the record itself, so readers see a reset or a new read at once, and during a read they
// see it half filled.
const MailerConfig& gMailerConfig = gRecord;

MailerConfig& MutableMailerConfig() {
    return gRecord;
}

void ResetMailerConfig() {
    // Brings back the default colours and the AKA count of 1; the installed line handlers stay.
    gRecord = MailerConfig{};
}

namespace {

// Applied after the macros are expanded, so it limits the path as it will be used, not as it was
// written.
constexpr size_t kTextMax = 255;
unsigned gIncludeDepth = 0; // files of the configuration open at this moment
ConfigLineHandlers gLineHandlers;
// The binkd keywords as read so far; they go into the record only at the end of the
// read, and only when a MAILER BINKD line was among the lines, before or after them.
BinkdSettings gBinkdLines;

// Counts one open file for as long as it lives, so the depth falls again however its block is
// left. Copies are forbidden because a copy's destructor would lower a count that the copy never
// raised.
struct IncludeLevel {
    IncludeLevel() { ++gIncludeDepth; }
    ~IncludeLevel() { --gIncludeDepth; }
    IncludeLevel(const IncludeLevel&) = delete;
    IncludeLevel& operator=(const IncludeLevel&) = delete;
};

// Every occurrence, left to right; the replacement is not searched again.
std::string ReplaceAll(const std::string& text, const std::string& macro,
                       const std::string& replacement) {
    std::string out;
    // Start of the text not yet copied, just past the last macro found. The macro must not be
    // empty: it would be found at the same place for ever.
    size_t from = 0;
    for (size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, from)) {
        out += text.substr(from, at - from) + replacement;
        from = at + macro.size();
    }
    return out + text.substr(from);
}

// Day 1 is 1 January; a month outside 1 to 12 counts as January. 5 March 2024 gives 59 + 5, and 1
// more for the leap day: 65.
unsigned DayOfYear(const plat::DateTime& date) {
    static const unsigned before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    unsigned month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    unsigned day = before[month - 1] + date.day;
    if (month > 2 && IsLeapYear(date.year)) ++day;
    return day;
}

// Two decimal digits, or 0.
unsigned ColorNumber(const std::string& text) {
    if (text.size() < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
        return 0;
    return static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
}

// The number, its separator, then the blanks before the next number.
std::string DropColorNumber(const std::string& text) {
    // Three characters go whatever they are, so each number must be written with two digits; "07
    // 01" leaves "01", and "01" leaves nothing.
    return TrimLeft(text.size() > 3 ? text.substr(3) : std::string());
}

// A number that does not fit 16 bits becomes 0 instead of wrapping round: 65537 gives 0, not 1.
uint16_t Word(const std::string& text) {
    long value = DecimalOr0(text);
    return value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

// A path of the binkd keywords: a DOS-form one in upper case, as the program
// directory is, a POSIX one as written.
std::string BinkdPath(const std::string& value) {
    std::string path = Cut(ExpandMacros(value), kTextMax);
    return plat::IsDosForm(path) ? UpperCase(path) : path;
}

// Splits at blanks only; tabs have become blanks in ReadMailerConfig by then. A run of blanks
// yields no empty words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// "ROUTE [<pattern>] <address>"; without a pattern the route is for every system. A
// line whose address is not a full one (zone:net/node) or whose pattern holds other
// than digits and ":/.*" is passed over, rather than routing mail to 0:0/0.
void AddRoute(const std::string& value) {
    std::vector<std::string> words = Words(value);
    if (words.empty()) return;
    std::string pattern = words.size() == 1 ? "*" : words[0];
    std::string via = words.size() == 1 ? words[0] : words[1];
    // Cuts off a domain: "2:240/100@fidonet" becomes "2:240/100". Without an '@' find returns npos
    // and the whole word stays.
    via = via.substr(0, via.find('@'));
    size_t colon = via.find(':');
    if (via.empty() || via[0] < '0' || via[0] > '9' || colon == std::string::npos ||
        via.find('/', colon) == std::string::npos)
        return;
    if (pattern.find_first_not_of("0123456789:/.*") != std::string::npos) return;
    // Rules are kept in the order of their lines, duplicates included; words after the address
    // have been ignored.
    gBinkdLines.Routes.push_back({pattern, ParseAddress(via)});
}

// A value that is no number from 0 to 65535 leaves the node of an earlier line, or none, in place.
void SetBinkdNode(const std::string& value) {
    long number = 0;
    if (ParseDecimal(value, number) && number >= 0 && number <= 0xFFFF)
        gBinkdLines.Node = static_cast<uint16_t>(number);
}

// 0 is refused as a number because in the record it stands for CPS. A later CPS line takes back a
// fixed rate; an invalid value changes nothing.
void SetBinkdRate(const std::string& value) {
    long number = 0;
    if (SameText(value, "CPS"))
        gBinkdLines.FixedRate = 0;
    else if (ParseDecimal(value, number) && number >= 1 && number <= long{kBinkdRateMax})
        gBinkdLines.FixedRate = static_cast<uint32_t>(number);
}

// True for the keywords of a binkd system, which are held aside.
bool HandleBinkdKeyword(const std::string& keyword, const std::string& value) {
    BinkdSettings& b = gBinkdLines;
    if (keyword == "BINKDCFG") {
        b.ConfigFile = BinkdPath(value);
    } else if (keyword == "ROUTE") {
        AddRoute(value);
    } else if (keyword == "INBOUND") {
        b.InboundDir = BinkdPath(value);
    } else if (keyword == "WOHSOURCE") {
        // Any value other than BSO sets this to false, so the last WOHSOURCE line decides.
        b.WohFromOutbound = SameText(value, "BSO");
    } else if (keyword == "BINKDLOG") {
        b.LogFile = BinkdPath(value);
    } else if (keyword == "BINKDINHIST") {
        b.InHistory = BinkdPath(value);
    } else if (keyword == "BINKDOUTHIST") {
        b.OutHistory = BinkdPath(value);
    } else if (keyword == "BINKDNODE") {
        SetBinkdNode(value);
    } else if (keyword == "BINKDRATE") {
        SetBinkdRate(value);
    } else {
        return false;
    }
    return true;
}

// Must not return: ReadMailerConfig goes on to read from the file straight after this call. The
// I/O code becomes the exit code.
[[noreturn]] void OpenFailed(const std::string& path, int code) {
    if (code == plat::kFileNotFound || code == plat::kPathNotFound) {
        LogLine(OutsideText(path) + " not found" + plat::UnmappedDriveNote(path));
        StatusLine("Please configure KORVEX correctly!\a");
    } else if (code == plat::kAccessDenied) {
        LogLine("File access denied for " + OutsideText(path));
        StatusLine("Please try again later.\a");
    } else {
        LogLine("Unhandled error [" + std::to_string(code) + "] while opening " +
                OutsideText(path));
        StatusLine("Please try again later.\a");
    }
    plat::ExitProgram(code, plat::RunEnd::AsItIs);
}

// Expects the keyword in upper case, as ParseConfigLine delivers it; an unknown one is passed over
// without a message. A repeated keyword mostly replaces the earlier value, but AKA lines add up,
// and VERSION7 and SHORTLOG can only be switched on.
void HandleKeyword(const std::string& keyword, const std::string& value) {
    MailerConfig& mc = gRecord;
    if (HandleBinkdKeyword(keyword, value)) return;
    if (keyword == "MAILER") {
        // Only this value switches: another MAILER line, the Korvex mailer's own if
        // it has one, changes nothing.
        if (SameText(value, "BINKD")) mc.BinkdMode = true;
    } else if (keyword == "COMPORT") {
        mc.ComPort = Word(value);
    } else if (keyword == "NETMAIL") {
        mc.NetmailDir = Cut(ExpandMacros(value), kTextMax);
    } else if (keyword == "OUTBOUND") {
        mc.OutboundDir = Cut(ExpandMacros(value), kTextMax);
    } else if (keyword == "LOGFILE") {
        mc.LogFile = Cut(ExpandMacros(value), kTextMax);
    } else if (keyword == "SEMAPHOR") {
        mc.SemaphoreDir = Cut(ExpandMacros(value), kTextMax);
    } else if (keyword == "AKA") {
        // The count is the next free entry and starts at 1. After 80 addresses it is 81, one past
        // the last index, and further AKA lines are dropped.
        if (mc.AkaCount > kMaxAkas) return;
        mc.Akas[mc.AkaCount] = ParseAddress(value.substr(0, value.find('@')));
        // Set here as well as in LoadMailerConfig, so it also holds after a ReadMailerConfig
        // called on its own.
        if (mc.AkaCount == 1) mc.MainAka = mc.Akas[1];
        ++mc.AkaCount;
    } else if (keyword == "DOMAIN") {
        // Handlers run in the middle of the read, so they see only the settings of the lines above
        // theirs.
        if (gLineHandlers.domain) gLineHandlers.domain(value);
    } else if (keyword == "VERSION7") {
        mc.Version7 = true;
    } else if (keyword == "NODELIST") {
        mc.NodelistDir = Cut(WithTrailingSeparator(ExpandMacros(value)), kTextMax);
    } else if (keyword == "SYSOP") {
        mc.SysopName = Cut(value, kSysopNameMax);
    } else if (keyword == "SHORTLOG") {
        mc.ShortLog = true;
    } else if (keyword == "COLOR") {
        ParseColors(value);
    } else if (keyword == "NODEDATA") {
        if (gLineHandlers.nodeData) gLineHandlers.nodeData(value);
    } else if (keyword == "NODEDATAFILE") {
        if (gLineHandlers.nodeDataFile) gLineHandlers.nodeDataFile(ExpandMacros(value));
    } else if (keyword == "INCLUDE") {
        // Recursion with this file still open: the included lines take effect before the next line
        // here, and later lines can override them.
        ReadMailerConfig(ExpandMacros(value));
    }
}

} // namespace

void SetConfigLineHandlers(const ConfigLineHandlers& handlers) {
    gLineHandlers = handlers;
}

bool ParseConfigLine(const std::string& line, std::string& keyword, std::string& value) {
    keyword.clear();
    value.clear();
    std::string rest = TrimLeft(line);
    if (rest.empty() || rest[0] == ';') return false;

    // %NAME=VALUE% before the keyword: the line holds only where NAME is exactly VALUE.
    size_t blank = rest.find(' ');
    std::string first = rest.substr(0, blank);
    size_t equals = first.find('=');
    // "%TASK=2% AKA 2:240/1" gives the name TASK and the wanted value 2. The test covers only the
    // text up to the first blank, so a wanted value cannot contain one.
    if (first.size() >= 2 && first.front() == '%' && first.back() == '%' &&
        equals != std::string::npos && equals < first.size() - 1) {
        std::string name = first.substr(1, equals - 1);
        std::string wanted = first.substr(equals + 1, first.size() - equals - 2);
        // The comparison respects case. A condition with nothing after it counts as one that does
        // not hold.
        if (blank == std::string::npos || plat::GetEnv(name) != wanted) return false;
        rest = TrimLeft(rest.substr(blank + 1));
        if (rest.empty() || rest[0] == ';') return false;
        // The text has changed, so its first blank is looked up anew. Only one condition is
        // evaluated; a second would be taken for the keyword.
        blank = rest.find(' ');
    }

    if (blank == std::string::npos) {
        keyword = UpperCase(rest);
    } else {
        keyword = UpperCase(rest.substr(0, blank));
        value = TrimLeft(TrimRight(rest.substr(blank + 1)));
    }

    // The first %NAME% of the value stands for that environment variable.
    size_t open = value.find('%');
    if (open != std::string::npos) {
        size_t close = value.find('%', open + 1);
        if (close != std::string::npos)
            value = value.substr(0, open) + plat::GetEnv(value.substr(open + 1, close - open - 1)) +
                    value.substr(close + 1);
    }
    return true;
}

// Macro names match only in the case shown here; "$t" stays as written.
std::string ExpandMacros(const std::string& text) {
    const plat::DateTime& date = gRunContext.StartDate;
    std::string s = ReplaceAll(text, "$T", std::to_string(gRunContext.NodeNumber));
    // Uses the port read so far: after a reset, a $P above the COMPORT line becomes 0.
    s = ReplaceAll(s, "$P", std::to_string(gMailerConfig.ComPort));
    s = ReplaceAll(s, "*DD", TwoDigits(date.day));
    s = ReplaceAll(s, "*MM", TwoDigits(date.month));
    s = ReplaceAll(s, "*YY", TwoDigits(date.year % 100));
    // Weeks are counted from 1 January, not from a weekday: days 1 to 6 give 01, day 7 gives 02,
    // day 65 gives 65 / 7 + 1 = 10, and the last days of the year 53.
    s = ReplaceAll(s, "*WW", TwoDigits(DayOfYear(date) / 7 + 1));
    return s;
}

// Takes pairs of foreground and background. A value that ends early leaves the remaining colours
// as they were.
void ParseColors(const std::string& value) {
    std::string rest = value;
    for (unsigned color = 1; color <= 8; ++color) {
        if (rest.empty()) return;
        unsigned foreground = ColorNumber(rest);
        rest = DropColorNumber(rest);
        unsigned background = ColorNumber(rest);
        rest = DropColorNumber(rest);
        // Foreground in the low four bits, background above: "15 01" gives 15 + 16 = 31, or 0x1F.
        // The cast keeps eight bits, so a background of 16 wraps to 0.
        gRecord.Colors[color] = static_cast<uint8_t>(foreground + 16 * background);
        if (color == 4) gRecord.TextColor = gRecord.Colors[color];
    }
}

void ReadMailerConfig(const std::string& path) {
    // Tested before the file is opened: with 16 files open, the seventeenth ends the run.
    if (gIncludeDepth >= kMaxIncludeDepth) {
        LogLine("INCLUDE of " + OutsideText(path) + " nested more than " +
                std::to_string(kMaxIncludeDepth) + " files deep; does a file include itself?");
        StatusLine("Please configure KORVEX correctly!\a");
        plat::ExitProgram(kIncludeTooDeepExitCode, plat::RunEnd::AsItIs);
    }
    // Only the outermost read starts afresh; an included file must add to the binkd lines its
    // parent has already read.
    if (gIncludeDepth == 0) gBinkdLines = BinkdSettings{};
    {
        TextFile f;
        int rc = OpenFileRead(f, path);
        if (rc != plat::kOk) OpenFailed(path, rc);
        IncludeLevel level;
        while (!TextEof(f)) {
            std::string line = ReadTextLine(f);
            // ParseConfigLine and Words know only the blank as a separator.
            for (char& c : line)
                if (c == '\t') c = ' ';
            std::string keyword, value;
            if (ParseConfigLine(line, keyword, value)) HandleKeyword(keyword, value);
        }
        CloseTextFile(f);
    }
    // The block above has ended its IncludeLevel, so the depth is back to 0 for the outermost file
    // alone. Testing inside the block would never find 0.
    if (gIncludeDepth == 0) {
        // Replaces the settings as a whole, so values of an earlier read do not linger. BinkdMode
        // itself is not cleared by a read, only by a reset.
        if (gRecord.BinkdMode) gRecord.Binkd = gBinkdLines;
        gBinkdLines = BinkdSettings{};
    }
}

void LoadMailerConfig(const std::string& path, const std::string& netmailDir) {
    ResetMailerConfig();
    // Goes in before the read, so that a NETMAIL line in the file overrides it.
    gRecord.NetmailDir = netmailDir;
    ReadMailerConfig(path);
    // Done after the read so that one place covers the passed folder and the configured values
    // alike. NodelistDir got its separator at its own line.
    gRecord.NetmailDir = WithoutTrailingSeparator(gRecord.NetmailDir);
    gRecord.OutboundDir = WithoutTrailingSeparator(gRecord.OutboundDir);
    gRecord.SemaphoreDir = WithTrailingSeparator(gRecord.SemaphoreDir);
    gRecord.MainAka = gRecord.Akas[1];
}
