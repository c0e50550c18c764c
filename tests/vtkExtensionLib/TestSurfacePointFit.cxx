#include "vtkExtensionLib/SurfacePointFit.h"

#include "support/RemeshSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
constexpr double Pi = 3.14159265358979323846;

// Neighbours and their normals as x, y, z triples.
struct Neighbourhood
{
  std::vector<double> Points;
  std::vector<double> Normals;
  void Add(double x, double y, double z, double nx, double ny, double nz)
  {
    this->Points.insert(this->Points.end(), { x, y, z });
    this->Normals.insert(this->Normals.end(), { nx, ny, nz });
  }
  int Count() const { return static_cast<int>(this->Points.size() / 3); }
};

// count points in the disc of the given radius around the origin of the plane z = 0 (a sunflower
// spiral, so the disc is evenly covered), heights from height(x, y) plus Gaussian noise, normals
// +z.
template <typename Height>
Neighbourhood Disc(int count, double radius, double noise, Height height)
{
  Neighbourhood n;
  std::mt19937 random(5);
  std::normal_distribution<double> gaussian(0.0, noise > 0.0 ? noise : 1.0);
  const double golden = Pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    const double r = radius * std::sqrt((i + 0.5) / count);
    const double x = r * std::cos(golden * i);
    const double y = r * std::sin(golden * i);
    n.Add(x, y, height(x, y) + (noise > 0.0 ? gaussian(random) : 0.0), 0.0, 0.0, 1.0);
  }
  return n;
}

SurfacePointFitOptions Options(double maxShift)
{
  SurfacePointFitOptions options;
  options.MaxShift = maxShift;
  return options;
}

double Radius(const double p[3])
{
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// Radius of the bumpy sphere along the unit direction u: bumps of height 0.02 about 0.5 wide.
double BumpRadius(const double u[3])
{
  return 1.0 + 0.02 * std::sin(12.0 * u[0]) * std::sin(12.0 * u[1]) * std::sin(12.0 * u[2]);
}

// The first-order distance of p to the bumpy sphere, |f| / |grad f| for f = |p| - r(p / |p|):
// exact to well below the tolerances used here for distances of a few thousandths.
double DistanceToBumps(const double p[3])
{
  const auto f = [](const double q[3])
  {
    const double r = Radius(q);
    const double u[3] = { q[0] / r, q[1] / r, q[2] / r };
    return r - BumpRadius(u);
  };
  const double h = 1e-6;
  double gradient = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    double plus[3] = { p[0], p[1], p[2] };
    double minus[3] = { p[0], p[1], p[2] };
    plus[axis] += h;
    minus[axis] -= h;
    const double d = (f(plus) - f(minus)) / (2.0 * h);
    gradient += d * d;
  }
  return std::abs(f(p)) / std::sqrt(gradient);
}

// A cloud of count points on the bumpy sphere (or on the unit sphere with radial noise when
// noise > 0 and bumps is false), with radial normals: within the agreement angle of the true
// ones, since the bumps tilt the surface by at most about 15 degrees.
vtkSmartPointer<vtkPolyData> SphereData(int count, bool bumps, double noise)
{
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(count, 1.0, noise, 3, true);
  if (bumps)
  {
    vtkPoints* points = cloud->GetPoints();
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      const double r = Radius(p);
      const double u[3] = { p[0] / r, p[1] / r, p[2] / r };
      const double b = BumpRadius(u);
      points->SetPoint(i, b * u[0], b * u[1], b * u[2]);
    }
  }
  return cloud;
}

template <typename Distance>
double MeanDistance(vtkPolyData* surface, Distance distance)
{
  double sum = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    sum += distance(surface->GetPoint(i));
  }
  return sum / static_cast<double>(surface->GetNumberOfPoints());
}

double DistanceToUnitSphere(const double p[3])
{
  return std::abs(Radius(p) - 1.0);
}
}

TEST(SurfacePointFit, OffsetOfOneVertexFollowsTheDataWithinTheBound)
{
  struct Case
  {
    std::string Name;
    Neighbourhood Data;
    double Vertex[3];
    double Normal[3];
    double MaxShift;
    double Expected;
    double Tolerance;
  };
  const double tilt = 20.0 * Pi / 180.0;
  // A box edge along y: the face z = 0 for x < 0 (normal +z) and the face x = 0 for z < 0
  // (normal +x). The vertex lies above the first face near the edge, its normal tilted
  // towards +x as on a rounded edge of a smooth surface.
  Neighbourhood edge = Disc(80, 0.06, 0.0, [](double, double) { return 0.0; });
  {
    Neighbourhood face;
    for (int i = 0; i < edge.Count(); ++i)
    {
      const double x = edge.Points[3 * i] - 0.03;
      const double y = edge.Points[3 * i + 1];
      if (x < 0.0)
      {
        face.Add(x, y, 0.0, 0.0, 0.0, 1.0);
      }
      else
      {
        face.Add(0.0, y, -x, 1.0, 0.0, 0.0);
      }
    }
    edge = face;
  }
  std::vector<Case> cases = {
    // Exact data: the vertex goes onto the plane.
    { "plane", Disc(60, 0.05, 0.0, [](double, double) { return 0.0; }), { 0, 0, 0.003 },
      { 0, 0, 1 }, 0.01, -0.003, 1e-12 },
    // A sphere of radius 1 seen from a vertex 0.004 inside it at the pole: the quadratic takes
    // the curvature in, where an average of the heights would sit about r^2 / 4 = 6e-4 low for
    // neighbours out to r = 0.05. Tolerance: the fourth-order term r^4 / 8 of the sphere.
    { "sphere", Disc(60, 0.05, 0.0, [](double x, double y) { return -(x * x + y * y) / 2.0; }),
      { 0, 0, -0.004 }, { 0, 0, 1 }, 0.01, 0.004, 1e-6 },
    // Noise 0.002 over 60 points: the offset of a six-unknown fit has a standard error of about
    // 0.4 of the noise, so it stays within the noise itself.
    { "noisy plane", Disc(60, 0.05, 0.002, [](double, double) { return 0.0; }), { 0, 0, 0 },
      { 0, 0, 1 }, 0.01, 0.0, 0.002 },
    // The bound holds however far the data lies (within the reach of the fit: the neighbours
    // nearer along the plane than 0.02 count as another sheet and are left out).
    { "bounded", Disc(60, 0.05, 0.0, [](double, double) { return 0.0; }), { 0, 0, 0.02 },
      { 0, 0, 1 }, 0.01, -0.01, 1e-12 },
    // Near an edge the vertex follows its own face's plane: the points of the other face turn
    // their normals away and are left out. Along the tilted normal the plane z = 0 lies
    // 0.004 / cos(tilt) away.
    { "edge", edge, { -0.01, 0, 0.004 }, { std::sin(tilt), 0, std::cos(tilt) }, 0.01,
      -0.004 / std::cos(tilt), 1e-9 },
    // Too few points to fit six unknowns: no move.
    { "too few", Disc(8, 0.05, 0.0, [](double, double) { return 0.0; }), { 0, 0, 0.003 },
      { 0, 0, 1 }, 0.01, 0.0, 0.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const double offset = FitOffsetAlongNormal(c.Vertex, c.Normal, c.Data.Points.data(),
      c.Data.Normals.data(), c.Data.Count(), Options(c.MaxShift));
    EXPECT_NEAR(offset, c.Expected, c.Tolerance);
  }

  // Without the normals, the other face of the edge bends the fit away from the first face's
  // plane: the normals are what keep the edge sharp.
  const Case& sharp = cases[4];
  const double blind = FitOffsetAlongNormal(sharp.Vertex, sharp.Normal, sharp.Data.Points.data(),
    nullptr, sharp.Data.Count(), Options(0.01));
  EXPECT_GT(std::abs(blind - sharp.Expected), 1e-4);
}

TEST(SurfacePointFit, SmoothedSurfaceRegainsTheDetailOfTheData)
{
  // A plain sphere stands for a field that smoothed the bumps (height 0.02) away; the data carry
  // them. Marching-cubes sphere: samples 0.05 apart, so its vertices lie on the sphere to within
  // a few thousandths.
  vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(41, 1.0);
  vtkSmartPointer<vtkPolyData> data = SphereData(60000, true, 0.0);
  const double before = MeanDistance(surface, DistanceToBumps);
  SurfacePointFitOptions options = Options(0.05);
  options.MaxDataDistance = 0.05;
  const SurfacePointFitSummary summary = FitSurfaceToPoints(
    surface, data->GetPoints(), data->GetPointData()->GetArray("Normals"), options);
  const double after = MeanDistance(surface, DistanceToBumps);
  // The mean of |sin sin sin| is about (2 / pi)^3: the plain sphere is 0.005 off on average.
  EXPECT_GT(before, 0.004) << "the plain sphere misses the bumps";
  std::cout << "mean distance to the bumpy sphere " << before << " before, " << after
            << " after the fit" << std::endl;
  // Measured 2e-5 (from 0.0057): the bumps are about 0.5 wide, so a neighbourhood of 60
  // points (radius about 0.06) is nearly quadratic; a fiftieth of the error is left at most.
  EXPECT_LT(after, 0.02 * before);
  EXPECT_GT(summary.Moved, surface->GetNumberOfPoints() * 9 / 10);
  EXPECT_LE(summary.LargestShift, options.MaxShift);
}

TEST(SurfacePointFit, NoiseDoesNotComeBackAndThreadsDoNotMatter)
{
  // The sphere's data carry noise of 1 % of the radius. The surface sits 0.006 inside it, as a
  // smoothing field leaves it; after the fit it is closer to the true sphere, not noisier.
  vtkSmartPointer<vtkPolyData> data = SphereData(20000, false, 0.01);
  std::vector<vtkSmartPointer<vtkPolyData>> results;
  for (int threads : { 1, 3 })
  {
    SCOPED_TRACE(threads);
    vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(41, 0.994);
    const double before = MeanDistance(surface, DistanceToUnitSphere);
    SurfacePointFitOptions options = Options(0.05);
    options.MaxDataDistance = 0.05;
    options.Threads = threads;
    FitSurfaceToPoints(
      surface, data->GetPoints(), data->GetPointData()->GetArray("Normals"), options);
    const double after = MeanDistance(surface, DistanceToUnitSphere);
    std::cout << "mean distance to the sphere " << before << " before, " << after
              << " after the fit" << std::endl;
    // The offset of a fit over 60 points has a standard error of about 0.4 of the noise
    // (0.004), a mean absolute error of about 0.003 (measured 0.0023): half the 0.006 it
    // started from.
    EXPECT_LT(after, 0.5 * before);
    results.push_back(surface);
  }
  ASSERT_EQ(results[0]->GetNumberOfPoints(), results[1]->GetNumberOfPoints());
  for (vtkIdType i = 0; i < results[0]->GetNumberOfPoints(); ++i)
  {
    const double* a = results[0]->GetPoint(i);
    const double* b = results[1]->GetPoint(i);
    ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "vertex " << i;
  }
}

TEST(SurfacePointFit, FarDataAndEmptyInputsLeaveTheSurfaceAlone)
{
  vtkSmartPointer<vtkPolyData> data = SphereData(5000, false, 0.0);
  struct Case
  {
    const char* Name;
    double MaxShift;
    double MaxDataDistance;
    bool EmptyData;
  };
  // The surface is a sphere of radius 0.9: its vertices lie 0.1 from every data point.
  const Case cases[] = {
    { "data beyond the reach", 0.05, 0.05, false },
    { "no shift allowed", 0.0, 1.0, false },
    { "no data", 0.05, 1.0, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(21, 0.9);
    vtkNew<vtkPolyData> original;
    original->DeepCopy(surface);
    SurfacePointFitOptions options = Options(c.MaxShift);
    options.MaxDataDistance = c.MaxDataDistance;
    vtkNew<vtkPoints> none;
    const SurfacePointFitSummary summary =
      FitSurfaceToPoints(surface, c.EmptyData ? none.Get() : data->GetPoints(), nullptr, options);
    EXPECT_EQ(summary.Moved, 0);
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      const double* a = surface->GetPoint(i);
      const double* b = original->GetPoint(i);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "vertex " << i;
    }
  }
}

}
