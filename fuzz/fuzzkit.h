// Helpers for the fuzz targets: one scratch directory per fuzzing process (the
// current directory, mapped as drive C:), whole files from input bytes, the two
// ways a reader may end the run, and the checks whose failure is a finding.
#pragma once

#include "platform/runtime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzkit {

// Made on the first call, removed when the process ends; made the current
// directory (so libFuzzer must be given absolute paths) and mapped as drive C:,
// with a headless console, so that nothing a target shows reaches the terminal.
// Ends without '/'.
const std::string& Scratch();
// A path inside the scratch directory.
std::string InScratch(const std::string& name);

// Creates or replaces a file of the scratch directory (directories on the way too).
void WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& name); // empty when missing
void RemoveFile(const std::string& name);      // a missing file is no error

// The input as up to maxParts texts, cut at each separator; the last part keeps
// the rest, separators included.
std::vector<std::string> Split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t maxParts);

// Runs a reader that may end the run through the runtime's error exit or the
// program's end; gives 0, or the code it ended with.
template <class Body> int Guarded(Body&& body) {
    try {
        body();
    } catch (const plat::RuntimeError& e) {
        return e.code == 0 ? -1 : e.code;
    } catch (const plat::ProgramExit& e) {
        return e.code == 0 ? -1 : e.code;
    }
    return 0;
}

// A broken promise of the code under test: reported and the process aborted, so
// libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* file, int line, const char* what);

} // namespace fuzzkit

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) fuzzkit::Fail(__FILE__, __LINE__, #cond);                                     \
    } while (0)
