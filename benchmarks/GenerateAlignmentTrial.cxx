// One random trial of the alignment benchmark, and its score.
//
//   GenerateAlignmentTrial make <shape> <seed> <points> <views> <folder>
//     writes <views> overlapping views of one of two asymmetric shapes ("ellipsoid": a triaxial
//     ellipsoid of 80 x 56 x 36 mm with a bump; "block": a rounded block of 70 x 50 x 40 mm with
//     two bumps), each seeing about half of it, with scanner-like noise (radial Gaussian of
//     0.1 mm and one outlier in a thousand at up to 2 mm). View 0 stays; every other view is
//     rotated by a random angle of 0 to 20 degrees about a random axis through the centre and
//     shifted by 0 to 5 % of the shape's diagonal in a random direction. Writes view<k>.ply,
//     truth<k>.ply (the true place) and list.txt into <folder>.
//
//   GenerateAlignmentTrial score <folder> <views> <aligned folder>
//     prints "worst <e> spacings" and "start <s> spacings": the largest RMS distance of an
//     aligned view (<aligned folder>/view<k>.ply_ICPAlign.vtk) from its true place, and of a
//     moved view before alignment, in mean point spacings of view 0. Missing output scores
//     "worst inf".

#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
constexpr double NoiseSigma = 0.1;      // millimetres
constexpr double OutlierShare = 0.001;  // points thrown off the surface
constexpr double OutlierDistance = 2.0; // millimetres, largest outlier offset
constexpr double LargestDegrees = 20.0;
constexpr double LargestShiftShare = 0.05; // of the shape's diagonal
constexpr double ViewCosine = 0.05;
constexpr double Directions[4][3] = { { 1.0, 0.2, 0.4 }, { -0.2, 1.0, 0.3 }, { -1.0, -0.1, 0.4 },
  { 0.1, -1.0, -0.3 } };

struct Shape
{
  double SemiAxes[3];
  double Power;                             // 2 an ellipsoid, larger a rounder block
  std::vector<std::array<double, 4>> Bumps; // direction and height share
};

double RadiusAlong(const Shape& shape, const double u[3])
{
  double e = 0.0;
  for (int i = 0; i < 3; ++i)
  {
    e += std::pow(std::abs(u[i] / shape.SemiAxes[i]), shape.Power);
  }
  double swell = 1.0;
  for (const auto& bump : shape.Bumps)
  {
    const double l = std::sqrt(bump[0] * bump[0] + bump[1] * bump[1] + bump[2] * bump[2]);
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i)
    {
      d2 += (u[i] - bump[i] / l) * (u[i] - bump[i] / l);
    }
    swell += bump[3] * std::exp(-d2 / 0.1);
  }
  return swell * std::pow(e, -1.0 / shape.Power);
}

void Normal(const Shape& shape, const double p[3], double n[3])
{
  const auto offset = [&shape](const double q[3])
  {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const double u[3] = { q[0] / l, q[1] / l, q[2] / l };
    return l - RadiusAlong(shape, u);
  };
  for (int i = 0; i < 3; ++i)
  {
    double plus[3] = { p[0], p[1], p[2] };
    double minus[3] = { p[0], p[1], p[2] };
    plus[i] += 1e-3;
    minus[i] -= 1e-3;
    n[i] = offset(plus) - offset(minus);
  }
}

vtkSmartPointer<vtkPolyData> MakeCloud(vtkPoints* points)
{
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    vertices->InsertNextCell(1, &i);
  }
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}

int Make(const std::string& shapeName,
  unsigned seed,
  long count,
  int viewCount,
  const std::string& folder)
{
  Shape shape;
  if (shapeName == "ellipsoid")
  {
    shape = { { 40.0, 28.0, 18.0 }, 2.0, { { 0.6, 0.5, 0.62, 0.15 } } };
  }
  else if (shapeName == "block")
  {
    shape = { { 35.0, 25.0, 20.0 }, 4.0, { { -0.5, 0.6, 0.6, 0.12 }, { 0.7, -0.3, -0.4, 0.1 } } };
  }
  else
  {
    std::cerr << "unknown shape " << shapeName << std::endl;
    return 1;
  }
  std::filesystem::create_directories(folder);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, NoiseSigma);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  std::vector<vtkSmartPointer<vtkPoints>> views;
  for (int k = 0; k < viewCount; ++k)
  {
    views.push_back(vtkSmartPointer<vtkPoints>::New());
  }
  for (long i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double u[3] = { ring * std::cos(golden * i), ring * std::sin(golden * i), z };
    double r = RadiusAlong(shape, u) + noise(random);
    if (unit(random) < OutlierShare)
    {
      r += OutlierDistance * (2.0 * unit(random) - 1.0);
    }
    const double p[3] = { r * u[0], r * u[1], r * u[2] };
    double n[3];
    Normal(shape, p, n);
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < viewCount; ++k)
    {
      const double* d = Directions[k];
      const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] > ViewCosine * nl * dl)
      {
        views[k]->InsertNextPoint(p);
      }
    }
  }
  const double diagonal =
    2.0 * std::sqrt(shape.SemiAxes[0] * shape.SemiAxes[0] + shape.SemiAxes[1] * shape.SemiAxes[1] +
                    shape.SemiAxes[2] * shape.SemiAxes[2]);
  std::ofstream list((folder + "/list.txt").c_str());
  for (int k = 0; k < viewCount; ++k)
  {
    vtkNew<vtkTransform> motion;
    motion->PostMultiply();
    if (k > 0)
    {
      // A uniform random axis and direction, uniform angle and shift length.
      double axis[3];
      double shift[3];
      for (double* v : { axis, shift })
      {
        const double zc = 2.0 * unit(random) - 1.0;
        const double phi = 2.0 * M_PI * unit(random);
        const double s = std::sqrt(1.0 - zc * zc);
        v[0] = s * std::cos(phi);
        v[1] = s * std::sin(phi);
        v[2] = zc;
      }
      const double length = LargestShiftShare * diagonal * unit(random);
      motion->RotateWXYZ(LargestDegrees * unit(random), axis);
      motion->Translate(length * shift[0], length * shift[1], length * shift[2]);
    }
    vtkNew<vtkPoints> moved;
    motion->TransformPoints(views[k], moved);
    const std::string name = "view" + std::to_string(k) + ".ply";
    if (!WriteGeometry(folder + "/" + name, MakeCloud(moved)) ||
        !WriteGeometry(folder + "/truth" + std::to_string(k) + ".ply", MakeCloud(views[k])))
    {
      std::cerr << "could not write the views into " << folder << std::endl;
      return 1;
    }
    list << name << "\n";
  }
  return 0;
}

double MeanSpacing(vtkPolyData* cloud)
{
  // Brute force: the benchmark's views hold a few thousand points.
  const vtkIdType n = cloud->GetNumberOfPoints();
  double sum = 0.0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    double best = std::numeric_limits<double>::max();
    for (vtkIdType j = 0; j < n; ++j)
    {
      if (j != i)
      {
        double q[3];
        cloud->GetPoint(j, q);
        best = std::min(best, (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                (p[2] - q[2]) * (p[2] - q[2]));
      }
    }
    sum += std::sqrt(best);
  }
  return n > 1 ? sum / n : 1.0;
}

double CorrespondingRMS(vtkPolyData* a, vtkPolyData* b)
{
  if (!a || !b || a->GetNumberOfPoints() != b->GetNumberOfPoints() || a->GetNumberOfPoints() == 0)
  {
    return std::numeric_limits<double>::infinity();
  }
  double sum = 0.0;
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double q[3];
    a->GetPoint(i, p);
    b->GetPoint(i, q);
    sum +=
      (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
  }
  return std::sqrt(sum / a->GetNumberOfPoints());
}

int Score(const std::string& folder, int viewCount, const std::string& aligned)
{
  vtkSmartPointer<vtkPolyData> truth0 = ReadGeometry(folder + "/truth0.ply");
  if (!truth0)
  {
    return 1;
  }
  const double spacing = MeanSpacing(truth0);
  double worst = 0.0;
  double start = 0.0;
  for (int k = 1; k < viewCount; ++k)
  {
    const std::string name = "view" + std::to_string(k) + ".ply";
    vtkSmartPointer<vtkPolyData> truth =
      ReadGeometry(folder + "/truth" + std::to_string(k) + ".ply");
    vtkSmartPointer<vtkPolyData> moved = ReadGeometry(folder + "/" + name);
    vtkSmartPointer<vtkPolyData> result;
    if (std::filesystem::exists(aligned + "/" + name + "_ICPAlign.vtk"))
    {
      result = ReadGeometry(aligned + "/" + name + "_ICPAlign.vtk");
    }
    worst = std::max(worst, CorrespondingRMS(result, truth) / spacing);
    start = std::max(start, CorrespondingRMS(moved, truth) / spacing);
  }
  std::cout << "worst " << worst << " spacings" << std::endl;
  std::cout << "start " << start << " spacings" << std::endl;
  std::cout << "spacing " << spacing << std::endl;
  return 0;
}
}

}

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 7)
  {
    return tessela::Make(argv[2], static_cast<unsigned>(std::atol(argv[3])), std::atol(argv[4]),
      std::clamp(std::atoi(argv[5]), 2, 4), argv[6]);
  }
  if (mode == "score" && argc == 5)
  {
    return tessela::Score(argv[2], std::clamp(std::atoi(argv[3]), 2, 4), argv[4]);
  }
  std::cerr << "usage: GenerateAlignmentTrial make <ellipsoid|block> <seed> <points> <views> "
               "<folder>\n       GenerateAlignmentTrial score <folder> <views> <aligned folder>"
            << std::endl;
  return 1;
}
