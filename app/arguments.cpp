#include "app/arguments.h"

#include "app/commands.h"

#include "core/address.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/startup.h"
#include "core/version.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/screenkit.h"
#include "support/text.h"

#include <initializer_list>
#include <vector>

namespace {

constexpr int kScreenWidth = 80;

// The program arguments (without the program name) and the parser's position.
std::vector<std::string> gArgs;
// Stands on the argument being parsed, not on the next one: the loop in ParseArguments adds one
// after ParseArgument returns, so an operand reader leaves it on the last argument it used.
size_t gArgIndex = 0;

void WaitForEnter() {
    // 72 blanks and the 7 characters of the prompt make 79 columns, one short of the screen width,
    // so the cursor stays on the row that WaitForEnterAndErase clears.
    WriteText(std::string(72, ' ') + "[Enter]");
    if (ReadKey() == 0) ReadKey(); // an extended key comes as 0 and its scan code
}

// The first page's prompt makes room for the second page.
void WaitForEnterAndErase() {
    WaitForEnter();
    GotoXY(1, WhereY());
    ClearToEndOfLine();
}

// The usage screen's option lines of one page, from the command table.
std::vector<std::string> OptionLines(int page) {
    std::vector<std::string> lines;
    for (const CommandEntry* c = CommandsBegin(); c != CommandsEnd(); ++c) {
        if (c->page != page) continue;
        for (const std::string& line : TextLines(c->usage)) lines.push_back(line);
    }
    return lines;
}

void WriteLines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        WriteText(line);
        NewLine();
    }
}

void WriteLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        WriteText(line);
        NewLine();
    }
}

void WriteCenteredLine(const std::string& text) {
    size_t width = 79;
    size_t before = text.size() < width ? (width - text.size()) / 2 : 0;
    WriteText(std::string(before, ' ') + text);
    NewLine();
}

// Logo, version and notice, for the usage screen.
void ShowBanner() {
    const std::string rule(40, '\xCD');
    const std::string logo[] = {
        "\xC9" + rule + "\xBB",
        "\xBA \xDB\xDB \xDC\xDB\xDF \xDB\xDB   \xDB\xDB \xDF\xDB\xDC \xDC\xDB\xDF                 "
        "\xBA",
        "\xBA \xDB\xDB\xDB\xDB    \xDF\xDB\xDC\xDB\xDF    \xDB\xDB\xDB     U T i L       \xBA",
        "\xBA \xDB\xDB \xDF\xDB\xDC   \xDF\xDB\xDF   \xDC\xDB\xDF \xDF\xDB\xDC                 "
        "\xBA",
        "\xBA      netmail  outbound  bulletins      \xBA",
        "\xC8" + rule + "\xBC",
    };
    for (const std::string& line : logo) WriteCenteredLine(line);
    WriteCenteredLine(std::string("Version ") + kProgramVersion);
    WriteCenteredLine("Utility for the Korvex mailer and the RemoteAccess BBS");
}

} // namespace

// The address of a system the outbound gets an entry for. One without a node number
// ("2:240") would name the net's host by accident: refused, with the reason. The
// host itself is asked for as 2:240/0.
FidoAddress SystemAddress(const std::string& raw) {
    // the runs of digits as the parser reads them: zone, net, then the node
    size_t pos = 0;
    for (int run = 0; run < 2; ++run) {
        while (pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9') ++pos;
        ++pos;
    }
    if (pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9') return ParseAddress(raw);
    std::string line =
        "No node number in the address " + UpperCase(raw) + " (a net's host is <zone>:<net>/0)";
    LogLine(line);
    plat::NoteOnStandardError(line);
    plat::ExitProgram(kExitWrongParameter);
}

// At the end of the list this gives false and leaves both the index and raw as they were, so
// callers that reuse raw must test the result. Adding to the index, not subtracting from the size,
// avoids a wrap-around for an empty list.
bool NextArgument(std::string& raw) {
    if (gArgIndex + 1 >= gArgs.size()) return false;
    raw = gArgs[++gArgIndex];
    return true;
}

// Path texts are upper-cased only in DOS form: on Linux the case of a POSIX path matters.
std::string PathArgument(const std::string& raw) {
    return plat::IsDosForm(raw) ? UpperCase(raw) : raw;
}

// The addresses in upper case as every argument; the target directory after the
// ';' as any path text.
std::string DpollArgument(const std::string& raw) {
    size_t semicolon = raw.find(';');
    if (semicolon == std::string::npos) return UpperCase(raw);
    return UpperCase(raw.substr(0, semicolon)) + ";" + PathArgument(raw.substr(semicolon + 1));
}

void ParseNetmailDir(const std::string&) {
    std::string raw;
    if (NextArgument(raw))
        MutableRunContext().NetmailDirArg = WithoutTrailingSeparator(PathArgument(raw));
}

void ParseImport(const std::string&) {
    std::string raw;
    // INBOUND of the mailer configuration wins, as NETMAIL does over /TOSS <folder>.
    if (NextArgument(raw))
        MutableRunContext().ImportInboundDir = WithoutTrailingSeparator(PathArgument(raw));
}

void ParseToss(const std::string&) {
    RunContext& rc = MutableRunContext();
    std::string raw;
    if (!NextArgument(raw)) return;
    if (UpperCase(raw) == "/SLOW") {
        rc.FastToss = false;
        return;
    }
    // The mailer configuration is read over it, so a NETMAIL line there wins.
    rc.TossNetmailDir = WithoutTrailingSeparator(PathArgument(raw));
    if (!NextArgument(raw)) return;
    if (UpperCase(raw) == "/SLOW")
        rc.FastToss = false;
    else
        --gArgIndex; // an option of its own: parsed normally
}

void ParseSend(const std::string&) {
    RunContext& rc = MutableRunContext();
    std::string raw;
    if (NextArgument(raw)) rc.TargetAddress = SystemAddress(raw);
    if (NextArgument(raw)) rc.FileArg = raw;
    std::string flavour;
    NextArgument(flavour);
    std::string upper = UpperCase(flavour);
    if (upper.size() != 1 || std::string("CDFHI").find(upper[0]) == std::string::npos) ShowUsage();
    rc.FlavourArg = flavour[0];
}

void ParseRequest(const std::string&) {
    RunContext& rc = MutableRunContext();
    std::string raw;
    if (NextArgument(raw)) rc.TargetAddress = SystemAddress(raw);
    if (!NextArgument(raw)) ShowUsage();
    rc.FileArg = raw;
    if (NextArgument(raw)) rc.PasswordArg = raw;
}

void ParsePint(const std::string&) {
    std::string text;
    std::string raw;
    while (NextArgument(raw)) text += raw + " ";
    text = Cut(text, kPintTextMax);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    MutableRunContext().PintText = text;
}

void ParsePoll(const std::string&) {
    RunContext& rc = MutableRunContext();
    std::string raw;
    if (!NextArgument(raw)) ShowUsage();
    rc.TargetAddress = SystemAddress(raw);
    rc.FlavourArg = 'I';
}

void ParseTimeLog(const std::string& rest) {
    MutableRunContext().TlArg = PathArgument(rest);
}

void ParseDiskPoll(const std::string& rest) {
    MutableRunContext().DpollArg = DpollArgument(rest);
}

std::string HelpText() {
    std::string text = "Usage: kvxutil [/NODE<nr>] [/C:<mailer config>] <option>\n"
                       "       kvxutil --help | --version\n\n"
                       "The option must be one of:\n";
    for (int page : {1, 2})
        for (const std::string& line : OptionLines(page)) text += "  " + line + "\n";
    text += "\nEnvironment:\n"
            "  KVXUTIL_DIR    the program directory, which holds KVXUTIL.CMP\n"
            "  KVX_DRIVE_<X>  the directory that stands for drive X: in DOS-style paths\n"
            "  TASK           the node number (before /NODE<nr>)\n"
            "  KVX_FLOW_PATHS host: DOS-style attach paths go into flow files as host paths\n\n"
            "MAILER BINKD in the mailer configuration switches on its binkd keywords\n"
            "(BINKDCFG, ROUTE, INBOUND, ...); without it they are passed over. With it\n"
            "/TOSS packs plain netmail too, /CLEAN keeps binkd's polls and files, /WOH\n"
            "reads the outbound, /DLC counts binkd's log, /IMPORT takes its inbound and\n"
            "/BINKDHIST puts its sessions into the call histories.\n\n"
            "Without arguments or with a wrong one, the usage screen is shown. kvxutil(1)\n"
            "tells the commands, the files and the exit codes.\n";
    return text;
}

std::string VersionLine() {
    return std::string(kProgramName) + " " + kProgramVersion;
}

void ParseArgument(const std::string& argument) {
    RunContext& rc = MutableRunContext();
    std::string arg = UpperCase(argument);
    if (StartsWith(arg, "/C:")) {
        rc.ConfigOverride = PathArgument(TrimLeft(argument.substr(3)));
    } else if (arg == "/ANS") {
        rc.AnsFlag = true;
    } else if (arg == "/NS") {
        rc.NoSortFlag = true;
    } else if (arg == "/NOEEP") {
        rc.NoEepFlag = true;
    } else if (StartsWith(arg, "/DRVREP=")) {
        std::string rest = arg.substr(8);
        size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            rc.DriveFrom = rest.substr(0, colon);
            rc.DriveTo = rest.substr(colon + 1);
        }
    } else if (StartsWith(arg, "/NODE")) {
        rc.NodeNumber = NodeNumberOf(arg.substr(5));
    } else if (const CommandEntry* command = FindCommand(arg)) {
        rc.Command = command->option;
        if (command->parse) {
            std::string option = command->option;
            command->parse(command->prefix ? argument.substr(option.size()) : std::string());
        }
    } else if (arg.size() >= 2 && arg[1] == 'S') {
        // Switches of other tools in the same batch line (/S:5) are let through.
        long number = 0;
        if (!ParseDecimal(arg.size() > 3 ? arg.substr(3) : std::string(), number)) ShowUsage();
    } else {
        ShowUsage();
    }
}

void ParseArguments(int argc, char** argv) {
    std::string task = plat::GetEnv("TASK");
    if (!task.empty()) MutableRunContext().NodeNumber = NodeNumberOf(task);
    gArgs.clear();
    for (int i = 1; i < argc; ++i) gArgs.push_back(plat::Utf8ToCp437(argv[i]));
    if (gArgs.empty()) ShowUsage();
    for (gArgIndex = 0; gArgIndex < gArgs.size(); ++gArgIndex) ParseArgument(gArgs[gArgIndex]);
    std::string line;
    for (const std::string& a : gArgs) line += a + " ";
    if (!line.empty()) line.pop_back();
    MutableRunContext().CommandLine = line;
}

void ShowUsage() {
    if (!gArgs.empty()) {
        std::string line = "Wrong paramter : ";
        for (const std::string& a : gArgs) line += a + " ";
        LogLine(line);
        // the usage screen scrolls the log line away
        plat::NoteOnStandardError(line);
    }
    SetWindow(1, 1, kScreenWidth, plat::Rows());
    SetTextAttr(0x07);
    ClearWindow();
    ShowBanner();
    WriteText(std::string(79, '\xC4'));
    NewLine();
    WriteLines({"Usage : KVXUTIL.EXE [/NODE<nr>] [/C:<KVX-Config>] <Option>     ", "",
                "/NODE and/or /C: must be the first parameters if used !", "",
                "Option must be ONE of: "});
    WriteLines(OptionLines(1));
    WaitForEnterAndErase();
    WriteLines(OptionLines(2));
    WaitForEnter();
    SetTextAttr(0x07);
    // the usage asked for is no failure; a wrong parameter is
    plat::ExitProgram(gArgs.empty() ? 0 : kExitWrongParameter);
}
