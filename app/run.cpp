/*
 * Carries one run from start-up to exit. Main installs the end handler, lets SetUpRun fill the
 * process-wide settings, draws the start screen from them, dispatches the command and exits. The
 * order matters: the arguments choose the mailer configuration, which in turn supplies the log
 * name, the netmail folder and the screen's colours. The start screen leaves a window between its
 * frame and the bottom row for the command's output.
 */
#include "app/run.h"

#include "app/arguments.h"
#include "app/commands.h"
#include "bbs/rasettings.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/startup.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "nodes/domains.h"
#include "nodes/passwords.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/screenkit.h"
#include "support/text.h"

namespace {

constexpr int kScreenWidth = 80;
constexpr size_t kCommandLineWidth = 69;
// An info row has one blank before the value, hence one column less: 1 + 8 + 1 + 1 + 68 + 1 = 80.
constexpr size_t kInfoValueWidth = 68;

// Writes text centred in 79 columns, then clears the rest of the line.
void WriteCenteredRow(const std::string& text) {
    size_t width = kScreenWidth - 1;
    // A text of 19 characters gets (79 - 19) / 2 = 30 blanks. The test keeps the unsigned
    // subtraction from wrapping on a longer text, which is cut instead.
    size_t before = text.size() < width ? (width - text.size()) / 2 : 0;
    WriteText(Cut(std::string(before, ' ') + text, width));
    ClearToEndOfLine();
}

// The attribute stays set afterwards; the info rows rely on this to write their value in the
// colour of the blank before it.
void WriteIn(uint8_t attr, const std::string& text) {
    SetTextAttr(attr);
    WriteText(text);
}

// The run's end handler: restores the window and attribute and puts the cursor below
// the output.
void TidyScreenAtEnd() {
    int x1 = 1, y1 = 1, x2 = kScreenWidth, y2 = 1;
    GetWindow(x1, y1, x2, y2);
    int x = WhereX();
    // WhereY counts from the window's top: row 3 of a window starting at row 8 is screen row 10.
    // It must be read before SetWindow changes the window.
    int y = y1 + WhereY() - 1;
    int last = plat::Rows() - 1;
    SetWindow(1, 1, kScreenWidth, last);
    SetTextAttr(0x07);
    // The usage screen's window includes the bottom row, so the cursor can be below the new
    // window.
    if (y > last) y = last;
    GotoXY(x, y);
    if (x > 1) NewLine();
}

} // namespace

void InstallPasswordProvider() {
    MutableMessageContext().PasswordProvider = PasswordForAddress;
}

void ShowStartScreen() {
    const MailerConfig& mc = gMailerConfig;
    const auto& color = mc.Colors;
    int rows = plat::Rows();
    gKitSettings.NormalAttr = color[4];
    gKitSettings.FrameAttr = color[3];
    gKitSettings.HighlightAttr = color[5];

    SetTextAttr(0x07);
    SetWindow(1, 1, kScreenWidth, rows);
    ClearWindow();
    GotoXY(1, 1);
    SetTextAttr(color[1]);
    WriteCenteredRow(std::string("\xC4\xCD\xFE ") + kProgramName + " " + kProgramVersion +
                     " \xFE\xCD\xC4");

    GotoXY(1, 2);
    std::string node = "NODE" + std::to_string(gRunContext.NodeNumber);
    WriteIn(color[6], "\xDA");
    WriteIn(color[8], node);
    // The fill brings the node name to 8 columns; NODE12 gets two. A name over 8 characters would
    // wrap the subtraction without the test.
    WriteIn(color[6], std::string(node.size() < 8 ? 8 - node.size() : 0, '\xC4') + "\xC2" +
                          std::string(69, '\xC4') + "\xBF");

    const std::pair<const char*, std::string> info[] = {
        {"KvxDir", gUtilConfig.MailerDir},
        {"NetMail", mc.NetmailDir},
        {"OutBound", mc.OutboundDir},
        {"Adress", FormatAddress(mc.MainAka)},
    };
    // Four rows from 3 to 6 leave y at 7 for the bottom border. The output window's fixed top, row
    // 8, must move if a row is added.
    int y = 3;
    for (const auto& [label, value] : info) {
        GotoXY(1, y++);
        WriteIn(color[6], "\xB3");
        WriteIn(color[7], PadRight(label, 8));
        WriteIn(color[6], "\xB3");
        WriteIn(color[7], " ");
        WriteText(PadRight(Cut(value, kInfoValueWidth), kInfoValueWidth));
        WriteIn(color[6], "\xB3");
    }

    GotoXY(1, y);
    // Cut before it is measured, so the border's length below cannot go under zero: /TOSS leaves
    // 69 - 5 = 64 line characters.
    std::string commandLine = UpperCase(Cut(gRunContext.CommandLine, kCommandLineWidth));
    WriteIn(color[6], "\xC0" + std::string(8, '\xC4') + "\xC1" +
                          std::string(kCommandLineWidth - commandLine.size(), '\xC4'));
    WriteIn(color[8], commandLine);
    WriteIn(color[6], "\xD9");

    GotoXY(1, rows);
    SetTextAttr(color[2]);
    WriteCenteredRow("[OS\xFD] [SHARE]");

    SetTextAttr(mc.TextColor);
    SetWindow(1, 8, kScreenWidth, rows - 1);
    GotoXY(1, 1);
}

void SetDefaults() {
    SetDefaultConfig();
    MutableMessageContext().Attributes = 6;
}

void SetUpRun(int argc, char** argv) {
    RunContext& rc = MutableRunContext();
    SetConfigLineHandlers({AddDomain, AddConfigNodeData, LoadNodeDataFile});
    rc.StartDate = plat::Now();
    rc.ProgramDir = ProgramDirOf(argc > 0 ? argv[0] : "");
    LoadRaSettings();
    SaveScreen();
    SetDefaults();
    // An empty Command is how DispatchCommand recognises a line without a command.
    rc.Command.clear();
    // On the screen, not in the log: no log is chosen yet; where the record was
    // looked for follows the screen on standard error.
    LoadUtilConfig(
        [](const std::string& line) {
            WriteText(line);
            NewLine();
        },
        plat::NoteOnStandardError);
    ParseArguments(argc, argv);

    // Needs the parsed arguments, as /C: and the node number select the file.
    rc.MailerCfgPath = MailerCfgPathFor(rc.ConfigOverride, rc.NodeNumber);
    LoadMailerConfig(rc.MailerCfgPath, rc.TossNetmailDir);
    const MailerConfig& mc = gMailerConfig;
    SetLogFileName(RunLogName(mc.LogFile, rc.NodeNumber));

    MessageContext& message = MutableMessageContext();
    message.PidName = kProgramName;
    message.PidVersion = kProgramVersion;
    message.NetmailFolder = mc.NetmailDir;
    InstallPasswordProvider();
}

int Main(int argc, char** argv) {
    const RunContext& rc = gRunContext;
    // Installed first, so that an exit during the start-up, such as from the usage screen, is
    // covered too.
    plat::SetRunEndHandler(TidyScreenAtEnd);
    SetUpRun(argc, argv);

    PutIntText(kProgramName);
    ShowStartScreen();
    if (gMailerConfig.ShortLog)
        LogLine("----- [" + DayMonthText(rc.StartDate.day, rc.StartDate.month) + "]");
    else
        LogLine(std::string(16, '-'));

    // A command may end the run itself with its own exit code, as /BINKDHIST does without MAILER
    // BINKD; the lines below are then not reached.
    DispatchCommand();
    if (rc.Command != "/PINT") PutIntText("KVXUTiL was here ;)");
    plat::ExitProgram(0);
}
