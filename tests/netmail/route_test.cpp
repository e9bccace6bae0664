// Which systems a ROUTE pattern covers, and which of several lines wins.
#include "netmail/packet.h"

#include <gtest/gtest.h>

// A bare node means point 0 alone, so 2:240/9 misses 2:240/9.3, while a star after the slash takes
// in points too. Net 70000 is paired with 4464 because 70000 - 65536 = 4464: a number cut to 16
// bits would match wrongly.
TEST(RoutePattern, CoversItsSystems) {
    struct Case {
        const char* pattern;
        const char* address;
        bool covered;
    } cases[] = {
        {"*", "1:2/3.4", true},
        {"2:*", "2:5020/1.0", true},
        {"2:*", "1:5020/1.0", false},
        {"2:240/*", "2:240/9.3", true},
        {"2:240/*", "2:241/9.0", false},
        {"2:240/*", "1:240/9.0", false},
        {"2:240/9", "2:240/9.0", true},
        {"2:240/9", "2:240/9.3", false},
        {"2:240/9.3", "2:240/9.3", true},
        // Stars elsewhere, and a zone or net that is no number, cover nothing.
        {"2:240/9*", "2:240/9.0", false},
        {"2:*/9", "2:240/9.0", false},
        {"*:240/*", "2:240/9.0", false},
        {"2:70000/*", "2:4464/1.0", false},
        {"", "0:0/0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RouteCovers(c.pattern, ParseAddress(c.address)), c.covered)
            << c.pattern << " " << c.address;
}

TEST(RoutePattern, FirstCoveringLineWins) {
    // All three patterns cover 2:5020/77, so only their order picks the winner; a leading star
    // line would take every address here.
    std::vector<RouteRule> rules = {{"2:5020/77", ParseAddress("2:5020/2")},
                                    {"2:5020/*", ParseAddress("2:5020/1")},
                                    {"*", ParseAddress("2:240/1")}};
    // The list is captured by reference, so the lookup after pop_back sees it shortened.
    auto via = [&](const char* address) {
        const RouteRule* rule = FirstRouteFor(rules, ParseAddress(address));
        return rule ? FormatAddress(rule->via) : std::string("none");
    };
    EXPECT_EQ(via("2:5020/77"), "2:5020/2.0");
    EXPECT_EQ(via("2:5020/78"), "2:5020/1.0");
    EXPECT_EQ(via("1:2/3"), "2:240/1.0");
    // Without the star line no pattern covers zone 1, and the null result becomes "none".
    rules.pop_back();
    EXPECT_EQ(via("1:2/3"), "none");
}
