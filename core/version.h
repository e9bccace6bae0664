// The program name and version that go into the start screen, the banner, the setup
// program's title and the PID lines of what the utility writes (0xFD is a superscript
// two in code page 437).
#pragma once

constexpr const char* kProgramName = "KVXUTiL";
constexpr const char* kProgramVersion = "1.0g13\xFD";
