/*
 * Turns the argument list into one record of settings and checks that they fit together.
 * ParseMsgToolArguments empties the record, takes the command from the first argument and walks
 * the rest once, left to right; CheckCommand runs last, when the whole combination is known. The
 * helpers work on the same file-wide record, which other code reads through a const reference. Bad
 * input ends the run inside Refuse, so the code after a check can count on it having passed.
 */
#include "msgtool/msgargs.h"

#include "msgtool/msgoutput.h"
#include "platform/runtime.h"
#include "support/text.h"

#include <algorithm>

namespace {

MsgToolArgs gRecord;

// PrintTo writes these lines without conversion, so they must be UTF-8 already, and it adds the
// line end.
const char* const kUsage[] = {
    "Usage: kvxmsg write --to NAME --dest ADDRESS --subject TEXT [OPTION]... < TEXT",
    "       kvxmsg write --to NAME --dest ADDRESS --attach FILE... [--kfs|--tfs] [OPTION]...",
    "       kvxmsg write --to NAME --dest ADDRESS --request FILE[!PASSWORD]... [OPTION]...",
    "       kvxmsg list [--folder DIR]",
    "       kvxmsg show N|PATH [--folder DIR]",
    "       kvxmsg --help | --version",
    "",
    "Writes stored netmail (*.MSG) for kvxutil /TOSS, lists and shows it.",
    "",
    "write: the message text comes from standard input (UTF-8).",
    "  --to NAME, --from NAME   recipient and sender, at most 35 characters",
    "                           (--from defaults to SYSOP of the mailer configuration)",
    "  --dest ADDRESS           destination, zone:net/node or zone:net/node.point",
    "  --orig ADDRESS           origin (default: the AKA chosen for the destination)",
    "  --subject TEXT           at most 71 characters",
    "  --crash, --hold, --direct, --immediate   the flavour the toss gives it",
    "  --attach FILE...         file attach; the subject is the list of files",
    "  --kfs, --tfs             kill or truncate the attached files once sent",
    "  --request FILE[!PASSWORD]...   file request; the subject is the list",
    "  --private                the private bit",
    "  --no-check               attach files that do not exist yet",
    "",
    "Common options:",
    "  --folder DIR             the netmail folder (default: NETMAIL of the mailer",
    "                           configuration)",
    "  --node N                 the node number (default: TASK, else 1)",
    "  --config PATH            the mailer configuration, as kvxutil's /C:",
    "",
    "Exit status: 0 done, 1 refused input, 2 KVXUTIL.CMP missing, 3 a missing folder,",
    "5 no permission; a runtime error ends with its I/O code.",
};

bool IsWriteCommand() {
    return gRecord.command == MsgToolCommand::Write;
}

// What counts is whether the field is set, not what it holds: an empty value, as in --subject=,
// fills it too, and a second --subject is then refused.
void Once(std::optional<std::string>& field, const std::string& name, const std::string& value) {
    if (field) Refuse(kExitRefused, "--" + name + " is given twice");
    field = value;
}

// The same flavour twice passes. With --crash --hold the field already holds 'C' when 'H' arrives,
// and the run ends.
void SetFlavour(char flavour, const std::string& name) {
    if (gRecord.flavour != 0 && gRecord.flavour != flavour)
        Refuse(kExitRefused, "--" + name + " beside another flavour: a message has one");
    gRecord.flavour = flavour;
}

// What a command needs beside its options.
void CheckCommand() {
    const MsgToolArgs& a = gRecord;
    if (a.command == MsgToolCommand::Show && a.showTarget.empty())
        Refuse(kExitRefused, "show needs a message number or path");
    // The checks below concern write alone; list needs nothing beside its name.
    if (a.command != MsgToolCommand::Write) return;
    if (!a.to) Refuse(kExitRefused, "write needs --to NAME");
    if (!a.dest) Refuse(kExitRefused, "write needs --dest ADDRESS");
    // A file message keeps its file list in the subject, so exactly one of --subject, --attach and
    // --request has to be present.
    bool files = !a.attach.empty() || !a.request.empty();
    if (!a.attach.empty() && !a.request.empty())
        Refuse(kExitRefused, "--attach and --request go into separate messages");
    if (files && a.subject)
        Refuse(kExitRefused, std::string("--subject beside --") +
                                 (a.attach.empty() ? "request" : "attach") +
                                 ": the subject is the list of files");
    if (!files && !a.subject) Refuse(kExitRefused, "write needs --subject, --attach or --request");
    if ((a.kfs || a.tfs) && a.attach.empty())
        Refuse(kExitRefused, std::string(a.kfs ? "--kfs" : "--tfs") + " needs --attach");
    if (a.kfs && a.tfs)
        Refuse(kExitRefused, "--kfs and --tfs together: a file is killed or truncated");
}

} // namespace

void ShowMsgToolUsage(std::FILE* stream) {
    for (const char* line : kUsage) PrintTo(stream, line);
}

// Compares the counts of question marks, so that those the user typed are not taken for losses:
// "Why?" gives 1 against 1, while the same text with one unmappable character gives 2 against 1.
bool LostCharacters(const std::string& utf8, const std::string& cp437) {
    return std::count(cp437.begin(), cp437.end(), '?') > std::count(utf8.begin(), utf8.end(), '?');
}

// Bound to the record itself, so readers see the result of each new parse. ResetMsgToolArgs
// assigns into that object and leaves the reference valid.
const MsgToolArgs& gMsgToolArgs = gRecord;

void ResetMsgToolArgs() {
    gRecord = MsgToolArgs{};
}

void ParseMsgToolArguments(const std::vector<std::string>& args, bool lostCharacters) {
    // Without this, Once would refuse options left from an earlier parse, and the file lists would
    // grow on top of the old ones.
    ResetMsgToolArgs();
    MsgToolArgs& a = gRecord;
    a.lostCharacters = lostCharacters;
    if (args.empty()) {
        ShowMsgToolUsage(stderr);
        // No arguments at all count as refused input, with the usage on standard error; --help
        // only sets the command and leaves the printing to the caller.
        plat::ExitProgram(kExitRefused, plat::RunEnd::AsItIs);
    }
    const std::string& command = args[0];
    // The short form -h is known only in this place. Later it lacks the "--" and is handled as a
    // plain word.
    if (command == "--help" || command == "-h") {
        a.command = MsgToolCommand::Help;
        return;
    }
    if (command == "--version") {
        a.command = MsgToolCommand::Version;
        return;
    }
    if (command == "write")
        a.command = MsgToolCommand::Write;
    else if (command == "list")
        a.command = MsgToolCommand::List;
    else if (command == "show")
        a.command = MsgToolCommand::Show;
    else
        Refuse(kExitRefused, "unknown command " + command + " (write, list or show; see --help)");

    // Points into the record while plain words belong to a file list, and is null otherwise. The
    // next option ends the list: in --attach A B --crash C, A and B are attached and C is refused
    // as unexpected.
    std::vector<std::string>* collecting = nullptr; // the files after --attach, --request
    std::string collectingFor;
    auto endCollecting = [&]() {
        if (collecting && collecting->empty())
            Refuse(kExitRefused, "--" + collectingFor + " needs at least one file");
        collecting = nullptr;
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!StartsWith(word, "--")) {
            if (collecting)
                collecting->push_back(word);
            else if (a.command == MsgToolCommand::Show && a.showTarget.empty())
                a.showTarget = word;
            else
                Refuse(kExitRefused, "unexpected argument " + word);
            continue;
        }
        endCollecting();
        std::string name = word.substr(2);
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so later ones stay in the value: --subject=a=b gives the name
        // "subject" and the value "a=b".
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }
        // Takes the text after '=' or else the next argument, and moves i so that the loop does
        // not meet that word again. The word is taken even if it begins with "--": --subject --x
        // makes "--x" the subject. Each call may use up a word, so call it once for an option.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) Refuse(kExitRefused, "--" + name + " needs a value");
            return args[++i];
        };
        auto flag = [&]() {
            if (inlineValue) Refuse(kExitRefused, "--" + name + " takes no value");
        };
        auto writeOnly = [&]() {
            if (!IsWriteCommand()) Refuse(kExitRefused, "--" + name + " belongs to write");
        };

        // Returns without CheckCommand, so that an incomplete command such as write --help still
        // gets its help.
        if (name == "help") {
            a.command = MsgToolCommand::Help;
            return;
        } else if (name == "folder") {
            Once(a.folder, name, value());
        } else if (name == "config") {
            Once(a.config, name, value());
        } else if (name == "node") {
            std::string text = value();
            long number = 0;
            // The range is checked on the long, before the cast: 65536 would otherwise turn into
            // node 0. A later --node replaces an earlier one.
            if (!ParseDecimal(text, number) || number < 0 || number > 0xFFFF)
                Refuse(kExitRefused, "--node " + text + " is no node number (0 to 65535)");
            a.node = static_cast<uint16_t>(number);
        } else if (name == "to" || name == "from" || name == "subject" || name == "dest" ||
                   name == "orig") {
            // Comes before value(), so that list --to is told that the option belongs to write,
            // not that a value is lacking.
            writeOnly();
            std::optional<std::string>& field = name == "to"        ? a.to
                                                : name == "from"    ? a.from
                                                : name == "subject" ? a.subject
                                                : name == "dest"    ? a.dest
                                                                    : a.orig;
            Once(field, name, value());
        } else if (name == "crash" || name == "hold" || name == "direct" || name == "immediate") {
            writeOnly();
            flag();
            // The four names begin with different letters, so the first one serves as the code:
            // immediate gives 'I'. A new flavour would need a letter of its own.
            SetFlavour(static_cast<char>(UpperCase(name)[0]), name);
        } else if (name == "attach" || name == "request") {
            writeOnly();
            collecting = name == "attach" ? &a.attach : &a.request;
            collectingFor = name;
            // With --attach=A B the list starts with A, and B still joins it in the next round.
            if (inlineValue) collecting->push_back(*inlineValue);
        } else if (name == "kfs" || name == "tfs" || name == "private" || name == "no-check") {
            writeOnly();
            flag();
            bool& field = name == "kfs"       ? a.kfs
                          : name == "tfs"     ? a.tfs
                          : name == "private" ? a.isPrivate
                                              : a.noCheck;
            field = true;
        } else if (name == "version") {
            a.command = MsgToolCommand::Version;
            return;
        } else {
            Refuse(kExitRefused, "unknown option " + word + " (see --help)");
        }
    }
    // An --attach as the last word meets no further option, so its empty list has to be caught
    // here. CheckCommand could not tell it from a missing --attach.
    endCollecting();
    CheckCommand();
}
