/*
 * These tests check how the colours of several scans become one texture, how a matrix is written
 * as text, and how the aligner runs those steps on files. The CombineScanColours and
 * WriteTransformationFile tests call free functions directly. The Combination tests work through a
 * temporary folder: the fixture writes a collection file and a merged surface, WriteScanCopy adds
 * coloured copies, and the aligner looks them up by file name. Pure green stands for a point
 * without texture throughout. Console text is compared too, so the wording of the messages is part
 * of what is pinned.
 */
#include "retexture/MergedSurfaceRetexturing.h"

#include "alignment/CSurfaceAlignAndReconstruct.h"
#include "io/GeometryFiles.h"
#include "support/CollectionSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
using Colour = std::array<unsigned char, 3>;
// Compared exactly: a near green such as (10, 200, 10) is an ordinary colour in these tests.
constexpr Colour Green = { 0, 255, 0 };

vtkSmartPointer<vtkUnsignedCharArray> ColourArray(const std::vector<Colour>& colours)
{
  auto array = vtkSmartPointer<vtkUnsignedCharArray>::New();
  array->SetName("Colors");
  // Must be set before the loop, because InsertNextTypedTuple reads as many values as the array
  // has components.
  array->SetNumberOfComponents(3);
  for (const Colour& c : colours)
  {
    array->InsertNextTypedTuple(c.data());
  }
  return array;
}

// Copies the tuple out so that colours compare by value; i has to be a valid index.
Colour At(vtkUnsignedCharArray* array, vtkIdType i)
{
  Colour c;
  array->GetTypedTuple(i, c.data());
  return c;
}
}

TEST(CombineScanColours, BrightestScansLiftEachChannel)
{
  struct Case
  {
    const char* Name;
    std::vector<std::vector<Colour>> Scans; // per scan, its colour at the one point
    Colour Expected;
  };
  // The first two cases hold the same two colours in opposite order and expect different results,
  // so they pin that scan order matters. In the first, (200, 10, 10) and (10, 200, 10) give the
  // larger value of each channel, (200, 200, 10).
  const std::vector<Case> cases = {
    // The second is brighter (luminance about 121 against 66), so it lifts green.
    { "red then green", { { { 200, 10, 10 } }, { { 10, 200, 10 } } }, { 200, 200, 10 } },
    // The darker red comes second and raises nothing.
    { "green then red", { { { 10, 200, 10 } }, { { 200, 10, 10 } } }, { 10, 200, 10 } },
    { "one scan", { { { 12, 34, 56 } } }, { 12, 34, 56 } },
    { "green is no texture", { { Green }, { { 30, 40, 50 } }, { Green } }, { 30, 40, 50 } },
    { "green everywhere stays green", { { Green }, { Green } }, Green },
    // Black is a colour, though one that never raises the luminance.
    { "black counts", { { { 0, 0, 0 } }, { Green } }, { 0, 0, 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<vtkSmartPointer<vtkUnsignedCharArray>> scans;
    for (const auto& colours : c.Scans)
    {
      scans.push_back(ColourArray(colours));
    }
    vtkSmartPointer<vtkUnsignedCharArray> combined = CombineScanColours(scans, 1);
    // An assertion that stops the test, since reading tuple 0 of an empty array would run out of
    // bounds.
    ASSERT_EQ(combined->GetNumberOfTuples(), 1);
    EXPECT_STREQ(combined->GetName(), "Colors");
    EXPECT_EQ(At(combined, 0), c.Expected);
  }

  // Scans without colours (null) give nothing; no scan at all leaves every point green.
  vtkSmartPointer<vtkUnsignedCharArray> none = CombineScanColours({ nullptr }, 3);
  // The point count is passed separately because a null array cannot supply it.
  for (vtkIdType i = 0; i < 3; ++i)
  {
    EXPECT_EQ(At(none, i), Green);
  }
}

TEST(WriteTransformationFile, RowsWithTenDigits)
{
  TemporaryDirectory folder;
  vtkNew<vtkMatrix4x4> matrix;
  // Both long values show that the ten digits are significant ones, not decimals:
  // 0.123456789012345 becomes 0.123456789 (the tenth digit is a dropped zero) and
  // -12345.6789012345 becomes -12345.6789. The 1e-20 shows that tiny values are kept and not
  // rounded to 0. The other entries come from the identity a new vtkMatrix4x4 starts with.
  matrix->SetElement(0, 0, 0.123456789012345);
  matrix->SetElement(0, 3, -12345.6789012345);
  matrix->SetElement(2, 1, 1e-20);
  ASSERT_TRUE(WriteTransformationFile(folder.File("t.txt"), matrix));
  EXPECT_EQ(TestSupport::ReadTextFile(folder.File("t.txt")), "0.123456789 0 0 -12345.6789 \n"
                                                             "0 1 0 0 \n"
                                                             "0 1e-20 1 0 \n"
                                                             "0 0 0 1 \n");

  testing::internal::CaptureStderr();
  // The parent folder does not exist, so the file cannot be opened; the call must report that both
  // by its result and on stderr.
  EXPECT_FALSE(WriteTransformationFile(folder.File("no/such/folder/t.txt"), matrix));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
    "Could not write " + folder.File("no/such/folder/t.txt") + "\n");
}

namespace
{
// A collection of two textured scans (a, b) and one without an export (c), with the merged
// surface and the per-scan coloured copies as the earlier steps leave them.
class Combination : public testing::Test
{
protected:
  void SetUp() override
  {
    // The position in this list is the scan index used by WriteScanCopy and RetextureFromScan: a
    // is 0, b is 1, c is 2. Scan a is the reference. The fixture creates none of the .vtk or .obj
    // files named here.
    CollectionSupport::WriteCollectionFile(
      this->Folder.File("c.xml"), { { 1, "a.vtk", "", "a.obj", {} },
                                    { 0, "b.vtk", "", "b.obj", {} }, { 0, "c.vtk", "", "", {} } });
    CMarkedMeshCollection collection;
    // Googletest allows one stdout capture at a time, so each capture has to be ended before a
    // test starts the next.
    testing::internal::CaptureStdout();
    collection.Read(this->Folder.File("c.xml"));
    testing::internal::GetCapturedStdout();
    this->Aligner.SetUp(collection, "", this->Folder.Path() + "/");
    vtkNew<vtkSphereSource> sphere;
    sphere->Update();
    // The smart pointer keeps the output alive after the local sphere source is gone.
    this->Surface = sphere->GetOutput();
    WriteGeometry(this->Folder.File("MultiMergedSurface.vtk"), this->Surface);
  }

  // Writes scan i's coloured copy of surface (the merged one when null): colour on the first
  // half of the points, green on the rest.
  void WriteScanCopy(int i,
    const std::string& shortName,
    Colour colour,
    vtkPolyData* surface = nullptr)
  {
    vtkNew<vtkPolyData> copy;
    // A deep copy, so that setting scalars below leaves Surface without colours for the next call.
    copy->DeepCopy(surface ? surface : this->Surface.GetPointer());
    std::vector<Colour> colours;
    const vtkIdType n = copy->GetNumberOfPoints();
    for (vtkIdType p = 0; p < n; ++p)
    {
      // With the default sphere's 50 points, points 0 to 24 get the colour and 25 to 49 are green;
      // an odd count gives the middle point the colour.
      colours.push_back(2 * p < n ? colour : Green);
    }
    copy->GetPointData()->SetScalars(ColourArray(colours));
    // Adding 10000 gives the index a fixed width: scan 0 with short name a is written to
    // MultiMergedSurface_Retexture_10000_a.vtk.
    WriteGeometry(this->Folder.File("MultiMergedSurface_Retexture_" + std::to_string(10000 + i) +
                                    "_" + shortName + ".vtk"),
      copy);
  }

  // Declared first, so it is built before the aligner that works in it and destroyed after it.
  TemporaryDirectory Folder;
  CSurfaceAlignAndReconstruct Aligner;
  vtkSmartPointer<vtkPolyData> Surface;
};
}

TEST_F(Combination, CombinesTheScansCopiesPointByPoint)
{
  this->WriteScanCopy(0, "a", { 200, 10, 10 });
  this->WriteScanCopy(1, "b", { 10, 200, 10 });
  testing::internal::CaptureStdout();
  ASSERT_TRUE(this->Aligner.CombineRetexturedSurfaces());
  // Scan c is reported as unused, yet the run as a whole succeeds.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Combining textures\nreading a\nreading b\nc is not used in remeshing\nCombining textures\n");
  vtkSmartPointer<vtkPolyData> combined;
  combined = ReadGeometry(this->Folder.File("MultiMergedSurface_CombinedRetexture.vtk"));
  ASSERT_TRUE(combined);
  // SafeDownCast gives null for scalars of another type, so the assertion below also checks that
  // the file kept unsigned char colours.
  auto colours = vtkUnsignedCharArray::SafeDownCast(combined->GetPointData()->GetScalars());
  ASSERT_TRUE(colours);
  const vtkIdType n = combined->GetNumberOfPoints();
  ASSERT_EQ(n, this->Surface->GetNumberOfPoints());
  // Point 0 lies in the coloured half of both copies, the last point in the green half of both.
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(At(colours, 0), (Colour{ 200, 200, 10 }));
  EXPECT_EQ(At(colours, n - 1), Green);
}

TEST_F(Combination, MissingCopyIsSkippedAndAWrongLengthFails)
{
  TestSupport::ToolkitMessages messages;
  this->WriteScanCopy(0, "a", { 200, 10, 10 });
  testing::internal::CaptureStdout();
  ASSERT_TRUE(this->Aligner.CombineRetexturedSurfaces());
  EXPECT_NE(
    testing::internal::GetCapturedStdout().find("b can not be read and is not used in remeshing\n"),
    std::string::npos);

  // A copy of another surface cannot be paired with the merged one point by point.
  vtkNew<vtkSphereSource> finer;
  // Twelve steps around the axis instead of the default eight give 74 points against the merged
  // surface's 50.
  finer->SetThetaResolution(12);
  finer->Update();
  this->WriteScanCopy(1, "b", { 10, 200, 10 }, finer->GetOutput());
  // Replaces the result of the successful run above with an empty file; finding it still empty at
  // the end shows that the failed run wrote nothing.
  TestSupport::WriteTextFile(this->Folder.File("MultiMergedSurface_CombinedRetexture.vtk"), "");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->Aligner.CombineRetexturedSurfaces());
  testing::internal::GetCapturedStdout();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("do not match the merged surface"), std::string::npos) << error;
  EXPECT_EQ(
    TestSupport::ReadTextFile(this->Folder.File("MultiMergedSurface_CombinedRetexture.vtk")), "");
}

TEST_F(Combination, AFailedColourTransferWritesNothing)
{
  // The reference's export a.obj does not exist.
  TestSupport::ToolkitMessages messages;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->Aligner.RetextureMergedSurface());
  testing::internal::GetCapturedStdout();
  const std::string error = testing::internal::GetCapturedStderr();
  // The text after "reason: " is left out of the comparison and printed only if the check fails.
  EXPECT_NE(error.find("Could not read a.obj reason: "), std::string::npos) << error;
  EXPECT_FALSE(TestSupport::FileExists(this->Folder.File("MultiMergedSurface_Retextured.vtk")));

  // A scan without an export has nothing to give and is no failure.
  testing::internal::CaptureStdout();
  // Scan c has an empty OrgName, for which WriteCollectionFile leaves out the orgname attribute.
  EXPECT_TRUE(this->Aligner.RetextureFromScan(2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "c does not have an org mesh - possible a preconstructed mesh\n");
}

}
