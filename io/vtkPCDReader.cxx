/*
 * Reads a point cloud in two stages: a text header that fixes the layout of the data, then the
 * data in one of three encodings. ReadHeader gathers the declarations and, at the DATA line, lets
 * BuildFields and FindUsedFields turn them into offsets and indices in a PCDHeader. ReadAscii,
 * ReadBinary or ReadCompressed then feeds points to a CloudBuilder, the latter two through
 * AddBinaryPoints. RequestData measures the bytes after the header first, because the readers
 * limit their allocations by them, and fills the output only when everything has been read.
 * Failures travel back as false with a reason text.
 */
#include "io/vtkPCDReader.h"

#include "io/PCDFiles.h"
#include "io/TextScanning.h"

#include <lzf.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkPCDReader);

namespace
{
// An LZF back-reference encodes at most 264 bytes in 3, so no stream expands more than this; a
// larger uncompressed size cannot be true and must not be allocated.
constexpr std::uint64_t MaximumLZFExpansion = 88;
// A COUNT beyond this cannot come from a real sensor and would make record sizes overflow.
constexpr std::uint64_t MaximumValueCount = std::uint64_t{ 1 } << 32;
// Words quoted in messages are cut to this many characters, so binary rubbish stays readable.
constexpr std::size_t QuotedWordLength = 24;

enum class DataKind
{
  Ascii,
  Binary,
  Compressed
};

struct PCDField
{
  std::string Name;
  int Size = 0;
  char Type = 0;
  std::uint64_t Count = 1;
  // In the compressed layout the same offset, multiplied by the number of points, gives the start
  // of the field's block.
  std::uint64_t ByteOffset = 0; // within a binary record
  std::uint64_t FirstValue = 0; // position of its first value on an ascii line
};

// The fields the output uses, as indices into the header's fields; -1 when absent.
struct UsedFields
{
  int Coordinates[3] = { -1, -1, -1 };
  int Normal[3] = { -1, -1, -1 };
  int Colour = -1;

  // Normals need all three components; a header with only one or two of them is read as if it had
  // none.
  bool HasNormals() const
  {
    return this->Normal[0] >= 0 && this->Normal[1] >= 0 && this->Normal[2] >= 0;
  }
};

struct PCDHeader
{
  std::vector<PCDField> Fields;
  UsedFields Used;
  std::uint64_t Points = 0;
  bool HasViewpoint = false;
  // Three numbers of position, then a quaternion with its real part first; the default is the
  // origin without rotation.
  double Viewpoint[7] = { 0, 0, 0, 1, 0, 0, 0 };
  DataKind Kind = DataKind::Ascii;
  std::uint64_t RecordBytes = 0;
  std::uint64_t ValuesPerPoint = 0;
  std::uint64_t LineCount = 0; // lines up to and with DATA, for line numbers in messages
};

std::string Quoted(const std::string& word)
{
  return "'" + (word.size() > QuotedWordLength ? word.substr(0, QuotedWordLength) + "..." : word) +
         "'";
}

// A whole word as an integer in [0, maximum].
bool ParseCount(const std::string& word, std::uint64_t maximum, std::uint64_t& value)
{
  // The cursor must reach the end, so "12abc" is refused, and negatives are ruled out before the
  // cast, which would turn -1 into a huge count. The target is left unchanged on failure.
  const char* cursor = word.data();
  const char* end = word.data() + word.size();
  std::int64_t parsed = 0;
  if (!TextScanning::ScanInteger(cursor, end, parsed) || cursor != end || parsed < 0 ||
      static_cast<std::uint64_t>(parsed) > maximum)
  {
    return false;
  }
  value = static_cast<std::uint64_t>(parsed);
  return true;
}

bool EqualsIgnoringCase(const char* begin, const char* end, const char* text)
{
  // Only the word is lowered, so the text passed in must be lower case already. Both have to end
  // together: neither "na" nor "nano" equals "nan". The cast matters because tolower is undefined
  // for negative characters.
  for (; begin != end && *text; ++begin, ++text)
  {
    if (std::tolower(static_cast<unsigned char>(*begin)) != *text)
    {
      return false;
    }
  }
  return begin == end && !*text;
}

// A whole word as a floating-point number; "nan" and "inf" (any case, optional sign) included,
// since sensors write them for missing measurements.
bool ParseReal(const char* begin, const char* end, double& value)
{
  const char* word = begin;
  const bool negative = word != end && *word == '-';
  if (word != end && (*word == '-' || *word == '+'))
  {
    ++word;
  }
  if (EqualsIgnoringCase(word, end, "nan"))
  {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualsIgnoringCase(word, end, "inf") || EqualsIgnoringCase(word, end, "infinity"))
  {
    value =
      negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // The scan restarts at the beginning of the word, not after the sign, so that the sign is part
  // of the number.
  const char* cursor = begin;
  return TextScanning::ScanDouble(cursor, end, value) && cursor == end;
}

bool IsValidSize(char type, int size)
{
  if (type == 'F')
  {
    return size == 4 || size == 8;
  }
  return (type == 'I' || type == 'U') && (size == 1 || size == 2 || size == 4 || size == 8);
}

// The per-field words of SIZE, TYPE and COUNT as the header gave them.
struct FieldWords
{
  std::vector<std::string> Names, Sizes, Types, Counts;
  bool HasFields = false, HasSizes = false, HasTypes = false, HasCounts = false;
};

bool CheckEntryCount(const char* key,
  const std::vector<std::string>& entries,
  std::size_t fieldCount,
  std::string& reason)
{
  if (entries.size() != fieldCount)
  {
    reason = std::string(key) + " has " + std::to_string(entries.size()) + " entries for " +
             std::to_string(fieldCount) + " FIELDS";
    return false;
  }
  return true;
}

// Builds the fields from the header's words, with their layout in a record and on a line.
bool BuildFields(const FieldWords& words, PCDHeader& header, std::string& reason)
{
  // Adds to the totals in the header, so it must run once on a header whose RecordBytes and
  // ValuesPerPoint are still zero. The entry counts are compared before the loop because it
  // indexes all the lists with the same i.
  if (!words.HasFields)
  {
    reason = "no FIELDS line";
    return false;
  }
  if (words.Names.empty())
  {
    reason = "FIELDS names no field";
    return false;
  }
  if (!words.HasSizes)
  {
    reason = "no SIZE line";
    return false;
  }
  if (!words.HasTypes)
  {
    reason = "no TYPE line";
    return false;
  }
  const std::size_t n = words.Names.size();
  if (!CheckEntryCount("SIZE", words.Sizes, n, reason) ||
      !CheckEntryCount("TYPE", words.Types, n, reason) ||
      (words.HasCounts && !CheckEntryCount("COUNT", words.Counts, n, reason)))
  {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    PCDField field;
    field.Name = words.Names[i];
    std::uint64_t size = 0;
    // The limit of 8 keeps the later cast to int exact; sizes such as 3 pass here and are refused
    // by IsValidSize once the type is known.
    if (!ParseCount(words.Sizes[i], 8, size))
    {
      reason = "bad SIZE " + Quoted(words.Sizes[i]) + " of field " + field.Name;
      return false;
    }
    field.Size = static_cast<int>(size);
    if (words.Types[i].size() != 1)
    {
      reason = "bad TYPE " + Quoted(words.Types[i]) + " of field " + field.Name;
      return false;
    }
    field.Type = words.Types[i][0];
    if (field.Type != 'F' && field.Type != 'I' && field.Type != 'U')
    {
      reason = "bad TYPE " + Quoted(words.Types[i]) + " of field " + field.Name;
      return false;
    }
    if (!IsValidSize(field.Type, field.Size))
    {
      reason = std::string("unsupported TYPE ") + field.Type + " of SIZE " +
               std::to_string(field.Size) + " for field " + field.Name;
      return false;
    }
    // Without a COUNT line the field keeps its default of 1. Refusing 0 also keeps ValuesPerPoint
    // above zero, which ReadAscii divides by.
    if (words.HasCounts &&
        (!ParseCount(words.Counts[i], MaximumValueCount, field.Count) || field.Count == 0))
    {
      reason = "bad COUNT " + Quoted(words.Counts[i]) + " of field " + field.Name;
      return false;
    }
    // The running totals before this field are its position. For x, y, z and rgb of 4 bytes and
    // COUNT 1 the byte offsets are 0, 4, 8 and 12, and the totals end at 16 bytes and 4 values.
    field.ByteOffset = header.RecordBytes;
    field.FirstValue = header.ValuesPerPoint;
    // Sizes are at most 8 and counts at most 2^32, so the sums cannot overflow for any header
    // that fits in memory.
    header.RecordBytes += static_cast<std::uint64_t>(field.Size) * field.Count;
    header.ValuesPerPoint += field.Count;
    header.Fields.push_back(field);
  }
  return true;
}

// Finds x, y, z, the normals and the colour among the fields; the first of a name counts.
bool FindUsedFields(PCDHeader& header, std::string& reason)
{
  const char* const coordinateNames[3] = { "x", "y", "z" };
  const char* const normalNames[3] = { "normal_x", "normal_y", "normal_z" };
  UsedFields& used = header.Used;
  // Going backwards makes the earliest field of a name the last to be stored: with fields x y z x,
  // index 3 is stored for x first and then replaced by 0. The names rgb and rgba share one slot
  // under the same rule.
  for (int i = static_cast<int>(header.Fields.size()) - 1; i >= 0; --i)
  {
    const PCDField& field = header.Fields[i];
    for (int axis = 0; axis < 3; ++axis)
    {
      if (field.Name == coordinateNames[axis])
      {
        used.Coordinates[axis] = i;
      }
      if (field.Name == normalNames[axis])
      {
        used.Normal[axis] = i;
      }
    }
    if (field.Name == "rgb" || field.Name == "rgba")
    {
      used.Colour = i;
    }
  }
  if (used.Coordinates[0] < 0 || used.Coordinates[1] < 0 || used.Coordinates[2] < 0)
  {
    reason = "FIELDS lack x, y or z";
    return false;
  }
  // Only the fields that reach the output must hold a single value; others, such as a descriptor
  // with COUNT 33, may have more because they are merely skipped.
  std::vector<int> single(used.Coordinates, used.Coordinates + 3);
  if (used.HasNormals())
  {
    single.insert(single.end(), used.Normal, used.Normal + 3);
  }
  if (used.Colour >= 0)
  {
    single.push_back(used.Colour);
  }
  for (const int index : single)
  {
    const PCDField& field = header.Fields[index];
    if (field.Count != 1)
    {
      reason = "field " + field.Name + " has COUNT " + std::to_string(field.Count) + ", not 1";
      return false;
    }
  }
  // The colour is taken as one 32-bit word, so exactly four bytes are needed whatever the declared
  // type.
  if (used.Colour >= 0 && header.Fields[used.Colour].Size != 4)
  {
    reason = "field " + header.Fields[used.Colour].Name + " has SIZE " +
             std::to_string(header.Fields[used.Colour].Size) + ", not the 4 of a packed colour";
    return false;
  }
  return true;
}

// Reads the header up to and with the DATA line; the stream is then at the first data byte.
bool ReadHeader(std::istream& file, PCDHeader& header, std::string& reason)
{
  FieldWords words;
  bool hasWidth = false, hasPoints = false;
  std::uint64_t width = 0, height = 1, points = 0;
  // ParseCount scans into a signed 64-bit integer, so this is the largest count it can deliver.
  const std::uint64_t maximumCount =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::string line;
  // The declarations may come in any order before DATA, so their words are only stored here and
  // are put together once DATA is met. When a key is repeated, the later line replaces the earlier
  // one.
  while (TextScanning::ReadLine(file, line))
  {
    ++header.LineCount;
    std::vector<std::string> values = TextScanning::SplitWords(line);
    // Blank lines and comments are skipped after being counted, so the line numbers in messages
    // match the file.
    if (values.empty() || values[0][0] == '#')
    {
      continue;
    }
    const std::string key = values[0];
    values.erase(values.begin());
    if (key == "VERSION")
    {
      const std::string version = values.empty() ? std::string() : values[0];
      if (values.size() != 1 ||
          (version != "0.7" && version != ".7" && version != "0.6" && version != ".6"))
      {
        reason = "unsupported VERSION " + Quoted(version) + " (0.6 and 0.7 are read)";
        return false;
      }
    }
    else if (key == "FIELDS" || key == "COLUMNS")
    {
      words.Names = values;
      words.HasFields = true;
    }
    else if (key == "SIZE")
    {
      words.Sizes = values;
      words.HasSizes = true;
    }
    else if (key == "TYPE")
    {
      words.Types = values;
      words.HasTypes = true;
    }
    else if (key == "COUNT")
    {
      words.Counts = values;
      words.HasCounts = true;
    }
    else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS")
    {
      std::uint64_t& target = key == "WIDTH" ? width : key == "HEIGHT" ? height : points;
      if (values.size() != 1 || !ParseCount(values[0], maximumCount, target))
      {
        reason = "bad " + key + " " + Quoted(values.empty() ? std::string() : values[0]);
        return false;
      }
      // HEIGHT needs no flag, since its default of 1 already means an unorganised cloud.
      if (key != "HEIGHT")
      {
        (key == "WIDTH" ? hasWidth : hasPoints) = true;
      }
    }
    else if (key == "VIEWPOINT")
    {
      // The number of words is tested before any is indexed, and the loop ends at the first bad
      // one.
      bool valid = values.size() == 7;
      for (std::size_t i = 0; valid && i < 7; ++i)
      {
        const std::string& word = values[i];
        valid = ParseReal(word.data(), word.data() + word.size(), header.Viewpoint[i]) &&
                std::isfinite(header.Viewpoint[i]);
      }
      if (!valid)
      {
        reason = "VIEWPOINT needs 7 finite numbers";
        return false;
      }
      header.HasViewpoint = true;
    }
    else if (key == "DATA")
    {
      const std::string kind = values.empty() ? std::string() : values[0];
      if (kind == "ascii")
      {
        header.Kind = DataKind::Ascii;
      }
      else if (kind == "binary")
      {
        header.Kind = DataKind::Binary;
      }
      else if (kind == "binary_compressed")
      {
        header.Kind = DataKind::Compressed;
      }
      else
      {
        reason = "unknown DATA kind " + Quoted(kind) + " (ascii, binary or binary_compressed)";
        return false;
      }
      // FindUsedFields works on the fields that BuildFields has made, so the order of the two
      // calls matters.
      if (!BuildFields(words, header, reason) || !FindUsedFields(header, reason))
      {
        return false;
      }
      // Old writers give only POINTS, some only WIDTH (and HEIGHT); the one implies the other.
      if (!hasWidth && !hasPoints)
      {
        reason = "neither WIDTH nor POINTS given";
        return false;
      }
      // POINTS 307200 with HEIGHT 480 gives a width of 640. A division with a remainder is caught
      // by the product test below: POINTS 10 with HEIGHT 3 gives 3, and 3 * 3 is not 10. A height
      // of 0 is handled apart to avoid dividing by it.
      if (!hasWidth)
      {
        width = height == 0 ? 0 : points / height;
      }
      std::uint64_t product = 0;
      // POINTS is compared only when it was given; otherwise it still holds 0 and the product
      // alone sets the count. A product of 0 is accepted and describes an empty cloud.
      if (__builtin_mul_overflow(width, height, &product) || (hasPoints && product != points))
      {
        reason = "WIDTH " + std::to_string(width) + " * HEIGHT " + std::to_string(height) +
                 " does not match POINTS " + std::to_string(points);
        return false;
      }
      header.Points = product;
      return true;
    }
  }
  reason = "no DATA line";
  return false;
}

// Collects the valid points and their normals and colours.
class CloudBuilder
{
public:
  // The optional arrays are created only on request; later methods take a null pointer to mean
  // that the attribute is absent.
  CloudBuilder(bool withNormals, bool withColours)
  {
    // vtkPoints stores floats by default, which would round the coordinates of 8-byte fields.
    this->Points->SetDataTypeToDouble();
    if (withNormals)
    {
      this->Normals = vtkSmartPointer<vtkDoubleArray>::New();
      this->Normals->SetName("Normals");
      this->Normals->SetNumberOfComponents(3);
    }
    if (withColours)
    {
      this->Colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
      this->Colours->SetName("Colors");
      this->Colours->SetNumberOfComponents(3);
    }
  }

  // Room for this many points; called only with a count the data are known to hold.
  void Reserve(std::uint64_t points)
  {
    // Allocate sets aside memory without changing the number of entries, so the counts stay right
    // when Add drops points. The arrays are sized in values, hence three per point.
    const auto n = static_cast<vtkIdType>(points);
    this->Points->Allocate(n);
    if (this->Normals)
    {
      this->Normals->Allocate(3 * n);
    }
    if (this->Colours)
    {
      this->Colours->Allocate(3 * n);
    }
  }

  // A point that is not finite is a missing measurement and is dropped with its attributes.
  void Add(const double point[3], double normal[3], std::uint32_t packedColour)
  {
    // Leaving before anything is inserted keeps points, normals and colours in step, so the same
    // index belongs to the same point in each.
    if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2]))
    {
      return;
    }
    this->Points->InsertNextPoint(point);
    if (this->Normals)
    {
      // A bad normal does not cost the point: a zero vector takes its place, since leaving out the
      // tuple would shift the normals of later points. This changes the caller's array.
      if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]))
      {
        normal[0] = normal[1] = normal[2] = 0.0;
      }
      this->Normals->InsertNextTuple(normal);
    }
    if (this->Colours)
    {
      // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xFF8000 becomes 255,
      // 128, 0. The top byte, which may carry an alpha value, is dropped.
      const unsigned char rgb[3] = { static_cast<unsigned char>((packedColour >> 16) & 0xFF),
        static_cast<unsigned char>((packedColour >> 8) & 0xFF),
        static_cast<unsigned char>(packedColour & 0xFF) };
      this->Colours->InsertNextTypedTuple(rgb);
    }
  }

  void MoveTo(vtkPolyData* output)
  {
    const vtkIdType n = this->Points->GetNumberOfPoints();
    vtkNew<vtkCellArray> vertices;
    // Each of the n cells names one point, so both the cell count and the total of point ids are
    // n.
    vertices->AllocateExact(n, n);
    for (vtkIdType id = 0; id < n; ++id)
    {
      vertices->InsertNextCell(1, &id);
    }
    output->SetPoints(this->Points);
    output->SetVerts(vertices);
    if (this->Normals)
    {
      output->GetPointData()->SetNormals(this->Normals);
    }
    if (this->Colours)
    {
      output->GetPointData()->SetScalars(this->Colours);
    }
  }

private:
  vtkNew<vtkPoints> Points;
  vtkSmartPointer<vtkDoubleArray> Normals;
  vtkSmartPointer<vtkUnsignedCharArray> Colours;
};

template <typename T>
T Load(const unsigned char* bytes)
{
  // Copying the bytes avoids reading through a misaligned pointer, as a field can start at any
  // offset of a record. The bytes are taken in the byte order of the machine.
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// One binary value of a field as a double.
double Decode(const unsigned char* bytes, const PCDField& field)
{
  switch (field.Type)
  {
    case 'F':
      return field.Size == 4 ? Load<float>(bytes) : Load<double>(bytes);
    case 'I':
      switch (field.Size)
      {
        case 1:
          return Load<std::int8_t>(bytes);
        case 2:
          return Load<std::int16_t>(bytes);
        case 4:
          return Load<std::int32_t>(bytes);
        default:
          // A double holds integers exactly only up to 2^53, so larger magnitudes may be rounded.
          return static_cast<double>(Load<std::int64_t>(bytes));
      }
    default:
      switch (field.Size)
      {
        case 1:
          return Load<std::uint8_t>(bytes);
        case 2:
          return Load<std::uint16_t>(bytes);
        case 4:
          return Load<std::uint32_t>(bytes);
        default:
          return static_cast<double>(Load<std::uint64_t>(bytes));
      }
  }
}

// Where each field's values start in a block of binary data and how far apart they lie.
struct BinaryLayout
{
  // The pointers lead into the caller's block and are valid only while it exists unchanged. Both
  // vectors are indexed like the header's fields.
  std::vector<const unsigned char*> Start;
  std::vector<std::uint64_t> Stride;
};

// Records one after the other (binary) or fields one after the other (uncompressed
// binary_compressed).
BinaryLayout LayoutOf(const PCDHeader& header, const unsigned char* data)
{
  BinaryLayout layout;
  for (const PCDField& field : header.Fields)
  {
    // For 100 points of x, y and z as 4-byte floats, y starts at byte 4 with a stride of 12 in
    // binary data, but at byte 400 with a stride of 4 in the compressed kind.
    if (header.Kind == DataKind::Binary)
    {
      layout.Start.push_back(data + field.ByteOffset);
      layout.Stride.push_back(header.RecordBytes);
    }
    else
    {
      layout.Start.push_back(data + header.Points * field.ByteOffset);
      layout.Stride.push_back(static_cast<std::uint64_t>(field.Size) * field.Count);
    }
  }
  return layout;
}

// The points of a block holding exactly header.Points records.
void AddBinaryPoints(const PCDHeader& header, const unsigned char* data, CloudBuilder& cloud)
{
  cloud.Reserve(header.Points);
  const BinaryLayout layout = LayoutOf(header, data);
  const UsedFields& used = header.Used;
  const bool withNormals = used.HasNormals();
  // Gives the address of the first value of a field for point i.
  auto at = [&](int field, std::uint64_t i)
  { return layout.Start[field] + i * layout.Stride[field]; };
  for (std::uint64_t i = 0; i < header.Points; ++i)
  {
    double point[3], normal[3] = { 0, 0, 0 };
    for (int axis = 0; axis < 3; ++axis)
    {
      const int field = used.Coordinates[axis];
      point[axis] = Decode(at(field, i), header.Fields[field]);
      if (withNormals)
      {
        normal[axis] = Decode(at(used.Normal[axis], i), header.Fields[used.Normal[axis]]);
      }
    }
    // The raw bits are loaded instead of calling Decode: in a float field the colour is the bit
    // pattern, and converting the number would lose it.
    const std::uint32_t colour = used.Colour >= 0 ? Load<std::uint32_t>(at(used.Colour, i)) : 0;
    cloud.Add(point, normal, colour);
  }
}

bool ReadBlock(std::istream& file, std::vector<unsigned char>& block, std::uint64_t size)
{
  // The size is allocated before anything is read, so callers must have compared it with the bytes
  // available. A short read returns false.
  block.resize(size);
  file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(size));
  return static_cast<std::uint64_t>(file.gcount()) == size;
}

bool ReadBinary(std::istream& file,
  std::uint64_t available,
  const PCDHeader& header,
  CloudBuilder& cloud,
  std::string& reason)
{
  std::uint64_t needed = 0;
  // Products that overflow 64 bits are refused together with those that exceed the file. Extra
  // bytes after the last record are accepted and left unread.
  if (__builtin_mul_overflow(header.Points, header.RecordBytes, &needed) || needed > available)
  {
    reason = "binary data hold " + std::to_string(available) + " bytes, too few for POINTS " +
             std::to_string(header.Points) + " of " + std::to_string(header.RecordBytes) + " bytes";
    return false;
  }
  std::vector<unsigned char> block;
  if (!ReadBlock(file, block, needed))
  {
    reason = "binary data cannot be read";
    return false;
  }
  AddBinaryPoints(header, block.data(), cloud);
  return true;
}

bool ReadCompressed(std::istream& file,
  std::uint64_t available,
  const PCDHeader& header,
  CloudBuilder& cloud,
  std::string& reason)
{
  std::vector<unsigned char> sizes;
  if (available < 8 || !ReadBlock(file, sizes, 8))
  {
    reason = "binary_compressed data lack their two sizes";
    return false;
  }
  // The data begin with two 32-bit numbers, the compressed size and then the uncompressed one.
  // They are widened to 64 bits for the comparisons below.
  const std::uint64_t compressedSize = Load<std::uint32_t>(sizes.data());
  const std::uint64_t uncompressedSize = Load<std::uint32_t>(sizes.data() + 4);
  // The subtraction cannot wrap, because fewer than 8 available bytes were refused above.
  if (compressedSize > available - 8)
  {
    reason = "compressed size " + std::to_string(compressedSize) + " exceeds the " +
             std::to_string(available - 8) + " bytes that follow";
    return false;
  }
  std::uint64_t needed = 0;
  // Equality is required, not just enough bytes, since the start of each field's block is computed
  // from the number of points.
  if (__builtin_mul_overflow(header.Points, header.RecordBytes, &needed) ||
      uncompressedSize != needed)
  {
    reason = "uncompressed size " + std::to_string(uncompressedSize) + " does not match POINTS " +
             std::to_string(header.Points) + " of " + std::to_string(header.RecordBytes) + " bytes";
    return false;
  }
  // For example, 100 compressed bytes may claim at most 8800. The product fits in 64 bits because
  // the compressed size has only 32.
  if (uncompressedSize > MaximumLZFExpansion * compressedSize)
  {
    reason = "uncompressed size " + std::to_string(uncompressedSize) +
             " is more than LZF can make of " + std::to_string(compressedSize) +
             " compressed bytes";
    return false;
  }
  // This is a cloud without points, so there is nothing to decompress and the empty builder is a
  // valid result.
  if (uncompressedSize == 0)
  {
    return true;
  }
  std::vector<unsigned char> compressed;
  if (!ReadBlock(file, compressed, compressedSize))
  {
    reason = "compressed data cannot be read";
    return false;
  }
  std::vector<unsigned char> block(uncompressedSize);
  // The function returns 0 on an error and otherwise the number of bytes produced, so 0 gets a
  // message of its own. The casts lose nothing because both sizes were read as 32-bit numbers.
  const unsigned int decompressed =
    lzf_decompress(compressed.data(), static_cast<unsigned int>(compressedSize), block.data(),
      static_cast<unsigned int>(uncompressedSize));
  if (decompressed != uncompressedSize)
  {
    reason = decompressed == 0
               ? std::string("LZF decompression failed")
               : "decompressed " + std::to_string(decompressed) +
                   " bytes, uncompressed size says " + std::to_string(uncompressedSize);
    return false;
  }
  AddBinaryPoints(header, block.data(), cloud);
  return true;
}

// The packed colour of an ascii word: an integer is the packed value itself (as current writers
// store it), any other number of a float field is the float whose bits pack the colour.
bool ParsePackedColour(const char* begin, const char* end, char type, std::uint32_t& packed)
{
  // A point or an exponent makes the word a non-integer: "16711680" is the packed value 0xFF0000,
  // red, while "2.3418e-38" in a float field is a number whose bits are the colour.
  const bool integerWord =
    std::all_of(begin, end, [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+'; });
  if (integerWord || type != 'F')
  {
    const char* cursor = begin;
    std::int64_t value = 0;
    // Negative numbers are allowed down to the 32-bit minimum because a packed value with its top
    // bit set may be written as signed. The cast below wraps -16776961 to 0xFF0000FF, blue with a
    // top byte of 255.
    if (!TextScanning::ScanInteger(cursor, end, value) || cursor != end ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::uint32_t>::max())
    {
      return false;
    }
    packed = static_cast<std::uint32_t>(value);
    return true;
  }
  double value = 0.0;
  // The comparison is false for NaN, so "nan" passes and its bits are used, while infinities and
  // numbers beyond the float range are refused.
  if (!ParseReal(begin, end, value) || std::fabs(value) > std::numeric_limits<float>::max())
  {
    return false;
  }
  const float asFloat = static_cast<float>(value);
  std::memcpy(&packed, &asFloat, sizeof(packed));
  return true;
}

// The value of a field on an ascii line as the field's type holds it: the decimal text of a
// 4-byte float field stands for the float nearest to it, as it does in binary data.
double AsStored(const std::vector<double>& values, const PCDField& field)
{
  const double value = values[field.FirstValue];
  // Beyond the float range the conversion is undefined; such a text is kept as written.
  const bool fitsFloat = !(std::fabs(value) > std::numeric_limits<float>::max());
  // The text 0.1 in a 4-byte float field thus becomes about 0.10000000149, the same double that
  // Decode yields. NaN counts as fitting because the test above is a negated comparison.
  return field.Type == 'F' && field.Size == 4 && fitsFloat ? static_cast<float>(value) : value;
}

bool ReadAscii(std::istream& file,
  std::uint64_t available,
  const PCDHeader& header,
  CloudBuilder& cloud,
  std::string& reason)
{
  // A value takes at least two characters, itself and a separator.
  cloud.Reserve(std::min(header.Points, available / (2 * header.ValuesPerPoint)));
  const UsedFields& used = header.Used;
  const bool withNormals = used.HasNormals();
  std::uint64_t lineNumber = header.LineCount;
  std::uint64_t pointsRead = 0;
  std::string line;
  // The pairs point into the current line and become invalid when the next one is read.
  std::vector<std::pair<const char*, const char*>> words;
  std::vector<double> values;
  // Reading stops at the declared number of points, so later lines are not looked at, and a count
  // of 0 reads none.
  while (pointsRead < header.Points && TextScanning::ReadLine(file, line))
  {
    ++lineNumber;
    words.clear();
    const char* cursor = line.data();
    const char* end = line.data() + line.size();
    while (cursor != end)
    {
      while (cursor != end && TextScanning::IsSpace(*cursor))
      {
        ++cursor;
      }
      const char* start = cursor;
      while (cursor != end && !TextScanning::IsSpace(*cursor))
      {
        ++cursor;
      }
      if (start != cursor)
      {
        words.emplace_back(start, cursor);
      }
    }
    if (words.empty())
    {
      continue;
    }
    const std::string where = "line " + std::to_string(lineNumber);
    if (words.size() != header.ValuesPerPoint)
    {
      reason = where + " has " + std::to_string(words.size()) + " values, " +
               std::to_string(header.ValuesPerPoint) + " expected";
      return false;
    }
    // Every value must be a number, the ignored ones too: a damaged line is not half read.
    values.resize(words.size());
    for (std::size_t k = 0; k < words.size(); ++k)
    {
      if (!ParseReal(words[k].first, words[k].second, values[k]))
      {
        reason =
          where + ": " + Quoted(std::string(words[k].first, words[k].second)) + " is not a number";
        return false;
      }
    }
    double point[3], normal[3] = { 0, 0, 0 };
    for (int axis = 0; axis < 3; ++axis)
    {
      // FirstValue, not the field's index, finds the word on the line, because an earlier field
      // with a COUNT above 1 moves the later ones along.
      point[axis] = AsStored(values, header.Fields[used.Coordinates[axis]]);
      if (withNormals)
      {
        normal[axis] = AsStored(values, header.Fields[used.Normal[axis]]);
      }
    }
    std::uint32_t colour = 0;
    if (used.Colour >= 0)
    {
      const PCDField& field = header.Fields[used.Colour];
      // The colour goes back to the text, since the parsed double no longer shows whether the word
      // was written as an integer or as a float.
      const auto& word = words[field.FirstValue];
      if (!ParsePackedColour(word.first, word.second, field.Type, colour))
      {
        reason =
          where + ": " + Quoted(std::string(word.first, word.second)) + " is not a packed colour";
        return false;
      }
    }
    cloud.Add(point, normal, colour);
    // Lines with a missing measurement count too, although Add drops their point, because POINTS
    // counts the records of the file.
    ++pointsRead;
  }
  if (pointsRead < header.Points)
  {
    reason = "ascii data end after " + std::to_string(pointsRead) + " of " +
             std::to_string(header.Points) + " points";
    return false;
  }
  return true;
}
}

vtkPCDReader::vtkPCDReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkPCDReader::~vtkPCDReader()
{
  this->SetFileName(nullptr);
}

void vtkPCDReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkPCDReader::RequestData(vtkInformation*,
  vtkInformationVector**,
  vtkInformationVector* outputVector)
{
  // Cleared at the start, so that after a successful request no reason of an earlier failure
  // remains.
  this->FailureReason.clear();
  if (!this->FileName)
  {
    this->FailureReason = "no file name";
    vtkErrorMacro("A FileName must be specified.");
    return 0;
  }
  std::string reason;
  // Binary mode keeps the bytes unchanged and the stream positions exact, which the size
  // computation and the binary kinds rely on.
  std::ifstream file(this->FileName, std::ios::binary);
  PCDHeader header;
  if (!file)
  {
    reason = "the file cannot be opened";
  }
  else if (ReadHeader(file, header, reason))
  {
    // The data bytes bound every allocation a count of the header could ask for. A DATA line
    // without a line feed leaves the stream at its end, which is not yet an error.
    file.clear();
    // The size of the data is the distance from here to the end of the file, after which the
    // stream returns to the first data byte. If a position cannot be had, 0 bytes are assumed.
    const std::streamoff dataStart = file.tellg();
    file.seekg(0, std::ios::end);
    const std::streamoff fileEnd = file.tellg();
    file.seekg(dataStart);
    const std::uint64_t available =
      dataStart >= 0 && fileEnd >= dataStart ? static_cast<std::uint64_t>(fileEnd - dataStart) : 0;
    CloudBuilder cloud(header.Used.HasNormals(), header.Used.Colour >= 0);
    const bool read =
      header.Kind == DataKind::Ascii    ? ReadAscii(file, available, header, cloud, reason)
      : header.Kind == DataKind::Binary ? ReadBinary(file, available, header, cloud, reason)
                                        : ReadCompressed(file, available, header, cloud, reason);
    if (read)
    {
      // The output is touched only now, so a failure halfway through the data leaves no partial
      // cloud in it.
      vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
      cloud.MoveTo(output);
      if (header.HasViewpoint)
      {
        // The first three numbers are passed as the position and the remaining four as the
        // orientation. A header without VIEWPOINT attaches nothing, although defaults exist.
        SetSensorViewpoint(output, header.Viewpoint, header.Viewpoint + 3);
      }
      return 1;
    }
  }
  this->FailureReason = reason;
  vtkErrorMacro(<< this->FileName << ": " << reason);
  return 0;
}

}
