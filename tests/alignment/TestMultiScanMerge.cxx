/*
 * Exercises merging several scans into one cloud, the centroid, the naming of aligned scan files
 * and the alignment of one scan to an implicit surface. Each test builds its clouds with the
 * support helpers, calls one function and checks the result against its inputs or known numbers.
 * Where messages matter, a CapturedOutput is created before the call, so that the text written to
 * std::cout can be compared as well.
 */
#include "alignment/MultiScanMerge.h"

#include "support/AlignmentSupport.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace tessela
{

using namespace TestSupport;

namespace
{
// Captures standard output while it lives.
class CapturedOutput
{
public:
  CapturedOutput() : Previous(std::cout.rdbuf(this->Text.rdbuf())) {}
  // Runs before Text is destroyed, so std::cout is not left pointing at a dead buffer, even when a
  // failed ASSERT leaves the test early.
  ~CapturedOutput() { std::cout.rdbuf(this->Previous); }
  std::string Str() const { return this->Text.str(); }

private:
  // Must stay declared before Previous: members are initialised in declaration order, and the
  // initialiser of Previous already hands out Text's buffer.
  std::ostringstream Text;
  std::streambuf* Previous;
};

// Changes the cloud it is given and returns that same object; the smart pointer is copied, not the
// data.
vtkSmartPointer<vtkPolyData> WithScalars(vtkSmartPointer<vtkPolyData> cloud)
{
  vtkNew<vtkFloatArray> scalars;
  scalars->SetNumberOfTuples(cloud->GetNumberOfPoints());
  scalars->FillValue(3.0f);
  cloud->GetPointData()->SetScalars(scalars);
  return cloud;
}
}

TEST(MultiScanMerge, MergeCloudsKeepsEveryPointInListOrder)
{
  const double center[3] = { 5.0, 0.0, 0.0 };
  // Only the first scan has scalars, and the second sits around another centre, so swapped scans
  // would show in the coordinates.
  std::vector<vtkSmartPointer<vtkPolyData>> scans = { WithScalars(
                                                        MakeSphereCloud(100, 1.0, 0.0, 1, true)),
    MakeSphereCloud(50, 2.0, 0.0, 2, true, center) };
  auto merged = vtkSmartPointer<vtkPolyData>::New();
  CapturedOutput output;
  EXPECT_TRUE(MergeClouds(scans, merged, -1));
  // An ASSERT, because the loop below reads 150 points and must not run past a shorter result.
  ASSERT_EQ(merged->GetNumberOfPoints(), 150);
  EXPECT_EQ(merged->GetNumberOfVerts(), 150);
  for (vtkIdType i = 0; i < 150; ++i)
  {
    // GetPoint returns a pointer into storage that the next call on the same cloud may overwrite;
    // expected and actual come from different clouds, so both stay valid here.
    const double* expected = i < 100 ? scans[0]->GetPoint(i) : scans[1]->GetPoint(i - 100);
    const double* actual = merged->GetPoint(i);
    EXPECT_EQ(actual[0], expected[0]);
    EXPECT_EQ(actual[1], expected[1]);
    EXPECT_EQ(actual[2], expected[2]);
  }
  vtkDataArray* normals = merged->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  // Merged point 120 is point 120 - 100 = 20 of the second scan.
  EXPECT_EQ(normals->GetTuple3(120)[0], scans[1]->GetPointData()->GetNormals()->GetTuple3(20)[0]);
  // Only the normals are carried over.
  EXPECT_EQ(merged->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(output.Str().find("no normals used"), std::string::npos);
}

TEST(MultiScanMerge, MergeCloudsDropsNormalsThatNotEveryScanHas)
{
  // The scan without normals is in the middle, so looking at just the first or last scan would not
  // pass.
  std::vector<vtkSmartPointer<vtkPolyData>> scans = { MakeSphereCloud(40, 1.0, 0.0, 1, true),
    MakeSphereCloud(30, 1.0, 0.0, 2, false), MakeSphereCloud(20, 1.0, 0.0, 3, true) };
  auto merged = vtkSmartPointer<vtkPolyData>::New();
  CapturedOutput output;
  // A limit of 0 leaves all 40 + 30 + 20 = 90 points, as -1 does above.
  EXPECT_TRUE(MergeClouds(scans, merged, 0));
  EXPECT_EQ(merged->GetNumberOfPoints(), 90);
  EXPECT_EQ(merged->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(output.Str(), "Not all input clouds had normals - no normals used\n");
}

TEST(MultiScanMerge, MergeCloudsThinsToMaxN)
{
  std::vector<vtkSmartPointer<vtkPolyData>> scans = { MakeSphereCloud(600, 1.0, 0.0, 1, true),
    MakeSphereCloud(400, 1.0, 0.0, 2, true) };
  auto merged = vtkSmartPointer<vtkPolyData>::New();
  CapturedOutput output;
  EXPECT_TRUE(MergeClouds(scans, merged, 300));
  EXPECT_EQ(merged->GetNumberOfPoints(), 300);
  EXPECT_NE(
    output.Str().find("Reduced multimerged cloud from 1000 to 300 points\n"), std::string::npos)
    << output.Str();
}

TEST(MultiScanMerge, CentroidIsTheMeanOfThePoints)
{
  vtkNew<vtkPolyData> empty;
  EXPECT_EQ(ComputeCentroid(empty), (std::array<double, 3>{ { 0.0, 0.0, 0.0 } }));
  EXPECT_EQ(ComputeCentroid(nullptr), (std::array<double, 3>{ { 0.0, 0.0, 0.0 } }));
  // The Fibonacci sphere is symmetric: its centroid is its centre within rounding.
  const double center[3] = { 10.0, -2.0, 3.5 };
  const std::array<double, 3> c =
    ComputeCentroid(MakeSphereCloud(2000, 4.0, 0.0, 1, false, center));
  EXPECT_NEAR(c[0], 10.0, 1e-2);
  EXPECT_NEAR(c[1], -2.0, 1e-2);
  EXPECT_NEAR(c[2], 3.5, 1e-2);
}

TEST(MultiScanMerge, AlignedScansStayInsideTheOutputDirectory)
{
  // The directory is put in front unchanged, double slash included. Root, drive, "." and ".."
  // parts disappear, backslashes become slashes and other folders stay: "../scans/./scan.ply"
  // gives "scans/scan.ply".
  const struct
  {
    const char* Listed;
    const char* Written;
  } cases[] = {
    { "scan.ply", "out//scan.ply_ICPAlign.vtk" },
    { "sub/scan.ply", "out//sub/scan.ply_ICPAlign.vtk" },
    { "/data/scans/scan.ply", "out//data/scans/scan.ply_ICPAlign.vtk" },
    { "../scans/./scan.ply", "out//scans/scan.ply_ICPAlign.vtk" },
    { "C:\\data\\scan.ply", "out//data/scan.ply_ICPAlign.vtk" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Listed);
    EXPECT_EQ(AlignedScanFileName("out//", c.Listed), c.Written);
  }
}

TEST(MultiScanMerge, ScanOnTheSurfaceDoesNotMove)
{
  // The sampled sphere of radius 10 as a signed distance volume: its zero level is within
  // h^2 / (8 R) = 0.0125 of the sphere, inside the projection tolerance of a tenth of the spacing
  // 1, so every point pairs with itself.
  vtkNew<vtkImageData> field;
  // 31 samples at spacing 1 run from -15 to 15 on each axis, leaving 5 units around the sphere of
  // radius 10.
  field->SetDimensions(31, 31, 31);
  field->SetOrigin(-15.0, -15.0, -15.0);
  field->SetSpacing(1.0, 1.0, 1.0);
  field->AllocateScalars(VTK_DOUBLE, 1);
  for (vtkIdType i = 0; i < field->GetNumberOfPoints(); ++i)
  {
    double p[3];
    field->GetPoint(i, p);
    // Negative inside and positive outside: a sample at (3, 4, 0) gets 5 - 10 = -5.
    field->GetPointData()->GetScalars()->SetTuple1(
      i, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 10.0);
  }
  vtkNew<vtkImplicitVolume> function;
  function->SetVolume(field);
  vtkSmartPointer<vtkPolyData> scan = MakeSphericalCapCloud(500, 10.0, 1.0, 0.0, 4);
  vtkNew<vtkPolyData> before;
  // The alignment works on scan itself, so the comparison below needs an independent copy of the
  // points.
  before->DeepCopy(scan);

  CapturedOutput output;
  const ScanAlignment alignment =
    AlignScanToImplicitSurface(scan, function, GradientDirection::Downhill, 1.0, 2);
  // Moved is expected to be true although the displacement is below 1e-9, so it does not tell that
  // the scan changed place noticeably.
  EXPECT_TRUE(alignment.Moved);
  EXPECT_EQ(alignment.Iterations, 1);
  EXPECT_LT(alignment.CentroidMove(), 1e-9);
  EXPECT_LT(CorrespondingRMS(scan, before), 1e-9);
  EXPECT_NE(output.Str().find("Surface 2 CM ("), std::string::npos);
  EXPECT_NE(output.Str().find("After ICP 2 CM ("), std::string::npos);
}

}
