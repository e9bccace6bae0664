/*
 * Writes code page 437 texts as UTF-8 lines to standard output or error; a refusal prints its
 * reason first and then ends the run.
 */
#include "msgtool/msgoutput.h"

#include "platform/files.h"
#include "platform/runtime.h"

#include <cstdint>

void PrintTo(std::FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
}

void PrintLine(const std::string& text) {
    PrintTo(stdout, plat::Cp437ToUtf8(text));
}

void PrintError(const std::string& text) {
    // Lines still buffered for standard output go out first, so the error follows them on a shared
    // terminal.
    std::fflush(stdout);
    PrintTo(stderr, std::string(kMsgToolName) + ": " + plat::Cp437ToUtf8(text));
}

void Refuse(int exitCode, const std::string& reason) {
    PrintError(reason);
    plat::ExitProgram(exitCode, plat::RunEnd::AsItIs);
}

// The result is already UTF-8; passing it to PrintLine would convert it twice.
std::string Harmless(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            out += plat::Utf8Of(plat::Cp437Glyph(b));
        else
            out += plat::Cp437ToUtf8(std::string(1, c));
    }
    return out;
}
