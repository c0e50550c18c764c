/*
 * Splits text into lines, words and numbers for the readers. ScanDouble first walks the characters
 * to find where a number ends, then converts exactly that range, falling back to strtod when the
 * value is out of range. ScanInteger lets from_chars find the end itself. Both move the caller's
 * cursor, so repeated calls walk through a line or a whole file.
 */
#include "io/TextScanning.h"

#include <sstream>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tessela
{

namespace TextScanning
{
namespace
{
// Numbers longer than this are converted from a heap copy; ordinary ones use the stack.
constexpr std::size_t ShortNumberLength = 64;

// Unlike std::isdigit, this needs no cast for negative char values and ignores the locale.
bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

const char* SkipSpace(const char* cursor, const char* end)
{
  while (cursor != end && IsSpace(*cursor))
  {
    ++cursor;
  }
  return cursor;
}

// strtod on a copy, for the rare cases from_chars does not settle (out of range).
double ConvertWithStrtod(const char* begin, const char* end)
{
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // Strictly less, to leave room for the terminator: 63 characters fit with '\0' at index 63,
  // while 64 go to the heap.
  if (length < ShortNumberLength)
  {
    char buffer[ShortNumberLength];
    std::copy(begin, end, buffer);
    buffer[length] = '\0';
    return std::strtod(buffer, nullptr);
  }
  std::vector<char> buffer(begin, end);
  buffer.push_back('\0');
  return std::strtod(buffer.data(), nullptr);
}
}

bool ReadLine(std::istream& in, std::string& line)
{
  bool endedWithLineFeed = false;
  return ReadLine(in, line, endedWithLineFeed);
}

bool ReadLine(std::istream& in, std::string& line, bool& endedWithLineFeed)
{
  if (!std::getline(in, line))
  {
    endedWithLineFeed = false;
    return false;
  }
  // getline sets eof only when it runs out of input before a line feed: "a\nb" gives true for "a"
  // and false for "b".
  endedWithLineFeed = !in.eof();
  if (!line.empty() && line.back() == '\r')
  {
    line.pop_back();
  }
  return true;
}

bool ScanDouble(const char*& cursor, const char* end, double& value)
{
  const char* start = SkipSpace(cursor, end);
  // Moved before any check, so after a failure the cursor stands on the offending word, which
  // NumberStream::Where in the ARANZ reader quotes.
  cursor = start;
  const char* p = start;
  if (p != end && (*p == '+' || *p == '-'))
  {
    ++p;
  }
  // The sign is left out of the converted range because from_chars rejects a leading '+'; it is
  // applied at the end.
  const char* mantissa = p;
  std::size_t digits = 0;
  while (p != end && IsDigit(*p))
  {
    ++p;
    ++digits;
  }
  if (p != end && *p == '.')
  {
    ++p;
    while (p != end && IsDigit(*p))
    {
      ++p;
      ++digits;
    }
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0)
  {
    return false;
  }
  if (p != end && (*p == 'e' || *p == 'E'))
  {
    // An exponent mark must be followed by digits; stream extraction fails on "1e" alone.
    const char* exponent = p + 1;
    if (exponent != end && (*exponent == '+' || *exponent == '-'))
    {
      ++exponent;
    }
    if (exponent == end || !IsDigit(*exponent))
    {
      return false;
    }
    while (exponent != end && IsDigit(*exponent))
    {
      ++exponent;
    }
    p = exponent;
  }
  double parsed = 0.0;
  const std::from_chars_result result = std::from_chars(mantissa, p, parsed);
  if (result.ec == std::errc::result_out_of_range)
  {
    // On a range error from_chars leaves parsed unchanged; strtod tells the cases apart, giving
    // infinity for "1e400" and zero for "1e-400".
    parsed = ConvertWithStrtod(mantissa, p);
  }
  else if (result.ec != std::errc() || result.ptr != p)
  {
    return false;
  }
  // Negating the parsed value also keeps the sign of "-0".
  value = (*start == '-') ? -parsed : parsed;
  cursor = p;
  return true;
}

bool ScanInteger(const char*& cursor, const char* end, std::int64_t& value)
{
  const char* start = SkipSpace(cursor, end);
  cursor = start;
  const char* p = start;
  if (p != end && *p == '+')
  {
    ++p;
  }
  std::int64_t parsed = 0;
  const std::from_chars_result result = std::from_chars(p, end, parsed);
  if (result.ec != std::errc())
  {
    return false;
  }
  // from_chars accepts a sign only as '-', and a '+' followed by '-' is no number.
  if (p != start && *p == '-')
  {
    return false;
  }
  value = parsed;
  // Stops at the first character that is no digit: "12;" stores 12 and leaves the cursor on ';'.
  cursor = result.ptr;
  return true;
}

// Has no way to signal failure: "abc" and "0" both give 0. The copy supplies the terminator that
// atof needs.
double ConvertLikeAtof(const char* begin, const char* end)
{
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length < ShortNumberLength)
  {
    char buffer[ShortNumberLength];
    std::copy(begin, end, buffer);
    buffer[length] = '\0';
    return std::atof(buffer);
  }
  std::vector<char> buffer(begin, end);
  buffer.push_back('\0');
  return std::atof(buffer.data());
}

std::vector<std::string> SplitWords(const std::string& line)
{
  std::vector<std::string> words;
  std::istringstream stream(line);
  std::string word;
  // A blank line yields an empty vector, so callers must check before taking the first word.
  while (stream >> word)
  {
    words.push_back(word);
  }
  return words;
}
}

}
