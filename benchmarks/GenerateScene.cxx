// Writes scanner-like test scenes for the quality benchmark, each as a point cloud plus a text
// file that names, for every point, the object it was sampled from (-1 for stray points), so that
// the benchmark can tell whether every scanned object is present in a reconstruction.
//
//   GenerateScene <scene> <output.ply> <labels.txt>
//
// Scenes (lengths in millimetres unless the scene is analytic):
//   rows     a unit sphere seen by a line scanner from +z: rows 0.03 apart, 0.01 between the
//            points of a row, depth noise 0.003; only the upper half is seen (an open scan whose
//            truth is the hemisphere).
//   objects  a table with objects of very different sizes (a large sphere, a box, a thin upright
//            rod, a small sphere, a tiny cube, a ball floating apart) seen by one scanner from
//            above and in front: rows 0.6 apart, 0.4 between points, depth noise 0.08, shadows
//            behind every object, 40 isolated stray points and one spray of 15 stray points.
//   thin     closed objects with thin parts, sampled at random all over (spacing about 0.6,
//            noise 0.05): a mug body with a handle of tube radius 2, a plate 2 thick and a rod of
//            radius 1.
//   sparse   a torus (radii 1 and 0.3) sampled at random with 1,500 points, noise 0.005.
//   sphere   a unit sphere sampled at random with 20,000 points, radial noise 0.005.
//   cluster  a sphere of radius 10 with 3,000 points (noise 0.05) and, 15 above it, a spray of
//            25 points in a ball of radius 0.5 (stray points, label -1).

#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
using Vec = std::array<double, 3>;

Vec Add(const Vec& a, const Vec& b)
{
  return { a[0] + b[0], a[1] + b[1], a[2] + b[2] };
}
Vec Scale(const Vec& a, double s)
{
  return { a[0] * s, a[1] * s, a[2] * s };
}
double Dot(const Vec& a, const Vec& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec Cross(const Vec& a, const Vec& b)
{
  return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}
Vec Normalised(const Vec& a)
{
  return Scale(a, 1.0 / std::sqrt(Dot(a, a)));
}

struct Scene
{
  std::vector<Vec> Points;
  std::vector<int> Labels;
  void Add(const Vec& p, int label)
  {
    this->Points.push_back(p);
    this->Labels.push_back(label);
  }
};

// --- ray casting against simple solids (the first hit along the ray, or infinity) ---
constexpr double NoHit = std::numeric_limits<double>::infinity();

double HitSphere(const Vec& o, const Vec& d, const Vec& centre, double radius)
{
  const Vec oc = { o[0] - centre[0], o[1] - centre[1], o[2] - centre[2] };
  const double b = Dot(oc, d);
  const double c = Dot(oc, oc) - radius * radius;
  const double disc = b * b - c;
  if (disc < 0.0)
  {
    return NoHit;
  }
  const double t = -b - std::sqrt(disc);
  return t > 0.0 ? t : NoHit;
}

// Axis-aligned box by the slab method.
double HitBox(const Vec& o, const Vec& d, const Vec& low, const Vec& high)
{
  double near = -NoHit;
  double far = NoHit;
  for (int a = 0; a < 3; ++a)
  {
    if (std::fabs(d[a]) < 1e-12)
    {
      if (o[a] < low[a] || o[a] > high[a])
      {
        return NoHit;
      }
      continue;
    }
    double t0 = (low[a] - o[a]) / d[a];
    double t1 = (high[a] - o[a]) / d[a];
    if (t0 > t1)
    {
      std::swap(t0, t1);
    }
    near = std::max(near, t0);
    far = std::min(far, t1);
  }
  return (near <= far && near > 0.0) ? near : NoHit;
}

// Upright capped cylinder standing on z = base.
double HitCylinder(const Vec& o,
  const Vec& d,
  double cx,
  double cy,
  double radius,
  double base,
  double height)
{
  double best = NoHit;
  const double a = d[0] * d[0] + d[1] * d[1];
  if (a > 1e-12)
  {
    const double ox = o[0] - cx;
    const double oy = o[1] - cy;
    const double b = ox * d[0] + oy * d[1];
    const double c = ox * ox + oy * oy - radius * radius;
    const double disc = b * b - a * c;
    if (disc >= 0.0)
    {
      const double t = (-b - std::sqrt(disc)) / a;
      const double z = o[2] + t * d[2];
      if (t > 0.0 && z >= base && z <= base + height)
      {
        best = t;
      }
    }
  }
  if (std::fabs(d[2]) > 1e-12)
  {
    const double t = (base + height - o[2]) / d[2];
    const double x = o[0] + t * d[0] - cx;
    const double y = o[1] + t * d[1] - cy;
    if (t > 0.0 && x * x + y * y <= radius * radius)
    {
      best = std::min(best, t);
    }
  }
  return best;
}

void WriteScene(const Scene& scene, const std::string& cloudName, const std::string& labelName)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (const Vec& p : scene.Points)
  {
    const vtkIdType id = points->InsertNextPoint(p.data());
    vertices->InsertNextCell(1, &id);
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  if (!WriteGeometry(cloudName, cloud))
  {
    std::cerr << "could not write " << cloudName << std::endl;
    std::exit(1);
  }
  std::ofstream labels(labelName);
  for (int label : scene.Labels)
  {
    labels << label << '\n';
  }
  if (!labels.flush())
  {
    std::cerr << "could not write " << labelName << std::endl;
    std::exit(1);
  }
}

// A line scanner: parallel rays along `direction`, in rows `rowStep` apart and `step` apart along
// each row, over a window of the plane through `centre` normal to the rays; every ray that hits
// gives one point moved along the ray by Gaussian depth noise.
void ScanRows(Scene& scene,
  const Vec& centre,
  const Vec& direction,
  double width,
  double height,
  double rowStep,
  double step,
  double depthNoise,
  std::mt19937& random,
  const std::function<double(const Vec&, const Vec&, int&)>& cast)
{
  const Vec d = Normalised(direction);
  const Vec up = std::fabs(d[2]) > 0.99 ? Vec{ 0.0, 1.0, 0.0 } : Vec{ 0.0, 0.0, 1.0 };
  const Vec u = Normalised(Cross(d, up));
  const Vec v = Cross(u, d);
  std::normal_distribution<double> noise(0.0, depthNoise);
  const Vec origin = Add(centre, Scale(d, -1000.0));
  for (double b = -height / 2; b <= height / 2; b += rowStep)
  {
    for (double a = -width / 2; a <= width / 2; a += step)
    {
      const Vec o = Add(origin, Add(Scale(u, a), Scale(v, b)));
      int label = -1;
      const double t = cast(o, d, label);
      if (t < NoHit)
      {
        scene.Add(Add(o, Scale(d, t + noise(random))), label);
      }
    }
  }
}

Vec RandomDirection(std::mt19937& random)
{
  std::normal_distribution<double> gauss(0.0, 1.0);
  return Normalised({ gauss(random), gauss(random), gauss(random) });
}

Scene RowsScene()
{
  std::mt19937 random(1301);
  Scene scene;
  ScanRows(scene, { 0.0, 0.0, 0.0 }, { 0.0, 0.0, -1.0 }, 2.2, 2.2, 0.03, 0.01, 0.003, random,
    [](const Vec& o, const Vec& d, int& label)
    {
      label = 0;
      return HitSphere(o, d, { 0.0, 0.0, 0.0 }, 1.0);
    });
  return scene;
}

Scene ObjectsScene()
{
  std::mt19937 random(1302);
  Scene scene;
  auto cast = [](const Vec& o, const Vec& d, int& label)
  {
    const double hits[] = {
      // table top, 120 x 80, 4 thick
      HitBox(o, d, { -60.0, -40.0, -4.0 }, { 60.0, 40.0, 0.0 }),
      HitSphere(o, d, { -30.0, 5.0, 20.0 }, 20.0),
      HitBox(o, d, { 8.0, -25.0, 0.0 }, { 28.0, -11.0, 12.0 }),
      HitCylinder(o, d, 5.0, 22.0, 1.2, 0.0, 30.0),
      HitSphere(o, d, { 38.0, 20.0, 4.0 }, 4.0),
      HitBox(o, d, { 44.0, -28.0, 0.0 }, { 47.0, -25.0, 3.0 }),
      HitSphere(o, d, { 5.0, -5.0, 45.0 }, 6.0),
    };
    double best = NoHit;
    for (int k = 0; k < static_cast<int>(std::size(hits)); ++k)
    {
      if (hits[k] < best)
      {
        best = hits[k];
        label = k;
      }
    }
    return best;
  };
  ScanRows(
    scene, { 0.0, 0.0, 10.0 }, { 0.0, 0.6, -0.8 }, 130.0, 110.0, 0.6, 0.4, 0.08, random, cast);
  // Stray points: isolated ones over the whole scene and one small spray in the air.
  std::uniform_real_distribution<double> x(-60.0, 60.0);
  std::uniform_real_distribution<double> y(-40.0, 40.0);
  std::uniform_real_distribution<double> z(5.0, 60.0);
  for (int i = 0; i < 40; ++i)
  {
    scene.Add({ x(random), y(random), z(random) }, -1);
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 15; ++i)
  {
    const Vec offset = Scale(RandomDirection(random), 0.8 * std::cbrt(unit(random)));
    scene.Add(Add({ 40.0, 10.0, 35.0 }, offset), -1);
  }
  return scene;
}

// Area-uniform random samples of a parametric patch: `sample` maps (s, t) in [0,1]^2 to a point
// and returns the area element there; rejection against the largest element gives uniformity.
void SamplePatch(Scene& scene,
  int label,
  long count,
  double largestElement,
  std::mt19937& random,
  double noise,
  const std::function<double(double, double, Vec&, Vec&)>& sample,
  const std::function<bool(const Vec&)>& keep = nullptr)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, noise);
  long made = 0;
  while (made < count)
  {
    Vec p;
    Vec n;
    const double element = sample(unit(random), unit(random), p, n);
    if (unit(random) * largestElement > element)
    {
      continue;
    }
    ++made;
    if (keep && !keep(p))
    {
      continue;
    }
    scene.Add(Add(p, Scale(n, gauss(random))), label);
  }
}

void SampleSphere(Scene& scene,
  int label,
  const Vec& centre,
  double radius,
  long count,
  double noise,
  std::mt19937& random)
{
  std::normal_distribution<double> gauss(0.0, noise);
  for (long i = 0; i < count; ++i)
  {
    const Vec n = RandomDirection(random);
    scene.Add(Add(centre, Scale(n, radius + gauss(random))), label);
  }
}

// Torus around the axis `axis` (0 = x, 1 = y, 2 = z) through centre.
void SampleTorus(Scene& scene,
  int label,
  const Vec& centre,
  int axis,
  double major,
  double minor,
  long count,
  double noise,
  std::mt19937& random,
  const std::function<bool(const Vec&)>& keep)
{
  SamplePatch(
    scene, label, count, major + minor, random, noise,
    [&](double s, double t, Vec& p, Vec& n)
    {
      const double u = 2.0 * M_PI * s;
      const double v = 2.0 * M_PI * t;
      const double ring = major + minor * std::cos(v);
      const Vec local = { ring * std::cos(u), ring * std::sin(u), minor * std::sin(v) };
      const Vec localNormal = { std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v) };
      // Rotate the local z axis onto the requested axis.
      const int a0 = (axis + 1) % 3;
      const int a1 = (axis + 2) % 3;
      p = centre;
      p[a0] += local[0];
      p[a1] += local[1];
      p[axis] += local[2];
      n = { 0.0, 0.0, 0.0 };
      n[a0] = localNormal[0];
      n[a1] = localNormal[1];
      n[axis] = localNormal[2];
      return ring;
    },
    keep);
}

void SampleBox(Scene& scene,
  int label,
  const Vec& low,
  const Vec& high,
  double density,
  double noise,
  std::mt19937& random)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, noise);
  for (int axis = 0; axis < 3; ++axis)
  {
    const int a0 = (axis + 1) % 3;
    const int a1 = (axis + 2) % 3;
    const double area = (high[a0] - low[a0]) * (high[a1] - low[a1]);
    const long count = std::lround(area * density);
    for (int side = 0; side < 2; ++side)
    {
      for (long i = 0; i < count; ++i)
      {
        Vec p;
        p[axis] = (side == 0 ? low[axis] : high[axis]) + gauss(random);
        p[a0] = low[a0] + unit(random) * (high[a0] - low[a0]);
        p[a1] = low[a1] + unit(random) * (high[a1] - low[a1]);
        scene.Add(p, label);
      }
    }
  }
}

// Closed upright cylinder with both caps.
void SampleCylinder(Scene& scene,
  int label,
  const Vec& base,
  double radius,
  double height,
  double density,
  double noise,
  std::mt19937& random,
  const std::function<bool(const Vec&)>& keep)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, noise);
  const long side = std::lround(2.0 * M_PI * radius * height * density);
  for (long i = 0; i < side; ++i)
  {
    const double a = 2.0 * M_PI * unit(random);
    const double r = radius + gauss(random);
    const Vec p = { base[0] + r * std::cos(a), base[1] + r * std::sin(a),
      base[2] + height * unit(random) };
    if (!keep || keep(p))
    {
      scene.Add(p, label);
    }
  }
  const long cap = std::lround(M_PI * radius * radius * density);
  for (int end = 0; end < 2; ++end)
  {
    for (long i = 0; i < cap; ++i)
    {
      const double a = 2.0 * M_PI * unit(random);
      const double r = radius * std::sqrt(unit(random));
      const Vec p = { base[0] + r * std::cos(a), base[1] + r * std::sin(a),
        base[2] + end * height + gauss(random) };
      if (!keep || keep(p))
      {
        scene.Add(p, label);
      }
    }
  }
}

Scene ThinScene()
{
  std::mt19937 random(1303);
  Scene scene;
  constexpr double density = 2.8; // points per square millimetre: spacing about 0.6
  constexpr double noise = 0.05;
  // Mug: a solid body of radius 15 and a handle of tube radius 2 outside it.
  const Vec mugBase = { 0.0, 0.0, 0.0 };
  SampleCylinder(scene, 0, mugBase, 15.0, 30.0, density, noise, random, nullptr);
  const double handleArea = 4.0 * M_PI * M_PI * 9.0 * 2.0;
  SampleTorus(scene, 0, { 15.0, 0.0, 15.0 }, 1, 9.0, 2.0, std::lround(handleArea * density), noise,
    random, [](const Vec& p) { return std::hypot(p[0], p[1]) > 15.0; });
  // A plate 2 thick and a rod of radius 1, apart from the mug and from each other.
  SampleBox(scene, 1, { 40.0, -20.0, 0.0 }, { 80.0, 10.0, 2.0 }, density, noise, random);
  SampleCylinder(scene, 2, { -35.0, 0.0, 0.0 }, 1.0, 40.0, density, noise, random, nullptr);
  return scene;
}

Scene SparseScene()
{
  std::mt19937 random(1304);
  Scene scene;
  SampleTorus(scene, 0, { 0.0, 0.0, 0.0 }, 2, 1.0, 0.3, 1500, 0.005, random, nullptr);
  return scene;
}

Scene SphereScene()
{
  std::mt19937 random(1305);
  Scene scene;
  SampleSphere(scene, 0, { 0.0, 0.0, 0.0 }, 1.0, 20000, 0.005, random);
  return scene;
}

Scene ClusterScene()
{
  std::mt19937 random(1306);
  Scene scene;
  SampleSphere(scene, 0, { 0.0, 0.0, 0.0 }, 10.0, 3000, 0.05, random);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 25; ++i)
  {
    const Vec offset = Scale(RandomDirection(random), 0.5 * std::cbrt(unit(random)));
    scene.Add(Add({ 0.0, 0.0, 25.0 }, offset), -1);
  }
  return scene;
}
}

}

using namespace tessela;

int main(int argc, char** argv)
{
  if (argc != 4)
  {
    std::cerr << "usage: GenerateScene rows|objects|thin|sparse|sphere|cluster <output.ply> "
                 "<labels.txt>"
              << std::endl;
    return 1;
  }
  const std::string name = argv[1];
  Scene scene;
  if (name == "rows")
  {
    scene = RowsScene();
  }
  else if (name == "objects")
  {
    scene = ObjectsScene();
  }
  else if (name == "thin")
  {
    scene = ThinScene();
  }
  else if (name == "sparse")
  {
    scene = SparseScene();
  }
  else if (name == "sphere")
  {
    scene = SphereScene();
  }
  else if (name == "cluster")
  {
    scene = ClusterScene();
  }
  else
  {
    std::cerr << "unknown scene " << name << std::endl;
    return 1;
  }
  WriteScene(scene, argv[2], argv[3]);
  std::cout << name << ": " << scene.Points.size() << " points" << std::endl;
  return 0;
}
