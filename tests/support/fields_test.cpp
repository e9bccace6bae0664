/*
 * Checks how numbers and texts lie in fixed-size byte fields: numbers low byte first, texts with a
 * length byte or with NUL padding, and cut to the field.
 */
#include "support/fields.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Fields, NumbersAreLittleEndian) {
    uint8_t b[4] = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(GetU16(b), 0x1234);
    EXPECT_EQ(GetU32(b), 0x56781234u);
    uint8_t w[4] = {};
    PutU32(w, 0xA1B2C3D4u);
    EXPECT_EQ(0, std::memcmp(w, "\xD4\xC3\xB2\xA1", 4));
    PutU16(w, 0xFFEE);
    EXPECT_EQ(0, std::memcmp(w, "\xEE\xFF\xB2\xA1", 4));
}

TEST(Fields, PascalTextsAreCutToTheirCapacity) {
    uint8_t f[6] = {200, 'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(ReadPascalString(f, 5), "abcde"); // oversized length byte
    // The capacity leaves out the length byte, so 3 takes four bytes and drops the z.
    WritePascalString(f, 3, "wxyz");
    EXPECT_EQ(f[0], 3);
    EXPECT_EQ(ReadPascalString(f, 5), "wxy");
}

TEST(Fields, NulTextsEndAtTheFirstNulOrTheField) {
    const uint8_t unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(ReadNulText(unterminated, 3), "abc");
    uint8_t f[5];
    std::memset(f, 'x', sizeof f);
    WriteNulText(f, 5, "hi");
    EXPECT_EQ(0, std::memcmp(f, "hi\0\0\0", 5));
    EXPECT_EQ(ReadNulText(f, 5), "hi");
    // A text that fills the field leaves no room for a NUL; the reader stops at the size.
    WriteNulText(f, 5, "toolongtext");
    EXPECT_EQ(ReadNulText(f, 5), "toolo");
}
