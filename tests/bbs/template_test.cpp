// The template rules shared by the bulletins: macro helpers, cursor-forward
// expansion, output names, and reading templates.
#include "bbs/template.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

TEST(TemplateRules, CursorForwardBecomesBlanks) {
    struct Case {
        std::string in, out;
    };
    // A move is ESC, an opening bracket, digits and a C, and gives as many blanks as the digits
    // say; a sequence that breaks off before its C stays as it is.
    const std::vector<Case> cases = {
        {"\x1B[5C@USER:10", "     @USER:10"},
        {"a\x1B[2Cb\x1B[1Cc", "a  b c"},
        {"\x1B[1;33m@N#", "\x1B[1;33m@N#"}, // other sequences stay
        {"\x1B[C@N#", "\x1B[C@N#"},         // no digits: not a move
        {"\x1B[12", "\x1B[12"},
        {"x\x1B[999999C", "x" + std::string(254, ' ')}, // cut at 255
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandCursorForward(c.in), c.out) << c.in;
}

TEST(TemplateRules, ReplaceEvery) {
    std::string line = "@NUM of @NUM";
    ReplaceEvery(line, "@NUM", "10");
    EXPECT_EQ(line, "10 of 10");
    line = "@BBSNAME";
    ReplaceEvery(line, "@BBSNAME", "My @BBSNAME"); // would never end: left alone
    EXPECT_EQ(line, "@BBSNAME");
    // 250 dots leave room for five characters below the limit of 255, so the last four digits of
    // the replacement are cut.
    line = std::string(250, '.') + "@NUM";
    ReplaceEvery(line, "@NUM", "123456789");
    EXPECT_EQ(line, std::string(250, '.') + "12345");
    // a replacement that keeps forming the macro anew ends all the same
    line = "@NUMM";
    // The inserted M@NU meets the M left behind it, so the line holds @NUM again at its second
    // character. Only the length limit is checked here, not the resulting text.
    ReplaceEvery(line, "@NUM", "M@NU");
    EXPECT_LE(line.size(), 255u);
}

TEST(TemplateRules, PositionsWidthsAndOverwriting) {
    std::string line = "@N# @USER:20 x";
    // Positions count from 1, which leaves 0 free to mean that the macro is not in the line.
    EXPECT_EQ(MacroPos(line, "@USER:"), 5u);
    EXPECT_EQ(MacroPos(line, "@LOGON"), 0u);
    // The digits are read from position 5 + 6 = 11, right behind the macro's name, up to the
    // blank.
    EXPECT_EQ(MacroWidth(line, 5, 6), 20u);
    EXPECT_EQ(MacroWidth("@USER:20", 1, 6), 2u); // the last character never counts
    EXPECT_EQ(MacroWidth("@USER: 20 ", 1, 6), 0u);
    EXPECT_EQ(MacroWidth("@USER:260 ", 1, 6), 4u); // modulo 256
    // The line has 14 characters: a and b take positions 13 and 14, and c is dropped.
    OverwriteAt(line, 13, "abc");
    EXPECT_EQ(line, "@N# @USER:20ab"); // the line keeps its length
    EXPECT_TRUE(ContainsAny("a @BAUD", {"@CALLER:", "@BAUD"}));
    for (const char* entry : {"@CALLER:", "x@LOCATION:", "@LOGIN", "@BAUD@"})
        EXPECT_TRUE(IsEntryLine(entry)) << entry;
    // @LOGON differs from the entry macro @LOGIN by one letter and must not match it.
    EXPECT_FALSE(IsEntryLine("@USER:20 @LOGON @N#"));
    EXPECT_TRUE(IsDayHeaderLine("-- @DATE --"));
}

TEST(TemplateRules, OutputNames) {
    EXPECT_EQ(BulletinOutputName("LASTC$T.ANS", 3), "LASTC3.ANS");
    // A path with backslashes comes back in upper case, while the slash paths below keep their
    // case.
    EXPECT_EQ(BulletinOutputName("c:\\bbs\\last$t.asc", 12), "C:\\BBS\\LAST12.ASC");
    EXPECT_EQ(BulletinOutputName("/srv/bbs/Last$t$T.asc", 2), "/srv/bbs/Last22.asc");
    EXPECT_EQ(BulletinOutputName("/srv/bbs/Cost$.asc", 2), "/srv/bbs/Cost$.asc");
}

TEST(TemplateRules, TemplateLines) {
    testkit::ScratchDir dir;
    // Only a line feed ends a line, so a lone carriage return stays in the text. What exceeds 255
    // characters is dropped up to the line's end, and the \x1A ends the template.
    std::string text = "one\r\ntwo\nthree\rstill three\r\n" + std::string(300, 'x') +
                       "\r\n\r\nlast\x1A"
                       "SAUCE picture data\r\n";
    testkit::WriteFile(dir / "T.ASC", text);
    TemplateFile t;
    ASSERT_EQ(OpenTemplate(t, dir / "T.ASC"), 0);
    std::vector<std::string> lines;
    std::string line;
    while (ReadTemplateLine(t, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\rstill three",
                                               std::string(255, 'x'), "", "last"}));
}
