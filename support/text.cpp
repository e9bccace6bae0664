/*
 * Changes, trims, pads, compares and splits strings and reads decimal numbers, handing back new
 * values and keeping no state between calls. Case changes go byte by byte over the ASCII letters,
 * so code page 437 characters pass unchanged. Trim, SameText and DecimalOr0 only combine the
 * simpler helpers.
 */
#include "support/text.h"

#include <cstring>

std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

std::string TrimLeft(const std::string& s) {
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
}

std::string TrimRight(const std::string& s) {
    size_t i = s.find_last_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(0, i + 1);
}

std::string Trim(const std::string& s) {
    // Tabs and line ends stay, as both halves look for blanks alone; a text of blanks becomes
    // empty.
    return TrimLeft(TrimRight(s));
}

bool SameText(const std::string& a, const std::string& b) {
    return UpperCase(a) == UpperCase(b);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// On false, value keeps what the caller had in it. One sign may lead, but a blank or a lone sign
// fails: "-12" gives -12, "12 " is refused.
bool ParseDecimal(const std::string& s, long& value) {
    if (s.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        i = 1;
        if (s.size() == 1) return false;
    }
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // Tested before the next digit goes in, so v stays at or below 1000000000009 and cannot
        // overflow a 64-bit long.
        if (v > 100000000000L) return false; // far beyond any field of this system
        v = v * 10 + (s[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

long DecimalOr0(const std::string& s) {
    long v = 0;
    return ParseDecimal(s, v) ? v : 0;
}

std::string PadLeft(const std::string& s, size_t width, char fill) {
    // The size test must come first: width - s.size() is unsigned and would wrap to a huge count.
    return s.size() >= width ? s : std::string(width - s.size(), fill) + s;
}

std::string PadRight(const std::string& s, size_t width, char fill) {
    return s.size() >= width ? s : s + std::string(width - s.size(), fill);
}

std::string Cut(const std::string& s, size_t width) {
    return s.size() > width ? s.substr(0, width) : s;
}

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        // At most one CR goes: "a\r\n\nb" gives "a", "" and "b".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

std::string TwoDigits(unsigned value) {
    // Higher digits are dropped, so 107 gives "07".
    value %= 100;
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string MonthName(unsigned month) {
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "???";
}

std::string DayMonthText(unsigned day, unsigned month) {
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text = TwoDigits(day);
    text += ' ';
    text += month >= 1 && month <= 12 ? names[month - 1] : "???";
    return text;
}
