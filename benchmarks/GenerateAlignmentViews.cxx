// Writes synthetic scans for timing whole alignment runs: four overlapping views of an
// asymmetric object (a triaxial ellipsoid of 80 x 56 x 36 mm with a bump), each seeing about
// half of it as a scanner looking from its direction would, with radial Gaussian noise of 0.1 mm.
// Every view but the first is moved by a rigid motion of 6 to 10 degrees and 1 to 2.5 mm, and
// the list file names the views relative to the output folder.
//
//   GenerateAlignmentViews <points over the whole object> <output folder>
//
// The views together hold about as many points as the object (each point is seen by about two).

#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace tessela
{

namespace
{
constexpr double SemiAxes[3] = { 40.0, 28.0, 18.0 };
constexpr double NoiseSigma = 0.1; // millimetres
constexpr double Directions[4][3] = { { 1.0, 0.2, 0.4 }, { -0.2, 1.0, 0.3 }, { -1.0, -0.1, 0.4 },
  { 0.1, -1.0, -0.3 } };
struct Motion
{
  double Axis[3];
  double Degrees;
  double Translation[3];
};
constexpr Motion Motions[4] = { { { 0.0, 0.0, 1.0 }, 0.0, { 0.0, 0.0, 0.0 } },
  { { 0.3, 1.0, 0.2 }, 8.0, { 1.5, -1.0, 0.8 } }, { { 1.0, -0.4, 0.5 }, -6.0, { -1.2, 2.0, -0.5 } },
  { { -0.2, 0.3, 1.0 }, 10.0, { 0.6, 1.2, 2.0 } } };

// Radius of the surface along the unit direction u: the ellipsoid swollen by 15 % at a bump.
double RadiusAlong(const double u[3])
{
  const double e = (u[0] / SemiAxes[0]) * (u[0] / SemiAxes[0]) +
                   (u[1] / SemiAxes[1]) * (u[1] / SemiAxes[1]) +
                   (u[2] / SemiAxes[2]) * (u[2] / SemiAxes[2]);
  const double b[3] = { 0.6 / 1.0, 0.5 / 1.0, 0.62 / 1.0 };
  const double bl = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i)
  {
    d2 += (u[i] - b[i] / bl) * (u[i] - b[i] / bl);
  }
  return (1.0 + 0.15 * std::exp(-d2 / 0.1)) / std::sqrt(e);
}

// The outward normal by central differences of the radial offset |p| - r(p / |p|).
void Normal(const double p[3], double n[3])
{
  const auto offset = [](const double q[3])
  {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const double u[3] = { q[0] / l, q[1] / l, q[2] / l };
    return l - RadiusAlong(u);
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
}

}

using namespace tessela;

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::cerr << "usage: GenerateAlignmentViews <points> <output folder>" << std::endl;
    return 1;
  }
  const long count = std::atol(argv[1]);
  if (count < 100)
  {
    std::cerr << "the point count must be at least 100" << std::endl;
    return 1;
  }
  const std::string folder = argv[2];
  std::filesystem::create_directories(folder);

  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, NoiseSigma);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  vtkNew<vtkPoints> views[4];
  for (long i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double u[3] = { ring * std::cos(golden * i), ring * std::sin(golden * i), z };
    const double r = RadiusAlong(u) + noise(random);
    const double p[3] = { r * u[0], r * u[1], r * u[2] };
    double n[3];
    Normal(p, n);
    for (int k = 0; k < 4; ++k)
    {
      const double* d = Directions[k];
      if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] >
          0.05 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) *
            std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]))
      {
        views[k]->InsertNextPoint(p);
      }
    }
  }

  std::ofstream list((folder + "/list.txt").c_str());
  for (int k = 0; k < 4; ++k)
  {
    vtkNew<vtkTransform> motion;
    motion->PostMultiply();
    motion->RotateWXYZ(Motions[k].Degrees, Motions[k].Axis);
    motion->Translate(Motions[k].Translation);
    vtkNew<vtkPoints> moved;
    motion->TransformPoints(views[k], moved);
    vtkNew<vtkCellArray> vertices;
    for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
    {
      vertices->InsertNextCell(1, &i);
    }
    vtkNew<vtkPolyData> cloud;
    cloud->SetPoints(moved);
    cloud->SetVerts(vertices);
    const std::string name = "view" + std::to_string(k) + ".ply";
    if (!WriteGeometry(folder + "/" + name, cloud))
    {
      std::cerr << "could not write " << folder << "/" << name << std::endl;
      return 1;
    }
    list << name << "\n";
    std::cout << name << ": " << moved->GetNumberOfPoints() << " points" << std::endl;
  }
  return 0;
}
