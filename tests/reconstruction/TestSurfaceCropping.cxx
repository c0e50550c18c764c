#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "reconstruction/SurfaceCropping.h"

#include "common/ParallelFor.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMassProperties.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// A finely triangulated square [-2, 2]^2 in z = 0: the "full surface" of a flat open scan,
// running on to the faces of its box.
vtkSmartPointer<vtkPolyData> FlatFullSurface()
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(-2, -2, 0);
  plane->SetPoint1(2, -2, 0);
  plane->SetPoint2(-2, 2, 0);
  plane->SetResolution(80, 80);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(triangles->GetOutput());
  return surface;
}

// Data on the plane with innerRadius <= |(x, y)| <= outerRadius, on a fine grid.
vtkSmartPointer<vtkPolyData> RingData(double innerRadius, double outerRadius)
{
  vtkNew<vtkPoints> points;
  constexpr double step = 0.02;
  for (double x = -outerRadius; x <= outerRadius; x += step)
  {
    for (double y = -outerRadius; y <= outerRadius; y += step)
    {
      const double r = std::hypot(x, y);
      if (r >= innerRadius && r <= outerRadius)
      {
        points->InsertNextPoint(x, y, 0.0);
      }
    }
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  return data;
}

double Area(vtkPolyData* surface)
{
  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(surface);
  mass->Update();
  return mass->GetSurfaceArea();
}

double MaxRadius(vtkPolyData* surface)
{
  double largest = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    const double* p = surface->GetPoint(i);
    largest = std::max(largest, std::hypot(p[0], p[1]));
  }
  return largest;
}
}

TEST(SurfaceCropping, StandardCutKeepsHolesAggressiveCutRemovesThem)
{
  auto surface = FlatFullSurface();
  auto data = RingData(0.5, 1.0); // a disc of radius 1 with a hole of radius 0.5
  const double bounds[6] = { -2, 2, -2, 2, -1, 1 };
  constexpr double radius = 0.1;
  constexpr double cell = 4.0 / 80.0;
  auto marked = MarkSurfaceCoverage(data, surface, radius, bounds, cell);

  auto standard = StandardCut(marked);
  auto aggressive = AggressiveCut(marked);
  // The cut follows the coverage radius to within one cell diagonal.
  const double slack = cell * std::sqrt(2.0);
  EXPECT_LE(MaxRadius(standard), 1.0 + radius + slack);
  EXPECT_GE(MaxRadius(standard), 1.0 + radius - slack);
  // Standard: the whole disc of radius 1.1, hole included; aggressive: the ring only.
  const double disc = M_PI * std::pow(1.0 + radius, 2);
  const double hole = M_PI * std::pow(0.5 - radius, 2);
  EXPECT_NEAR(Area(standard), disc, 0.05 * disc);
  EXPECT_NEAR(Area(aggressive), disc - hole, 0.05 * disc);
  EXPECT_LT(Area(aggressive), Area(standard) - 0.5 * hole);
}

TEST(SurfaceCropping, FullyCoveredClosedSurfaceIsKeptWhole)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(30);
  sphere->SetPhiResolution(30);
  sphere->Update();
  auto data = TestSupport::MakeSphereCloud(5000, 0.5, 0.0, 5);
  double bounds[6];
  sphere->GetOutput()->GetBounds(bounds);
  testing::internal::CaptureStdout();
  auto marked = MarkSurfaceCoverage(data, sphere->GetOutput(), 0.1, bounds, 1e-3);
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("Found 0 edgepoints"), std::string::npos);
  auto cropped = StandardCut(marked);
  EXPECT_EQ(cropped->GetNumberOfCells(), sphere->GetOutput()->GetNumberOfCells());
}

TEST(SurfaceCropping, CropToDataUsesTheSurfaceBox)
{
  auto surface = FlatFullSurface();
  auto data = RingData(0.0, 1.0);
  ReconstructionSettings settings;
  settings.NormalRadius = 0.1;
  settings.MaxPlaneDistance = 0.1; // face tolerance 0.15: three cells
  auto cropped = CropSurfaceToData(data, surface, settings);
  EXPECT_EQ(cropped->GetPointData()->GetScalars(), nullptr);
  EXPECT_NEAR(Area(cropped), M_PI * 1.1 * 1.1, 0.05 * M_PI * 1.1 * 1.1);
}

TEST(SurfaceCropping, DistanceWeightsFallLinearly)
{
  vtkNew<vtkPoints> onePoint;
  onePoint->InsertNextPoint(0, 0, 0);
  vtkNew<vtkPolyData> data;
  data->SetPoints(onePoint);
  vtkNew<vtkPoints> probes;
  for (double z : { 0.5, 1.0, 2.0, 3.0, 5.0 })
  {
    probes->InsertNextPoint(0, 0, z);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(probes);
  ReconstructionSettings settings;
  settings.MaxPlaneDistance = 1.0;
  settings.LocalWeightMaxDist = 3.0;
  auto weighted = ComputeSurfaceDistanceWeights(data, surface, settings);
  ASSERT_NE(weighted, nullptr);
  vtkDataArray* weights = weighted->GetPointData()->GetScalars();
  const double expected[5] = { 1.0, 1.0 - 1.0 / 3.0, 1.0 - 2.0 / 3.0, 0.0, 0.0 };
  for (int i = 0; i < 5; ++i)
  {
    EXPECT_NEAR(weights->GetTuple1(i), expected[i], 1e-12) << "probe " << i;
  }

  settings.LocalWeightMaxDist = 0.0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ComputeSurfaceDistanceWeights(data, surface, settings), nullptr);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

namespace
{
// The crop stage with its inputs handed in directly rather than read from files.
class CropStage : public CReconstructionPipeline
{
public:
  void SetInputs(vtkPolyData* inputCloud,
    vtkPolyData* normalData,
    vtkPolyData* fullSurface,
    vtkImageData* field)
  {
    this->InputCloud = inputCloud;
    this->NormalData = normalData;
    this->FullSurface = fullSurface;
    this->DistanceField = field;
  }
};

// Points of a sphere cloud whose z is at least zMin.
vtkSmartPointer<vtkPolyData> PointsAbove(vtkPolyData* cloud, double zMin)
{
  vtkNew<vtkPoints> points;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    if (cloud->GetPoint(i)[2] >= zMin)
    {
      points->InsertNextPoint(cloud->GetPoint(i));
    }
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  return result;
}
}

TEST(SurfaceCropping, StageCountsEveryScannedPointAndCutsDeepUncoveredRegions)
{
  // A closed sphere of radius 10 well inside a box of side 30; the scan covers all of it, but
  // the oriented points (what the normal stage kept) only its upper half.
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(10.0);
  sphere->SetThetaResolution(90);
  sphere->SetPhiResolution(90);
  sphere->Update();
  vtkNew<vtkImageData> field;
  field->SetDimensions(31, 31, 31);
  field->SetOrigin(-15.0, -15.0, -15.0);
  field->SetSpacing(1.0, 1.0, 1.0);
  auto scan = TestSupport::MakeSphereCloud(20000, 10.0, 0.0, 9);
  auto upperHalf = PointsAbove(scan, 0.0);
  const double sphereArea = 4.0 * M_PI * 100.0;

  struct StageCase
  {
    const char* Name;
    bool WithInputCloud;
    double ExpectedAreaShare; // of the sphere's
  };
  // Without the input cloud the surface below z = -1.5 (the coverage radius under the lowest
  // oriented point) is uncovered; it touches no box face, but reaches about 14 into the uncovered
  // surface, far beyond 4 normal radii (6), so it is cut. What stays is the zone z >= -1.5, whose
  // area is 2 pi R (R + 1.5): 0.575 of the sphere's.
  for (const StageCase& c : { StageCase{ "every scanned point covers", true, 1.0 },
         StageCase{ "oriented points only: the unseen half goes", false, 0.575 } })
  {
    SCOPED_TRACE(c.Name);
    CropStage stage;
    stage.GetSettings().WriteLevel = 0;
    stage.GetSettings().NormalRadius = 1.5;
    stage.SetInputs(c.WithInputCloud ? scan.Get() : nullptr, upperHalf, sphere->GetOutput(), field);
    ASSERT_TRUE(stage.CropSurface());
    // The faceted sphere's area is within 0.2 % of the true one; the cut runs through one band of
    // triangles (0.35 high, under 2 % of the area), whose share is the tolerance.
    EXPECT_NEAR(Area(stage.GetSurface()) / sphereArea, c.ExpectedAreaShare, 0.02);
  }
}

// --- points left out ---

// The square [0, 10]^2 in z = 0 as the given polygons over the given corner points.
vtkSmartPointer<vtkPolyData> PolygonSurface(const std::vector<double>& xyz,
  const std::vector<std::vector<vtkIdType>>& polygons)
{
  vtkNew<vtkPoints> points;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    points->InsertNextPoint(xyz[i], xyz[i + 1], xyz[i + 2]);
  }
  vtkNew<vtkCellArray> polys;
  for (const std::vector<vtkIdType>& polygon : polygons)
  {
    polys->InsertNextCell(static_cast<vtkIdType>(polygon.size()), polygon.data());
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  return surface;
}

// A rectangle in z = 0 from (0, y0) to (10, y1), finely triangulated.
vtkSmartPointer<vtkPolyData> FineRectangle(double y0, double y1, int rows)
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(0, y0, 0);
  plane->SetPoint1(10, y0, 0);
  plane->SetPoint2(0, y1, 0);
  plane->SetResolution(100, rows);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(triangles->GetOutput());
  return surface;
}

// Every triangulation of the square [0, 10]^2 in z = 0 is the same surface, so the points left
// out are known in closed form. The cloud is a grid of spacing 0.1 on the square (median spacing
// 0.1, so a point is left out beyond 5 x 0.1 = 0.5) and a few points at known distances on
// either side of 0.5: above the face, beside an edge and beyond a corner. The square is given as
// two large triangles (no vertex near most points), one quadrilateral (polygons are fanned), a
// fine triangulation, and a fine half with two large triangles on the other half (triangles far
// longer than the rest are tried apart from the vertex search).
TEST(SurfaceCropping, CountsThePointsFartherThanFiveSpacingsFromTheSurface)
{
  vtkNew<vtkPoints> cloudPoints;
  for (int i = 0; i <= 100; ++i)
  {
    for (int j = 0; j <= 100; ++j)
    {
      cloudPoints->InsertNextPoint(0.1 * i, 0.1 * j, 0.0);
    }
  }
  struct Probe
  {
    double X, Y, Z;
    bool LeftOut; // farther than 0.5 from the square
  };
  const std::vector<Probe> probes = { { 5, 2.5, 0.49, false }, { 5, 2.5, 0.51, true },
    { 5, 7.5, 0.3, false }, { 5, 7.5, 2.0, true }, { -0.4, 5, 0, false }, { -0.6, 5, 0, true },
    { -0.2, -0.2, 0.2, false },     // sqrt(0.12) = 0.35 from the corner
    { -0.3, -0.3, 0.3, true },      // sqrt(0.27) = 0.52 from the corner
    { 10.35, 7.5, -0.35, false } }; // sqrt(0.245) = 0.49 from the edge
  long long expected = 0;
  for (const Probe& probe : probes)
  {
    cloudPoints->InsertNextPoint(probe.X, probe.Y, probe.Z);
    expected += probe.LeftOut ? 1 : 0;
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(cloudPoints);

  const std::vector<double> corners = { 0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0 };
  vtkNew<vtkAppendPolyData> halfFine;
  halfFine->AddInputData(FineRectangle(0, 5, 50));
  halfFine->AddInputData(
    PolygonSurface({ 0, 5, 0, 10, 5, 0, 10, 10, 0, 0, 10, 0 }, { { 0, 1, 2 }, { 0, 2, 3 } }));
  halfFine->Update();
  struct Case
  {
    std::string Name;
    vtkSmartPointer<vtkPolyData> Surface;
  };
  const std::vector<Case> cases = {
    { "two large triangles", PolygonSurface(corners, { { 0, 1, 2 }, { 0, 2, 3 } }) },
    { "one quadrilateral", PolygonSurface(corners, { { 0, 1, 2, 3 } }) },
    { "fine triangles", FineRectangle(0, 10, 100) },
    { "fine half and two large triangles", halfFine->GetOutput() },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The count is a sum of per-block counts: the same on any number of threads.
    for (const int threads : { 1, 2, 3 })
    {
      SCOPED_TRACE(threads);
      SetNumberOfThreads(threads);
      LeftOutPoints leftOut;
      ASSERT_TRUE(CountLeftOutPoints(cloud, c.Surface, leftOut));
      EXPECT_EQ(leftOut.Total, cloudPoints->GetNumberOfPoints());
      // Grid distances are 0.1 up to the rounding of coordinates of 10 stored as floats.
      EXPECT_NEAR(leftOut.Distance, 0.5, 1e-5);
      EXPECT_EQ(leftOut.Count, expected);
    }
    // A spacing already measured is taken as it is: at 0.2, only the point 2.0 above the square
    // lies farther than 1.0.
    LeftOutPoints leftOut;
    ASSERT_TRUE(CountLeftOutPoints(cloud, c.Surface, leftOut, 0.2));
    EXPECT_EQ(leftOut.Distance, 1.0);
    EXPECT_EQ(leftOut.Count, 1);
  }
  SetNumberOfThreads(0);
}

TEST(SurfaceCropping, CountingPointsLeftOutNeedsASurfaceAndASpacing)
{
  auto square = PolygonSurface({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }, { { 0, 1, 2 } });
  auto twoPoints = TestSupport::MakeCloudOf({ 0, 0, 0, 0.5, 0, 0 });
  auto onePoint = TestSupport::MakeCloudOf({ 0, 0, 0 });
  auto noPolygons = TestSupport::MakeCloudOf({ 0, 0, 0, 1, 0, 0, 0, 1, 0 });
  struct Case
  {
    std::string Name;
    vtkPolyData* Cloud;
    vtkPolyData* Surface;
    std::string Message;
  };
  const std::vector<Case> cases = {
    { "surface without polygons", twoPoints, noPolygons,
      "No surface to measure the points left out against\n" },
    { "no surface", twoPoints, nullptr, "No surface to measure the points left out against\n" },
    { "one point", onePoint, square, "No point spacing to measure the points left out with\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    LeftOutPoints leftOut;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CountLeftOutPoints(c.Cloud, c.Surface, leftOut));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Message);
  }
}

}
