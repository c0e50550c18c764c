/*
 * Checks that an OBJ scan with several textured materials becomes one vtkPolyData per material
 * section, each paired with the right texture. Import writes the OBJ text, the material library
 * and two PNG textures to a temporary folder and runs ReadOBJ there. The tests then compare
 * points, triangles, coordinates and texels with hand-worked values, or the whole error text when
 * the read has to fail. The last test needs no folder and calls the two static parsing helpers
 * directly.
 */
#include "io/CCustomMultiTextureOBJImporter.h"

#include "support/TestSupport.h"
#include "support/TexturedExportSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// The material library of most cases: two textured materials, 4 x 4 texels each.
const std::string TwoMaterialLibrary = "# two materials\n"
                                       "newmtl left\n"
                                       "Kd 1 1 1\n"
                                       "map_Kd left.png\n"
                                       "newmtl right\n"
                                       "map_Kd right.png\n";

// Two unit squares side by side in z = 0, each with its own material; texture coordinates span
// each square's texture.
const std::string TwoSquares = "mtllib scan.mtl\n"
                               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                               "usemtl left\n"
                               "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
                               "usemtl right\n"
                               "f 2/1 5/2 6/3\nf 2/1 6/3 3/4\n";

// Writes scan.obj, scan.mtl (when mtlText is not empty) and the two textures into the folder and
// imports scan.obj; toolkit messages (from image readers) are captured.
bool Import(CCustomMultiTextureOBJImporter& importer,
  const TemporaryDirectory& folder,
  const std::string& objText,
  const std::string& mtlText = TwoMaterialLibrary)
{
  TestSupport::WriteTextFile(folder.File("scan.obj"), objText);
  // An empty text leaves scan.mtl unwritten instead of creating an empty file. In a folder used
  // twice, the scan.mtl of the earlier call would then still be there.
  if (!mtlText.empty())
  {
    TestSupport::WriteTextFile(folder.File("scan.mtl"), mtlText);
  }
  TestSupport::WriteTexture(folder.File("left.png"), 0, 4, 4);
  TestSupport::WriteTexture(folder.File("right.png"), 1, 4, 4);
  TestSupport::ToolkitMessages messages;
  return importer.ReadOBJ(folder.File("scan.obj"));
}

// Returns all point ids of the cell, not just three, so comparing the result with a three-element
// vector also proves that the cell is a triangle. The ids count within the group, not within the
// OBJ file.
std::vector<vtkIdType> Triangle(vtkPolyData* group, vtkIdType cell)
{
  vtkNew<vtkIdList> ids;
  group->GetCellPoints(cell, ids);
  std::vector<vtkIdType> result;
  for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i)
  {
    result.push_back(ids->GetId(i));
  }
  return result;
}

// Every point's texture coordinate equals its (x, y): true of the unit-square cases below, so a
// shifted vertex list or a coordinate given to the wrong point shows.
void ExpectCoordinatesFollowPositions(vtkPolyData* group)
{
  // An ASSERT in a helper returns from the helper alone; the test that called it carries on with
  // the failure recorded.
  vtkDataArray* coordinates = group->GetPointData()->GetTCoords();
  ASSERT_NE(coordinates, nullptr);
  ASSERT_EQ(coordinates->GetNumberOfTuples(), group->GetNumberOfPoints());
  ASSERT_EQ(coordinates->GetNumberOfComponents(), 2);
  for (vtkIdType i = 0; i < group->GetNumberOfPoints(); ++i)
  {
    double p[3];
    group->GetPoint(i, p);
    EXPECT_DOUBLE_EQ(coordinates->GetComponent(i, 0), p[0]) << "point " << i;
    EXPECT_DOUBLE_EQ(coordinates->GetComponent(i, 1), p[1]) << "point " << i;
    EXPECT_DOUBLE_EQ(p[2], 0.0) << "point " << i;
  }
}
}

TEST(CCustomMultiTextureOBJImporter, ReadsOneGroupPerMaterialSectionWithItsTexture)
{
  TemporaryDirectory folder;
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(Import(importer, folder, TwoSquares)) << importer.GetErrorText();
  EXPECT_EQ(importer.GetErrorText(), "");

  ASSERT_EQ(importer.GetNumberOfMaterials(), 2);
  EXPECT_EQ(importer.GetMaterials()[0].Name, "left");
  EXPECT_EQ(importer.GetMaterials()[0].TextureFile, "left.png");
  EXPECT_EQ(importer.GetMaterials()[1].Name, "right");
  EXPECT_EQ(importer.GetMaterials()[1].TextureFile, "right.png");

  ASSERT_EQ(importer.GetNumberOfGroups(), 2);
  EXPECT_EQ(importer.GetGroup(-1), nullptr);
  EXPECT_EQ(importer.GetGroup(2), nullptr);
  for (int g = 0; g < 2; ++g)
  {
    SCOPED_TRACE(g);
    vtkPolyData* group = importer.GetGroup(g);
    ASSERT_NE(group, nullptr);
    // Each group keeps its own copy of the four corners it uses, in order of first use.
    EXPECT_EQ(group->GetNumberOfPoints(), 4);
    EXPECT_EQ(group->GetNumberOfPolys(), 2);
    // Point ids restart at 0 in each group. In the second square the file's vertices 2, 5, 6 and 3
    // become 0, 1, 2 and 3, so its faces 2 5 6 and 2 6 3 read 0 1 2 and 0 2 3.
    EXPECT_EQ(Triangle(group, 0), (std::vector<vtkIdType>{ 0, 1, 2 }));
    EXPECT_EQ(Triangle(group, 1), (std::vector<vtkIdType>{ 0, 2, 3 }));
    double first[3];
    group->GetPoint(0, first);
    // Group 0 starts with vertex 1 at x = 0 and group 1 with vertex 2 at x = 1, so x equals the
    // group number. This tells the squares apart, which the identical triangles above cannot.
    EXPECT_DOUBLE_EQ(first[0], g);
    vtkDataArray* coordinates = group->GetPointData()->GetTCoords();
    ASSERT_NE(coordinates, nullptr);
    // The second square lies at x from 1 to 2 while its texture coordinates run from 0 to 1, so
    // ExpectCoordinatesFollowPositions would fail for it and the values are listed instead.
    const double expected[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_DOUBLE_EQ(coordinates->GetComponent(i, 0), expected[i][0]);
      EXPECT_DOUBLE_EQ(coordinates->GetComponent(i, 1), expected[i][1]);
    }

    vtkImageData* texture = importer.GetTexture(g);
    ASSERT_NE(texture, nullptr);
    int dimensions[3];
    texture->GetDimensions(dimensions);
    EXPECT_EQ(dimensions[0], 4);
    EXPECT_EQ(dimensions[1], 4);
    EXPECT_EQ(texture->GetNumberOfScalarComponents(), 3);
    // Texel (3, 1) as written, rows counted from the bottom.
    const auto* texel = static_cast<unsigned char*>(texture->GetScalarPointer(3, 1, 0));
    const TestSupport::Colour colour = TestSupport::TexelColour(g, 3, 1);
    EXPECT_EQ(texel[0], colour[0]);
    EXPECT_EQ(texel[1], colour[1]);
    EXPECT_EQ(texel[2], colour[2]);
    // Pointers are compared, so the group has to return the very image held for its material, not
    // an equal copy. Name and position give the same pairing here; the test on material switches
    // separates the two.
    EXPECT_EQ(importer.GetGroupTexture(g), texture);
  }
  EXPECT_EQ(importer.GetTexture(-1), nullptr);
  EXPECT_EQ(importer.GetTexture(2), nullptr);
}

// Forms that scanner exports use and the OBJ standard allows; each must give the unit square
// with its texture coordinates equal to the positions.
TEST(CCustomMultiTextureOBJImporter, ReadsTheUnitSquareInEveryCommonSpelling)
{
  const std::string library = "newmtl left\nmap_Kd left.png\n";
  struct Case
  {
    const char* Name;
    std::string Obj;
    std::string Mtl;
  };
  // Each text describes the same unit square. Negative indices count back from the last entry
  // read: with four vertices, -4 is 4 - 4 + 1 = vertex 1 and -1 is vertex 4, so the face 1/-4 -2/3
  // -1/-1 equals 1/1 3/3 4/4. The quadrilateral has to be split into two triangles to pass. Only
  // the upper-case case names a material in the OBJ text; the others show that faces without
  // usemtl still form a group.
  const std::vector<Case> cases = {
    { "plain",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
      library },
    { "last face without line break",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4",
      library },
    { "last map_Kd without line break",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
      "newmtl left\nmap_Kd left.png" },
    { "vertex colours after the position",
      "mtllib scan.mtl\nv 0 0 0 0.5 0.1 0.2\nv 1 0 0 1 1 1\nv 1 1 0 0 0 0\nv 0 1 0 0.3 0.3 0.3\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
      library },
    { "three-number texture coordinates",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0 0\nvt 1 0 0\nvt 1 1 0\nvt 0 1 0\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
      library },
    { "tabs and runs of blanks",
      "mtllib\tscan.mtl\nv  0\t0 0\nv 1   0 0\n\tv 1 1 0 \nv 0 1 0\n"
      "vt 0  0\nvt\t1 0\nvt 1 1\nvt 0 1\nf  1/1\t2/2   3/3\nf 1/1 3/3 4/4  \n",
      "newmtl\tleft\n  map_Kd   left.png\n" },
    { "negative indices",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf -4/-4 -3/-3 -2/-2\nf 1/-4 -2/3 -1/-1\n",
      library },
    { "quadrilateral face",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n",
      library },
    { "corners with normals",
      "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n",
      library },
    { "carriage returns and comments",
      "# exported\r\nmtllib scan.mtl\r\no scan\r\ns off\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\n"
      "v 0 1 0\r\nvt 0 0\r\nvt 1 0\r\nvt 1 1\r\nvt 0 1\r\nf 1/1 2/2 3/3\r\nf 1/1 3/3 4/4\r\n",
      "newmtl left\r\nmap_Kd left.png\r\n" },
    { "upper-case keywords and extension",
      "MTLLIB scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nUSEMTL left\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
      "NEWMTL left\nMAP_KD LEFT.PNG\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory folder;
    // LEFT.PNG for the upper-case case; the file system is case-sensitive.
    TestSupport::WriteTexture(folder.File("LEFT.PNG"), 0, 4, 4);
    CCustomMultiTextureOBJImporter importer;
    ASSERT_TRUE(Import(importer, folder, c.Obj, c.Mtl)) << importer.GetErrorText();
    ASSERT_EQ(importer.GetNumberOfGroups(), 1);
    vtkPolyData* group = importer.GetGroup(0);
    // Corners 1 and 3 belong to both triangles with the same texture coordinate each time, so
    // their points are shared: six corners give four points.
    EXPECT_EQ(group->GetNumberOfPoints(), 4);
    EXPECT_EQ(group->GetNumberOfPolys(), 2);
    ExpectCoordinatesFollowPositions(group);
    ASSERT_EQ(importer.GetNumberOfMaterials(), 1);
    EXPECT_NE(importer.GetTexture(0), nullptr);
  }
}

TEST(CCustomMultiTextureOBJImporter, EachCornerKeepsTheTextureCoordinateItsFaceGives)
{
  // A texture seam: vertices 1 and 3 are used with different coordinates by the two triangles,
  // whose texture indices do not follow the vertex indices.
  TemporaryDirectory folder;
  CCustomMultiTextureOBJImporter importer;
  // Coordinate 1, (0.5, 0.5), is used by no face. An index that is one too low would bring it up
  // at the first corner, where 0.1 is expected.
  ASSERT_TRUE(Import(importer, folder,
    "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0.5 0.5\nvt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.2 0.2\nvt 0.3 0.3\nvt 0.4 0.4\n"
    "f 1/2 2/3 3/4\nf 1/5 3/6 4/7\n"))
    << importer.GetErrorText();
  ASSERT_EQ(importer.GetNumberOfGroups(), 1);
  vtkPolyData* group = importer.GetGroup(0);
  // A point stands for a pair of vertex and texture coordinate. Vertex 1 occurs as 1/2 and 1/5,
  // vertex 3 as 3/4 and 3/6, vertices 2 and 4 once each: 2 + 2 + 1 + 1 = 6 points.
  ASSERT_EQ(group->GetNumberOfPoints(), 6);
  vtkDataArray* coordinates = group->GetPointData()->GetTCoords();
  ASSERT_NE(coordinates, nullptr);
  const double expectedPosition[2][3][2] = { { { 0, 0 }, { 1, 0 }, { 1, 1 } },
    { { 0, 0 }, { 1, 1 }, { 0, 1 } } };
  // This table holds the first component and expectedV the second. Corner 2/3 of the first
  // triangle uses coordinate 3, (0.9, 0.1), and so has 0.9 here and 0.1 there.
  const double expectedCoordinate[2][3] = { { 0.1, 0.9, 0.9 }, { 0.2, 0.3, 0.4 } };
  const double expectedV[2][3] = { { 0.1, 0.1, 0.9 }, { 0.2, 0.3, 0.4 } };
  for (vtkIdType t = 0; t < 2; ++t)
  {
    const std::vector<vtkIdType> corners = Triangle(group, t);
    ASSERT_EQ(corners.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
      SCOPED_TRACE(testing::Message() << "triangle " << t << " corner " << k);
      double p[3];
      group->GetPoint(corners[static_cast<std::size_t>(k)], p);
      EXPECT_DOUBLE_EQ(p[0], expectedPosition[t][k][0]);
      EXPECT_DOUBLE_EQ(p[1], expectedPosition[t][k][1]);
      // Values such as 0.1 have no exact binary form, so they are compared in float precision;
      // this holds whether the array stores float or double.
      EXPECT_FLOAT_EQ(coordinates->GetComponent(corners[static_cast<std::size_t>(k)], 0),
        static_cast<float>(expectedCoordinate[t][k]));
      EXPECT_FLOAT_EQ(coordinates->GetComponent(corners[static_cast<std::size_t>(k)], 1),
        static_cast<float>(expectedV[t][k]));
    }
  }
}

TEST(CCustomMultiTextureOBJImporter, MaterialSwitchesCloseGroupsAndPairThemWithTheirTextures)
{
  TemporaryDirectory folder;
  CCustomMultiTextureOBJImporter importer;
  // A switch before any face closes nothing; so does a switch right after another. The second
  // group uses "left" again, so it is drawn with the first texture although it is the second
  // group; the third names no material of the library and falls back to its position.
  ASSERT_TRUE(Import(importer, folder,
    "mtllib scan.mtl\nusemtl right\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "f 1/1 2/2 3/3\n"
    "usemtl right\nusemtl left\n"
    "f 1/1 3/3 4/4\nf 1/1 2/2 4/4\n"
    "usemtl unknown\nf 2//1 3//1 4//1\n"))
    << importer.GetErrorText();
  // A usemtl closes a group only when faces have been read since the last one. That leaves one
  // face under right, two under left and one under unknown, the last group being closed by the end
  // of the file. The corners 2//1 name a normal although the text has no vn line, and the import
  // still succeeds.
  ASSERT_EQ(importer.GetNumberOfGroups(), 3);
  EXPECT_EQ(importer.GetGroup(0)->GetNumberOfPolys(), 1);
  EXPECT_EQ(importer.GetGroup(1)->GetNumberOfPolys(), 2);
  EXPECT_EQ(importer.GetGroup(2)->GetNumberOfPolys(), 1);
  EXPECT_EQ(importer.GetGroupMaterialName(0), "right");
  EXPECT_EQ(importer.GetGroupMaterialName(1), "left");
  EXPECT_EQ(importer.GetGroupMaterialName(2), "unknown");
  // The material name decides first. Group 0 is right, which is material 1 of the library, and
  // group 1 is left, material 0; pairing by position would give the opposite.
  EXPECT_EQ(importer.GetGroupTexture(0), importer.GetTexture(1));
  EXPECT_EQ(importer.GetGroupTexture(1), importer.GetTexture(0));
  EXPECT_EQ(importer.GetGroupTexture(2), nullptr); // position 2: the library has two materials
  EXPECT_EQ(importer.GetGroupTexture(3), nullptr);
  // Vertex-only corners (a//n) give a group without texture coordinates.
  EXPECT_EQ(importer.GetGroup(2)->GetPointData()->GetTCoords(), nullptr);

  // Faces before any switch form one group, paired by position.
  CCustomMultiTextureOBJImporter single;
  ASSERT_TRUE(
    Import(single, folder, "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 3 2 1\n"))
    << single.GetErrorText();
  ASSERT_EQ(single.GetNumberOfGroups(), 1);
  EXPECT_EQ(single.GetGroup(0)->GetNumberOfPolys(), 2);
  // Without usemtl the name is empty and matches no material, so group 0 falls back to position 0
  // and takes the left texture.
  EXPECT_EQ(single.GetGroupMaterialName(0), "");
  EXPECT_EQ(single.GetGroupTexture(0), single.GetTexture(0));
}

TEST(CCustomMultiTextureOBJImporter, ReadsEveryImageFormatAndSkipsMaterialsWithoutTexture)
{
  TemporaryDirectory folder;
  // The size of 8 x 6 is not square, so swapped width and height would show. JPEG is lossy, which
  // rules out comparing exact texels across all these formats.
  TestSupport::WriteTexture(folder.File("a.jpeg"), 2, 8, 6);
  TestSupport::WriteTexture(folder.File("b.jpg"), 3, 8, 6);
  TestSupport::WriteTexture(folder.File("c.bmp"), 4, 8, 6);
  TestSupport::WriteTexture(folder.File("d.png"), 5, 8, 6, 4);
  CCustomMultiTextureOBJImporter importer;
  ASSERT_TRUE(Import(importer, folder, TwoSquares,
    "newmtl a\nmap_Kd a.jpeg\nnewmtl plain\nKd 0.5 0.5 0.5\nnewmtl b\nmap_Kd b.jpg\n"
    "newmtl c\nmap_Kd c.bmp\nnewmtl d\nmap_Kd d.png\n"))
    << importer.GetErrorText();
  ASSERT_EQ(importer.GetNumberOfMaterials(), 5);
  // Textures are indexed by material, not by loaded image, so the material without an image keeps
  // its place as null. Otherwise b.jpg would move from 2 to 1 and later materials would get the
  // wrong texture.
  EXPECT_EQ(importer.GetTexture(1), nullptr);
  for (int m : { 0, 2, 3, 4 })
  {
    SCOPED_TRACE(m);
    vtkImageData* texture = importer.GetTexture(m);
    ASSERT_NE(texture, nullptr);
    int dimensions[3];
    texture->GetDimensions(dimensions);
    EXPECT_EQ(dimensions[0], 8);
    EXPECT_EQ(dimensions[1], 6);
  }
  EXPECT_EQ(importer.GetTexture(4)->GetNumberOfScalarComponents(), 4);
}

TEST(CCustomMultiTextureOBJImporter, FailsWithTheReasonInTheErrorText)
{
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
  struct Case
  {
    const char* Name;
    std::string Obj;
    std::string Mtl;
    std::string Expected; // the whole error text, with "DIR/" for the case's folder
    int GroupsLeft = 0;   // groups finished before the failure
  };
  // Indices are checked against what has been read up to the face, so vertex 4 is refused even
  // though a fourth vertex follows. A relative index uses the same count: with three vertices, -4
  // gives 3 - 4 + 1 = 0, one before the first. Everything after map_Kd is taken as the file name,
  // options included. An unreadable texture image leaves 1 group because the faces are finished by
  // then, while a missing library leaves none. Group numbers in messages count from 0.
  const std::vector<Case> cases = {
    { "mtllib without name", "mtllib   \n" + square + "f 1 2 3\n", "",
      "Error parsing OBJ files. mtllib not followed by filename. Found " },
    { "missing library", "mtllib none.mtl\n" + square + "f 1 2 3\n", "",
      "Could not read DIR/none.mtl" },
    { "newmtl without name", "mtllib scan.mtl\n", "newmtl\nmap_Kd left.png\n",
      "Error parsing MTL files. newmtl not followed by name. Found " },
    { "map_Kd without name", "mtllib scan.mtl\n", "newmtl a\nmap_Kd \n",
      "Error parsing MTL files. map_Kd not followed by name. Found " },
    { "map_Kd before newmtl", "mtllib scan.mtl\n", "map_Kd left.png\nnewmtl a\n",
      "newmtl needed before map_kd" },
    { "unsupported image", "mtllib scan.mtl\n", "newmtl a\nmap_Kd left.gif\n",
      "This reader ONLY support map_kd followed by imagefile name. Found left.gif" },
    { "map options before the name", "mtllib scan.mtl\n" + square + "f 1 2 3\n",
      "newmtl a\nmap_Kd -s 1 1 1 left.png\n", "Could not read texture image DIR/-s 1 1 1 left.png",
      1 },
    { "library without texture", "mtllib scan.mtl\n", "newmtl a\nKd 1 0 0\n",
      "No image file names found with tag map_Kd" },
    { "missing texture image", "mtllib scan.mtl\n" + square + "f 1 2 3\n",
      "newmtl a\nmap_Kd gone.png\n", "Could not read texture image DIR/gone.png", 1 },
    { "texture that is no image", "mtllib scan.mtl\n" + square + "f 1 2 3\n",
      "newmtl a\nmap_Kd notimage.png\n", "Could not read texture image DIR/notimage.png", 1 },
    { "no faces", "mtllib scan.mtl\n" + square, TwoMaterialLibrary,
      "No triangle faces found in DIR/scan.obj" },
    { "vertex index 0", square + "f 0 1 2\n", "",
      "Error parsing OBJ files. Face corner 0 refers to no vertex on line 7 (3 vertices read)" },
    { "vertex index beyond those read", square + "f 1 2 4\nv 0 0 1\n", "",
      "Error parsing OBJ files. Face corner 4 refers to no vertex on line 7 (3 vertices read)" },
    { "relative index beyond the first", square + "f -1 -2 -4\n", "",
      "Error parsing OBJ files. Face corner -4 refers to no vertex on line 7 (3 vertices read)" },
    { "texture index beyond those read", square + "f 1/1 2/2 3/4\n", "",
      "Error parsing OBJ files. Face corner 3/4 refers to no texture coordinate on line 7 (3 "
      "texture coordinates read)" },
    { "index that is no number", square + "f 1 2 x\n", "",
      "Error parsing OBJ files. Face corner x refers to no vertex on line 7 (3 vertices read)" },
    { "huge index", square + "f 1 2 99999999999999999999\n", "",
      "Error parsing OBJ files. Face corner 99999999999999999999 refers to no vertex on line 7 "
      "(3 vertices read)" },
    { "corner with four parts", square + "f 1/1/1/1 2 3\n", "",
      "Error parsing OBJ files. Face corner 1/1/1/1 has more than three parts on line 7" },
    { "vertex with two numbers", "v 0 0\n", "",
      "Error parsing OBJ files. v needs three finite coordinates on line 1" },
    { "vertex that is not finite", "v 0 nan 0\n", "",
      "Error parsing OBJ files. v needs three finite coordinates on line 1" },
    { "texture coordinate that is no number", "vt a b\n", "",
      "Error parsing OBJ files. vt needs finite coordinates on line 1" },
    { "corners with and without texture", square + "f 1/1 2/2 3/3\nusemtl b\nf 1/1 2 3/3\n", "",
      "Error parsing OBJ files. 1 of 3 face corners of group 1 (material \"b\") have no texture "
      "coordinate",
      1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory folder;
    // The name has a supported extension but the content is text, so the failure has to come from
    // reading the image.
    TestSupport::WriteTextFile(folder.File("notimage.png"), "not an image\n");
    CCustomMultiTextureOBJImporter importer;
    EXPECT_FALSE(Import(importer, folder, c.Obj, c.Mtl));
    std::string expected = c.Expected;
    const std::string::size_type directory = expected.find("DIR/");
    // Only some expected texts contain a path, and none has more than one. Replacing the four
    // characters of DIR/ turns DIR/none.mtl into the full name inside this case's folder, which is
    // known only once the folder exists.
    if (directory != std::string::npos)
    {
      expected.replace(directory, 4, folder.Path() + "/");
    }
    EXPECT_EQ(importer.GetErrorText(), expected);
    EXPECT_EQ(importer.GetNumberOfGroups(), c.GroupsLeft);
  }

  CCustomMultiTextureOBJImporter importer;
  TemporaryDirectory folder;
  const std::string missing = folder.File("missing.obj");
  // The same importer is used again below, to show that a failed read does not spoil the next one.
  EXPECT_FALSE(importer.ReadOBJ(missing));
  EXPECT_EQ(importer.GetErrorText(), "Could not read " + missing);
  // A new import forgets the last one's error.
  ASSERT_TRUE(Import(importer, folder, TwoSquares)) << importer.GetErrorText();
  EXPECT_EQ(importer.GetErrorText(), "");
  EXPECT_EQ(importer.GetNumberOfGroups(), 2);
}

TEST(CCustomMultiTextureOBJImporter, KeywordAndImageNameTests)
{
  struct KeywordCase
  {
    std::string Line;
    std::string Keyword;
    bool Matches;
    std::string Rest;
  };
  // Leading blanks and the case of the line are ignored. The rest loses the blanks around it and a
  // trailing carriage return but keeps its inner blanks and its case, so the second line gives My
  // Texture.PNG. A comment sign before the keyword prevents a match.
  const std::vector<KeywordCase> keywordCases = {
    { "map_Kd tex.png", "map_kd", true, "tex.png" },
    { "  MAP_KD   My Texture.PNG \r", "map_kd", true, "My Texture.PNG" },
    { "\tnewmtl\tskin", "newmtl", true, "skin" },
    { "newmtl", "newmtl", true, "" },
    { "mtllibscan.mtl", "mtllib", true, "scan.mtl" }, // a plain prefix test
    { "map_Ka tex.png", "map_kd", false, "" },
    { "# map_Kd tex.png", "map_kd", false, "" },
    { "map", "map_kd", false, "" },
    { "", "newmtl", false, "" },
  };
  for (const KeywordCase& c : keywordCases)
  {
    SCOPED_TRACE(c.Line);
    // The marker value shows whether the function wrote to rest. A failed match has to leave it
    // alone, so one string can serve for trying several keywords in turn.
    std::string rest = "untouched";
    EXPECT_EQ(
      CCustomMultiTextureOBJImporter::StartsWithKeyword(c.Line, c.Keyword, rest), c.Matches);
    EXPECT_EQ(rest, c.Matches ? c.Rest : std::string("untouched"));
  }

  for (const char* name : { "a.png", "a.PNG", "dir/a.jpg", "a.jpeg", "a.bmp", "a.tif", "a.TIFF" })
  {
    EXPECT_TRUE(CCustomMultiTextureOBJImporter::IsSupportedImageName(name)) << name;
  }
  // Only the last extension counts, so a.png.txt is refused, and png without a dot is a name
  // without extension.
  for (const char* name : { "a.gif", "a", "a.png.txt", "png", "" })
  {
    EXPECT_FALSE(CCustomMultiTextureOBJImporter::IsSupportedImageName(name)) << name;
  }
}

}
