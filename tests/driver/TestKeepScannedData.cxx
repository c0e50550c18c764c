// Whole runs on generated scenes: what was scanned stays in the surface (separate objects of very
// different sizes, every point of a noisy sphere within 1 % of its radius) while an isolated
// spray of stray points is still removed, and the run says how many points it left out.

#include "io/GeometryFiles.h"
#include "support/TestSupport.h"

#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
// Points spread at random (not evenly) over a sphere, moved along the radius by Gaussian noise.
void AddRandomSphere(vtkPoints* points,
  const double centre[3],
  double radius,
  int count,
  double noise,
  std::mt19937& random)
{
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::normal_distribution<double> radial(0.0, noise);
  for (int i = 0; i < count; ++i)
  {
    double n[3] = { gauss(random), gauss(random), gauss(random) };
    vtkMath::Normalize(n);
    const double r = radius + radial(random);
    points->InsertNextPoint(centre[0] + r * n[0], centre[1] + r * n[1], centre[2] + r * n[2]);
  }
}

vtkSmartPointer<vtkPolyData> Read(const std::string& name)
{
  return ReadGeometry(name);
}

// The count of the "Points left out: N of M" line, or -1 without one.
long LeftOutCount(const std::string& output, long total)
{
  const std::string prefix = "Points left out: ";
  for (std::size_t at = output.find(prefix); at != std::string::npos;
       at = output.find(prefix, at + 1))
  {
    const std::size_t digits = at + prefix.size();
    std::size_t end = digits;
    while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end])))
    {
      ++end;
    }
    const std::string rest = " of " + std::to_string(total) + " (";
    if (end > digits && output.compare(end, rest.size(), rest) == 0)
    {
      return std::stol(output.substr(digits, end - digits));
    }
  }
  return -1;
}
}

TEST(KeepScannedData, SeparateObjectsStayAndAStraySprayGoes)
{
  TemporaryDirectory folder;
  // A sphere of radius 10 with 3,000 points, a sphere of radius 2 at the same density (120
  // points, 4 % of the cloud) 20 away from it, and 25 stray points in a ball of radius 0.5 that
  // floats 15 above the large sphere.
  std::mt19937 random(2024);
  vtkNew<vtkPoints> points;
  const double large[3] = { 0.0, 0.0, 0.0 };
  const double small[3] = { 32.0, 0.0, 0.0 };
  const double spray[3] = { 0.0, 0.0, 25.0 };
  AddRandomSphere(points, large, 10.0, 3000, 0.05, random);
  AddRandomSphere(points, small, 2.0, 120, 0.01, random);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 25; ++i)
  {
    points->InsertNextPoint(spray[0] + 0.28 * unit(random), spray[1] + 0.28 * unit(random),
      spray[2] + 0.28 * unit(random));
  }
  const std::string input = folder.File("scene.ply");
  ASSERT_TRUE(WriteGeometry(input, TestSupport::MakeCloud(points)));
  const std::string output = folder.File("scene_surface.vtk");
  const ProcessResult run = RunTessela({ "-i", input, "-o", output }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);

  // The small sphere is there all round (its far side included), within a fifth of its radius;
  // nothing is left near the spray.
  int onSmall = 0;
  int farSide = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    const double* p = surface->GetPoint(i);
    EXPECT_GT(std::sqrt(vtkMath::Distance2BetweenPoints(p, spray)), 3.0);
    if (std::sqrt(vtkMath::Distance2BetweenPoints(p, small)) < 5.0)
    {
      ++onSmall;
      EXPECT_LT(std::fabs(TestSupport::DistanceToSphere(p, 2.0, small)), 0.4);
      farSide += p[0] > small[0] + 1.5;
    }
  }
  EXPECT_GT(onSmall, 20);
  EXPECT_GT(farSide, 0);

  // The run reports the spray as left out, and hardly anything else.
  const long leftOut = LeftOutCount(run.StandardOutput, points->GetNumberOfPoints());
  EXPECT_GE(leftOut, 25) << run.StandardOutput;
  EXPECT_LE(leftOut, 30);
}

TEST(KeepScannedData, RandomNoisySphereWithinOnePercentOfTheRadius)
{
  TemporaryDirectory folder;
  // 20,000 points at random on the unit sphere, radial noise 0.5 % of the radius.
  std::mt19937 random(1305);
  vtkNew<vtkPoints> points;
  const double centre[3] = { 0.0, 0.0, 0.0 };
  AddRandomSphere(points, centre, 1.0, 20000, 0.005, random);
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(WriteGeometry(input, TestSupport::MakeCloud(points)));
  const std::string output = folder.File("sphere_surface.vtk");
  const ProcessResult run = RunTessela({ "-i", input, "-o", output }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPoints(), 1000);

  double worst = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    worst = std::max(worst, std::fabs(TestSupport::DistanceToSphere(surface->GetPoint(i), 1.0)));
  }
  EXPECT_LT(worst, 0.01);
  EXPECT_EQ(LeftOutCount(run.StandardOutput, 20000), 0) << run.StandardOutput;
}

}
