#ifndef TESSELA_TEXTSCANNING_H
#define TESSELA_TEXTSCANNING_H

// Number and line scanning shared by the text readers. Files come from outside, so every
// function here works on a bounded character range, never reads past its end and never
// allocates in proportion to a count announced by the file.
//
// ScanDouble and ScanInteger follow the rules of C++ stream extraction: leading white space is
// skipped, then the longest prefix that forms a number is taken; "nan", "inf" and hexadecimal
// forms are not numbers. A decimal number too large for a double converts to an infinity, which
// the readers refuse; one too small converts to zero or a subnormal.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tessela
{

namespace TextScanning
{
// Reads one line without its line feed and without a carriage return right before it.
// False at the end of the stream when nothing was read.
bool ReadLine(std::istream& in, std::string& line);

// Reads the next line and tells whether it ended with a line feed (false for the last line of a
// file that does not end with one).
bool ReadLine(std::istream& in, std::string& line, bool& endedWithLineFeed);

// Scans one floating-point number from [cursor, end). On success stores it, moves cursor past
// it and returns true; on failure leaves cursor where the number should have started (after the
// white space) and returns false.
bool ScanDouble(const char*& cursor, const char* end, double& value);

// As ScanDouble for a decimal integer; a value outside the 64-bit range fails.
bool ScanInteger(const char*& cursor, const char* end, std::int64_t& value);

// C's atof on a piece of text that need not be terminated: leading white space, an optional
// sign, a decimal or hexadecimal number, "inf" or "nan"; 0 when nothing converts.
double ConvertLikeAtof(const char* begin, const char* end);

// Whether c is white space in the "C" locale.
// The words of line: the runs of characters between white space, in order.
std::vector<std::string> SplitWords(const std::string& line);

inline bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}

}

#endif
