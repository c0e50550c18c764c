#include "io/GeometryFileChecks.h"
#include "io/TextScanning.h"

#include <vtkCellArray.h>
#include <vtkPolyData.h>

#include <vtksys/SystemTools.hxx>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace tessela
{

namespace GeometryFileChecks
{
namespace
{
// The toolkit's PLY reader keeps element counts in an int.
constexpr std::int64_t MaximumPLYCount = std::numeric_limits<int>::max();
// A header is a handful of short lines; the bound keeps a file without "end_header" from being
// scanned to its end.
constexpr int MaximumPLYHeaderLines = 10000;
// Binary STL: an 80-byte free header, a 4-byte triangle count, 50 bytes per triangle (normal and
// three corners as 12 floats, 2 attribute bytes).
constexpr std::int64_t STLHeaderBytes = 84;
constexpr std::int64_t STLTriangleBytes = 50;

// Byte size of a PLY scalar type, 0 for an unknown name. Both the old and the sized names are
// the toolkit's.
int PLYTypeSize(const std::string& type)
{
  static const struct
  {
    const char* Name;
    int Size;
  } types[] = { { "char", 1 }, { "int8", 1 }, { "uchar", 1 }, { "uint8", 1 }, { "short", 2 },
    { "int16", 2 }, { "ushort", 2 }, { "uint16", 2 }, { "int", 4 }, { "int32", 4 }, { "uint", 4 },
    { "uint32", 4 }, { "float", 4 }, { "float32", 4 }, { "double", 8 }, { "float64", 8 } };
  for (const auto& t : types)
  {
    if (type == t.Name)
    {
      return t.Size;
    }
  }
  return 0;
}

bool IsSignedIntegerType(const std::string& type)
{
  return type == "char" || type == "int8" || type == "short" || type == "int16" || type == "int" ||
         type == "int32";
}

struct PLYProperty
{
  std::string Name;
  bool IsList = false;
  std::string CountType; // lists only
  int CountSize = 0;     // lists only
  int Size = 0;          // the value's, or each list item's
  std::string Type;      // the value's, or each list item's
};

struct PLYElement
{
  std::string Name;
  std::int64_t Count = 0;
  std::vector<PLYProperty> Properties;
  // Bytes of the element's header lines (its "element" line up to the next element's or the
  // "end_header" line) and of its rows, as the checks found them.
  std::size_t HeaderBegin = 0;
  std::size_t HeaderEnd = 0;
  std::size_t DataBegin = 0;
  std::size_t DataEnd = 0;
};

enum class PLYFormat
{
  Ascii,
  BinaryLittleEndian,
  BinaryBigEndian
};

// The list of a face that the toolkit's reader turns into a polygon, whose indices it uses
// unchecked.
bool IsFaceIndexList(const PLYElement& element, const PLYProperty& property)
{
  return element.Name == "face" && property.IsList &&
         (property.Name == "vertex_indices" || property.Name == "vertex_index") &&
         property.Type.find("float") == std::string::npos && property.Type != "double";
}

struct PLYHeader
{
  PLYFormat Format = PLYFormat::Ascii;
  std::vector<PLYElement> Elements;
  std::int64_t VertexCount = 0;
  std::size_t DataOffset = 0; // first byte after the "end_header" line
  int Lines = 0;              // lines of the header, "end_header" included
};

// A whole word as a decimal integer.
bool ParseInteger(const std::string& word, std::int64_t& value)
{
  if (word.empty())
  {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(word.c_str(), &end, 10);
  // The whole word, a NUL byte inside it included, must be the number.
  if (errno != 0 || end != word.c_str() + word.size())
  {
    return false;
  }
  value = parsed;
  return true;
}

// A whole word as a finite number.
bool IsFiniteNumber(const std::string& word)
{
  if (word.empty())
  {
    return false;
  }
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size() && std::isfinite(value);
}

std::string Plural(std::int64_t count, const std::string& name)
{
  if (count == 1)
  {
    return "1 " + name;
  }
  return std::to_string(count) + " " + (name == "vertex" ? std::string("vertices") : name + "s");
}

bool ReadPLYHeader(const std::string& contents, PLYHeader& header, std::string& problem)
{
  std::size_t position = 0;
  bool hasFormat = false;
  for (int lineNumber = 1; lineNumber <= MaximumPLYHeaderLines; ++lineNumber)
  {
    if (position >= contents.size())
    {
      problem = "PLY header ends without \"end_header\"";
      return false;
    }
    std::size_t lineEnd = contents.find('\n', position);
    const bool lastLine = lineEnd == std::string::npos;
    if (lastLine)
    {
      lineEnd = contents.size();
    }
    const std::string line = contents.substr(position, lineEnd - position);
    const std::size_t lineStart = position;
    position = lastLine ? lineEnd : lineEnd + 1;
    const std::vector<std::string> words = TextScanning::SplitWords(line);
    const std::string where = " on header line " + std::to_string(lineNumber);
    // The toolkit's reader splits header words at blanks and tabs only, and crashes on a line
    // that other white space makes look right here.
    const auto control = std::find_if(line.begin(), line.end(),
      [](char c)
      { return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7f; });
    if (control != line.end())
    {
      problem = "PLY header has the control character " +
                std::to_string(static_cast<unsigned char>(*control)) + where;
      return false;
    }
    if (lineNumber == 1)
    {
      if (words.size() != 1 || words[0] != "ply")
      {
        problem = "not a PLY file: the first line is not \"ply\"";
        return false;
      }
      continue;
    }
    if (words.empty())
    {
      continue;
    }
    const std::string& keyword = words[0];
    if (keyword == "end_header")
    {
      if (!header.Elements.empty())
      {
        header.Elements.back().HeaderEnd = lineStart;
      }
      header.DataOffset = position;
      header.Lines = lineNumber;
      break;
    }
    if (keyword == "format")
    {
      if (words.size() < 2 || (words[1] != "ascii" && words[1] != "binary_little_endian" &&
                                words[1] != "binary_big_endian"))
      {
        problem =
          "unknown PLY format \"" + (words.size() < 2 ? std::string() : words[1]) + "\"" + where;
        return false;
      }
      header.Format = words[1] == "ascii"                  ? PLYFormat::Ascii
                      : words[1] == "binary_little_endian" ? PLYFormat::BinaryLittleEndian
                                                           : PLYFormat::BinaryBigEndian;
      hasFormat = true;
    }
    else if (keyword == "element")
    {
      PLYElement element;
      if (words.size() != 3 || !ParseInteger(words[2], element.Count) || element.Count < 0 ||
          element.Count > MaximumPLYCount)
      {
        problem = "bad element line \"" + line + "\"" + where;
        return false;
      }
      element.Name = words[1];
      element.HeaderBegin = lineStart;
      if (!header.Elements.empty())
      {
        header.Elements.back().HeaderEnd = lineStart;
      }
      header.Elements.push_back(element);
    }
    else if (keyword == "property")
    {
      if (header.Elements.empty())
      {
        problem = "property before any element" + where;
        return false;
      }
      PLYProperty property;
      bool valid = false;
      if (words.size() == 5 && words[1] == "list")
      {
        property.IsList = true;
        property.CountType = words[2];
        property.CountSize = PLYTypeSize(words[2]);
        property.Size = PLYTypeSize(words[3]);
        property.Type = words[3];
        property.Name = words[4];
        valid = property.CountSize > 0 && property.Size > 0 && words[2] != "float" &&
                words[2] != "float32" && words[2] != "double" && words[2] != "float64";
      }
      else if (words.size() == 3)
      {
        property.Size = PLYTypeSize(words[1]);
        property.Type = words[1];
        property.Name = words[2];
        valid = property.Size > 0;
      }
      if (!valid)
      {
        problem = "bad property line \"" + line + "\"" + where;
        return false;
      }
      header.Elements.back().Properties.push_back(property);
    }
    else if (keyword != "comment" && keyword != "obj_info")
    {
      problem = "unknown PLY header keyword \"" + keyword + "\"" + where;
      return false;
    }
    if (lineNumber == MaximumPLYHeaderLines)
    {
      problem = "PLY header has no \"end_header\" in its first " +
                std::to_string(MaximumPLYHeaderLines) + " lines";
      return false;
    }
  }
  if (!hasFormat)
  {
    problem = "PLY header has no format line";
    return false;
  }
  // The toolkit's reader crashes on vertices without one of the coordinates.
  bool hasCoordinate[3] = { false, false, false };
  for (const PLYElement& element : header.Elements)
  {
    if (element.Name != "vertex")
    {
      continue;
    }
    for (const PLYProperty& property : element.Properties)
    {
      for (int axis = 0; axis < 3; ++axis)
      {
        if (!property.IsList && property.Name == std::string(1, static_cast<char>('x' + axis)))
        {
          hasCoordinate[axis] = true;
        }
      }
    }
  }
  if (!hasCoordinate[0] || !hasCoordinate[1] || !hasCoordinate[2])
  {
    problem = "PLY header declares no vertex element with properties x, y and z";
    return false;
  }
  for (std::size_t e = 0; e < header.Elements.size(); ++e)
  {
    const PLYElement& element = header.Elements[e];
    // The toolkit's reader crashes on a name declared twice.
    for (std::size_t before = 0; before < e; ++before)
    {
      if (header.Elements[before].Name == element.Name)
      {
        problem = "PLY header declares the element \"" + element.Name + "\" twice";
        return false;
      }
    }
    if (element.Name == "vertex")
    {
      header.VertexCount = element.Count;
    }
    // The toolkit's reader frees memory it never allocated for an element without properties.
    if (element.Properties.empty())
    {
      problem = "PLY header declares the element \"" + element.Name + "\" without properties";
      return false;
    }
    // The toolkit's reader frees memory it never allocated for faces without their indices.
    if (element.Name == "face" &&
        std::none_of(element.Properties.begin(), element.Properties.end(),
          [&element](const PLYProperty& property) { return IsFaceIndexList(element, property); }))
    {
      problem = "PLY header declares faces without a list property vertex_indices";
      return false;
    }
  }
  return true;
}

// The integer of the count type at data in the file's byte order; false when it is negative.
bool ReadListCount(const unsigned char* data,
  const PLYProperty& property,
  bool bigEndian,
  std::int64_t& count)
{
  std::uint64_t raw = 0;
  for (int i = 0; i < property.CountSize; ++i)
  {
    const int shift = 8 * (bigEndian ? property.CountSize - 1 - i : i);
    raw |= static_cast<std::uint64_t>(data[i]) << shift;
  }
  if (IsSignedIntegerType(property.CountType))
  {
    const int bits = 8 * property.CountSize;
    const std::uint64_t signBit = std::uint64_t{ 1 } << (bits - 1);
    count = (raw & signBit) ? static_cast<std::int64_t>(raw) - (std::int64_t{ 1 } << bits)
                            : static_cast<std::int64_t>(raw);
  }
  else
  {
    count = static_cast<std::int64_t>(raw);
  }
  return count >= 0;
}

bool CheckBinaryPLY(const std::string& contents, PLYHeader& header, std::string& problem)
{
  const bool bigEndian = header.Format == PLYFormat::BinaryBigEndian;
  const std::int64_t size = static_cast<std::int64_t>(contents.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
  std::int64_t offset = static_cast<std::int64_t>(header.DataOffset);
  for (PLYElement& element : header.Elements)
  {
    element.DataBegin = static_cast<std::size_t>(offset);
    bool fixedSize = true;
    std::int64_t rowBytes = 0;
    for (const PLYProperty& property : element.Properties)
    {
      fixedSize = fixedSize && !property.IsList;
      rowBytes += property.Size;
    }
    if (fixedSize)
    {
      // Counts fit an int and rows are a few hundred bytes, so the product fits 64 bits.
      const std::int64_t end = offset + element.Count * rowBytes;
      if (end > size)
      {
        problem = "binary PLY ends at byte " + std::to_string(size) + ", the header's " +
                  Plural(element.Count, element.Name) + " need " + std::to_string(end);
        return false;
      }
      offset = end;
      element.DataEnd = static_cast<std::size_t>(offset);
      continue;
    }
    for (std::int64_t row = 0; row < element.Count; ++row)
    {
      for (const PLYProperty& property : element.Properties)
      {
        std::int64_t itemCount = 1;
        if (property.IsList)
        {
          if (offset + property.CountSize > size)
          {
            offset = size + 1;
            break;
          }
          if (!ReadListCount(bytes + offset, property, bigEndian, itemCount))
          {
            problem = "binary PLY has the negative list count " + std::to_string(itemCount) +
                      " at byte " + std::to_string(offset) + " in " + element.Name + " " +
                      std::to_string(row) + " of " + std::to_string(element.Count);
            return false;
          }
          offset += property.CountSize;
        }
        if (IsFaceIndexList(element, property) && offset + itemCount * property.Size <= size)
        {
          PLYProperty item = property;
          item.CountSize = property.Size;
          item.CountType = property.Type;
          for (std::int64_t i = 0; i < itemCount; ++i)
          {
            std::int64_t vertex = 0;
            const bool nonNegative =
              ReadListCount(bytes + offset + i * property.Size, item, bigEndian, vertex);
            if (!nonNegative || vertex >= header.VertexCount)
            {
              problem = "binary PLY has the vertex index " + std::to_string(vertex) + " in " +
                        element.Name + " " + std::to_string(row) + " of " +
                        std::to_string(element.Count) + ", the header declares " +
                        Plural(header.VertexCount, "vertex");
              return false;
            }
          }
        }
        offset += itemCount * property.Size;
        if (offset > size)
        {
          break;
        }
      }
      if (offset > size)
      {
        problem = "binary PLY ends at byte " + std::to_string(size) + " in " + element.Name + " " +
                  std::to_string(row) + " of the header's " + Plural(element.Count, element.Name);
        return false;
      }
    }
    element.DataEnd = static_cast<std::size_t>(offset);
  }
  return true;
}

bool CheckAsciiPLY(const std::string& contents, PLYHeader& header, std::string& problem)
{
  std::size_t position = header.DataOffset;
  int lineNumber = header.Lines;
  for (PLYElement& element : header.Elements)
  {
    element.DataBegin = std::min(position, contents.size());
    for (std::int64_t row = 0; row < element.Count; ++row)
    {
      const std::string which =
        element.Name + " " + std::to_string(row) + " of " + std::to_string(element.Count);
      if (position >= contents.size())
      {
        problem = "ASCII PLY ends after line " + std::to_string(lineNumber) + ", before " + which +
                  " (the header declares " + Plural(element.Count, element.Name) + ")";
        return false;
      }
      std::size_t lineEnd = contents.find('\n', position);
      if (lineEnd == std::string::npos)
      {
        lineEnd = contents.size();
      }
      const std::vector<std::string> words =
        TextScanning::SplitWords(contents.substr(position, lineEnd - position));
      position = lineEnd + 1;
      ++lineNumber;
      const std::string where = " on line " + std::to_string(lineNumber) + " (" + which + ")";
      std::size_t word = 0;
      bool tooFew = false;
      for (const PLYProperty& property : element.Properties)
      {
        std::int64_t itemCount = 1;
        if (property.IsList)
        {
          if (word >= words.size())
          {
            tooFew = true;
            break;
          }
          if (!ParseInteger(words[word], itemCount) || itemCount < 0)
          {
            problem = "ASCII PLY has the list count \"" + words[word] + "\"" + where;
            return false;
          }
          ++word;
        }
        for (std::int64_t item = 0; item < itemCount; ++item, ++word)
        {
          if (word >= words.size())
          {
            tooFew = true;
            break;
          }
          if (!IsFiniteNumber(words[word]))
          {
            problem = "ASCII PLY has \"" + words[word] + "\" where a number belongs" + where;
            return false;
          }
          std::int64_t vertex = 0;
          if (IsFaceIndexList(element, property) &&
              (!ParseInteger(words[word], vertex) || vertex < 0 || vertex >= header.VertexCount))
          {
            problem = "ASCII PLY has the vertex index \"" + words[word] + "\"" + where +
                      ", the header declares " + Plural(header.VertexCount, "vertex");
            return false;
          }
        }
        if (tooFew)
        {
          break;
        }
      }
      if (tooFew || word != words.size())
      {
        problem = "ASCII PLY has " + Plural(static_cast<std::int64_t>(words.size()), "value") +
                  where +
                  (tooFew ? std::string(", too few for its properties")
                          : ", expected " + std::to_string(word));
        return false;
      }
    }
    element.DataEnd = std::min(position, contents.size());
  }
  // Text past the last element means the header's counts are short of the data.
  while (position < contents.size())
  {
    std::size_t lineEnd = contents.find('\n', position);
    if (lineEnd == std::string::npos)
    {
      lineEnd = contents.size();
    }
    ++lineNumber;
    const std::vector<std::string> words =
      TextScanning::SplitWords(contents.substr(position, lineEnd - position));
    if (!words.empty())
    {
      problem = "ASCII PLY has data on line " + std::to_string(lineNumber) +
                " past the elements its header declares";
      return false;
    }
    position = lineEnd + 1;
  }
  return true;
}
}

namespace
{
// The place of an element in the order the toolkit's reader needs: the vertices, then the faces,
// then any other element (which it skips).
int ReaderRank(const PLYElement& element)
{
  return element.Name == "vertex" ? 0 : element.Name == "face" ? 1 : 2;
}

// The file with its elements, header lines and rows alike, in the reader's order; the bytes
// before the first element, between the last element and the data, and after the last row stay
// where they are. An ASCII element whose last row ends the file without a line break gets one,
// so that it does not run into the next element's first row.
std::string ArrangedPLY(const std::string& contents, const PLYHeader& header)
{
  std::vector<const PLYElement*> order;
  for (const PLYElement& element : header.Elements)
  {
    order.push_back(&element);
  }
  std::stable_sort(order.begin(), order.end(),
    [](const PLYElement* a, const PLYElement* b) { return ReaderRank(*a) < ReaderRank(*b); });
  const PLYElement& first = header.Elements.front();
  const PLYElement& last = header.Elements.back();
  std::string arranged = contents.substr(0, first.HeaderBegin);
  for (const PLYElement* element : order)
  {
    arranged += contents.substr(element->HeaderBegin, element->HeaderEnd - element->HeaderBegin);
  }
  arranged += contents.substr(last.HeaderEnd, header.DataOffset - last.HeaderEnd);
  for (const PLYElement* element : order)
  {
    arranged += contents.substr(element->DataBegin, element->DataEnd - element->DataBegin);
    if (header.Format == PLYFormat::Ascii && element->DataEnd > element->DataBegin &&
        arranged.back() != '\n')
    {
      arranged += '\n';
    }
  }
  arranged += contents.substr(last.DataEnd);
  return arranged;
}
}

bool CheckPLY(const std::string& contents, std::string& problem)
{
  std::string arranged;
  return CheckAndArrangePLY(contents, arranged, problem);
}

bool CheckAndArrangePLY(const std::string& contents, std::string& arranged, std::string& problem)
{
  arranged.clear();
  PLYHeader header;
  if (!ReadPLYHeader(contents, header, problem))
  {
    return false;
  }
  const bool whole = header.Format == PLYFormat::Ascii ? CheckAsciiPLY(contents, header, problem)
                                                       : CheckBinaryPLY(contents, header, problem);
  if (!whole)
  {
    return false;
  }
  const bool inOrder = std::is_sorted(header.Elements.begin(), header.Elements.end(),
    [](const PLYElement& a, const PLYElement& b) { return ReaderRank(a) < ReaderRank(b); });
  if (!inOrder)
  {
    arranged = ArrangedPLY(contents, header);
  }
  return true;
}

bool CheckOBJ(const std::string& contents, std::string& problem)
{
  // First the numbers, counting the points, texture coordinates and normals; then the indices,
  // which the toolkit's reader uses unchecked, against those counts.
  std::int64_t counts[3] = { 0, 0, 0 }; // v, vt, vn
  for (int pass = 0; pass < 2; ++pass)
  {
    std::size_t position = 0;
    for (std::int64_t lineNumber = 1; position < contents.size(); ++lineNumber)
    {
      std::size_t lineEnd = contents.find('\n', position);
      if (lineEnd == std::string::npos)
      {
        lineEnd = contents.size();
      }
      const std::vector<std::string> words =
        TextScanning::SplitWords(contents.substr(position, lineEnd - position));
      position = lineEnd + 1;
      if (words.empty())
      {
        continue;
      }
      const std::string& keyword = words[0];
      const std::string where = " on line " + std::to_string(lineNumber);
      const int kind = keyword == "v" ? 0 : keyword == "vt" ? 1 : keyword == "vn" ? 2 : -1;
      if (pass == 0 && kind >= 0)
      {
        const std::size_t needed = kind == 1 ? 1 : 3;
        for (std::size_t i = 1; i < words.size(); ++i)
        {
          if (!IsFiniteNumber(words[i]))
          {
            problem = "OBJ has \"" + words[i] + "\" where a number belongs" + where;
            return false;
          }
        }
        if (words.size() - 1 < needed)
        {
          problem = "OBJ has " + Plural(static_cast<std::int64_t>(words.size() - 1), "number") +
                    " after \"" + keyword + "\"" + where + ", expected " + std::to_string(needed);
          return false;
        }
        ++counts[kind];
      }
      else if (pass == 1 && (keyword == "f" || keyword == "l" || keyword == "p"))
      {
        if (words.size() < 2)
        {
          problem = "OBJ has no indices after \"" + keyword + "\"" + where;
          return false;
        }
        for (std::size_t i = 1; i < words.size(); ++i)
        {
          // "i", "i/t", "i//n" or "i/t/n": the point index is required, the others may be
          // empty; negative indices count back from the end.
          std::istringstream parts(words[i]);
          std::string part;
          for (int index = 0; std::getline(parts, part, '/'); ++index)
          {
            if (index > 2 || (index > 0 && part.empty()))
            {
              if (index > 2)
              {
                problem = "OBJ has the index \"" + words[i] + "\"" + where;
                return false;
              }
              continue;
            }
            std::int64_t value = 0;
            if (!ParseInteger(part, value) || value == 0 || value > counts[index] ||
                value < -counts[index])
            {
              const char* names[3] = { "point", "texture coordinate", "normal" };
              problem = "OBJ has the index \"" + words[i] + "\"" + where + ", the file has " +
                        Plural(counts[index], names[index]);
              return false;
            }
          }
        }
      }
    }
  }
  return true;
}

namespace
{
// The words of a text one at a time, with the line each is on.
class WordCursor
{
public:
  WordCursor(const std::string& text, std::size_t position, std::int64_t line)
    : Text(text), Position(position), Line(line)
  {
  }

  bool Next(std::string& word)
  {
    while (this->Position < this->Text.size() &&
           std::isspace(static_cast<unsigned char>(this->Text[this->Position])))
    {
      this->Line += this->Text[this->Position] == '\n';
      ++this->Position;
    }
    const std::size_t start = this->Position;
    while (this->Position < this->Text.size() &&
           !std::isspace(static_cast<unsigned char>(this->Text[this->Position])))
    {
      ++this->Position;
    }
    word = this->Text.substr(start, this->Position - start);
    return !word.empty();
  }

  // The next word without taking it.
  std::string Peek()
  {
    const std::size_t position = this->Position;
    const std::int64_t line = this->Line;
    std::string word;
    this->Next(word);
    this->Position = position;
    this->Line = line;
    return word;
  }

  std::int64_t GetLine() const { return this->Line; }

private:
  const std::string& Text;
  std::size_t Position;
  std::int64_t Line;
};

// Reads count numbers (integers when integers is set) of a section; problem says where they
// stopped.
bool ReadSectionNumbers(WordCursor& words,
  std::int64_t count,
  bool integers,
  const std::string& section,
  std::vector<std::int64_t>* values,
  std::string& problem)
{
  std::string word;
  for (std::int64_t i = 0; i < count; ++i)
  {
    if (!words.Next(word))
    {
      problem = "legacy VTK ends on line " + std::to_string(words.GetLine()) + " inside " +
                section + ": its count needs " + Plural(count, "number") + ", the file has " +
                std::to_string(i);
      return false;
    }
    std::int64_t value = 0;
    if (integers ? !ParseInteger(word, value) : !IsFiniteNumber(word))
    {
      problem = "legacy VTK has \"" + word + "\" where " +
                (integers ? std::string("an integer") : std::string("a number")) + " of " +
                section + " belongs on line " + std::to_string(words.GetLine());
      return false;
    }
    if (values)
    {
      values->push_back(value);
    }
  }
  return true;
}

bool ReadCount(WordCursor& words,
  const std::string& section,
  std::int64_t& count,
  std::string& problem)
{
  std::string word;
  if (!words.Next(word) || !ParseInteger(word, count) || count < 0)
  {
    problem = "legacy VTK has a bad count \"" + word + "\" after " + section + " on line " +
              std::to_string(words.GetLine());
    return false;
  }
  return true;
}
}

namespace
{
// The toolkit's reader keeps counts in ints; larger ones cannot be a file it reads.
constexpr std::int64_t MaximumLegacyCount = std::numeric_limits<int>::max();

// Bytes of one value of a legacy VTK data type; 0 for a type this check does not know.
int LegacyTypeSize(std::string type)
{
  for (char& c : type)
  {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (type == "char" || type == "unsigned_char")
  {
    return 1;
  }
  if (type == "short" || type == "unsigned_short")
  {
    return 2;
  }
  if (type == "int" || type == "unsigned_int" || type == "float")
  {
    return 4;
  }
  if (type == "long" || type == "unsigned_long" || type == "double" || type == "vtktypeint64" ||
      type == "vtktypeuint64" || type == "vtkidtype")
  {
    return 8;
  }
  return 0;
}

// The big-endian 32-bit integer at data, as legacy VTK writes its cell arrays.
std::int64_t BigEndianInt32(const unsigned char* data)
{
  const std::uint32_t bits = (std::uint32_t{ data[0] } << 24) | (std::uint32_t{ data[1] } << 16) |
                             (std::uint32_t{ data[2] } << 8) | std::uint32_t{ data[3] };
  return static_cast<std::int32_t>(bits);
}

// Reads lines of a binary legacy VTK file: the keyword lines are text, each followed by the
// binary block its counts size.
class BinaryLegacyCursor
{
public:
  BinaryLegacyCursor(const std::string& text, std::size_t position) : Text(text), Position(position)
  {
  }

  // The words of the next line that has any, after skipping blank ones; false at the end.
  bool NextLine(std::vector<std::string>& words)
  {
    while (this->Position < this->Text.size())
    {
      std::size_t lineEnd = this->Text.find('\n', this->Position);
      if (lineEnd == std::string::npos)
      {
        lineEnd = this->Text.size();
      }
      this->LineStart = this->Position;
      words = TextScanning::SplitWords(this->Text.substr(this->Position, lineEnd - this->Position));
      this->Position = std::min(lineEnd + 1, this->Text.size());
      if (!words.empty())
      {
        return true;
      }
    }
    return false;
  }

  // Takes a block of the given bytes; false, with problem set, when the file ends first.
  bool Skip(std::int64_t bytes, const std::string& what, std::string& problem)
  {
    const std::int64_t end = static_cast<std::int64_t>(this->Position) + bytes;
    if (bytes < 0 || end > static_cast<std::int64_t>(this->Text.size()))
    {
      problem = "binary legacy VTK's " + what + " at byte " + std::to_string(this->LineStart) +
                " need " + std::to_string(bytes) + " bytes of data, the file has " +
                std::to_string(this->Text.size() - this->Position) + " left";
      return false;
    }
    this->Position = static_cast<std::size_t>(end);
    return true;
  }

  std::size_t GetPosition() const { return this->Position; }
  std::size_t GetLineStart() const { return this->LineStart; }

private:
  const std::string& Text;
  std::size_t Position;
  std::size_t LineStart = 0;
};

// The binary legacy layout after the format line: POINTS and the cell sections are sized
// against the bytes left, and the cells of the single-array layout walked. The check ends,
// leaving the rest to the reader, at the attribute data or a keyword it does not know.
bool CheckBinaryLegacyVTK(const std::string& contents, std::size_t position, std::string& problem)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
  BinaryLegacyCursor cursor(contents, position);
  std::vector<std::string> words;
  while (cursor.NextLine(words))
  {
    std::string keyword = words[0];
    for (char& c : keyword)
    {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string where = " at byte " + std::to_string(cursor.GetLineStart());
    if (keyword == "DATASET")
    {
      continue;
    }
    if (keyword == "POINTS")
    {
      std::int64_t count = 0;
      const int size = words.size() == 3 ? LegacyTypeSize(words[2]) : 0;
      if (words.size() != 3 || !ParseInteger(words[1], count) || count < 0 ||
          count > MaximumLegacyCount || size == 0)
      {
        problem = "binary legacy VTK has a bad POINTS line" + where;
        return false;
      }
      if (!cursor.Skip(3 * count * size, Plural(count, "point"), problem))
      {
        return false;
      }
      continue;
    }
    if (keyword != "VERTICES" && keyword != "LINES" && keyword != "POLYGONS" &&
        keyword != "TRIANGLE_STRIPS")
    {
      return true;
    }
    std::int64_t cells = 0;
    std::int64_t total = 0;
    if (words.size() != 3 || !ParseInteger(words[1], cells) || cells < 0 ||
        !ParseInteger(words[2], total) || total < 0 || total > MaximumLegacyCount ||
        cells > MaximumLegacyCount)
    {
      problem = "binary legacy VTK has a bad " + keyword + " line" + where;
      return false;
    }
    const std::size_t blockStart = cursor.GetPosition();
    std::vector<std::string> next;
    BinaryLegacyCursor peek(contents, blockStart);
    if (peek.NextLine(next) && next[0] == "OFFSETS")
    {
      // The newer layout: the first count of offsets, then the second of point ids, each of the
      // type its line names.
      const int offsetSize = next.size() == 2 ? LegacyTypeSize(next[1]) : 0;
      if (offsetSize == 0)
      {
        problem = "binary legacy VTK has a bad OFFSETS line after " + keyword + where;
        return false;
      }
      cursor.NextLine(next);
      if (!cursor.Skip(cells * offsetSize, keyword + " OFFSETS", problem))
      {
        return false;
      }
      if (!cursor.NextLine(next) || next[0] != "CONNECTIVITY" || next.size() != 2 ||
          LegacyTypeSize(next[1]) == 0)
      {
        problem = "binary legacy VTK has no CONNECTIVITY after the OFFSETS of " + keyword + where;
        return false;
      }
      if (!cursor.Skip(total * LegacyTypeSize(next[1]), keyword + " CONNECTIVITY", problem))
      {
        return false;
      }
      continue;
    }
    // The single-array layout: total 32-bit integers, each cell its size and then its point ids.
    if (!cursor.Skip(4 * total, keyword, problem))
    {
      return false;
    }
    std::int64_t at = 0;
    for (std::int64_t cell = 0; cell < cells; ++cell)
    {
      const std::int64_t size = at < total ? BigEndianInt32(bytes + blockStart + 4 * at) : -1;
      if (size < 0 || size >= total - at)
      {
        problem = "binary legacy VTK's " + keyword + " cell " + std::to_string(cell) + " of " +
                  std::to_string(cells) + " does not fit the section's " +
                  Plural(total, "integer") + where;
        return false;
      }
      at += 1 + size;
    }
  }
  return true;
}
}

bool CheckLegacyVTK(const std::string& contents, std::string& problem)
{
  // Line 1 the version, line 2 the title, line 3 ASCII or BINARY.
  std::size_t position = 0;
  std::string line;
  for (int lineNumber = 1; lineNumber <= 3; ++lineNumber)
  {
    const std::size_t lineEnd = contents.find('\n', position);
    if (lineEnd == std::string::npos)
    {
      return true; // too short for data; the reader says what is missing
    }
    line = contents.substr(position, lineEnd - position);
    position = lineEnd + 1;
  }
  const std::vector<std::string> format = TextScanning::SplitWords(line);
  if (format.size() == 1 && (format[0] == "BINARY" || format[0] == "binary"))
  {
    return CheckBinaryLegacyVTK(contents, position, problem);
  }
  if (format.size() != 1 || (format[0] != "ASCII" && format[0] != "ascii"))
  {
    return true;
  }
  WordCursor words(contents, position, 4);
  std::string word;
  while (words.Next(word))
  {
    for (char& c : word)
    {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The toolkit's reader knows a keyword by its first letters ("POLYGONS'" is POLYGONS).
    const auto startsWith = [&word](const char* keyword)
    { return word.compare(0, std::strlen(keyword), keyword) == 0; };
    // Attribute data follow the geometry; their names are free text, so the check ends there.
    if (startsWith("POINT_DATA") || startsWith("CELL_DATA") || startsWith("FIELD"))
    {
      return true;
    }
    if (startsWith("POINTS"))
    {
      std::int64_t count = 0;
      std::string type;
      if (!ReadCount(words, word, count, problem) || !words.Next(type) ||
          !ReadSectionNumbers(words, 3 * count, false, "POINTS", nullptr, problem))
      {
        return false;
      }
    }
    else if (startsWith("VERTICES") || startsWith("LINES") || startsWith("POLYGONS") ||
             startsWith("TRIANGLE_STRIPS"))
    {
      const std::string section = word;
      std::int64_t first = 0;
      std::int64_t second = 0;
      if (!ReadCount(words, section, first, problem) || !ReadCount(words, section, second, problem))
      {
        return false;
      }
      if (words.Peek() == "OFFSETS")
      {
        // The newer layout: first offsets, then second point ids.
        std::string type;
        words.Next(word);
        words.Next(type);
        if (!ReadSectionNumbers(words, first, true, section + " OFFSETS", nullptr, problem))
        {
          return false;
        }
        if (words.Peek() != "CONNECTIVITY")
        {
          problem = "legacy VTK has no CONNECTIVITY after the OFFSETS of " + section + " on line " +
                    std::to_string(words.GetLine());
          return false;
        }
        words.Next(word);
        words.Next(type);
        if (!ReadSectionNumbers(words, second, true, section + " CONNECTIVITY", nullptr, problem))
        {
          return false;
        }
        continue;
      }
      // The old layout: second integers, each cell its size and then its point ids.
      std::vector<std::int64_t> values;
      if (second > static_cast<std::int64_t>(contents.size()))
      {
        problem = "legacy VTK's " + section + " announce " + Plural(second, "integer") +
                  ", more than the file's " + std::to_string(contents.size()) + " bytes hold";
        return false;
      }
      if (!ReadSectionNumbers(words, second, true, section, &values, problem))
      {
        return false;
      }
      std::int64_t at = 0;
      for (std::int64_t cell = 0; cell < first; ++cell)
      {
        if (at >= second || values[at] < 0 || values[at] >= second - at)
        {
          problem = "legacy VTK's " + section + " cell " + std::to_string(cell) + " of " +
                    std::to_string(first) + " does not fit the section's " +
                    Plural(second, "integer");
          return false;
        }
        at += 1 + values[at];
      }
    }
  }
  return true;
}

bool CheckSTLFile(const std::string& fileName, std::string& problem)
{
  if (vtksys::SystemTools::DetectFileType(fileName.c_str()) == vtksys::SystemTools::FileTypeText)
  {
    return true;
  }
  std::ifstream file(fileName, std::ios::binary | std::ios::ate);
  if (!file)
  {
    // The reader reports a file it cannot open.
    return true;
  }
  const std::int64_t size = static_cast<std::int64_t>(file.tellg());
  if (size < STLHeaderBytes)
  {
    problem = "binary STL of " + std::to_string(size) + " bytes is shorter than its " +
              std::to_string(STLHeaderBytes) + "-byte header";
    return false;
  }
  unsigned char countBytes[4];
  file.seekg(STLHeaderBytes - 4);
  file.read(reinterpret_cast<char*>(countBytes), 4);
  const std::int64_t triangles =
    static_cast<std::int64_t>(countBytes[0]) | static_cast<std::int64_t>(countBytes[1]) << 8 |
    static_cast<std::int64_t>(countBytes[2]) << 16 | static_cast<std::int64_t>(countBytes[3]) << 24;
  const std::int64_t needed = STLHeaderBytes + STLTriangleBytes * triangles;
  // Bytes past the last triangle are left to the reader, which ignores them.
  if (size < needed)
  {
    problem = "binary STL ends at byte " + std::to_string(size) + ", the header's " +
              Plural(triangles, "triangle") + " need " + std::to_string(needed);
    return false;
  }
  return true;
}

bool CheckCellPoints(vtkPolyData* data, std::string& problem)
{
  const vtkIdType points = data->GetNumberOfPoints();
  const char* kinds[] = { "vertex", "line", "polygon", "strip" };
  vtkCellArray* cells[] = { data->GetVerts(), data->GetLines(), data->GetPolys(),
    data->GetStrips() };
  for (int kind = 0; kind < 4; ++kind)
  {
    if (!cells[kind])
    {
      continue;
    }
    vtkIdType cell = 0;
    vtkIdType count = 0;
    const vtkIdType* ids = nullptr;
    for (cells[kind]->InitTraversal(); cells[kind]->GetNextCell(count, ids); ++cell)
    {
      for (vtkIdType i = 0; i < count; ++i)
      {
        if (ids[i] < 0 || ids[i] >= points)
        {
          problem = std::string(kinds[kind]) + " " + std::to_string(cell) + " names point " +
                    std::to_string(ids[i]) + ", the file has " + Plural(points, "point");
          return false;
        }
      }
    }
  }
  return true;
}
}

}
