#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "reconstruction/SurfaceCropping.h"

#include "support/TestSupport.h"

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

}
