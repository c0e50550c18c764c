// Writes a synthetic scan for timing whole runs: points spread evenly over a sphere of radius 100
// by a Fibonacci spiral, each moved along its radius by Gaussian noise of 0.1 % of the radius
// (about a third of the point spacing at a million points, as a good scanner delivers).
//
//   GenerateScan <points> <output.ply>

#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::cerr << "usage: GenerateScan <points> <output.ply>" << std::endl;
    return 1;
  }
  const long count = std::atol(argv[1]);
  if (count < 1)
  {
    std::cerr << "the point count must be positive" << std::endl;
    return 1;
  }
  constexpr double radius = 100.0;
  constexpr double noiseSigma = 0.001 * radius;
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, noiseSigma);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));

  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(count);
  vtkNew<vtkCellArray> vertices;
  for (long i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    const double r = radius + noise(random);
    points->SetPoint(i, r * ring * std::cos(phi), r * ring * std::sin(phi), r * z);
    const vtkIdType id = i;
    vertices->InsertNextCell(1, &id);
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  if (!WriteGeometry(argv[2], cloud))
  {
    std::cerr << "could not write " << argv[2] << std::endl;
    return 1;
  }
  return 0;
}
