/*
 * Builds PCD files in memory, reads them with vtkPCDReader and checks the cloud or the reason for
 * refusal. One organised scan is encoded as ascii, binary and binary_compressed from a single
 * table, and the same expectations are applied to each. Further tests cover sparse headers, number
 * types, packed colours and scans without a valid point. The table of malformed files is read
 * twice, once by the reader and once through ReadGeometry, which must turn the reason into a null
 * result and one line on standard error.
 */
#include "io/vtkPCDReader.h"

#include "io/GeometryFiles.h"
#include "io/PCDFiles.h"

#include "support/ReaderSupport.h"

#include <lzf.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
using ReadResult = TestSupport::ReaderRun;

// The reader is gone when the caller looks at the result, so its reason is carried along as a
// string of its own.
struct ReadOutcome
{
  ReadResult Run;
  std::string FailureReason;
};

ReadOutcome ReadPCDBytes(const std::string& bytes)
{
  vtkNew<vtkPCDReader> reader;
  ReadResult run = TestSupport::ReadText(reader.Get(), "scan.pcd", bytes);
  return { run, reader->GetFailureReason() };
}

// Appends the bytes of value as they lie in memory, in the byte order of the machine running the
// test. The size of T decides how many are written, so callers must pass exactly the type the
// field declares.
template <typename T>
void Append(std::string& bytes, T value)
{
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

// Alpha takes the top byte, then red, green and blue. Colour (1, 2, 3) with the default alpha
// gives 0xFF010203. The channels are widened to 32 bits before they are shifted.
std::uint32_t Pack(const std::uint8_t rgb[3], std::uint32_t alpha = 0xFF)
{
  return (alpha << 24) | (std::uint32_t{ rgb[0] } << 16) | (std::uint32_t{ rgb[1] } << 8) | rgb[2];
}

std::string Compress(const std::string& data)
{
  // Incompressible data grow by a few bytes; the margin keeps lzf_compress from giving up.
  std::string out(data.size() + data.size() / 16 + 64, '\0');
  const unsigned int size = lzf_compress(data.data(), static_cast<unsigned int>(data.size()),
    out.data(), static_cast<unsigned int>(out.size()));
  // lzf_compress returns 0 when the result does not fit into the buffer.
  EXPECT_GT(size, 0u);
  // The unused margin has to go, because the length of this string is later written as the
  // compressed size.
  out.resize(size);
  return out;
}

// One point of an organised 3 x 2 scan as PCL's PointXYZRGBNormal with extra fields would store
// it. Every value is exact in a float, so every layout must give back exactly these numbers.
struct SamplePoint
{
  float Position[3];
  float Normal[3];
  std::uint8_t Colour[3];
};

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Points 1 and 4 have no position and must vanish from the output, even though point 4 has a
// usable normal and a colour. The last point has only its normal missing and must stay, so four of
// the six remain.
const std::vector<SamplePoint> OrganisedScan = {
  { { 0.5f, -1.25f, 3.0f }, { 0.0f, 0.0f, 1.0f }, { 255, 128, 0 } },
  { { NaN, NaN, NaN }, { NaN, NaN, NaN }, { 0, 0, 0 } },
  { { 1.5f, 2.0f, -0.75f }, { 0.6f, 0.8f, 0.0f }, { 1, 2, 3 } },
  { { -4.0f, 0.125f, 1e-3f }, { 0.0f, -1.0f, 0.0f }, { 10, 20, 30 } },
  { { NaN, NaN, NaN }, { 0.0f, 0.0f, 1.0f }, { 9, 9, 9 } },
  // A point with a normal its estimator could not find keeps a zero normal.
  { { 100.0f, 200.0f, 300.0f }, { NaN, NaN, NaN }, { 0, 255, 64 } },
};

// The fields as PCL writes them, plus a padding field, a COUNT 3 histogram and a curvature that
// the reader must step over. Binary record: 12 + 4 + 4 + 12 + 4 + 6 = 42 bytes.
const char* const OrganisedFields = "FIELDS x y z _ rgb normal_x normal_y normal_z curvature h\n"
                                    "SIZE 4 4 4 1 4 4 4 4 4 2\n"
                                    "TYPE F F F U F F F F F U\n"
                                    "COUNT 1 1 1 4 1 1 1 1 1 3\n"
                                    "WIDTH 3\nHEIGHT 2\n"
                                    "VIEWPOINT 1 2 3 0 1 0 0\n"
                                    "POINTS 6\n";

// The bytes of field f (in FIELDS order) of a point.
std::string FieldBytes(const SamplePoint& p, int field)
{
  std::string bytes;
  switch (field)
  {
    // The first three field numbers are also the indices of the coordinates.
    case 0:
    case 1:
    case 2:
      Append(bytes, p.Position[field]);
      break;
    case 3:
      // Four values of one byte each, as SIZE 1 and COUNT 4 declare. Nothing in the expected
      // output comes from them, so a reader that takes them for data fails the comparison.
      bytes.append(4, '\x7f');
      break;
    case 4:
    {
      const std::uint32_t packed = Pack(p.Colour);
      float asFloat;
      // The bits are copied, not converted: a conversion would round the integer and change the
      // colour. For the first point, with alpha and red both 255, the bits form a NaN when seen as
      // a float, so the colour says nothing about whether the point is valid.
      std::memcpy(&asFloat, &packed, 4);
      Append(bytes, asFloat);
      break;
    }
    case 5:
    case 6:
    case 7:
      // Fields 5 to 7 map to components 0 to 2.
      Append(bytes, p.Normal[field - 5]);
      break;
    case 8:
      Append(bytes, 0.25f);
      break;
    default:
      // The list holds ints, but k narrows them to two bytes, so the histogram takes the six bytes
      // its SIZE 2 and COUNT 3 declare.
      for (std::uint16_t k : { 7, 8, 9 })
      {
        Append(bytes, k);
      }
  }
  return bytes;
}

// Must equal the number of names in FIELDS. Fields beyond 8 fall into the default branch of
// FieldBytes, so a tenth field is written as the histogram.
constexpr int OrganisedFieldCount = 10;

std::string OrganisedAscii()
{
  std::string text = std::string(OrganisedFields) + "DATA ascii\n";
  char line[256];
  for (const SamplePoint& p : OrganisedScan)
  {
    // Nine significant digits bring back any float exactly. The colour is written as an unsigned
    // integer although its field has TYPE F, since a bit pattern that forms a NaN would be lost as
    // float text. The constants between stand for padding, curvature and histogram and match the
    // values in FieldBytes.
    std::snprintf(line, sizeof(line), "%.9g %.9g %.9g 1 2 3 4 %u %.9g %.9g %.9g 0.25 7 8 9\n",
      p.Position[0], p.Position[1], p.Position[2], Pack(p.Colour), p.Normal[0], p.Normal[1],
      p.Normal[2]);
    text += line;
  }
  return text;
}

std::string OrganisedBinary()
{
  std::string bytes = std::string(OrganisedFields) + "DATA binary\n";
  for (const SamplePoint& p : OrganisedScan)
  {
    // All fields of one point come before the next point, so the six records of 42 bytes make 252
    // bytes of data.
    for (int f = 0; f < OrganisedFieldCount; ++f)
    {
      bytes += FieldBytes(p, f);
    }
  }
  return bytes;
}

// The fields one after the other, compressed with LZF.
std::string FieldMajorData()
{
  std::string data;
  // The loops are nested the other way round than in OrganisedBinary: six x values, then six y
  // values and so on. The length is the same 252 bytes, so only the values can reveal a mix-up of
  // the two orders.
  for (int f = 0; f < OrganisedFieldCount; ++f)
  {
    for (const SamplePoint& p : OrganisedScan)
    {
      data += FieldBytes(p, f);
    }
  }
  return data;
}

std::string CompressedBlock(const std::string& data)
{
  const std::string compressed = Compress(data);
  std::string block;
  // The compressed size comes first and the uncompressed size second, four bytes each, directly
  // before the LZF data.
  Append(block, static_cast<std::uint32_t>(compressed.size()));
  Append(block, static_cast<std::uint32_t>(data.size()));
  return block + compressed;
}

std::string OrganisedCompressed()
{
  return std::string(OrganisedFields) + "DATA binary_compressed\n" +
         CompressedBlock(FieldMajorData());
}

// Derives the expected arrays from OrganisedScan itself, so a point added to the table needs no
// second list, though the fixed count of four below must then follow.
void ExpectOrganisedScan(vtkPolyData* out)
{
  std::vector<std::array<double, 3>> points, normals;
  std::vector<std::array<int, 3>> colours;
  for (const SamplePoint& p : OrganisedScan)
  {
    // Testing x alone is enough for this table, where an invalid position is NaN in all three
    // coordinates.
    if (std::isnan(p.Position[0]))
    {
      continue;
    }
    points.push_back({ p.Position[0], p.Position[1], p.Position[2] });
    // A normal counts as missing when its first component is NaN, and then all three expected
    // components are zero.
    const bool finite = !std::isnan(p.Normal[0]);
    normals.push_back(
      { finite ? p.Normal[0] : 0.0, finite ? p.Normal[1] : 0.0, finite ? p.Normal[2] : 0.0 });
    colours.push_back({ p.Colour[0], p.Colour[1], p.Colour[2] });
  }
  // A wrong count stops here, before the loops below use four as their bound.
  ASSERT_EQ(out->GetNumberOfPoints(), 4);
  // Floats carried into doubles: exact.
  TestSupport::ExpectTriples(out->GetPoints()->GetData(), points, 0.0);
  vtkDataArray* outNormals = out->GetPointData()->GetNormals();
  ASSERT_NE(outNormals, nullptr);
  EXPECT_STREQ(outNormals->GetName(), "Normals");
  TestSupport::ExpectTriples(outNormals, normals, 0.0);
  // The cast gives null for any other array type, so colours delivered as floats fail at the next
  // line.
  auto* outColours = vtkUnsignedCharArray::SafeDownCast(out->GetPointData()->GetScalars());
  ASSERT_NE(outColours, nullptr);
  EXPECT_STREQ(outColours->GetName(), "Colors");
  ASSERT_EQ(outColours->GetNumberOfComponents(), 3);
  for (vtkIdType i = 0; i < 4; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_EQ(outColours->GetTypedComponent(i, c), colours[i][c]) << i << ", " << c;
    }
  }
  // One vertex cell per point, in order, as the other point readers give.
  ASSERT_EQ(out->GetNumberOfVerts(), 4);
  EXPECT_EQ(out->GetNumberOfCells(), 4);
  vtkNew<vtkIdList> ids;
  for (vtkIdType i = 0; i < 4; ++i)
  {
    out->GetVerts()->GetCellAtId(i, ids);
    ASSERT_EQ(ids->GetNumberOfIds(), 1);
    EXPECT_EQ(ids->GetId(0), i);
  }
  double position[3], orientation[4];
  // The header line holds seven numbers, 1 2 3 0 1 0 0. The first three are the position and the
  // last four the orientation, in the order of the file.
  ASSERT_TRUE(GetSensorViewpoint(out, position, orientation));
  EXPECT_EQ(position[0], 1.0);
  EXPECT_EQ(position[1], 2.0);
  EXPECT_EQ(position[2], 3.0);
  EXPECT_EQ(orientation[0], 0.0);
  EXPECT_EQ(orientation[1], 1.0);
  EXPECT_EQ(orientation[2], 0.0);
  EXPECT_EQ(orientation[3], 0.0);
}
}

TEST(vtkPCDReader, ReadsTheSameOrganisedScanFromEveryDataKind)
{
  struct Case
  {
    const char* Kind;
    std::string Bytes;
  };
  const Case cases[] = { { "ascii", OrganisedAscii() }, { "binary", OrganisedBinary() },
    { "binary_compressed", OrganisedCompressed() } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Kind);
    const ReadOutcome result = ReadPCDBytes(c.Bytes);
    EXPECT_EQ(result.Run.Errors, "");
    EXPECT_EQ(result.FailureReason, "");
    // A fatal failure inside this function returns from it alone, so the remaining kinds are still
    // read and reported.
    ExpectOrganisedScan(result.Run.Output);
  }
}

TEST(vtkPCDReader, ToleratesWhatOlderWritersLeaveOut)
{
  // No VERSION, no COUNT, no WIDTH, comments, blank and CRLF lines, blank data lines, extra data
  // after the last point, and float-packed colours of old ascii files.
  const std::uint8_t colour[3] = { 200, 100, 50 };
  // With alpha 0 the bits are 0x00C86432, an ordinary float of about 1.84e-38. Printed with nine
  // digits it comes back to the same bits, so this colour can travel as float text.
  const std::uint32_t packed = Pack(colour, 0);
  float asFloat;
  std::memcpy(&asFloat, &packed, 4);
  char rgbWord[64];
  std::snprintf(rgbWord, sizeof(rgbWord), "%.9g", asFloat);
  const std::string text = "# written by hand\r\n\r\nFIELDS x y z rgb\r\nSIZE 4 4 4 4\r\n"
                           "TYPE F F F F\r\nPOINTS 2\r\nDATA ascii\r\n"
                           "1 2 3 " +
                           std::string(rgbWord) + "\r\n\r\n4e0 -5 6.5 " + rgbWord +
                           "\r\n7 8 9 10\r\n";
  const ReadOutcome result = ReadPCDBytes(text);
  EXPECT_EQ(result.Run.Errors, "");
  vtkPolyData* out = result.Run.Output;
  TestSupport::ExpectTriples(out->GetPoints()->GetData(), { { 1, 2, 3 }, { 4, -5, 6.5 } }, 0.0);
  EXPECT_EQ(out->GetPointData()->GetNormals(), nullptr);
  auto* colours = vtkUnsignedCharArray::SafeDownCast(out->GetPointData()->GetScalars());
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->GetTypedComponent(1, 0), 200);
  EXPECT_EQ(colours->GetTypedComponent(1, 1), 100);
  EXPECT_EQ(colours->GetTypedComponent(1, 2), 50);
  // Without a VIEWPOINT line no pose is made up.
  EXPECT_EQ(out->GetFieldData()->GetArray(SensorViewpointArrayName), nullptr);
  // The preset values show that the function leaves the position alone when it returns false.
  double position[3] = { -1, -1, -1 };
  EXPECT_FALSE(GetSensorViewpoint(out, position));
  EXPECT_EQ(position[0], -1.0);
}

TEST(vtkPCDReader, DecodesEveryBinaryTypeAndSize)
{
  struct Case
  {
    const char* Type;
    int Size;
    std::string Value; // the bytes of one value
    double Expected;
  };
  // The argument's type fixes the number of bytes, which is why the table below spells out each
  // type.
  auto bytesOf = [](auto value)
  {
    std::string bytes;
    Append(bytes, value);
    return bytes;
  };
  // The integers are chosen so that a wrong width or sign shows: 255 read as signed would be -1,
  // and 4000000000 does not fit a signed 32-bit integer. The 64-bit values are powers of two,
  // which a double holds exactly. For the float the expectation is 0.1f widened to double, which
  // differs from 0.1.
  const Case cases[] = {
    { "F", 4, bytesOf(0.1f), static_cast<double>(0.1f) },
    { "F", 8, bytesOf(-0.1), -0.1 },
    { "I", 1, bytesOf(std::int8_t{ -128 }), -128 },
    { "I", 2, bytesOf(std::int16_t{ -30000 }), -30000 },
    { "I", 4, bytesOf(std::int32_t{ -2000000000 }), -2000000000.0 },
    { "I", 8, bytesOf(std::int64_t{ -(std::int64_t{ 1 } << 40) }), -1099511627776.0 },
    { "U", 1, bytesOf(std::uint8_t{ 255 }), 255 },
    { "U", 2, bytesOf(std::uint16_t{ 65535 }), 65535 },
    { "U", 4, bytesOf(std::uint32_t{ 4000000000u }), 4000000000.0 },
    { "U", 8, bytesOf(std::uint64_t{ 1 } << 50), 1125899906842624.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.Type) + std::to_string(c.Size));
    const std::string size = std::to_string(c.Size);
    // One record holds the same value three times, so x, y and z are decoded with the type under
    // test. The version is written as .7, without the leading zero.
    std::string bytes = "VERSION .7\nFIELDS x y z\nSIZE " + size + " " + size + " " + size +
                        "\nTYPE " + c.Type + " " + c.Type + " " + c.Type +
                        "\nCOUNT 1 1 1\nWIDTH 1\nHEIGHT 1\n" + "POINTS 1\nDATA binary\n" + c.Value +
                        c.Value + c.Value;
    const ReadOutcome result = ReadPCDBytes(bytes);
    EXPECT_EQ(result.Run.Errors, "");
    TestSupport::ExpectTriples(
      result.Run.Output->GetPoints()->GetData(), { { c.Expected, c.Expected, c.Expected } }, 0.0);
  }
}

TEST(vtkPCDReader, ReadsPackedColoursOfEveryKindOfField)
{
  // rgba as an unsigned integer (PCL's PointXYZRGBA) in binary, and as an integer word in
  // ascii, whatever the field's type says.
  const std::uint8_t colour[3] = { 12, 34, 56 };
  // The packed number is 0x800C2238, or 2148278840. It is above the signed 32-bit range and has
  // more digits than a float can keep, so reading its text as either would fail or spoil the low
  // channels.
  const std::uint32_t packed = Pack(colour, 0x80);
  // The header gives neither HEIGHT nor POINTS, so the single point follows from WIDTH alone.
  std::string binary = "FIELDS x y z rgba\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 1\nDATA binary\n";
  for (float c : { 1.0f, 2.0f, 3.0f })
  {
    Append(binary, c);
  }
  Append(binary, packed);
  const std::string asciiU = "FIELDS x y z rgba\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 1\nDATA ascii\n"
                             "1 2 3 " +
                             std::to_string(packed) + "\n";
  const std::string asciiF = "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\nWIDTH 1\nDATA ascii\n"
                             "1 2 3 " +
                             std::to_string(packed) + "\n";
  for (const std::string& bytes : { binary, asciiU, asciiF })
  {
    SCOPED_TRACE(bytes.substr(0, bytes.find("DATA")));
    const ReadOutcome result = ReadPCDBytes(bytes);
    EXPECT_EQ(result.Run.Errors, "");
    auto* colours =
      vtkUnsignedCharArray::SafeDownCast(result.Run.Output->GetPointData()->GetScalars());
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(colours->GetNumberOfTuples(), 1);
    for (int c = 0; c < 3; ++c)
    {
      // Only the three colour channels are compared; the alpha of 0x80 must not spill into any of
      // them.
      EXPECT_EQ(colours->GetTypedComponent(0, c), colour[c]);
    }
  }
}

TEST(vtkPCDReader, AFileWithoutValidPointsGivesAnEmptyCloud)
{
  // An organised scan that saw nothing is a valid file; the geometry dispatch refuses it.
  const ReadOutcome result =
    ReadPCDBytes("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nDATA ascii\n"
                 "nan nan nan\nNaN 1 2\n");
  EXPECT_EQ(result.Run.Errors, "");
  EXPECT_EQ(result.FailureReason, "");
  // One NaN coordinate is enough to drop a point: the second line still has 1 and 2 for y and z.
  // The capitals in NaN make no difference.
  EXPECT_EQ(result.Run.Output->GetNumberOfPoints(), 0);
}

TEST(vtkPCDReader, RejectsMalformedFilesWithTheirReason)
{
  const std::string xyz = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n";
  const std::string xyzAscii1 = xyz + "WIDTH 1\nDATA ascii\n";
  std::string threeFloats;
  for (float c : { 1.0f, 2.0f, 3.0f })
  {
    Append(threeFloats, c);
  }
  // Two points of x y z, field-major, as binary_compressed data.
  std::string twoPoints;
  // The points are (1, 2, 3) and (4, 5, 6), stored as both x, both y and both z: 24 bytes before
  // compression.
  for (float c : { 1.0f, 4.0f, 2.0f, 5.0f, 3.0f, 6.0f })
  {
    Append(twoPoints, c);
  }
  const std::string compressedTwo = Compress(twoPoints);
  // Takes the two sizes as given, unlike CompressedBlock, so that a case can state sizes that
  // disagree with the data.
  auto sizes = [](std::uint32_t compressed, std::uint32_t uncompressed)
  {
    std::string bytes;
    Append(bytes, compressed);
    Append(bytes, uncompressed);
    return bytes;
  };
  // Two points of 12 bytes make 24 the only uncompressed size that fits this header.
  const std::string compressedHeader = xyz + "POINTS 2\nDATA binary_compressed\n";
  const auto compressedSize = static_cast<std::uint32_t>(compressedTwo.size());

  // Reason is compared in full with the reader's own text and then reused for the toolkit error
  // and the line on standard error, so one change of wording shows in three places.
  struct Case
  {
    const char* What;
    std::string Bytes;
    std::string Reason;
  };
  // The cases follow the order of a file: header, then ascii, binary and compressed data. Where
  // the record count overflows, 4000000000000000000 points of 24 bytes exceed 64 bits, and the
  // reason must still be the lack of bytes. The uncompressed size 36 appears twice: with POINTS 2
  // it contradicts the header, while with POINTS 3 it agrees and the fault shows only after
  // decompression, which yields 24 bytes.
  const Case cases[] = {
    // Header
    { "empty file", "", "no DATA line" },
    { "no DATA line", xyz + "WIDTH 1\n1 2 3\n", "no DATA line" },
    { "unknown DATA kind", xyz + "WIDTH 1\nDATA binary_lzma\n",
      "unknown DATA kind 'binary_lzma' (ascii, binary or binary_compressed)" },
    { "DATA without kind", xyz + "WIDTH 1\nDATA\n",
      "unknown DATA kind '' (ascii, binary or binary_compressed)" },
    { "no FIELDS", "SIZE 4 4 4\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n", "no FIELDS line" },
    { "empty FIELDS", "FIELDS\nSIZE\nTYPE\nWIDTH 1\nDATA ascii\n1 2 3\n", "FIELDS names no field" },
    { "no SIZE", "FIELDS x y z\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n", "no SIZE line" },
    { "no TYPE", "FIELDS x y z\nSIZE 4 4 4\nWIDTH 1\nDATA ascii\n1 2 3\n", "no TYPE line" },
    { "SIZE count", "FIELDS x y z\nSIZE 4 4\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "SIZE has 2 entries for 3 FIELDS" },
    { "TYPE count", "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "TYPE has 4 entries for 3 FIELDS" },
    { "COUNT count", xyz + "COUNT 1 1\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "COUNT has 2 entries for 3 FIELDS" },
    { "bad SIZE", "FIELDS x y z\nSIZE 4 four 4\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "bad SIZE 'four' of field y" },
    { "bad TYPE", "FIELDS x y z\nSIZE 4 4 4\nTYPE F D F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "bad TYPE 'D' of field y" },
    { "bad COUNT", xyz + "COUNT 1 1 0\nWIDTH 1\nDATA ascii\n1 2 3\n", "bad COUNT '0' of field z" },
    { "half float", "FIELDS x y z\nSIZE 2 4 4\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "unsupported TYPE F of SIZE 2 for field x" },
    { "three-byte integer", "FIELDS x y z\nSIZE 4 4 3\nTYPE F F I\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "unsupported TYPE I of SIZE 3 for field z" },
    { "no z", "FIELDS x y w\nSIZE 4 4 4\nTYPE F F F\nWIDTH 1\nDATA ascii\n1 2 3\n",
      "FIELDS lack x, y or z" },
    { "coordinate with COUNT 2", xyz + "COUNT 2 1 1\nWIDTH 1\nDATA ascii\n1 1 2 3\n",
      "field x has COUNT 2, not 1" },
    { "short colour",
      "FIELDS x y z rgb\nSIZE 4 4 4 2\nTYPE F F F U\nWIDTH 1\nDATA ascii\n1 2 3 4\n",
      "field rgb has SIZE 2, not the 4 of a packed colour" },
    { "old VERSION", "VERSION 0.5\n" + xyzAscii1 + "1 2 3\n",
      "unsupported VERSION '0.5' (0.6 and 0.7 are read)" },
    { "bad WIDTH", xyz + "WIDTH -3\nDATA ascii\n1 2 3\n", "bad WIDTH '-3'" },
    { "bad HEIGHT", xyz + "WIDTH 1\nHEIGHT one\nDATA ascii\n1 2 3\n", "bad HEIGHT 'one'" },
    { "bad POINTS", xyz + "POINTS 2.5\nDATA ascii\n1 2 3\n", "bad POINTS '2.5'" },
    { "WIDTH * HEIGHT != POINTS", xyz + "WIDTH 3\nHEIGHT 2\nPOINTS 5\nDATA ascii\n1 2 3\n",
      "WIDTH 3 * HEIGHT 2 does not match POINTS 5" },
    { "no WIDTH nor POINTS", xyz + "HEIGHT 1\nDATA ascii\n1 2 3\n",
      "neither WIDTH nor POINTS given" },
    { "short VIEWPOINT", xyz + "WIDTH 1\nVIEWPOINT 0 0 0 1 0 0\nDATA ascii\n1 2 3\n",
      "VIEWPOINT needs 7 finite numbers" },
    { "VIEWPOINT with nan", xyz + "WIDTH 1\nVIEWPOINT 0 0 nan 1 0 0 0\nDATA ascii\n1 2 3\n",
      "VIEWPOINT needs 7 finite numbers" },
    // ascii data
    { "ascii lines run out", xyz + "POINTS 3\nDATA ascii\n1 2 3\n4 5 6\n",
      "ascii data end after 2 of 3 points" },
    { "ascii line short", xyzAscii1 + "1 2\n", "line 6 has 2 values, 3 expected" },
    { "ascii line long", xyzAscii1 + "1 2 3 4\n", "line 6 has 4 values, 3 expected" },
    { "ascii garbage", xyzAscii1 + "1 two 3\n", "line 6: 'two' is not a number" },
    { "ascii number with trailing garbage", xyzAscii1 + "1 2 3x\n",
      "line 6: '3x' is not a number" },
    { "ascii integer colour that is not one",
      "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 1\nDATA ascii\n1 2 3 1.5\n",
      "line 6: '1.5' is not a packed colour" },
    // Counts far beyond the file fail before anything is allocated for them.
    { "ascii with billions of points", xyz + "POINTS 4000000000\nDATA ascii\n1 2 3\n",
      "ascii data end after 1 of 4000000000 points" },
    // binary data
    { "binary short", xyz + "POINTS 2\nDATA binary\n" + threeFloats + "1234",
      "binary data hold 16 bytes, too few for POINTS 2 of 12 bytes" },
    { "binary with billions of points", xyz + "POINTS 4000000000\nDATA binary\n" + threeFloats,
      "binary data hold 12 bytes, too few for POINTS 4000000000 of 12 bytes" },
    { "binary record count overflows",
      "FIELDS x y z\nSIZE 8 8 8\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 4000000000000000000\n"
      "DATA binary\n" +
        threeFloats,
      "binary data hold 12 bytes, too few for POINTS 4000000000000000000 of 24 bytes" },
    // binary_compressed data
    { "compressed sizes missing", compressedHeader + "1234",
      "binary_compressed data lack their two sizes" },
    { "compressed size past the end",
      compressedHeader + sizes(compressedSize + 1, 24) + compressedTwo,
      "compressed size " + std::to_string(compressedSize + 1) + " exceeds the " +
        std::to_string(compressedSize) + " bytes that follow" },
    { "uncompressed size not that of the points",
      compressedHeader + sizes(compressedSize, 36) + compressedTwo,
      "uncompressed size 36 does not match POINTS 2 of 12 bytes" },
    { "uncompressed size beyond LZF's reach",
      xyz + "POINTS 100\nDATA binary_compressed\n" + sizes(2, 1200) + std::string("\x01\x02", 2),
      "uncompressed size 1200 is more than LZF can make of 2 compressed bytes" },
    { "compressed data damaged", compressedHeader + sizes(2, 24) + std::string("\x20\x05", 2),
      "LZF decompression failed" },
    { "compressed data too short for the size",
      xyz + "POINTS 3\nDATA binary_compressed\n" + sizes(compressedSize, 36) + compressedTwo,
      "decompressed 24 bytes, uncompressed size says 36" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    // A fresh folder for each case keeps a file of an earlier one from being read by mistake. The
    // name is needed below for the expected messages and for the second read.
    TemporaryDirectory folder;
    const std::string name = folder.File("damaged.pcd");
    TestSupport::WriteTextFile(name, c.Bytes);
    TestSupport::ToolkitMessages messages;
    // The reader is used directly instead of through ReadPCDBytes, because the same file is read
    // again by ReadGeometry afterwards.
    vtkNew<vtkPCDReader> reader;
    reader->SetFileName(name.c_str());
    reader->Update();
    EXPECT_EQ(reader->GetFailureReason(), c.Reason);
    // The toolkit error names the file and the reason.
    EXPECT_TRUE(messages.Contains(name + ": " + c.Reason + "\n")) << messages.Text();
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 0);

    // The geometry dispatch gives null and one line on standard error.
    messages.Clear();
    // Only one capture of standard error may be open at a time in GoogleTest, so it is closed
    // right after the call and before any check.
    testing::internal::CaptureStderr();
    vtkSmartPointer<vtkPolyData> data = ReadGeometry(name);
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, nullptr);
    // Comparing the whole text also shows that nothing else was printed, which a search for the
    // reason would miss.
    EXPECT_EQ(standardError, "Could not read: " + name + " (" + c.Reason + ")\n");
  }
}

TEST(vtkPCDReader, GeometryDispatchReadsAnyCaseAndRefusesAnEmptyScan)
{
  TemporaryDirectory folder;
  // The extension is in capitals, so choosing the reader by name must not depend on case.
  const std::string name = folder.File("Scan.PCD");
  TestSupport::WriteTextFile(name, OrganisedCompressed());
  vtkSmartPointer<vtkPolyData> data = ReadGeometry(name);
  ASSERT_NE(data, nullptr);
  // The same expectations as for the bare reader show that the dispatch passes points, normals,
  // colours and viewpoint on unchanged.
  ExpectOrganisedScan(data);

  const std::string empty = folder.File("empty.pcd");
  TestSupport::WriteTextFile(
    empty, "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\nnan nan nan\n");
  testing::internal::CaptureStderr();
  // The reader itself accepts such a scan and gives an empty cloud, as an earlier test shows; the
  // refusal and its reason come from the dispatch.
  EXPECT_EQ(ReadGeometry(empty), nullptr);
  EXPECT_EQ(
    testing::internal::GetCapturedStderr(), "Could not read: " + empty + " (no valid point)\n");
}

}
