// Phonebooks built byte by byte, in the three layouts the converter reads.
#pragma once

#include <cstdint>
#include <string>

namespace phonefix {

// A length-prefixed text field of `width` bytes; the bytes after the text are filled
// with '#' so that a reader that looks past the length shows up. lengthByte overrides
// the stored length (for damaged books).
inline std::string Field(const std::string& text, size_t width, int lengthByte = -1) {
    std::string f(1, static_cast<char>(lengthByte >= 0 ? lengthByte : text.size()));
    f += text;
    f.resize(width, '#');
    return f;
}

inline std::string Word(uint16_t w) {
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}

// Terminate's header; the entry count at offset 42 is deliberately wrong, records run
// to the end of the file.
inline std::string TerminateHeader(uint16_t count = 99) {
    std::string h(101, '\0');
    h.replace(42, 2, Word(count));
    return h;
}

inline std::string TerminateRecord(const std::string& name, const std::string& phone,
                                   const std::string& password) {
    return Field(name, 31) + Field(phone, 45) + Field(password, 171);
}

inline std::string Fd202Record(const std::string& name, const std::string& phone, uint16_t flags) {
    return Field(name, 31) + Field(phone, 48) + Word(flags) + std::string(9, '\x7F');
}

inline std::string Fd220Record(const std::string& name, const std::string& phone,
                               const std::string& password, uint16_t flags) {
    return Field(name, 31) + Field(phone, 35) + Field(password, 30) + Word(flags) +
           std::string(9, '\x7F');
}

} // namespace phonefix
