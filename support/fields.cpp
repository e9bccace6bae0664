/*
 * Reads and writes numbers byte by byte, so that neither the host's byte order nor the pointer's
 * alignment matters, and cuts texts to their field; the caller must supply a field of the full
 * size.
 */
#include "support/fields.h"

#include <cstring>

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

std::string ReadPascalString(const uint8_t* field, size_t capacity) {
    size_t len = field[0];
    // A length byte of 200 in a field of capacity 35 must not lead the read past the field.
    if (len > capacity) len = capacity;
    return std::string(reinterpret_cast<const char*>(field + 1), len);
}

void WritePascalString(uint8_t* field, size_t capacity, const std::string& text) {
    size_t len = text.size() > capacity ? capacity : text.size();
    // The length has a single byte, so capacity must not exceed 255. Bytes after the text keep
    // their old contents.
    field[0] = static_cast<uint8_t>(len);
    std::memcpy(field + 1, text.data(), len);
}

std::string ReadNulText(const uint8_t* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), len);
}

void WriteNulText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // A text that fills the field gets no closing NUL, which ReadNulText accepts.
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}
