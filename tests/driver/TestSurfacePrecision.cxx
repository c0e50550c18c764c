// Whole runs of the executable on analytic shapes with detail at known scales (a sphere with
// bumps, a torus with a thin tube, a box with sharp edges) and on a noisy sphere: how close the
// written surface lies to the true shape, with default options and with the points' fit left out.

#include "io/GeometryFiles.h"
#include "support/TestSupport.h"

#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
double Radius(const double p[3])
{
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// The bumpy sphere: radius 1 + 0.02 sin(12 x) sin(12 y) sin(12 z) along the unit direction
// (x, y, z), bumps about half a unit wide, a few voxels of the default field.
double BumpRadius(const double u[3])
{
  return 1.0 + 0.02 * std::sin(12.0 * u[0]) * std::sin(12.0 * u[1]) * std::sin(12.0 * u[2]);
}

double BumpFunction(const double q[3])
{
  const double r = Radius(q);
  const double u[3] = { q[0] / r, q[1] / r, q[2] / r };
  return r - BumpRadius(u);
}

// |f| / |grad f|: the distance to the bumpy sphere to first order, exact to well below the
// bounds here at distances of a few thousandths.
double DistanceToBumps(const double p[3])
{
  const double h = 1e-6;
  double gradient = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    double plus[3] = { p[0], p[1], p[2] };
    double minus[3] = { p[0], p[1], p[2] };
    plus[axis] += h;
    minus[axis] -= h;
    const double d = (BumpFunction(plus) - BumpFunction(minus)) / (2.0 * h);
    gradient += d * d;
  }
  return std::abs(BumpFunction(p)) / std::sqrt(gradient);
}

double DistanceToBox(const double p[3])
{
  double outside = 0.0;
  double inside = -1e300;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double a = std::abs(p[axis]) - 1.0;
    outside += std::max(a, 0.0) * std::max(a, 0.0);
    inside = std::max(inside, a);
  }
  return std::abs(std::sqrt(outside) + std::min(inside, 0.0));
}

double DistanceToUnitSphere(const double p[3])
{
  return std::abs(Radius(p) - 1.0);
}

double DistanceToTorus(const double p[3])
{
  return TestSupport::DistanceToTorus(p, 1.0, 0.3);
}

vtkSmartPointer<vtkPolyData> BumpCloud()
{
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(40000, 1.0, 0.0, 21);
  std::mt19937 random(22);
  std::normal_distribution<double> noise(0.0, 0.0005);
  vtkPoints* points = cloud->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    const double r = Radius(p);
    const double u[3] = { p[0] / r, p[1] / r, p[2] / r };
    const double b = BumpRadius(u) + noise(random);
    points->SetPoint(i, b * u[0], b * u[1], b * u[2]);
  }
  return cloud;
}

// 30,000 points on the faces of the cube [-1, 1]^3 at random, noise 0.0005 across the face.
vtkSmartPointer<vtkPolyData> BoxCloud()
{
  std::mt19937 random(23);
  std::uniform_real_distribution<double> along(-1.0, 1.0);
  std::uniform_int_distribution<int> face(0, 5);
  std::normal_distribution<double> noise(0.0, 0.0005);
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 30000; ++i)
  {
    const int f = face(random);
    double p[3] = { along(random), along(random), along(random) };
    p[f / 2] = (f % 2 == 0 ? -1.0 : 1.0) + noise(random);
    points->InsertNextPoint(p);
  }
  return TestSupport::MakeCloud(points);
}

// The 95th percentile of the distances of the surface's vertices to the true shape.
double Percentile95(vtkPolyData* surface, const std::function<double(const double*)>& distance)
{
  std::vector<double> distances;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    distances.push_back(distance(surface->GetPoint(i)));
  }
  std::sort(distances.begin(), distances.end());
  return distances.empty() ? std::nan("") : distances[distances.size() * 95 / 100];
}
}

TEST(SurfacePrecision, SurfaceLiesOnTheTrueShapeWhereTheDataHasDetail)
{
  struct Case
  {
    const char* Name;
    std::function<vtkSmartPointer<vtkPolyData>()> Cloud;
    std::function<double(const double*)> Distance;
    // Bounds of the 95th percentile of the vertices' distance to the true shape, with default
    // options and with --no-point-fit; see the measurements below.
    double Bound;
    double BoundWithoutFit;
  };
  // Measured (95th percentile, default / without the fit / the version before both, whose
  // last projection stopped a tenth of an edge length off the level set):
  //   bumps 0.00030 / 0.00047 / 0.0034; torus 0.00012 / 0.00053 / 0.0018;
  //   box 0.00043 / 0.0018 / 0.0028; noisy sphere 0.0060 / 0.0065 / 0.0070.
  // The bounds lie between today's figures and those before: a run that leaves the vertices a
  // tenth of an edge off the level set, or the data's detail to the field's smoothing, fails
  // them. The noisy sphere's (noise 0.01) bound is its figure before: noise must not come back.
  const Case cases[] = {
    { "bumps", BumpCloud, DistanceToBumps, 0.0008, 0.0012 },
    { "torus", [] { return TestSupport::MakeTorusCloud(30000, 1.0, 0.3, 0.0002, 24); },
      DistanceToTorus, 0.0003, 0.0010 },
    { "box", BoxCloud, DistanceToBox, 0.0010, 0.0025 },
    { "noisy sphere", [] { return TestSupport::MakeSphereCloud(20000, 1.0, 0.01, 25); },
      DistanceToUnitSphere, 0.0070, 0.0070 },
  };
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string input = folder.File(std::string(c.Name) + ".vtp");
    ASSERT_TRUE(WriteGeometry(input, c.Cloud()));
    for (bool fit : { true, false })
    {
      SCOPED_TRACE(fit ? "default" : "--no-point-fit");
      const std::string output =
        folder.File(std::string(c.Name) + (fit ? "_fitted" : "_unfitted") + ".vtp");
      std::vector<std::string> arguments = { "-i", input, "-o", output };
      if (!fit)
      {
        arguments.push_back("--no-point-fit");
      }
      const ProcessResult run = RunTessela(arguments, folder.Path());
      ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
      EXPECT_EQ(run.StandardOutput.find("Fitted ") != std::string::npos, fit);
      vtkSmartPointer<vtkPolyData> surface = ReadGeometry(output);
      ASSERT_TRUE(surface && surface->GetNumberOfPolys() > 0);
      const double p95 = Percentile95(surface, c.Distance);
      std::cout << c.Name << (fit ? "" : " without the fit")
                << ": 95th percentile distance to the true shape " << p95 << std::endl;
      EXPECT_LE(p95, fit ? c.Bound : c.BoundWithoutFit);
    }
  }
}

}
