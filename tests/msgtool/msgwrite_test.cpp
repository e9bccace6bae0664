// The pieces of kvxmsg write that need no system: addresses as a sysop types them,
// the subjects of requests, the text's lines and the serial rule.
#include "msgtool/msgserial.h"
#include "msgtool/msgwrite.h"

#include <gtest/gtest.h>

// Accepted texts are compared through FormatAddress, so a point that was not typed shows as ".0",
// a domain is dropped and leading zeros go.
TEST(KvxmsgAddress, TypedAddresses) {
    const std::pair<const char*, const char*> accepted[] = {
        {"2:240/1", "2:240/1.0"},
        {"2:240/1.7", "2:240/1.7"},
        {"2:240/1@fidonet", "2:240/1.0"},
        {"1:0/0", "1:0/0.0"},
        {"65535:65535/65535.65535", "65535:65535/65535.65535"},
        {"002:0240/01", "2:240/1.0"},
    };
    for (const auto& [text, formatted] : accepted) {
        FidoAddress a;
        EXPECT_TRUE(ParseAddressStrictly(text, a)) << text;
        EXPECT_EQ(FormatAddress(a), formatted) << text;
    }
    // Zero is refused as a zone ("0:240/1") though net and node may be 0, as "1:0/0" above shows;
    // 65536 is one past the highest number accepted.
    for (const char* text : {"", "2:240", "240/1", "2/240:1", "0:240/1", "2:240/1.", "2:240/ 1",
                             " 2:240/1", "2:240/1.2.3", "2:240/65536", "2:240/1.x", "a:b/c",
                             "2::240/1", "2:240/1 ", "2:-1/3", "123456:1/1"}) {
        // No text in the list contains a 9, so a field stored before the parse failed would show
        // up in the second check.
        FidoAddress a{9, 9, 9, 9};
        EXPECT_FALSE(ParseAddressStrictly(text, a)) << text;
        EXPECT_EQ(FormatAddress(a), "9:9/9.9") << text; // left as it was
    }
}

TEST(KvxmsgRequest, SubjectListsNamesAndPasswords) {
    EXPECT_EQ(RequestSubject({"FILES"}), "FILES");
    // A password becomes a word of its own behind its name, and the empty one in "*.ZIP!" adds no
    // word.
    EXPECT_EQ(RequestSubject({"FILES", "NODELIST!SECRET", "*.ZIP!"}),
              "FILES NODELIST !SECRET *.ZIP");
    EXPECT_EQ(RequestSubject({"A!B!C"}), "A !B!C"); // the first '!' ends the name
}

TEST(KvxmsgText, LinesFromStandardInput) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},
        {"a\n\n\nb\n", {"a", "", "", "b"}},
        {"cr\rinside\n", {"cr\rinside"}},
    };
    for (const auto& [input, lines] : cases) {
        // Starts as the opposite of the expected value, so BodyLines has to set it itself, even
        // for empty input.
        bool lost = true;
        EXPECT_EQ(BodyLines(input, lost), lines) << input;
        EXPECT_FALSE(lost);
    }
    bool lost = false;
    // U+2603 has no CP437 code and becomes "?", which sets lost; U+00E9 becomes the single byte
    // 0x82, and the typed "?" stays.
    EXPECT_EQ(BodyLines("\xE2\x98\x83 caf\xC3\xA9?\n", lost),
              std::vector<std::string>{"? caf\x82?"});
    EXPECT_TRUE(lost);
}

// In these cases the result is the larger of the clock (second argument) and the first argument
// plus one, so it is above the first argument even when the clock is not.
TEST(KvxmsgSerial, CountsUpPastTheClock) {
    EXPECT_EQ(NextSerialValue(0, 0x6B27D7BE), 0x6B27D7BEu);
    EXPECT_EQ(NextSerialValue(0x6B27D7BE, 0x6B27D7BE), 0x6B27D7BFu); // the same second
    EXPECT_EQ(NextSerialValue(0x6B27D7C5, 0x6B27D7BF), 0x6B27D7C6u); // the clock set back
    EXPECT_EQ(NextSerialValue(0x6B27D7BE, 0x6B27D800), 0x6B27D800u);
}
