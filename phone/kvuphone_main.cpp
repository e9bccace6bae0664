// KVUPHONE <MODE> <Dir>: appends a terminal phonebook's BBSes to BBSDATA.CFG.
#include "phone/phonebook.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

constexpr const char* kHelp =
    "Usage: kvuphone <MODE> <Dir>\n"
    "       kvuphone --help | --version\n\n"
    "Appends the BBSes of a terminal program's phonebook in <Dir> to BBSDATA.CFG in\n"
    "the current directory (created when missing). MODE:\n"
    "  1  Terminate 1.4+ TERMINAT.FON\n"
    "  2  FrontDoor 2.02 TERMPHON.FD\n"
    "  3  FrontDoor 2.20 TERMPHON.FD\n\n"
    "<Dir> is a Linux path or a DOS path on a drive mapped by KVX_DRIVE_<X>.\n";

} // namespace

int main(int argc, char** argv) {
    if (plat::AnswerInfoOption(argc, argv, kPhoneTitle, kHelp)) return 0;
    return plat::RunGuarded([&] {
        plat::ConsoleInit(plat::ConsoleMode::Inline);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(plat::Utf8ToCp437(argv[i]));
        try {
            ConvertPhonebook(args);
        } catch (...) {
            // The terminal is handed back first, so that "Runtime error" gets a line of
            // its own instead of being written over by the shell's prompt.
            plat::ConsoleDone();
            throw;
        }
        return 0;
    });
}
