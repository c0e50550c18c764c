#include "retexture/CMultiOBJRetexture.h"

#include "support/TestSupport.h"
#include "support/TexturedExportSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::Colour;
using TestSupport::TemporaryDirectory;

namespace
{
const Colour Green = { 0, 255, 0 };
constexpr int TexelsPerSide = 4;

// Unit squares side by side in the plane z = 0, square s covering x in [s, s + 1] with material
// "m<s>" whose texture maps the square's texture coordinates (x - s, y); translated by offset.
std::string SquaresObj(int count, const double offset[3], const std::string& library = "scan.mtl")
{
  std::ostringstream obj;
  obj.precision(17);
  obj << "mtllib " << library << "\n";
  for (int s = 0; s < count; ++s)
  {
    const double corners[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (const auto& c : corners)
    {
      obj << "v " << s + c[0] + offset[0] << " " << c[1] + offset[1] << " " << offset[2] << "\n";
    }
  }
  obj << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  for (int s = 0; s < count; ++s)
  {
    const int v = 4 * s + 1;
    obj << "usemtl m" << s << "\n";
    obj << "f " << v << "/1 " << v + 1 << "/2 " << v + 2 << "/3\n";
    obj << "f " << v << "/1 " << v + 2 << "/3 " << v + 3 << "/4\n";
  }
  return obj.str();
}

// Library of materials m0 ... with textures t<s>.png made by WriteTexture(texture s).
void WriteSquaresLibrary(const TemporaryDirectory& folder,
  int count,
  int components = 3,
  bool sixteenBit = false)
{
  std::ostringstream mtl;
  for (int s = 0; s < count; ++s)
  {
    const std::string texture = "t" + std::to_string(s) + ".png";
    mtl << "newmtl m" << s << "\nmap_Kd " << texture << "\n";
    TestSupport::WriteTexture(
      folder.File(texture), s, TexelsPerSide, TexelsPerSide, components, sixteenBit);
  }
  TestSupport::WriteTextFile(folder.File("scan.mtl"), mtl.str());
}

vtkSmartPointer<vtkPolyData> MakeSurface(const std::vector<std::array<double, 3>>& positions)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (const auto& p : positions)
  {
    points->InsertNextPoint(p.data());
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  return surface;
}

Colour ColourOf(vtkPolyData* surface, vtkIdType point)
{
  auto* colours = vtkUnsignedCharArray::SafeDownCast(surface->GetPointData()->GetScalars());
  if (!colours)
  {
    ADD_FAILURE() << "no colours";
    return Colour{};
  }
  return { colours->GetValue(3 * point), colours->GetValue(3 * point + 1),
    colours->GetValue(3 * point + 2) };
}

// Retexture with the toolkit's messages captured; the result and what went to standard error.
bool Retexture(CMultiOBJRetexture& retexture,
  const std::string& objName,
  vtkPolyData* surface,
  std::string* standardError = nullptr)
{
  TestSupport::ToolkitMessages messages;
  testing::internal::CaptureStderr();
  const bool result = retexture.Retexture(objName, surface);
  const std::string error = testing::internal::GetCapturedStderr();
  if (standardError)
  {
    *standardError = error;
  }
  return result;
}

std::string Describe(const Colour& c)
{
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")";
}
}

TEST(CMultiOBJRetexture, EveryPointGetsTheTexelOfItsOwnMaterialUnderIt)
{
  // Scanner coordinates are often far from the origin; the lookup must not lose texels there.
  const double offsets[][3] = { { 0, 0, 0 }, { 25000.0, -130000.0, 4000.0 } };
  for (const auto& offset : offsets)
  {
    SCOPED_TRACE(offset[0]);
    TemporaryDirectory folder;
    WriteSquaresLibrary(folder, 2);
    TestSupport::WriteTextFile(folder.File("scan.obj"), SquaresObj(2, offset));

    // One point above the centre of every texel of both squares, a tenth of a texel off the
    // plane (well within the default tolerance).
    std::vector<std::array<double, 3>> positions;
    std::vector<Colour> expected;
    for (int s = 0; s < 2; ++s)
    {
      for (int row = 0; row < TexelsPerSide; ++row)
      {
        for (int column = 0; column < TexelsPerSide; ++column)
        {
          positions.push_back({ offset[0] + s + (column + 0.5) / TexelsPerSide,
            offset[1] + (row + 0.5) / TexelsPerSide, offset[2] + 0.025 });
          expected.push_back(TestSupport::TexelColour(s, column, row));
        }
      }
    }
    vtkSmartPointer<vtkPolyData> surface = MakeSurface(positions);
    CMultiOBJRetexture retexture;
    std::string error;
    ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface, &error)) << error;
    EXPECT_EQ(error, "");

    vtkDataArray* scalars = surface->GetPointData()->GetScalars();
    ASSERT_NE(scalars, nullptr);
    EXPECT_STREQ(scalars->GetName(), "Colors");
    EXPECT_EQ(scalars->GetDataType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(scalars->GetNumberOfComponents(), 3);
    ASSERT_EQ(scalars->GetNumberOfTuples(), static_cast<vtkIdType>(positions.size()));
    for (std::size_t i = 0; i < positions.size(); ++i)
    {
      EXPECT_EQ(ColourOf(surface, static_cast<vtkIdType>(i)), expected[i])
        << "point " << i << " got " << Describe(ColourOf(surface, static_cast<vtkIdType>(i)));
    }
  }
}

// The found triangle counts when the tolerance exceeds the squared distance.
TEST(CMultiOBJRetexture, ToleranceIsComparedWithTheSquaredDistance)
{
  TemporaryDirectory folder;
  WriteSquaresLibrary(folder, 1);
  const double origin[3] = { 0, 0, 0 };
  TestSupport::WriteTextFile(folder.File("scan.obj"), SquaresObj(1, origin));
  struct Case
  {
    double Tolerance;
    double Height; // distance above texel (2, 2) of the square
    bool Coloured;
  };
  const Case cases[] = {
    { 1.0, 0.71, true },  // squared 0.5041 < 1
    { 1.0, 0.99, true },  // squared 0.98 < 1
    { 1.0, 1.2, false },  // outside the search radius
    { 2.0, 1.5, false },  // found within radius 2, but 2 is not greater than 2.25
    { 4.0, 1.9, true },   // squared 3.61 < 4
    { 0.5, 0.6, false },  // outside the search radius
    { 0.5, 0.4, true },   // squared 0.16 < 0.5
    { 0.0, 0.0, false },  // on the triangle, but 0 is not greater than 0
    { -1.0, 0.0, false }, // nothing is closer than a negative tolerance
    { std::numeric_limits<double>::infinity(), 50.0, true }, // every distance is accepted
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "tolerance " << c.Tolerance << " height " << c.Height);
    vtkSmartPointer<vtkPolyData> surface = MakeSurface({ { 0.625, 0.625, c.Height } });
    CMultiOBJRetexture retexture;
    retexture.SetDistanceTolerance(c.Tolerance);
    EXPECT_EQ(retexture.GetDistanceTolerance(), c.Tolerance);
    ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
    EXPECT_EQ(ColourOf(surface, 0), c.Coloured ? TestSupport::TexelColour(0, 2, 2) : Green);
  }

  // Beside the square, farther than the tolerance from every triangle.
  vtkSmartPointer<vtkPolyData> beside = MakeSurface({ { 2.5, 0.5, 0.0 }, { 0.5, -1.5, 0.0 } });
  CMultiOBJRetexture retexture;
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), beside));
  EXPECT_EQ(ColourOf(beside, 0), Green);
  EXPECT_EQ(ColourOf(beside, 1), Green);
  // A point off the square but within reach takes the colour at the closest point, the border.
  vtkSmartPointer<vtkPolyData> near = MakeSurface({ { 1.3, 0.625, 0.0 } });
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), near));
  EXPECT_EQ(ColourOf(near, 0), TestSupport::TexelColour(0, 3, 2));
}

TEST(CMultiOBJRetexture, ReadsTheColourChannelsOfEveryImageLayout)
{
  struct Case
  {
    int Components;
    bool Grey;
    bool SixteenBit;
  };
  const Case cases[] = { { 1, true, false }, { 2, true, false }, { 3, false, false },
    { 4, false, false }, { 3, false, true }, { 4, false, true }, { 1, true, true } };
  const double origin[3] = { 0, 0, 0 };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.Components << " channels, 16 bits " << c.SixteenBit);
    TemporaryDirectory folder;
    WriteSquaresLibrary(folder, 1, c.Components, c.SixteenBit);
    TestSupport::WriteTextFile(folder.File("scan.obj"), SquaresObj(1, origin));
    vtkSmartPointer<vtkPolyData> surface = MakeSurface({ { 0.125, 0.875, 0.0 } });
    CMultiOBJRetexture retexture;
    ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
    const Colour texel = TestSupport::TexelColour(0, 0, 3);
    const Colour expected = c.Grey ? Colour{ texel[0], texel[0], texel[0] } : texel;
    EXPECT_EQ(ColourOf(surface, 0), expected) << Describe(ColourOf(surface, 0));
  }
}

TEST(CMultiOBJRetexture, CoordinatesOnTheTextureBorderReadItsOuterTexels)
{
  TemporaryDirectory folder;
  WriteSquaresLibrary(folder, 1);
  const double origin[3] = { 0, 0, 0 };
  TestSupport::WriteTextFile(folder.File("scan.obj"), SquaresObj(1, origin));
  // Corners of the square: texture coordinates exactly 0 or 1. A coordinate of 1 reads the last
  // texel, not the first of the next row; (0, 0) is taken as no coordinate and gives green.
  vtkSmartPointer<vtkPolyData> surface =
    MakeSurface({ { 1, 1, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 }, { 1, 0.375, 0 } });
  CMultiOBJRetexture retexture;
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
  EXPECT_EQ(ColourOf(surface, 0), TestSupport::TexelColour(0, 3, 3));
  EXPECT_EQ(ColourOf(surface, 1), TestSupport::TexelColour(0, 3, 0));
  EXPECT_EQ(ColourOf(surface, 2), TestSupport::TexelColour(0, 0, 3));
  EXPECT_EQ(ColourOf(surface, 3), Green);
  EXPECT_EQ(ColourOf(surface, 4), TestSupport::TexelColour(0, 3, 1));

  double uv[2] = { -1, -1 };
  retexture.InterpolateTextureCoordinate(0, surface->GetPoint(0), 0, uv);
  EXPECT_NEAR(uv[0], 1.0, 1e-12);
  EXPECT_NEAR(uv[1], 1.0, 1e-12);
  const double inside[3] = { 0.75, 0.25, 0 };
  retexture.InterpolateTextureCoordinate(0, inside, 0, uv);
  EXPECT_NEAR(uv[0], 0.75, 1e-12);
  EXPECT_NEAR(uv[1], 0.25, 1e-12);
  // No such cell or group: (0, 0).
  retexture.InterpolateTextureCoordinate(0, inside, 7, uv);
  EXPECT_EQ(uv[0], 0.0);
  EXPECT_EQ(uv[1], 0.0);
  uv[0] = uv[1] = -1;
  retexture.InterpolateTextureCoordinate(3, inside, 0, uv);
  EXPECT_EQ(uv[0], 0.0);
  EXPECT_EQ(uv[1], 0.0);
}

TEST(CMultiOBJRetexture, SeamCornersUseTheCoordinatesOfTheirOwnFace)
{
  // Both triangles share vertices 1 and 3 but map them to different texture places: the lower
  // right triangle onto the left half of the texture (u = x / 2), the upper left one onto the
  // right half (u = (1 + x) / 2); v = y for both.
  TemporaryDirectory folder;
  WriteSquaresLibrary(folder, 1);
  TestSupport::WriteTextFile(folder.File("scan.obj"),
    "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0.5 0\nvt 1 1\nvt 0.5 1\n"
    "usemtl m0\nf 1/1 2/2 3/3\nf 1/4 3/5 4/6\n");
  vtkSmartPointer<vtkPolyData> surface =
    MakeSurface({ { 0.75, 0.25, 0.01 }, { 0.25, 0.75, 0.01 }, { 0.9, 0.6, 0.01 } });
  CMultiOBJRetexture retexture;
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
  EXPECT_EQ(ColourOf(surface, 0), TestSupport::TexelColour(0, 1, 1)); // u 0.375
  EXPECT_EQ(ColourOf(surface, 1), TestSupport::TexelColour(0, 2, 3)); // u 0.625
  EXPECT_EQ(ColourOf(surface, 2), TestSupport::TexelColour(0, 1, 2)); // u 0.45
}

TEST(CMultiOBJRetexture, ClosestGroupWinsAndGroupsWithoutTextureGiveGreen)
{
  TemporaryDirectory folder;
  WriteSquaresLibrary(folder, 2);
  // Material m0's square at z = 0, m1's square at z = 0.5 above it, and a third untextured
  // square (vertex-only corners) at z = 1.
  TestSupport::WriteTextFile(folder.File("scan.obj"),
    "mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "v 0 0 0.5\nv 1 0 0.5\nv 1 1 0.5\nv 0 1 0.5\n"
    "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl m0\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
    "usemtl m1\nf 5/1 6/2 7/3\nf 5/1 7/3 8/4\n"
    "usemtl m0\nf 9 10 11\nf 9 11 12\n");
  vtkSmartPointer<vtkPolyData> surface = MakeSurface({ { 0.375, 0.625, 0.125 },
    { 0.375, 0.625, 0.375 }, { 0.375, 0.625, 0.25 }, { 0.375, 0.625, 0.875 } });
  CMultiOBJRetexture retexture;
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
  EXPECT_EQ(ColourOf(surface, 0), TestSupport::TexelColour(0, 1, 2));
  EXPECT_EQ(ColourOf(surface, 1), TestSupport::TexelColour(1, 1, 2));
  EXPECT_EQ(ColourOf(surface, 2), TestSupport::TexelColour(0, 1, 2)); // a tie keeps the first
  EXPECT_EQ(ColourOf(surface, 3), Green); // closest is the square without coordinates

  // A material without texture image: its triangles give green.
  TestSupport::WriteTextFile(
    folder.File("scan.mtl"), "newmtl m0\nKd 1 1 1\nnewmtl m1\nmap_Kd t1.png\n");
  ASSERT_TRUE(Retexture(retexture, folder.File("scan.obj"), surface));
  EXPECT_EQ(ColourOf(surface, 0), Green);
  EXPECT_EQ(ColourOf(surface, 1), TestSupport::TexelColour(1, 1, 2));
}

TEST(CMultiOBJRetexture, UnreadableExportLeavesTheSurfaceAsItWas)
{
  TemporaryDirectory folder;
  const std::string missing = folder.File("missing.obj");
  vtkSmartPointer<vtkPolyData> surface = MakeSurface({ { 0, 0, 0 } });
  vtkNew<vtkUnsignedCharArray> original;
  original->SetNumberOfComponents(3);
  original->InsertNextTuple3(1, 2, 3);
  surface->GetPointData()->SetScalars(original);

  CMultiOBJRetexture retexture;
  std::string error;
  EXPECT_FALSE(Retexture(retexture, missing, surface, &error));
  EXPECT_EQ(error, "Could not read " + missing + " reason: Could not read " + missing + "\n");
  EXPECT_EQ(surface->GetPointData()->GetScalars(), original.GetPointer());

  // The reason of a malformed export reaches the message too.
  WriteSquaresLibrary(folder, 1);
  TestSupport::WriteTextFile(folder.File("bad.obj"), "mtllib scan.mtl\nv 0 0 0\nf 1 1 2\n");
  EXPECT_FALSE(Retexture(retexture, folder.File("bad.obj"), surface, &error));
  EXPECT_EQ(
    error, "Could not read " + folder.File("bad.obj") +
             " reason: Error parsing OBJ files. Face corner 2 refers to no vertex on line 3 (1 "
             "vertices read)\n");
  EXPECT_EQ(surface->GetPointData()->GetScalars(), original.GetPointer());
}

TEST(CMultiOBJRetexture, NearestNeighbourStatisticsOfAKnownGrid)
{
  // Two rows far apart, points at x = 0, 1, 3, 6, 10: nearest distances 1, 1, 2, 3, 4 per row.
  std::vector<std::array<double, 3>> positions;
  for (double y : { 0.0, 100.0 })
  {
    for (double x : { 0.0, 1.0, 3.0, 6.0, 10.0 })
    {
      positions.push_back({ x, y, 5.0 });
    }
  }
  // An exact duplicate adds no distance.
  positions.push_back({ 10.0, 100.0, 5.0 });
  vtkSmartPointer<vtkPolyData> surface = MakeSurface(positions);
  double min = -1, max = -1, mean = -1, sdev = -1, median = -1, fractile5 = -1, fractile95 = -1;
  ASSERT_TRUE(ComputeNearestNeighbourStatistics(
    surface, min, max, mean, sdev, median, fractile5, fractile95));
  // Each of the duplicate pair finds its twin at distance 0 and drops out, which leaves the
  // sorted list 1 1 1 1 2 2 3 3 4.
  EXPECT_DOUBLE_EQ(min, 1.0);
  EXPECT_DOUBLE_EQ(max, 4.0);
  EXPECT_DOUBLE_EQ(mean, 18.0 / 9.0);
  EXPECT_NEAR(sdev, std::sqrt(46.0 / 9.0 - 4.0), 1e-12);
  EXPECT_DOUBLE_EQ(median, 2.0);     // element trunc(9 * 0.5) = 4
  EXPECT_DOUBLE_EQ(fractile5, 1.0);  // element 0
  EXPECT_DOUBLE_EQ(fractile95, 4.0); // element trunc(8.55) = 8

  // Fewer than two points: the message, and the outputs stay as they were.
  vtkSmartPointer<vtkPolyData> single = MakeSurface({ { 1, 2, 3 } });
  double values[7] = { 7, 7, 7, 7, 7, 7, 7 };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ComputeNearestNeighbourStatistics(
    single, values[0], values[1], values[2], values[3], values[4], values[5], values[6]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Less than 2 points\n");
  for (double v : values)
  {
    EXPECT_EQ(v, 7.0);
  }
}

}
