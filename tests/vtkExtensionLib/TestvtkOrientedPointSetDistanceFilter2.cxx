#include "common/ParallelFor.h"
#include "vtkExtensionLib/PointThinning.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include "support/FieldSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessela
{

namespace
{
using Filter = vtkOrientedPointSetDistanceFilter2;

struct FilterRun
{
  bool Succeeded = false;
  std::string Output;
  std::string Errors;
};

FilterRun Execute(Filter* filter)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FilterRun run;
  run.Succeeded = filter->Update(0, nullptr) != 0;
  run.Output = testing::internal::GetCapturedStdout();
  run.Errors = testing::internal::GetCapturedStderr();
  return run;
}

bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// A cloud of the given points, one vertex cell each, with unit normals when given.
vtkSmartPointer<vtkPolyData> MakeCloud(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::array<double, 3>>& normals)
{
  vtkNew<vtkPoints> coordinates;
  vtkNew<vtkCellArray> vertices;
  for (const auto& p : points)
  {
    const vtkIdType id = coordinates->InsertNextPoint(p.data());
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(coordinates);
  cloud->SetVerts(vertices);
  if (!normals.empty())
  {
    vtkNew<vtkDoubleArray> array;
    array->SetName("Normals");
    array->SetNumberOfComponents(3);
    for (const auto& n : normals)
    {
      array->InsertNextTuple(n.data());
    }
    cloud->GetPointData()->SetNormals(array);
  }
  return cloud;
}

// A grid to compute on in ComputeMode 1: the given geometry, every sample holding `fill`.
vtkSmartPointer<vtkImageData> MakeGrid(int nx,
  int ny,
  int nz,
  const double origin[3],
  double spacing,
  double fill)
{
  const int dimensions[3] = { nx, ny, nz };
  return TestSupport::MakeSampledField(
    dimensions, origin, spacing, [fill](const double*) { return fill; });
}

double Value(vtkImageData* image, vtkIdType index)
{
  return image->GetPointData()->GetScalars()->GetComponent(index, 0);
}

std::vector<double> Values(vtkImageData* image)
{
  vtkDataArray* array = image->GetPointData()->GetScalars();
  std::vector<double> values(static_cast<std::size_t>(array->GetNumberOfTuples()));
  for (vtkIdType i = 0; i < array->GetNumberOfTuples(); ++i)
  {
    values[static_cast<std::size_t>(i)] = array->GetComponent(i, 0);
  }
  return values;
}

double Norm(const double x[3])
{
  return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
}

// Points on the sphere of radius 10 around the origin, spaced about 0.4 apart (8000 points over
// an area of 1257): well below the voxel size 1.25 of the default coarse grid.
constexpr double SphereRadius = 10.0;
vtkSmartPointer<vtkPolyData> SphereCloud(bool withNormals = true)
{
  return TestSupport::MakeSphereCloud(8000, SphereRadius, 0.0, 11, withNormals);
}
}

// ---------------------------------------------------------------------------------------------
// Agreement with the true distance

TEST(vtkOrientedPointSetDistanceFilter2, SignedModesFollowTheSphereDistance)
{
  const auto cloud = SphereCloud();
  const char* messages[6] = { nullptr, nullptr,
    "Computing distances using median of projected distances\n",
    "Computing distances using average of projected distances\n",
    "Computing distances using average of Euclidean distances\n",
    "Computing distances using median of Euclidean distances\n" };
  for (int mode = 0; mode <= 5; ++mode)
  {
    SCOPED_TRACE("distance mode " + std::to_string(mode));
    vtkNew<Filter> filter;
    filter->SetInputData(cloud);
    filter->SetDistanceMode(mode);
    filter->ComputeWeightsOn();
    const FilterRun run = Execute(filter);
    ASSERT_TRUE(run.Succeeded) << run.Errors;
    if (messages[mode])
    {
      EXPECT_TRUE(Contains(run.Output, messages[mode]));
    }
    vtkImageData* field = filter->GetOutput();
    vtkImageData* weights = filter->GetWeightImage();
    ASSERT_NE(weights, nullptr);
    const double s = filter->GetSampleSpacing();
    EXPECT_DOUBLE_EQ(field->GetSpacing()[0], s);
    int dimensions[3];
    int weightDimensions[3];
    field->GetDimensions(dimensions);
    weights->GetDimensions(weightDimensions);
    for (int axis = 0; axis < 3; ++axis)
    {
      EXPECT_EQ(weightDimensions[axis], dimensions[axis]);
      EXPECT_DOUBLE_EQ(weights->GetOrigin()[axis], field->GetOrigin()[axis]);
    }
    const double weightMaxDistance = filter->GetWeightMaxDistance();
    int checked = 0;
    for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
    {
      double x[3];
      field->GetPoint(v, x);
      const double outside = Norm(x) - SphereRadius;
      // The normals point outwards, so the field is positive inside: the negated distance.
      if (std::fabs(outside) <= 2.0 * s)
      {
        ++checked;
        // One voxel: the neighbours' lateral spread (about a point spacing) and the curvature
        // of the sphere over it stay well inside this.
        EXPECT_NEAR(Value(field, v), -outside, s) << "voxel " << v;
      }
      // The median neighbour lies no nearer than the surface itself: the weight cannot exceed
      // that of the true distance (1e-12: rounding of the two divisions).
      const double weight = Value(weights, v);
      EXPECT_GE(weight, 0.0);
      EXPECT_LE(weight, 1.0 - std::min(1.0, std::fabs(outside) / weightMaxDistance) + 1e-12);
    }
    // A shell of two voxels on both sides of a sphere of radius 8 voxels holds thousands.
    EXPECT_GT(checked, 2000);
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, UnsignedMedianNeedsNoNormals)
{
  vtkNew<Filter> filter;
  filter->SetInputData(SphereCloud(false));
  filter->SetDistanceMode(6);
  const FilterRun run = Execute(filter);
  ASSERT_TRUE(run.Succeeded) << run.Errors;
  EXPECT_EQ(run.Errors, "No normals found\n");
  EXPECT_TRUE(
    Contains(run.Output, "Computing unsigned distances using median of Euclidean distances\n"));
  vtkImageData* field = filter->GetOutput();
  const double s = filter->GetSampleSpacing();
  int checked = 0;
  for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
  {
    double x[3];
    field->GetPoint(v, x);
    const double distance = std::fabs(Norm(x) - SphereRadius);
    // Euclidean distances to points on the surface are never below the distance to it.
    EXPECT_GE(Value(field, v), distance - 1e-9) << "voxel " << v;
    if (distance <= 2.0 * s)
    {
      ++checked;
      // The lateral spread of five neighbours (about a point spacing) stays within a voxel.
      EXPECT_NEAR(Value(field, v), distance, s) << "voxel " << v;
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(vtkOrientedPointSetDistanceFilter2, DistanceToCellsOnTheCallingThread)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(SphereRadius);
  sphere->SetThetaResolution(64);
  sphere->SetPhiResolution(64);
  sphere->Update();
  vtkNew<Filter> filter;
  filter->SetInputData(sphere->GetOutput());
  filter->SetDistanceMode(7);
  filter->SetNumberOfThreads(3);
  filter->ComputeWeightsOn();
  const FilterRun run = Execute(filter);
  ASSERT_TRUE(run.Succeeded) << run.Errors;
  EXPECT_TRUE(Contains(run.Output, "Computing unsigned distances to surface\n"));
  EXPECT_FALSE(Contains(run.Output, "threads")) << "mode 7 stays on one thread";
  vtkImageData* field = filter->GetOutput();
  vtkImageData* weights = filter->GetWeightImage();
  for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
  {
    double x[3];
    field->GetPoint(v, x);
    const double distance = std::fabs(Norm(x) - SphereRadius);
    // The facets of the 64 x 64 sphere lie within R (1 - cos(pi / 64)) ~ 0.012 of the sphere
    // between their corners; 0.05 leaves room for the corners of the poles' fans.
    EXPECT_NEAR(Value(field, v), distance, 0.05) << "voxel " << v;
    EXPECT_NEAR(Value(weights, v),
      1.0 - std::min(1.0, Value(field, v) / filter->GetWeightMaxDistance()), 1e-12);
  }
}

// ---------------------------------------------------------------------------------------------
// Combining the neighbour estimates, on grids placed by hand (ComputeMode 1 takes the grid of
// InputDistances, and the band covers these small grids entirely)

TEST(vtkOrientedPointSetDistanceFilter2, FourEstimatesOneToFour)
{
  // At voxel (0, 0, 0) the points (0, 0, -1) ... (0, 0, -4) with normal +z give the projected
  // and the signed Euclidean estimates 1, 2, 3, 4 alike (the unsigned mode: -1 ... -4).
  const auto cloud = MakeCloud({ { 0, 0, -1 }, { 0, 0, -2 }, { 0, 0, -3 }, { 0, 0, -4 } },
    { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 } });
  const double origin[3] = { 0, 0, 0 };
  struct Case
  {
    int Mode;
    double Stored;
    double MedianPointDistance;
  };
  // Median modes take the upper middle of the sorted estimates; mean modes the mean 2.5. In the
  // unsigned mode the sorted -4, -3, -2, -1 give -2 at the upper middle.
  const Case cases[] = { { 0, -2.5, 3 }, { 1, -2.5, 3 }, { 2, -3.0, 3 }, { 3, -2.5, 3 },
    { 4, -2.5, 3 }, { 5, -3.0, 3 }, { 6, 2.0, 2 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("distance mode " + std::to_string(c.Mode));
    vtkNew<Filter> filter;
    filter->SetInputData(cloud);
    filter->SetInputDistances(MakeGrid(2, 2, 2, origin, 10.0, 0.0));
    filter->SetComputeMode(1);
    filter->SetDistanceMode(c.Mode);
    filter->SetNumberOfDistances(4);
    filter->ComputeWeightsOn();
    const FilterRun run = Execute(filter);
    ASSERT_TRUE(run.Succeeded) << run.Errors;
    EXPECT_DOUBLE_EQ(Value(filter->GetOutput(), 0), c.Stored);
    // The weight distance is raised to two voxels, 20; the weight measures to the median point.
    EXPECT_DOUBLE_EQ(filter->GetWeightMaxDistance(), 20.0);
    EXPECT_DOUBLE_EQ(Value(filter->GetWeightImage(), 0), 1.0 - c.MedianPointDistance / 20.0);
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, EqualEstimatesOrderByPointId)
{
  // Both points give the projected estimate 2 at the origin; of the two sorted entries the one at
  // position 1 is the higher id, (4, 0, -2), at distance sqrt(20) from the voxel.
  const double origin[3] = { 0, 0, 0 };
  for (bool reversed : { false, true })
  {
    SCOPED_TRACE(reversed ? "far point first" : "near point first");
    std::vector<std::array<double, 3>> points = { { 0, 0, -2 }, { 4, 0, -2 } };
    if (reversed)
    {
      std::swap(points[0], points[1]);
    }
    vtkNew<Filter> filter;
    filter->SetInputData(MakeCloud(points, { { 0, 0, 1 }, { 0, 0, 1 } }));
    filter->SetInputDistances(MakeGrid(2, 2, 2, origin, 10.0, 0.0));
    filter->SetComputeMode(1);
    filter->SetNumberOfDistances(2);
    filter->ComputeWeightsOn();
    ASSERT_TRUE(Execute(filter).Succeeded);
    const double medianDistance = reversed ? 2.0 : std::sqrt(20.0);
    EXPECT_DOUBLE_EQ(Value(filter->GetWeightImage(), 0), 1.0 - medianDistance / 20.0);
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, SingleNeighbourAndTheTangentPlane)
{
  // One point at the origin with normal +x on the grid {-10, 0, 10}^3: the projected modes give
  // the distance to the plane x = 0, the signed Euclidean modes the distance to the point with
  // the side of that plane, a voxel in the plane itself counting as the positive side.
  const auto cloud = MakeCloud({ { 0, 0, 0 } }, { { 1, 0, 0 } });
  const double origin[3] = { -10, -10, -10 };
  for (int mode = 0; mode <= 5; ++mode)
  {
    SCOPED_TRACE("distance mode " + std::to_string(mode));
    vtkNew<Filter> filter;
    filter->SetInputData(cloud);
    filter->SetInputDistances(MakeGrid(3, 3, 3, origin, 10.0, 0.0));
    filter->SetComputeMode(1);
    filter->SetDistanceMode(mode);
    filter->SetNumberOfDistances(1);
    ASSERT_TRUE(Execute(filter).Succeeded);
    vtkImageData* field = filter->GetOutput();
    const bool projected = mode >= 1 && mode <= 3;
    for (vtkIdType v = 0; v < 27; ++v)
    {
      double x[3];
      field->GetPoint(v, x);
      const double expected = projected ? -x[0] : (x[0] < 0 ? Norm(x) : -Norm(x));
      EXPECT_DOUBLE_EQ(Value(field, v), expected)
        << "voxel at " << x[0] << ", " << x[1] << ", " << x[2];
    }
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, WeightsFallFromOneAtThePointToZeroAtTheMaximum)
{
  const auto cloud = MakeCloud({ { 0, 0, 0 } }, { { 0, 0, 1 } });
  const double origin[3] = { -20, -20, -20 };
  vtkNew<Filter> filter;
  filter->SetInputData(cloud);
  filter->SetInputDistances(MakeGrid(5, 5, 5, origin, 10.0, 0.0));
  filter->SetComputeMode(1);
  filter->SetNumberOfDistances(1);
  filter->SetWeightMaxDistance(20.0); // two voxels: kept as it is
  filter->ComputeWeightsOn();
  ASSERT_TRUE(Execute(filter).Succeeded);
  EXPECT_DOUBLE_EQ(filter->GetWeightMaxDistance(), 20.0);
  vtkImageData* weights = filter->GetWeightImage();
  for (vtkIdType v = 0; v < 125; ++v)
  {
    double x[3];
    weights->GetPoint(v, x);
    EXPECT_NEAR(Value(weights, v), std::max(0.0, 1.0 - Norm(x) / 20.0), 1e-15)
      << "voxel at " << x[0] << ", " << x[1] << ", " << x[2];
  }
  // At the point itself, halfway, at the maximum and beyond it.
  EXPECT_DOUBLE_EQ(Value(weights, 62), 1.0);
  EXPECT_DOUBLE_EQ(Value(weights, 63), 0.5);
  EXPECT_DOUBLE_EQ(Value(weights, 64), 0.0);
  EXPECT_DOUBLE_EQ(Value(weights, 0), 0.0);
}

// ---------------------------------------------------------------------------------------------
// The narrow band

namespace
{
// The banded level of the band tests: a 15^3 grid of spacing 2 from the origin holding
// `sentinel`, one neighbour per voxel, weights up to distance 3.
void SetUpBandOnFifteenCubed(Filter* filter, vtkPolyData* cloud, int threads, double sentinel)
{
  const double origin[3] = { 0, 0, 0 };
  filter->SetInputData(cloud);
  filter->SetInputDistances(MakeGrid(15, 15, 15, origin, 2.0, sentinel));
  filter->SetComputeMode(1);
  filter->SetNumberOfDistances(1);
  filter->SetNumberOfThreads(threads);
  filter->SetWeightMaxDistance(3.0);
  filter->ComputeWeightsOn();
}
} // namespace

TEST(vtkOrientedPointSetDistanceFilter2, BandReachesThreeVoxelsAtWeightDistanceThreeAndSpacingTwo)
{
  // One point at (14.5, 14.5, 14.5) lies in voxel (7, 7, 7) of a 15^3 grid of spacing 2. The
  // weight distance 3 is raised to two voxels, 4, and the band then reaches trunc(4 / 2 + 1) = 3
  // voxels on every side: 7^3 = 343 voxels.
  const double point[3] = { 14.5, 14.5, 14.5 };
  const auto cloud = MakeCloud({ { point[0], point[1], point[2] } }, { { 0, 0, 1 } });
  constexpr double Sentinel = 1234.5;
  for (int threads : { 1, 4 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    vtkNew<Filter> filter;
    SetUpBandOnFifteenCubed(filter, cloud, threads, Sentinel);
    const FilterRun run = Execute(filter);
    ASSERT_TRUE(run.Succeeded) << run.Errors;
    EXPECT_DOUBLE_EQ(filter->GetWeightMaxDistance(), 4.0);
    EXPECT_TRUE(Contains(run.Output, "Using weight value high: 4\n"));
    EXPECT_TRUE(Contains(
      run.Output, "Computing distances in band and interpolate the rest from lower resolution\n"));
    EXPECT_TRUE(Contains(run.Output, "Marking narrow band with 1 points.\n"));
    EXPECT_TRUE(Contains(run.Output, "Mark size 3 voxels\n"));
    EXPECT_TRUE(Contains(run.Output, "Narrow band consists of 343 voxels\n"));
    EXPECT_EQ(
      Contains(run.Output, "Running banded distance computation using 4 threads\n"), threads == 4);
    vtkImageData* field = filter->GetOutput();
    vtkImageData* weights = filter->GetWeightImage();
    for (int k = 0; k < 15; ++k)
    {
      for (int j = 0; j < 15; ++j)
      {
        for (int i = 0; i < 15; ++i)
        {
          const vtkIdType v = i + 15 * (j + 15 * k);
          const bool inBand = std::max({ std::abs(i - 7), std::abs(j - 7), std::abs(k - 7) }) <= 3;
          double x[3];
          field->GetPoint(v, x);
          const double gap[3] = { x[0] - point[0], x[1] - point[1], x[2] - point[2] };
          SCOPED_TRACE(
            "voxel " + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k));
          if (inBand)
          {
            // Median of one projected distance onto the normal +z, negated.
            EXPECT_DOUBLE_EQ(Value(field, v), -gap[2]);
            EXPECT_NEAR(Value(weights, v), std::max(0.0, 1.0 - Norm(gap) / 4.0), 1e-15);
          }
          else
          {
            EXPECT_EQ(Value(field, v), Sentinel);
            EXPECT_EQ(Value(weights, v), 0.0);
          }
        }
      }
    }
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, BandOfManyPointsPerVoxelIsTheUnionOfTheirBlocks)
{
  // Scans put many points in one voxel; the band is still the union of the blocks of half-width
  // 3 around every point's voxel, clipped at the sides of a 15^3 grid of spacing 2. Points share
  // voxels in the middle, at a corner and at a face, and one lies outside the grid.
  const std::vector<std::array<double, 3>> points = {
    { 14.1, 14.2, 14.3 }, { 15.9, 14.0, 15.5 }, { 14.5, 15.9, 14.0 }, // voxel (7, 7, 7)
    { 9.0, 3.0, 14.5 }, { 10.9, 4.5, 8.0 },                  // voxels (4, 1, 7) and (5, 2, 4)
    { 0.5, 2.5, 4.5 }, { 1.9, 3.9, 5.9 }, { 0.1, 2.1, 4.1 }, // voxel (0, 1, 2), clipped
    { 29.5, 14.5, 27.0 }, { 28.2, 15.0, 26.5 },              // voxel (14, 7, 13), clipped
    { -5.0, 14.5, 14.5 }, // voxel (-2, 7, 7): outside, its block reaches one voxel in
    { 14.9, 14.9, 14.9 }, // voxel (7, 7, 7) again, after the others
    { 7.5, 14.5, 14.5 },  // voxel (3, 7, 7): the clipped block above is not its block
  };
  const std::vector<std::array<double, 3>> normals(points.size(), { 0.0, 0.0, 1.0 });
  std::vector<char> expected(15 * 15 * 15, 0);
  for (const auto& p : points)
  {
    const int cell[3] = { static_cast<int>(std::trunc(p[0] / 2.0)),
      static_cast<int>(std::trunc(p[1] / 2.0)), static_cast<int>(std::trunc(p[2] / 2.0)) };
    for (int k = std::max(0, cell[2] - 3); k <= std::min(14, cell[2] + 3); ++k)
    {
      for (int j = std::max(0, cell[1] - 3); j <= std::min(14, cell[1] + 3); ++j)
      {
        for (int i = std::max(0, cell[0] - 3); i <= std::min(14, cell[0] + 3); ++i)
        {
          expected[static_cast<std::size_t>(i + 15 * (j + 15 * k))] = 1;
        }
      }
    }
  }
  const long long expectedCount = std::count(expected.begin(), expected.end(), 1);
  constexpr double Sentinel = 1234.5;
  for (int threads : { 1, 2 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    vtkNew<Filter> filter;
    SetUpBandOnFifteenCubed(filter, MakeCloud(points, normals), threads, Sentinel);
    const FilterRun run = Execute(filter);
    ASSERT_TRUE(run.Succeeded) << run.Errors;
    EXPECT_TRUE(Contains(
      run.Output, "Narrow band consists of " + std::to_string(expectedCount) + " voxels\n"));
    vtkImageData* field = filter->GetOutput();
    for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
    {
      EXPECT_EQ(Value(field, v) != Sentinel, expected[static_cast<std::size_t>(v)] == 1)
        << "voxel " << v;
    }
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, BandWithZerosOnTheCallingThread)
{
  // The points (0, 0, 0) and (28, 28, 28) with 14 divisions and no margin make a 16^3 grid of
  // spacing 2 from the origin; the band of half-width 3 around voxels 0 and 14 holds
  // 4^3 + 5^3 = 189 voxels, clipped at the grid's sides. The rest is 0 with weight 0.
  const std::array<double, 3> points[2] = { { 0, 0, 0 }, { 28, 28, 28 } };
  const std::array<double, 3> normal = { 0.6, 0.0, 0.8 };
  vtkNew<Filter> filter;
  filter->SetInputData(MakeCloud({ points[0], points[1] }, { normal, normal }));
  filter->SetComputeMode(2);
  filter->SetShortestSideDivisions(14);
  filter->SetPadVoxels(0);
  filter->SetNumberOfDistances(1);
  filter->SetNumberOfThreads(3);
  filter->SetWeightMaxDistance(3.0);
  filter->ComputeWeightsOn();
  const FilterRun run = Execute(filter);
  ASSERT_TRUE(run.Succeeded) << run.Errors;
  EXPECT_TRUE(Contains(run.Output, "Computing distances in band and set the rest to 0\n"));
  EXPECT_TRUE(Contains(run.Output, "Narrow band consists of 189 voxels\n"));
  EXPECT_FALSE(Contains(run.Output, "threads"));
  vtkImageData* field = filter->GetOutput();
  ASSERT_EQ(field->GetNumberOfPoints(), 16 * 16 * 16);
  int computed = 0;
  for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
  {
    double x[3];
    field->GetPoint(v, x);
    const int near = x[0] < 14 ? 0 : 1;
    const double cell = near == 0 ? 0 : 14;
    const bool inBand = std::max({ std::fabs(x[0] / 2 - cell), std::fabs(x[1] / 2 - cell),
                          std::fabs(x[2] / 2 - cell) }) <= 3;
    const double* p = points[near].data();
    const double projected =
      normal[0] * (x[0] - p[0]) + normal[1] * (x[1] - p[1]) + normal[2] * (x[2] - p[2]);
    SCOPED_TRACE("voxel at " + std::to_string(x[0]) + ", " + std::to_string(x[1]) + ", " +
                 std::to_string(x[2]));
    // 1e-12: the rounding of the three products of the projection.
    EXPECT_NEAR(Value(field, v), inBand ? -projected : 0.0, 1e-12);
    if (!inBand)
    {
      EXPECT_EQ(Value(filter->GetWeightImage(), v), 0.0);
    }
    computed += inBand ? 1 : 0;
  }
  EXPECT_EQ(computed, 189);
}

TEST(vtkOrientedPointSetDistanceFilter2, RadiusModeWithoutNeighbours)
{
  // Within 1e-6 no voxel finds a point of the sphere cloud: the full volume takes the nearest
  // points instead, so it equals the nearest-mode field exactly; the band falls back to 0.
  const auto cloud = SphereCloud();
  vtkNew<Filter> nearest;
  nearest->SetInputData(cloud);
  ASSERT_TRUE(Execute(nearest).Succeeded);

  vtkNew<Filter> radius;
  radius->SetInputData(cloud);
  radius->SetSearchMode(0);
  radius->SetSearchRadius(1e-6);
  const FilterRun run = Execute(radius);
  ASSERT_TRUE(run.Succeeded) << run.Errors;
  EXPECT_TRUE(Contains(run.Output, "Using search radius of 1e-06 to locate neighbours\n"));
  EXPECT_EQ(Values(radius->GetOutput()), Values(nearest->GetOutput()));

  vtkNew<Filter> band;
  band->SetInputData(cloud);
  band->SetSearchMode(0);
  band->SetSearchRadius(1e-6);
  band->SetComputeMode(2);
  band->ComputeWeightsOn();
  ASSERT_TRUE(Execute(band).Succeeded);
  for (double value : Values(band->GetOutput()))
  {
    ASSERT_EQ(value, 0.0);
  }
  for (double weight : Values(band->GetWeightImage()))
  {
    ASSERT_EQ(weight, 0.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(vtkOrientedPointSetDistanceFilter2, ThreadedFieldEqualsSingleThreaded)
{
  // A noisy cloud, so that neighbour sets and ties vary from voxel to voxel.
  const auto cloud = TestSupport::MakeSphereCloud(5000, SphereRadius, 0.2, 5, true);
  // The band's grid has 28^3 voxels, split into 2, 3, 4 and 7 ranges, none of them evenly; the
  // coarse grid of the full volume is about as large.
  const int dimensions[3] = { 28, 28, 28 };
  const double origin[3] = { -16.0, -16.0, -16.0 };
  const double center[3] = { 0, 0, 0 };
  const auto coarse =
    TestSupport::MakeSphereDistanceField(dimensions, origin, 32.0 / 27.0, center, SphereRadius);
  struct Configuration
  {
    const char* Name;
    int ComputeMode;
    int DistanceMode;
  };
  const Configuration configurations[] = {
    { "full volume, median projected", 0, 2 },
    { "full volume, mean Euclidean", 0, 4 },
    { "band from the coarse field", 1, 5 },
  };
  for (const Configuration& configuration : configurations)
  {
    SCOPED_TRACE(configuration.Name);
    auto run = [&](int threads, FilterRun& result)
    {
      auto filter = vtkSmartPointer<Filter>::New();
      filter->SetInputData(cloud);
      filter->SetInputDistances(coarse);
      filter->SetComputeMode(configuration.ComputeMode);
      filter->SetDistanceMode(configuration.DistanceMode);
      filter->SetNumberOfThreads(threads);
      filter->ComputeWeightsOn();
      result = Execute(filter);
      return filter;
    };
    FilterRun single;
    const auto reference = run(1, single);
    ASSERT_TRUE(single.Succeeded) << single.Errors;
    EXPECT_FALSE(Contains(single.Output, "threads"));
    const std::vector<double> distances = Values(reference->GetOutput());
    const std::vector<double> weights = Values(reference->GetWeightImage());
    ASSERT_GT(distances.size(), 20000u);
    for (int threads : { 2, 3, 4, 7 })
    {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      FilterRun threaded;
      const auto filter = run(threads, threaded);
      ASSERT_TRUE(threaded.Succeeded) << threaded.Errors;
      // The count includes the calling thread.
      const std::string announced = configuration.ComputeMode == 1
                                      ? "Running banded distance computation using "
                                      : "Running distance computation using ";
      EXPECT_TRUE(Contains(threaded.Output, announced + std::to_string(threads) + " threads\n"));
      EXPECT_EQ(Values(filter->GetOutput()), distances);
      EXPECT_EQ(Values(filter->GetWeightImage()), weights);
    }
  }
}

// Filters that share a point index reuse one tree while their input's coordinates stay the same,
// unmodified array, and build a new one otherwise: each field equals that of a filter on its own,
// also after the points were moved in place or another cloud (of float coordinates) came in.
TEST(vtkOrientedPointSetDistanceFilter2, SharedPointIndexGivesTheFieldsOfSeparateRuns)
{
  const auto cloud = TestSupport::MakeSphereCloud(5000, SphereRadius, 0.2, 5, true);
  const auto other = TestSupport::MakeSphereCloud(3000, SphereRadius, 0.1, 8, true);
  vtkNew<vtkPoints> floats;
  floats->SetDataTypeToFloat();
  floats->DeepCopy(other->GetPoints());
  other->SetPoints(floats);
  ASSERT_EQ(other->GetPoints()->GetDataType(), VTK_FLOAT);
  const int dimensions[3] = { 28, 28, 28 };
  const double origin[3] = { -16.0, -16.0, -16.0 };
  const double center[3] = { 0, 0, 0 };
  const auto coarse =
    TestSupport::MakeSphereDistanceField(dimensions, origin, 32.0 / 27.0, center, SphereRadius);
  auto field =
    [&](vtkPolyData* input, int computeMode, const std::shared_ptr<Filter::PointIndex>& index)
  {
    auto filter = vtkSmartPointer<Filter>::New();
    filter->SetInputData(input);
    filter->SetInputDistances(coarse);
    filter->SetComputeMode(computeMode);
    filter->SetNumberOfThreads(2);
    filter->ComputeWeightsOn();
    filter->SetPointIndex(index);
    const FilterRun run = Execute(filter);
    EXPECT_TRUE(run.Succeeded) << run.Errors;
    return std::make_pair(Values(filter->GetOutput()), Values(filter->GetWeightImage()));
  };
  const auto shared = std::make_shared<Filter::PointIndex>();
  const auto fullAlone = field(cloud, Filter::FullVolume, nullptr);
  EXPECT_EQ(field(cloud, Filter::FullVolume, shared), fullAlone);
  const CPointKdTree* built = shared->Tree.get();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(field(cloud, Filter::BandOverInputDistances, shared),
    field(cloud, Filter::BandOverInputDistances, nullptr));
  EXPECT_EQ(shared->Tree.get(), built) << "the same points reuse the tree";

  // Moved in place: the array is the same object, but modified since the tree was built.
  vtkPoints* points = cloud->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    points->SetPoint(i, p[0] + 1.5, p[1], p[2]);
  }
  points->Modified();
  const auto movedAlone = field(cloud, Filter::FullVolume, nullptr);
  ASSERT_NE(movedAlone, fullAlone);
  EXPECT_EQ(field(cloud, Filter::FullVolume, shared), movedAlone);

  EXPECT_EQ(field(other, Filter::BandOverInputDistances, shared),
    field(other, Filter::BandOverInputDistances, nullptr));
  EXPECT_FALSE(shared->Points.empty()) << "float coordinates are held as doubles";
}

// ---------------------------------------------------------------------------------------------
// Thinning

// A dense noisy sphere scan thinned to cubes of a quarter voxel: the field is that of the kept
// points alone (the points with the smallest id in their cubes, handed in without thinning), and
// it still follows the true signed distance.
TEST(vtkOrientedPointSetDistanceFilter2, ThinnedFieldIsTheFieldOfTheKeptPoints)
{
  // 40,000 points about 0.18 apart, noise 0.05; voxels of 1.19, cubes of 0.3.
  const auto dense = TestSupport::MakeSphereCloud(40000, SphereRadius, 0.05, 21, true);
  const int dimensions[3] = { 28, 28, 28 };
  const double origin[3] = { -16.0, -16.0, -16.0 };
  const double spacing = 32.0 / 27.0;
  const double center[3] = { 0, 0, 0 };
  const auto coarse =
    TestSupport::MakeSphereDistanceField(dimensions, origin, spacing, center, SphereRadius);
  const double cell = 0.25 * spacing;

  // The kept points by the thinning rule, in input order.
  std::vector<double> coordinates(static_cast<std::size_t>(3 * dense->GetNumberOfPoints()));
  for (vtkIdType id = 0; id < dense->GetNumberOfPoints(); ++id)
  {
    dense->GetPoint(id, coordinates.data() + 3 * id);
  }
  std::vector<std::int64_t> kept =
    ThinPoints(coordinates.data(), static_cast<std::int64_t>(dense->GetNumberOfPoints()), cell);
  std::sort(kept.begin(), kept.end());
  ASSERT_LT(kept.size(), 0.6 * dense->GetNumberOfPoints()) << "the cubes hold several points";
  vtkNew<vtkPoints> keptPoints;
  keptPoints->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetNumberOfComponents(3);
  for (const std::int64_t id : kept)
  {
    keptPoints->InsertNextPoint(coordinates.data() + 3 * id);
    keptNormals->InsertNextTuple(dense->GetPointData()->GetNormals()->GetTuple(id));
  }
  const auto thinned = TestSupport::MakeCloud(keptPoints, keptNormals);

  for (const int computeMode : { Filter::FullVolume, Filter::BandOverInputDistances })
  {
    SCOPED_TRACE("compute mode " + std::to_string(computeMode));
    auto run = [&](vtkPolyData* cloud, double thinning, FilterRun& result)
    {
      auto filter = vtkSmartPointer<Filter>::New();
      filter->SetInputData(cloud);
      filter->SetInputDistances(coarse);
      filter->SetComputeMode(computeMode);
      filter->SetShortestSideDivisions(16);
      filter->SetThinningCellSize(thinning);
      filter->ComputeWeightsOn();
      result = Execute(filter);
      EXPECT_TRUE(result.Succeeded) << result.Errors;
      return filter;
    };
    FilterRun withThinning;
    FilterRun ofTheKept;
    const auto a = run(dense, cell, withThinning);
    const auto b = run(thinned, 0.0, ofTheKept);
    EXPECT_TRUE(Contains(withThinning.Output,
      "40000 points in input\nUsing " + std::to_string(kept.size()) + " of them"));
    EXPECT_FALSE(Contains(ofTheKept.Output, " of them"));
    if (computeMode == Filter::BandOverInputDistances)
    {
      // (The full volume sizes its grid by the bounds of all points, which the kept ones do not
      // reach.)
      EXPECT_EQ(Values(a->GetOutput()), Values(b->GetOutput()));
      EXPECT_EQ(Values(a->GetWeightImage()), Values(b->GetWeightImage()));
    }

    // Near the sphere the median projected distance of the kept points is the signed distance
    // R - |x| (normals outwards), within the noise and the curvature over five neighbours.
    vtkImageData* field = a->GetOutput();
    int near = 0;
    for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
    {
      double x[3];
      field->GetPoint(v, x);
      const double truth = SphereRadius - Norm(x);
      if (std::fabs(truth) < 2.0 * spacing)
      {
        ++near;
        ASSERT_NEAR(Value(field, v), truth, 0.15) << "voxel " << v;
      }
    }
    EXPECT_GT(near, 1000);
  }
}

TEST(vtkOrientedPointSetDistanceFilter2, DefaultThreadCountIsTheProjectsAndIsNotRewritten)
{
  vtkNew<Filter> filter;
  filter->SetInputData(SphereCloud());
  EXPECT_EQ(filter->GetNumberOfThreads(), 0);
  const FilterRun run = Execute(filter);
  ASSERT_TRUE(run.Succeeded);
  // The filter resolves 0 for the run only; its property keeps what the caller set.
  EXPECT_EQ(filter->GetNumberOfThreads(), 0);
  const int threads = GetNumberOfThreads();
  EXPECT_EQ(Contains(run.Output,
              "Running distance computation using " + std::to_string(threads) + " threads\n"),
    threads > 1);
}

TEST(vtkOrientedPointSetDistanceFilter2, ComputeModeThreeIsTheFullVolume)
{
  const auto cloud = SphereCloud();
  vtkNew<Filter> full;
  full->SetInputData(cloud);
  full->ComputeWeightsOn();
  ASSERT_TRUE(Execute(full).Succeeded);
  vtkNew<Filter> three;
  three->SetInputData(cloud);
  three->SetComputeMode(3);
  three->ComputeWeightsOn();
  ASSERT_TRUE(Execute(three).Succeeded);
  EXPECT_EQ(Values(three->GetOutput()), Values(full->GetOutput()));
  EXPECT_EQ(Values(three->GetWeightImage()), Values(full->GetWeightImage()));
}

// ---------------------------------------------------------------------------------------------
// Geometry, messages and properties

TEST(vtkOrientedPointSetDistanceFilter2, CoarseGridAndReportOfABox)
{
  // The corners of a 100 x 50 x 20 box: 8 divisions of the shortest side and 5 voxels of margin
  // give spacing 2.5 and 52 x 32 x 20 samples from (-12.5, -12.5, -12.5).
  std::vector<std::array<double, 3>> corners;
  std::vector<std::array<double, 3>> normals;
  for (int c = 0; c < 8; ++c)
  {
    corners.push_back({ c & 1 ? 100.0 : 0.0, c & 2 ? 50.0 : 0.0, c & 4 ? 20.0 : 0.0 });
    normals.push_back({ 0, 0, c & 4 ? 1.0 : -1.0 });
  }
  vtkNew<Filter> filter;
  filter->SetInputData(MakeCloud(corners, normals));
  filter->SetShortestSideDivisions(8);
  filter->SetPadVoxels(5);
  filter->SetNumberOfThreads(-1);
  filter->ComputeWeightsOn();
  const FilterRun run = Execute(filter);
  ASSERT_TRUE(run.Succeeded) << run.Errors;
  vtkImageData* field = filter->GetOutput();
  int dimensions[3];
  field->GetDimensions(dimensions);
  EXPECT_EQ(dimensions[0], 52);
  EXPECT_EQ(dimensions[1], 32);
  EXPECT_EQ(dimensions[2], 20);
  for (int axis = 0; axis < 3; ++axis)
  {
    EXPECT_DOUBLE_EQ(field->GetOrigin()[axis], -12.5);
    EXPECT_DOUBLE_EQ(field->GetSpacing()[axis], 2.5);
  }
  EXPECT_DOUBLE_EQ(filter->GetSampleSpacing(), 2.5);
  const std::string expected = "Created output volume of dimensions: (52, 32, 20) size: 33280\n"
                               "Samplespacing 2.5\n"
                               "Using weight value high: 5\n"
                               "8 points in input\n"
                               "Computing distances using median of projected distances\n"
                               "Using nearest neighbour search mode with 5 neighbours to be found\n"
                               "Computing distances in full volume (33280 voxels)\n"
                               "\rCalculating distances: 0/20            ";
  EXPECT_EQ(run.Output.substr(0, expected.size()), expected);
  EXPECT_TRUE(Contains(run.Output, "\rCalculating distances: 19/20            \n"));
  EXPECT_TRUE(run.Errors.empty()) << run.Errors;

  std::ostringstream description;
  filter->Print(description);
  EXPECT_TRUE(Contains(description.str(), "Sample Spacing: 2.5\n"));
}

TEST(vtkOrientedPointSetDistanceFilter2, ClampedModes)
{
  vtkNew<Filter> filter;
  filter->SetDistanceMode(9);
  filter->SetComputeMode(-2);
  filter->SetSearchMode(4);
  EXPECT_EQ(filter->GetDistanceMode(), 7);
  EXPECT_EQ(filter->GetComputeMode(), 0);
  EXPECT_EQ(filter->GetSearchMode(), 1);
  EXPECT_EQ(filter->GetSampleSpacing(), -1.0);
}

// ---------------------------------------------------------------------------------------------
// Input that gives no field

TEST(vtkOrientedPointSetDistanceFilter2, RefusesInputWithoutAField)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto sphere = SphereCloud();
  const auto bare = SphereCloud(false);
  auto pointsWithoutCells = vtkSmartPointer<vtkPolyData>::New();
  pointsWithoutCells->SetPoints(sphere->GetPoints());
  const auto nanPoint = MakeCloud(
    { { 0, 0, 0 }, { 1, 2, 3 }, { nan, 1, 1 } }, { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 } });
  const auto nanNormal = MakeCloud(
    { { 0, 0, 0 }, { 1, 2, 3 }, { 2, 1, 1 } }, { { 0, 0, 1 }, { nan, 0, 1 }, { 0, 0, 1 } });
  const auto flat = TestSupport::MakePlaneCloud(200, 10.0, 0.0, 3, true);
  const double origin[3] = { 0, 0, 0 };
  const auto singleSlice = MakeGrid(5, 5, 1, origin, 1.0, 0.0);
  const auto band = MakeGrid(5, 5, 5, origin, 1.0, 0.0);

  struct Case
  {
    const char* Name;
    vtkDataSet* Input;
    int DistanceMode;
    int ComputeMode;
    vtkImageData* InputDistances;
    int NumberOfDistances;
    double SearchRadius; // radius mode when positive or not a number
    std::vector<const char*> Errors;
  };
  auto empty = vtkSmartPointer<vtkPolyData>::New();
  const Case cases[] = {
    { "no points", empty, 2, 0, nullptr, 5, 0, { "No points in input" } },
    { "no points, band", empty, 2, 1, band, 5, 0, { "No points in input" } },
    { "flat cloud", flat, 2, 0, nullptr, 5, 0, { "side of length 0" } },
    { "no normals, full volume", bare, 2, 0, nullptr, 5, 0,
      { "No normals found\n", "Missing normals so no distances computed" } },
    { "no normals, band", bare, 4, 2, nullptr, 5, 0,
      { "No normals found\n", "Missing normals so no distances computed" } },
    { "no cells for the surface distance", pointsWithoutCells, 7, 0, nullptr, 5, 0, { "cells" } },
    { "coordinate not a number", nanPoint, 2, 2, nullptr, 2, 0, { "not finite" } },
    { "normal not a number", nanNormal, 2, 2, nullptr, 2, 0, { "not finite" } },
    { "no neighbours wanted", sphere, 2, 0, nullptr, 0, 0, { "NumberOfDistances" } },
    { "radius not a number", sphere, 2, 0, nullptr, 5, nan, { "SearchRadius" } },
    { "no input distances", sphere, 2, 1, nullptr, 5, 0,
      { "Problem with input distances\n", "Missing input distances" } },
    { "input distances one slice thick", sphere, 2, 1, singleSlice, 5, 0,
      { "Problem with input distances\n" } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<Filter> filter;
    filter->SetInputData(c.Input);
    filter->SetDistanceMode(c.DistanceMode);
    filter->SetComputeMode(c.ComputeMode);
    filter->SetInputDistances(c.InputDistances);
    filter->SetNumberOfDistances(c.NumberOfDistances);
    if (!(c.SearchRadius <= 0.0))
    {
      filter->SetSearchMode(0);
      filter->SetSearchRadius(c.SearchRadius);
    }
    const FilterRun run = Execute(filter);
    EXPECT_FALSE(run.Succeeded);
    for (const char* error : c.Errors)
    {
      EXPECT_TRUE(Contains(run.Errors, error)) << "missing \"" << error << "\" in " << run.Errors;
    }
  }
}

}
