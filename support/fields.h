// Little-endian fields of the stored records (messages, packets, the setup
// record, histories, RemoteAccess files, the nodelist): numbers and texts read
// from and written into a byte image at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t value);
void PutU32(uint8_t* p, uint32_t value);

// A length-prefixed text field of capacity n (n + 1 bytes): a length byte above
// n is cut to n when read; a longer text is cut to n when written.
std::string ReadPascalString(const uint8_t* field, size_t capacity);
void WritePascalString(uint8_t* field, size_t capacity, const std::string& text);

// A NUL-padded text field of size bytes: the text ends at the first NUL or at the
// end of the field, whichever comes first; written cut to size and padded with NUL.
std::string ReadNulText(const uint8_t* field, size_t size);
void WriteNulText(uint8_t* field, size_t size, const std::string& text);
