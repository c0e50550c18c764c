// Damaged files of every format the geometry dispatch reads: each fails the read with one line
// on standard error that names the file and what is wrong, and never reaches a run as data.

#include "io/GeometryFiles.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
struct ReadResult
{
  vtkSmartPointer<vtkPolyData> Data;
  std::string Err;
};

// Runs ReadGeometry with standard error captured in a string. `messages` is created before the
// read and checked after it, so it covers the whole call. The check is an EXPECT, so the result
// still reaches the caller when it fails.
ReadResult Read(const std::string& fileName)
{
  // Whatever escaped the dispatch's own capture would show here; nothing should.
  TestSupport::ToolkitMessages messages;
  // GoogleTest allows one capture of standard error at a time, so each must be collected before
  // the next Read begins.
  testing::internal::CaptureStderr();
  ReadResult result;
  result.Data = ReadGeometry(fileName);
  result.Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages.Text(), "");
  return result;
}

void WriteBytes(const std::string& fileName, const std::string& bytes)
{
  // Binary mode keeps line ends untranslated, which the byte offsets in the expected messages rely
  // on. The temporary stream dies at the end of the statement, so the file is flushed and closed
  // before anything reads it.
  std::ofstream(fileName, std::ios::binary) << bytes;
}

// Returns the whole file, NUL bytes included. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes the first match only, on its own copy, so one fixture serves many cases. An absent
// `from` fails the test; otherwise a damage that no longer matches its fixture would leave the
// file whole without notice.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
  {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Adds sizeof(T) bytes in the host's byte order, so the PLY and STL fixtures are little-endian on
// a little-endian host. The argument's type sets the width, which is why callers cast: a plain int
// 3 would add four bytes where a list count takes one.
template <typename T>
void Append(std::string& bytes, T value)
{
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

// An octahedron of radius 1: six vertices, eight triangles.
const float OctahedronPoints[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 },
  { 0, 0, 1 }, { 0, 0, -1 } };
// Zero-based indices into OctahedronPoints. Damage cases search for face 1, { 2, 1, 4 }, in its
// written forms, so reordering the faces would move the lines and offsets they expect.
const int OctahedronFaces[8][3] = { { 0, 2, 4 }, { 2, 1, 4 }, { 1, 3, 4 }, { 3, 0, 4 }, { 2, 0, 5 },
  { 1, 2, 5 }, { 3, 1, 5 }, { 0, 3, 5 } };

const std::string PLYHeaderTail = "element vertex 6\nproperty float x\nproperty float y\n"
                                  "property float z\nelement face 8\n"
                                  "property list uchar int vertex_indices\nend_header\n";

// Binary little-endian PLY of the octahedron: each vertex 12 bytes, each face 13.
std::string BinaryPLY(const std::string& countType = "uchar")
{
  // `countType` changes only the word in the header, so it must name a one-byte type: the counts
  // below take one byte either way. "char" makes them signed.
  std::string bytes = "ply\nformat binary_little_endian 1.0\n" +
                      Replace(PLYHeaderTail, "list uchar", "list " + countType);
  for (const auto& p : OctahedronPoints)
  {
    for (const float c : p)
    {
      Append(bytes, c);
    }
  }
  for (const auto& f : OctahedronFaces)
  {
    Append(bytes, static_cast<std::uint8_t>(3));
    for (const int v : f)
    {
      Append(bytes, static_cast<std::int32_t>(v));
    }
  }
  return bytes;
}

std::size_t PLYHeaderBytes(const std::string& ply)
{
  return ply.find("end_header\n") + std::strlen("end_header\n");
}

// ASCII PLY of the octahedron: header lines 1 to 9, vertices on lines 10 to 15, faces on 16 to 23.
std::string AsciiPLY()
{
  std::string text = "ply\nformat ascii 1.0\n" + PLYHeaderTail;
  for (const auto& p : OctahedronPoints)
  {
    // std::to_string writes six decimals, so -1 becomes "-1.000000"; the damage cases search for
    // exactly these spellings.
    text += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  }
  for (const auto& f : OctahedronFaces)
  {
    text +=
      "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
  }
  return text;
}

// Binary STL of the octahedron: an 80-byte header that is not text, the count, 50 bytes a face.
std::string BinarySTL()
{
  std::string bytes(80, '\0');
  // The count fills bytes 80 to 83, so the whole file is 84 + 8 * 50 = 484 bytes, the size the cut
  // case expects.
  Append(bytes, static_cast<std::uint32_t>(8));
  for (const auto& f : OctahedronFaces)
  {
    // A zero normal of 12 bytes, 36 bytes of corners and the 2 closing bytes make up the 50 of a
    // face.
    for (int i = 0; i < 3; ++i)
    {
      Append(bytes, 0.0f);
    }
    for (const int v : f)
    {
      for (const float c : OctahedronPoints[v])
      {
        Append(bytes, c);
      }
    }
    Append(bytes, static_cast<std::uint16_t>(0));
  }
  return bytes;
}

std::string AsciiSTL()
{
  std::string text = "solid octahedron\n";
  for (const auto& f : OctahedronFaces)
  {
    text += " facet normal 0 0 0\n  outer loop\n";
    for (const int v : f)
    {
      text += "   vertex " + std::to_string(OctahedronPoints[v][0]) + " " +
              std::to_string(OctahedronPoints[v][1]) + " " +
              std::to_string(OctahedronPoints[v][2]) + "\n";
    }
    text += "  endloop\n endfacet\n";
  }
  return text + "endsolid octahedron\n";
}

std::string AsciiOBJ()
{
  std::string text = "# octahedron\n";
  for (const auto& p : OctahedronPoints)
  {
    text +=
      "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  }
  for (const auto& f : OctahedronFaces)
  {
    text += "f " + std::to_string(f[0] + 1) + " " + std::to_string(f[1] + 1) + " " +
            std::to_string(f[2] + 1) + "\n";
  }
  return text;
}

// A binary legacy VTK triangle: three big-endian float points, then the given polygon section
// (its line and its big-endian 32-bit integers).
std::string BinaryLegacyVTK(const std::string& polygonsLine, const std::vector<std::int32_t>& ints)
{
  // Shifting out the highest byte first makes the result independent of the host's byte order: the
  // float 1, bits 0x3f800000, goes out as 3f 80 00 00.
  const auto appendBigEndian = [](std::string& bytes, std::uint32_t bits)
  {
    for (int shift = 24; shift >= 0; shift -= 8)
    {
      bytes += static_cast<char>((bits >> shift) & 0xff);
    }
  };
  std::string bytes = "# vtk DataFile Version 3.0\nt\nBINARY\nDATASET POLYDATA\nPOINTS 3 float\n";
  const float points[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
  for (const float c : points)
  {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &c, sizeof(bits));
    appendBigEndian(bytes, bits);
  }
  bytes += "\n" + polygonsLine + "\n";
  for (const std::int32_t value : ints)
  {
    appendBigEndian(bytes, static_cast<std::uint32_t>(value));
  }
  return bytes + "\n";
}

std::string CorpusFile(const std::string& name)
{
  return ReadBytes(std::string(TESSELA_SOURCE_DIR) + "/fuzz/corpus/" + name);
}

// Two poles and 6 rings of 12 points make 74. The legacy and XML cases search for that number in
// the written text, so the resolutions and those strings must change together.
vtkSmartPointer<vtkPolyData> Sphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(12);
  source->SetPhiResolution(8);
  source->Update();
  return source->GetOutput();
}

// The toolkit's own writers, for the legacy and XML formats whose readers are the toolkit's.
template <typename Writer>
std::string Written(const std::string& fileName, bool binary)
{
  // The path is only scratch space: the bytes are read back before returning, so a later call may
  // overwrite the file.
  vtkNew<Writer> writer;
  writer->SetInputData(Sphere());
  writer->SetFileName(fileName.c_str());
  if (binary)
  {
    writer->SetFileTypeToBinary();
  }
  writer->Write();
  return ReadBytes(fileName);
}

std::string AsciiVTP(const std::string& fileName)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(Sphere());
  writer->SetFileName(fileName.c_str());
  writer->SetDataModeToAscii();
  writer->Write();
  return ReadBytes(fileName);
}

std::string AppendedVTP(const std::string& fileName)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(Sphere());
  writer->SetFileName(fileName.c_str());
  writer->SetDataModeToAppended();
  // Raw, uncompressed data put the array bytes just before the closing tags, so cutting 200 bytes
  // from the end removes the tags and some of the data.
  writer->EncodeAppendedDataOff();
  writer->SetCompressorTypeToNone();
  writer->Write();
  return ReadBytes(fileName);
}

struct DamageCase
{
  std::string What;
  // The suffix decides which reader gets the bytes. Names repeat between cases, and each case
  // overwrites the file before it.
  std::string FileName;
  std::string Bytes;
  std::vector<std::string> Expected; // parts of the message, besides the file's name
};

// Expects no mesh and a single line that begins with the quoted path and holds each expected part.
// With EXPECTs only, a wrong case reports all its mismatches and the caller's loop goes on.
void ExpectFailsWithOneLine(const DamageCase& c, const std::string& name)
{
  const ReadResult result = Read(name);
  EXPECT_EQ(result.Data, nullptr);
  const std::string prefix = "Could not read \"" + name + "\": ";
  // Searching backwards from position 0 can match only at the start, so this is a starts-with test
  // that yields 0 or npos.
  EXPECT_EQ(result.Err.rfind(prefix, 0), 0u) << result.Err;
  EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  for (const std::string& part : c.Expected)
  {
    EXPECT_NE(result.Err.find(part), std::string::npos) << "missing: " << part << "\n"
                                                        << result.Err;
  }
}
}

TEST(DamagedFiles, TheUndamagedFixturesRead)
{
  // The damage below is all that makes those files fail: the same files whole read as the
  // octahedron or the sphere.
  TemporaryDirectory folder;
  struct Case
  {
    std::string FileName;
    std::string Bytes;
    // The STL files store 24 separate corners, so 6 points there also shows that equal corners
    // were joined.
    vtkIdType Points;
  };
  const vtkIdType spherePoints = Sphere()->GetNumberOfPoints();
  // A braced list is evaluated in order and each writer call returns its bytes before the next
  // starts, so the calls can share w.vtk and w.vtp.
  const std::vector<Case> cases = {
    { "o.ply", BinaryPLY(), 6 },
    { "o2.ply", BinaryPLY("char"), 6 },
    { "a.ply", AsciiPLY(), 6 },
    { "b.stl", BinarySTL(), 6 },
    { "a.stl", AsciiSTL(), 6 },
    { "a.obj", AsciiOBJ(), 6 },
    { "a.vtk", Written<vtkPolyDataWriter>(folder.File("w.vtk"), false), spherePoints },
    { "b.vtk", Written<vtkPolyDataWriter>(folder.File("w.vtk"), true), spherePoints },
    { "old.vtk", BinaryLegacyVTK("POLYGONS 1 4", { 3, 0, 1, 2 }), 3 },
    { "a.vtp", AsciiVTP(folder.File("w.vtp")), spherePoints },
    { "r.vtp", AppendedVTP(folder.File("w.vtp")), spherePoints },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.FileName);
    WriteBytes(folder.File(c.FileName), c.Bytes);
    const ReadResult result = Read(folder.File(c.FileName));
    ASSERT_NE(result.Data, nullptr) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Data->GetNumberOfPoints(), c.Points);
  }
}

TEST(DamagedFiles, PLYFilesFailWithTheirCountsAndOffsets)
{
  const std::string binary = BinaryPLY();
  // Offsets are derived from the header's length. The vertices fill 6 * 12 = 72 bytes after it, so
  // header + 40 falls four bytes into vertex 3, and header + 72 + 3 * 13 + 5 falls in face 3 after
  // its count and first index.
  const std::size_t header = PLYHeaderBytes(binary);
  const std::string ascii = AsciiPLY();
  // A signed count of 0xff is -1; face 1's count follows the vertices and face 0.
  std::string negativeCount = BinaryPLY("char");
  const std::size_t faceOneCount = PLYHeaderBytes(negativeCount) + 6 * 12 + 13;
  negativeCount[faceOneCount] = static_cast<char>(0xff);
  // The longer number lengthens this header by four bytes, so the case computes its offsets from
  // `moreVertices` and not from `header`.
  const std::string moreVertices = Replace(binary, "element vertex 6", "element vertex 28291");
  const std::vector<DamageCase> cases = {
    { "binary cut inside the vertices", "cut.ply", binary.substr(0, header + 40),
      { "binary PLY ends at byte " + std::to_string(header + 40),
        "the header's 6 vertices need " + std::to_string(header + 72) } },
    { "binary cut inside the faces", "cut.ply", binary.substr(0, header + 72 + 3 * 13 + 5),
      { "binary PLY ends at byte " + std::to_string(header + 72 + 3 * 13 + 5),
        "in face 3 of the header's 8 faces" } },
    { "binary header counting more vertices than the data hold", "more.ply", moreVertices,
      { "binary PLY ends at byte " + std::to_string(moreVertices.size()),
        "the header's 28291 vertices need " +
          std::to_string(PLYHeaderBytes(moreVertices) + 28291 * 12) } },
    { "binary negative list count", "negative.ply", negativeCount,
      { "negative list count -1 at byte " + std::to_string(faceOneCount), "in face 1 of 8" } },
    { "ASCII cut at a line end", "cut.ply", ascii.substr(0, ascii.find("0.000000 1.000000 0")),
      { "ASCII PLY ends after line 11, before vertex 2 of 6", "the header declares 6 vertices" } },
    { "ASCII cut inside a line", "cut.ply", ascii.substr(0, ascii.find("3 2 1 4") + 4),
      { "ASCII PLY has 2 values on line 17 (face 1 of 8), too few for its properties" } },
    { "ASCII word for a coordinate", "word.ply", Replace(ascii, "-1.000000 0", "abc 0"),
      { "\"abc\" where a number belongs on line 11 (vertex 1 of 6)" } },
    { "ASCII not-a-number coordinate", "nan.ply", Replace(ascii, "-1.000000 0", "nan 0"),
      { "\"nan\" where a number belongs on line 11" } },
    { "ASCII face with more indices than its count", "face.ply",
      Replace(ascii, "3 2 1 4", "3 2 1 4 5"),
      { "ASCII PLY has 5 values on line 17 (face 1 of 8), expected 4" } },
    { "ASCII header counting fewer faces than the data hold", "fewer.ply",
      Replace(ascii, "element face 8", "element face 7"),
      { "ASCII PLY has data on line 23 past the elements its header declares" } },
    // The toolkit's reader crashes on the next three; the check turns them away first.
    { "binary face index past the vertices", "index.ply",
      Replace(binary, std::string("\x03\x02\0\0\0\x01\0\0\0", 9),
        std::string("\x03\x09\0\0\0\x01\0\0\0", 9)),
      { "binary PLY has the vertex index 9 in face 1 of 8, the header declares 6 vertices" } },
    { "ASCII face index past the vertices", "index.ply", Replace(ascii, "3 2 1 4", "3 2 1 6"),
      { "ASCII PLY has the vertex index \"6\" on line 17 (face 1 of 8)" } },
    { "faces without their indices", "noindices.ply",
      Replace(ascii, "property list uchar int vertex_indices", "prope:ty list"),
      { "unknown PLY header keyword \"prope:ty\" on header line 8" } },
    { "ASCII NUL bytes in a face", "nul.ply",
      Replace(ascii, "3 2 1 4", std::string("3 \0\0 2 1 4", 10)),
      { "where a number belongs on line 17 (face 1 of 8)" } },
    { "vertical tabs in the header", "tabs.ply",
      Replace(ascii, "property float y", "property\v\vfloat y"),
      { "PLY header has the control character 11 on header line 5" } },
    { "element without properties", "bare.ply",
      Replace(ascii, "element face 8\n", "element edge 0\nelement face 8\n"),
      { "PLY header declares the element \"edge\" without properties" } },
    { "element declared twice", "twice.ply",
      Replace(ascii, "element face 8\n", "element vertex 0\nproperty float x\nelement face 8\n"),
      { "PLY header declares the element \"vertex\" twice" } },
    { "faces with another property in place of their indices", "flags.ply",
      Replace(ascii, "property list uchar int vertex_indices", "property uchar flags"),
      { "PLY header declares faces without a list property vertex_indices" } },
    { "unknown property type", "type.ply", Replace(ascii, "property float y", "property flot y"),
      { "bad property line \"property flot y\" on header line 5" } },
  };
  TemporaryDirectory folder;
  for (const DamageCase& c : cases)
  {
    SCOPED_TRACE(c.What);
    const std::string name = folder.File(c.FileName);
    WriteBytes(name, c.Bytes);
    ExpectFailsWithOneLine(c, name);
  }
}

// The toolkit's reader crashes unless the vertices come first and the faces next; files with their
// elements in any other order are read as the same surface.
TEST(DamagedFiles, PLYElementsInAnyOrderReadAsTheSameSurface)
{
  // Header blocks and data rows are kept apart so that each case can put both in the same new
  // order; rows out of step with their blocks would be read as the wrong element.
  const std::string vertexBlock =
    "element vertex 6\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string faceBlock = "element face 8\nproperty list uchar int vertex_indices\n";
  // In binary a row is 1 + 4 = 5 bytes, so passing over this element needs the sizes of its
  // property types.
  const std::string otherBlock = "element material 2\nproperty uchar red\nproperty float shine\n";
  const std::string ascii = AsciiPLY();
  const std::size_t header = PLYHeaderBytes(ascii);
  const std::size_t facesStart = ascii.find("3 0 2 4");
  const std::string vertexRows = ascii.substr(header, facesStart - header);
  const std::string faceRows = ascii.substr(facesStart);
  const std::string otherRows = "255 0.5\n0 0.25\n";
  const std::string binary = BinaryPLY();
  const std::size_t binaryHeader = PLYHeaderBytes(binary);
  const std::string binaryVertices = binary.substr(binaryHeader, 6 * 12);
  const std::string binaryFaces = binary.substr(binaryHeader + 6 * 12);
  std::string binaryOthers;
  for (int i = 0; i < 2; ++i)
  {
    Append(binaryOthers, static_cast<std::uint8_t>(7));
    Append(binaryOthers, 0.5f);
  }
  const auto asciiFile = [](const std::string& blocks, const std::string& rows)
  { return "ply\nformat ascii 1.0\ncomment reordered\n" + blocks + "end_header\n" + rows; };
  const auto binaryFile = [](const std::string& blocks, const std::string& rows)
  { return "ply\nformat binary_little_endian 1.0\n" + blocks + "end_header\n" + rows; };
  struct OrderCase
  {
    std::string What;
    std::string Bytes;
  };
  // One case drops the last line break. If its vertex rows were moved ahead of the faces without
  // adding one, "-1.000000" and "3 0 2 4" would run together into one line.
  const std::vector<OrderCase> cases = {
    { "ASCII, another element first",
      asciiFile(otherBlock + vertexBlock + faceBlock, otherRows + vertexRows + faceRows) },
    { "ASCII, another element between vertices and faces",
      asciiFile(vertexBlock + otherBlock + faceBlock, vertexRows + otherRows + faceRows) },
    { "ASCII, faces before vertices", asciiFile(faceBlock + vertexBlock, faceRows + vertexRows) },
    { "ASCII, faces first and the last row without a line break",
      asciiFile(faceBlock + otherBlock + vertexBlock,
        faceRows + otherRows + vertexRows.substr(0, vertexRows.size() - 1)) },
    { "binary, faces, another element, vertices", binaryFile(faceBlock + otherBlock + vertexBlock,
                                                    binaryFaces + binaryOthers + binaryVertices) },
  };
  TemporaryDirectory folder;
  // The usual order has to read first, so that a failure in the loop points at the order and not
  // at the content.
  WriteBytes(folder.File("ordered.ply"), ascii);
  const ReadResult ordered = Read(folder.File("ordered.ply"));
  ASSERT_NE(ordered.Data, nullptr);
  for (const OrderCase& c : cases)
  {
    SCOPED_TRACE(c.What);
    const std::string name = folder.File("order.ply");
    WriteBytes(name, c.Bytes);
    const ReadResult result = Read(name);
    ASSERT_NE(result.Data, nullptr) << result.Err;
    EXPECT_EQ(result.Err, "");
    ASSERT_EQ(result.Data->GetNumberOfPoints(), 6);
    ASSERT_EQ(result.Data->GetNumberOfPolys(), 8);
    for (vtkIdType i = 0; i < 6; ++i)
    {
      double p[3];
      result.Data->GetPoint(i, p);
      for (int axis = 0; axis < 3; ++axis)
      {
        // Exact comparison works because 0, 1 and -1 have exact float and double values.
        EXPECT_EQ(p[axis], OctahedronPoints[i][axis]);
      }
    }
    vtkIdType count = 0;
    const vtkIdType* ids = nullptr;
    vtkCellArray* polys = result.Data->GetPolys();
    int face = 0;
    // `face` steps through the table along with the traversal, so the faces must also keep their
    // file order. The count of 8 checked above keeps it inside the table.
    for (polys->InitTraversal(); polys->GetNextCell(count, ids); ++face)
    {
      ASSERT_EQ(count, 3);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(ids[k], OctahedronFaces[face][k]);
      }
    }
  }
  // The file the fuzzer found: an element "vert\x" with two of the coordinates before the one
  // vertex and its eight faces. It is read, not crashed on: one point, whose faces name it only.
  WriteBytes(folder.File("fuzzed.ply"), CorpusFile("ply/crash-element-before-vertices"));
  const ReadResult fuzzed = Read(folder.File("fuzzed.ply"));
  ASSERT_NE(fuzzed.Data, nullptr) << fuzzed.Err;
  EXPECT_EQ(fuzzed.Data->GetNumberOfPoints(), 1);
}

TEST(DamagedFiles, EveryOtherFormatFailsWithWhatIsWrong)
{
  TemporaryDirectory folder;
  const std::string binarySTL = BinarySTL();
  // Searching for "endloop" from character 300 finds the second facet's, so the cut case ends
  // inside that facet.
  const std::string asciiSTL = AsciiSTL();
  // "v -1.000000" has eleven characters, so the cut twelve past its start keeps one number of
  // three.
  const std::string obj = AsciiOBJ();
  // Raising "POINTS 74" to 80 asks for 240 numbers where 222 stand, so the keyword after them is
  // met in place of a number.
  const std::string legacy = Written<vtkPolyDataWriter>(folder.File("w.vtk"), false);
  const std::string legacyBinary = Written<vtkPolyDataWriter>(folder.File("w.vtk"), true);
  const std::string vtp = AsciiVTP(folder.File("w.vtp"));
  const std::string appended = AppendedVTP(folder.File("w.vtp"));
  const std::string aranz = "%ARANZ-1.0\n[index]\nLocation D 3 3;\n[ascii]\n1 2 3\n4 5 6\n7 8 9\n";
  // In the old legacy layout the second POLYGONS number counts integers, cell counts included: two
  // triangles need 8. A cell starting with 7 needs 8 integers, more than the 4 its section has or
  // has left. The cut binary polygons hold 5 * 4 + 1 = 21 bytes of the 32 needed. "POINTS 9" needs
  // 9 * 12 = 108 bytes, but 36 + 1 + 13 + 16 + 1 = 67 follow that line.
  const std::vector<DamageCase> cases = {
    { "binary STL cut", "cut.stl", binarySTL.substr(0, 200),
      { "binary STL ends at byte 200, the header's 8 triangles need 484" } },
    { "binary STL shorter than its header", "short.stl", binarySTL.substr(0, 50),
      { "binary STL of 50 bytes is shorter than its 84-byte header" } },
    { "ASCII STL cut", "cut.stl", asciiSTL.substr(0, asciiSTL.find("endloop", 300)),
      { "at line", "Premature EOF" } },
    { "ASCII STL word for a coordinate", "word.stl", Replace(asciiSTL, "vertex 1.0", "vertex x"),
      { "at line 4", "vertex" } },
    { "OBJ word for a coordinate", "word.obj", Replace(obj, "v -1.000000", "v abc"),
      { "OBJ has \"abc\" where a number belongs on line 3" } },
    { "OBJ vertex cut short", "cut.obj", obj.substr(0, obj.find("v -1.000000") + 12),
      { "OBJ has 1 number after \"v\" on line 3, expected 3" } },
    { "OBJ face naming a missing vertex", "face.obj", Replace(obj, "f 3 2 5", "f 3 2 9"),
      { "OBJ has the index \"9\" on line 9, the file has 6 points" } },
    { "OBJ face naming a missing texture coordinate", "texture.obj",
      Replace(obj, "f 3 2 5", "f 3/1 2/1 5/1"),
      { "OBJ has the index \"3/1\" on line 9, the file has 0 texture coordinates" } },
    { "OBJ face index that is a word", "index.obj", Replace(obj, "f 3 2 5", "f 3 two 5"),
      { "OBJ has the index \"two\" on line 9" } },
    { "legacy ASCII cut", "cut.vtk", legacy.substr(0, legacy.size() / 2),
      { "legacy VTK ends on line", "its count needs" } },
    // The toolkit's reader crashes on this one: the check turns it away first.
    { "legacy ASCII cut inside the polygons", "cells.vtk",
      legacy.substr(0, legacy.find("CONNECTIVITY") + 40),
      { "legacy VTK ends on line", "inside POLYGONS CONNECTIVITY" } },
    { "legacy ASCII old layout cut inside the polygons", "old.vtk",
      "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS 2 8\n3 0 1 2\n3 0",
      { "legacy VTK ends on line 9 inside POLYGONS: its count needs 8 numbers, the file has 6" } },
    { "legacy ASCII keyword with a tail cut inside the polygons", "tail.vtk",
      "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS' 2 8\n3 0 1 2\n3 0",
      { "legacy VTK ends on line 9 inside POLYGONS': its count needs 8 numbers" } },
    { "legacy ASCII old layout cell overrunning its section", "overrun.vtk",
      "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS 1 4\n7 0 1 2\n",
      { "legacy VTK's POLYGONS cell 0 of 1 does not fit the section's 4 integers" } },
    { "legacy ASCII count beyond the data", "count.vtk", Replace(legacy, "POINTS 74", "POINTS 80"),
      { "legacy VTK has \"POLYGONS\" where a number of POINTS belongs" } },
    { "legacy ASCII word for a coordinate", "word.vtk",
      Replace(legacy, "POINTS 74 float\n0", "POINTS 74 float\nabc"),
      { "legacy VTK has \"abc\" where a number of POINTS belongs on line 6" } },
    { "legacy ASCII word in the point data", "data.vtk", Replace(legacy, "\n0 0 1", "\nabc 0 1"),
      { "Error reading ascii data" } },
    { "legacy binary cut", "cut.vtk", legacyBinary.substr(0, legacyBinary.size() / 2),
      { "binary legacy VTK's POLYGONS CONNECTIVITY at byte", "bytes of data, the file has" } },
    // The toolkit's reader crashes on the next three: the check turns them away first.
    { "legacy binary cell overrunning its section", "overrun.vtk",
      BinaryLegacyVTK("POLYGONS 2 8", { 3, 0, 1, 2, 7, 0, 1, 2 }),
      { "binary legacy VTK's POLYGONS cell 1 of 2 does not fit the section's 8 integers at "
        "byte 105" } },
    { "legacy binary polygons cut", "cells.vtk", BinaryLegacyVTK("POLYGONS 2 8", { 3, 0, 1, 2, 3 }),
      { "binary legacy VTK's POLYGONS at byte 105 need 32 bytes of data, the file has 21 left" } },
    { "legacy binary cells found by fuzzing", "fuzzed.vtk", CorpusFile("vtk/crash-binary-cells"),
      { "binary legacy VTK's POLYGONS cell 1 of 8 does not fit the section's 32 integers at "
        "byte 150" } },
    { "legacy binary points cut", "points.vtk",
      Replace(BinaryLegacyVTK("POLYGONS 1 4", { 3, 0, 1, 2 }), "POINTS 3", "POINTS 9"),
      { "binary legacy VTK's 9 points at byte 53 need 108 bytes of data, the file has 67 left" } },
    { "XML cut", "cut.vtp", vtp.substr(0, vtp.size() / 2), { "XML" } },
    { "XML count beyond the data", "count.vtp",
      Replace(vtp, "NumberOfPoints=\"74\"", "NumberOfPoints=\"80\""), { "too short" } },
    { "XML appended data cut", "cut.vtp", appended.substr(0, appended.size() - 200),
      { "Cannot read" } },
    { "ARANZ word among the points", "word.aranz", Replace(aranz, "4 5 6", "4 abc 6"),
      { "Read error", "The index declares 3 vertex records, 1 were read",
        "line 6 has \"abc\" where a number belongs" } },
    { "ARANZ cut", "cut.aranz", aranz.substr(0, aranz.find("7 8")),
      { "Read error", "2 were read: the file ends on line 7" } },
    { "text columns: word on the first line", "word.txt", "1 abc 3\n4 5 6\n",
      { "Expected 3, 4, 6, 7 or 9 numbers on the first line", "found 1" } },
    { "text columns: number out of range", "range.csv", "1,2,3\n4,5,1e999\n",
      { "Number out of range on line 2" } },
    { "3DMD number out of range", "range.3dmtxt", "position 0 (1, 2e999, 3) (0, 0, 1) 0 0 0\n",
      { "Number out of range in data line 1" } },
  };
  for (const DamageCase& c : cases)
  {
    SCOPED_TRACE(c.What);
    const std::string name = folder.File(c.FileName);
    WriteBytes(name, c.Bytes);
    ExpectFailsWithOneLine(c, name);
  }
}

TEST(DamagedFiles, ATruncatedScanFailsTheRunAndWritesNothing)
{
  TemporaryDirectory folder;
  const std::string input = folder.File("cut.ply");
  const std::string binary = BinaryPLY();
  WriteBytes(input, binary.substr(0, PLYHeaderBytes(binary) + 40));
  const std::string output = folder.File("out.ply");
  // Runs the whole program, to show that a failed read reaches its exit status and leaves no
  // output file behind.
  const TestSupport::ProcessResult run = TestSupport::RunTessela({ "-i", input, "-o", output });
  // The program's exit status is 1 for success; a damaged input must end the run normally with
  // the other one.
  EXPECT_GE(run.ExitStatus, 0);
  EXPECT_NE(run.ExitStatus, 1);
  // The message is searched for anywhere in the stream, so other lines around it do not fail the
  // test.
  EXPECT_NE(run.StandardError.find("Could not read \"" + input + "\": binary PLY ends at byte " +
                                   std::to_string(PLYHeaderBytes(binary) + 40) +
                                   ", the header's 6 vertices need "),
    std::string::npos)
    << run.StandardError;
  EXPECT_FALSE(TestSupport::FileExists(output));
}

}
