// Routine text and number helpers on code page 437 texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string UpperCase(const std::string& s); // ASCII letters only, as DOS does
std::string LowerCase(const std::string& s);
std::string TrimLeft(const std::string& s);  // blanks
std::string TrimRight(const std::string& s); // blanks
std::string Trim(const std::string& s);
bool SameText(const std::string& a, const std::string& b); // without regard to case
bool StartsWith(const std::string& s, const std::string& prefix);
// A whole decimal number, or false (the text is not a number).
bool ParseDecimal(const std::string& s, long& value);
// The decimal value of a text, 0 when it is not a number.
long DecimalOr0(const std::string& s);
std::string PadLeft(const std::string& s, size_t width, char fill = ' ');
std::string PadRight(const std::string& s, size_t width, char fill = ' ');
std::string Cut(const std::string& s, size_t width);
// The lines of a text, each ended by LF or CR LF (the line end dropped) or by the
// end of the text; a text that ends with its line end gives no empty last line.
std::vector<std::string> TextLines(const std::string& text);
std::string TwoDigits(unsigned value); // with leading zero
// "05 Mar"; a month outside 1 to 12 shows "???".
std::string DayMonthText(unsigned day, unsigned month);
std::string MonthName(unsigned month);
