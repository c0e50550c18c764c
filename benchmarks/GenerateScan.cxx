// Writes a synthetic scan for timing whole runs.
//
//   GenerateScan <points> <output.ply> [sphere|scene]
//
// sphere (default): points spread evenly over a sphere of radius 100 by a Fibonacci spiral, each
// moved along its radius by Gaussian noise of 0.1 % of the radius (about a third of the point
// spacing at a million points, as a good scanner delivers).
//
// scene: what a range scanner delivers from a few stations around a small scene of separate
// objects (a torus, a ball and a box, about 300 mm across): rows of points along a regular grid
// of ray directions, so that the density falls with range and with grazing incidence, range
// noise that grows with the range, unseen parts behind the objects, sparse drop-outs and two
// patches of dark material that return nothing. The grid is sized so that the stations deliver
// somewhat more hits than asked for; a regular thinning then keeps exactly <points> of them in
// scan order.

#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
using Vector = std::array<double, 3>;

Vector Add(const Vector& a, const Vector& b)
{
  return { a[0] + b[0], a[1] + b[1], a[2] + b[2] };
}
Vector Scale(const Vector& a, double s)
{
  return { a[0] * s, a[1] * s, a[2] * s };
}
Vector Subtract(const Vector& a, const Vector& b)
{
  return { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
}
double Dot(const Vector& a, const Vector& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vector Cross(const Vector& a, const Vector& b)
{
  return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}
Vector Normalised(const Vector& a)
{
  return Scale(a, 1.0 / std::sqrt(Dot(a, a)));
}

// Signed distance to the union of the scene's objects (mm).
double SceneDistance(const Vector& p)
{
  // Torus lying flat, major radius 60, tube radius 20.
  const double ring = std::hypot(p[0], p[1]) - 60.0;
  const double torus = std::hypot(ring, p[2] - 20.0) - 20.0;
  // Ball of radius 35.
  const double ball =
    std::sqrt(Dot(Subtract(p, { 125.0, 40.0, 35.0 }), Subtract(p, { 125.0, 40.0, 35.0 }))) - 35.0;
  // Box 60 x 80 x 70.
  const Vector q = { std::fabs(p[0] + 120.0) - 30.0, std::fabs(p[1] + 10.0) - 40.0,
    std::fabs(p[2] - 35.0) - 35.0 };
  const Vector outside = { std::max(q[0], 0.0), std::max(q[1], 0.0), std::max(q[2], 0.0) };
  const double box =
    std::sqrt(Dot(outside, outside)) + std::min(std::max(q[0], std::max(q[1], q[2])), 0.0);
  return std::min(torus, std::min(ball, box));
}

// Dark material that returns no echo: a patch on the torus and one on the ball.
bool IsDark(const Vector& p)
{
  const Vector torusPatch = Subtract(p, { -42.0, 42.0, 40.0 });
  const Vector ballPatch = Subtract(p, { 125.0, 40.0, 70.0 });
  return Dot(torusPatch, torusPatch) < 18.0 * 18.0 || Dot(ballPatch, ballPatch) < 12.0 * 12.0;
}

// Sphere tracing along a ray; true with the hit point when the ray meets the scene.
bool Trace(const Vector& origin, const Vector& direction, Vector& hit)
{
  constexpr double HitTolerance = 1e-4; // mm, far below the range noise
  constexpr double MaximumRange = 2000.0;
  double t = 0.0;
  for (int step = 0; step < 400 && t < MaximumRange; ++step)
  {
    const Vector p = Add(origin, Scale(direction, t));
    const double d = SceneDistance(p);
    if (d < HitTolerance)
    {
      hit = p;
      return true;
    }
    t += d;
  }
  return false;
}

struct Station
{
  Vector Position;
  Vector Forward;
  Vector Right;
  Vector Up;
};

std::vector<Station> MakeStations()
{
  // Five stations around the scene at different heights, and one looking down from above.
  const std::vector<Vector> positions = { { 420.0, -80.0, 160.0 }, { 60.0, 430.0, 120.0 },
    { -400.0, 150.0, 200.0 }, { -120.0, -420.0, 90.0 }, { 300.0, 300.0, 260.0 },
    { 20.0, -60.0, 450.0 } };
  const Vector target = { 0.0, 10.0, 35.0 };
  std::vector<Station> stations;
  for (const Vector& position : positions)
  {
    Station station;
    station.Position = position;
    station.Forward = Normalised(Subtract(target, position));
    const Vector up =
      std::fabs(station.Forward[2]) > 0.9 ? Vector{ 0.0, 1.0, 0.0 } : Vector{ 0.0, 0.0, 1.0 };
    station.Right = Normalised(Cross(station.Forward, up));
    station.Up = Cross(station.Right, station.Forward);
    stations.push_back(station);
  }
  return stations;
}

// Scans every station with rows x rows rays over a fixed field of view; appends the noisy hits
// (or only counts them when points is null).
long ScanScene(const std::vector<Station>& stations,
  int rows,
  std::mt19937& random,
  std::vector<Vector>* points)
{
  constexpr double HalfFieldOfView = 0.5; // radians
  constexpr double DropOutRate = 0.01;
  std::normal_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  long hits = 0;
  for (const Station& station : stations)
  {
    for (int row = 0; row < rows; ++row)
    {
      const double elevation = HalfFieldOfView * (2.0 * (row + 0.5) / rows - 1.0);
      for (int column = 0; column < rows; ++column)
      {
        const double azimuth = HalfFieldOfView * (2.0 * (column + 0.5) / rows - 1.0);
        const Vector direction = Normalised(Add(station.Forward,
          Add(Scale(station.Right, std::tan(azimuth)), Scale(station.Up, std::tan(elevation)))));
        Vector hit;
        if (!Trace(station.Position, direction, hit) || IsDark(hit))
        {
          continue;
        }
        ++hits;
        if (!points || uniform(random) < DropOutRate)
        {
          continue;
        }
        // Range noise: 0.05 mm plus 0.02 % of the range.
        const double range =
          std::sqrt(Dot(Subtract(hit, station.Position), Subtract(hit, station.Position)));
        const double sigma = 0.05 + 2e-4 * range;
        points->push_back(Add(hit, Scale(direction, sigma * unit(random))));
      }
    }
  }
  return hits;
}

vtkSmartPointer<vtkPolyData> MakeCloud(const std::vector<Vector>& kept)
{
  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(static_cast<vtkIdType>(kept.size()));
  vtkNew<vtkCellArray> vertices;
  for (std::size_t i = 0; i < kept.size(); ++i)
  {
    points->SetPoint(static_cast<vtkIdType>(i), kept[i].data());
    const vtkIdType id = static_cast<vtkIdType>(i);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}

vtkSmartPointer<vtkPolyData> MakeSphereScan(long count)
{
  constexpr double radius = 100.0;
  constexpr double noiseSigma = 0.001 * radius;
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, noiseSigma);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  std::vector<Vector> points(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    const double r = radius + noise(random);
    points[i] = { r * ring * std::cos(phi), r * ring * std::sin(phi), r * z };
  }
  return MakeCloud(points);
}

vtkSmartPointer<vtkPolyData> MakeSceneScan(long count)
{
  const std::vector<Station> stations = MakeStations();
  std::mt19937 random(12345);
  // The share of rays that hit, from a coarse trial grid, sizes the real grid with 5 % to spare
  // for drop-outs.
  constexpr int TrialRows = 100;
  const double hitsPerRay =
    static_cast<double>(ScanScene(stations, TrialRows, random, nullptr)) / (TrialRows * TrialRows);
  const int rows = static_cast<int>(std::ceil(std::sqrt(1.05 * count / hitsPerRay)));
  std::vector<Vector> hits;
  ScanScene(stations, rows, random, &hits);
  if (static_cast<long>(hits.size()) < count)
  {
    return nullptr;
  }
  // Regular thinning in scan order keeps the rows.
  std::vector<Vector> kept;
  kept.reserve(static_cast<std::size_t>(count));
  const double step = static_cast<double>(hits.size()) / count;
  for (long i = 0; i < count; ++i)
  {
    kept.push_back(hits[static_cast<std::size_t>(i * step)]);
  }
  return MakeCloud(kept);
}
}

}

using namespace tessela;

int main(int argc, char** argv)
{
  if (argc != 3 && argc != 4)
  {
    std::cerr << "usage: GenerateScan <points> <output.ply> [sphere|scene]" << std::endl;
    return 1;
  }
  const long count = std::atol(argv[1]);
  if (count < 1)
  {
    std::cerr << "the point count must be positive" << std::endl;
    return 1;
  }
  const std::string kind = argc == 4 ? argv[3] : "sphere";
  vtkSmartPointer<vtkPolyData> cloud;
  if (kind == "sphere")
  {
    cloud = MakeSphereScan(count);
  }
  else if (kind == "scene")
  {
    cloud = MakeSceneScan(count);
  }
  else
  {
    std::cerr << "unknown scan kind " << kind << " (sphere or scene)" << std::endl;
    return 1;
  }
  if (!cloud)
  {
    std::cerr << "the scene delivered fewer than " << count << " points" << std::endl;
    return 1;
  }
  if (!WriteGeometry(argv[2], cloud))
  {
    std::cerr << "could not write " << argv[2] << std::endl;
    return 1;
  }
  return 0;
}
