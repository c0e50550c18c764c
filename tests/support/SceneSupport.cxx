/*
 * Casts a fan of rays at a fixed analytic scene and turns the nearest hits into a point cloud, in
 * the world frame or the sensor's own. MakeSingleViewScene makes the world cloud and attaches the
 * pose; InSensorFrame takes such a cloud and changes its coordinates. Both derive their axes from
 * SensorAxes, so they must be given the same scene settings for the two frames to agree.
 */
#include "support/SceneSupport.h"

#include "io/PCDFiles.h"

#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tessela
{

namespace TestSupport
{
namespace
{
// A miss is infinitely far away, so HitScene can take a plain minimum over its shapes and a ray
// that meets nothing still yields NoHit.
constexpr double NoHit = std::numeric_limits<double>::infinity();

// Solves |o + t d - centre| = radius for t. d must have unit length: the quadratic's leading
// coefficient is then 1 and is left out. From 100 away, straight at a sphere of radius 20, b =
// -100, disc = 400 and t = 100 - 20 = 80.
double HitSphere(const double o[3], const double d[3], const double centre[3], double radius)
{
  double oc[3];
  vtkMath::Subtract(o, centre, oc);
  const double b = vtkMath::Dot(oc, d);
  const double disc = b * b - (vtkMath::Dot(oc, oc) - radius * radius);
  if (disc < 0.0)
  {
    return NoHit;
  }
  // The smaller root is the near side. From inside the sphere it is negative, which counts as a
  // miss.
  const double t = -b - std::sqrt(disc);
  return t > 0.0 ? t : NoHit;
}

// Axis-aligned box by the slab method.
double HitBox(const double o[3], const double d[3], const double low[3], const double high[3])
{
  double near = -NoHit;
  double far = NoHit;
  for (int a = 0; a < 3; ++a)
  {
    // A ray parallel to this pair of planes cannot be divided by d[a]. It misses if it starts
    // outside them; otherwise this axis sets no limit.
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
  // The ray is inside the box where all three intervals overlap, so near > far means a miss. A box
  // behind the origin or around it also counts as one.
  return (near <= far && near > 0.0) ? near : NoHit;
}

// The first hit of the scene: a table top 120 x 80 and 4 thick, a large and a small sphere and
// a box standing on it.
double HitScene(const double o[3], const double d[3])
{
  static const double tableLow[3] = { -60.0, -40.0, -4.0 };
  static const double tableHigh[3] = { 60.0, 40.0, 0.0 };
  // The table top is at z = 0 and the objects rest on it: each sphere's centre is as high as its
  // radius, and the box starts at 0.
  static const double large[3] = { -30.0, 5.0, 20.0 };
  static const double small[3] = { 38.0, 20.0, 4.0 };
  static const double boxLow[3] = { 8.0, -25.0, 0.0 };
  static const double boxHigh[3] = { 28.0, -11.0, 12.0 };
  return std::min({ HitBox(o, d, tableLow, tableHigh), HitSphere(o, d, large, 20.0),
    HitSphere(o, d, small, 4.0), HitBox(o, d, boxLow, boxHigh) });
}
}

// The sensor must not look straight up or down: forward would be parallel to up and their cross
// product zero, leaving no right axis.
void SensorAxes(const SingleViewScene& scene, double right[3], double down[3], double forward[3])
{
  vtkMath::Subtract(scene.Target.data(), scene.Sensor.data(), forward);
  vtkMath::Normalize(forward);
  const double up[3] = { 0.0, 0.0, 1.0 };
  vtkMath::Cross(forward, up, right);
  vtkMath::Normalize(right);
  vtkMath::Cross(forward, right, down);
}

vtkSmartPointer<vtkPolyData> MakeSingleViewScene(const SingleViewScene& scene)
{
  double right[3];
  double down[3];
  double forward[3];
  SensorAxes(scene, right, down, forward);
  std::mt19937 random(scene.Seed);
  std::normal_distribution<double> noise(0.0, scene.DepthNoise);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  const double* o = scene.Sensor.data();
  const double halfHeight = vtkMath::RadiansFromDegrees(scene.HalfHeightDegrees);
  const double halfWidth = vtkMath::RadiansFromDegrees(scene.HalfWidthDegrees);
  const double rowStep = vtkMath::RadiansFromDegrees(scene.RowStepDegrees);
  const double columnStep = vtkMath::RadiansFromDegrees(scene.ColumnStepDegrees);
  // Both steps must be positive, or the loops never end.
  for (double b = -halfHeight; b <= halfHeight; b += rowStep)
  {
    for (double a = -halfWidth; a <= halfWidth; a += columnStep)
    {
      double d[3];
      for (int c = 0; c < 3; ++c)
      {
        // The tangents place the ray on a plane one unit ahead of the sensor. Normalizing
        // afterwards makes t a true distance, as HitSphere requires.
        d[c] = forward[c] + std::tan(a) * right[c] + std::tan(b) * down[c];
      }
      vtkMath::Normalize(d);
      const double t = HitScene(o, d);
      if (t == NoHit)
      {
        continue;
      }
      const double depth = t + noise(random);
      const double p[3] = { o[0] + depth * d[0], o[1] + depth * d[1], o[2] + depth * d[2] };
      const vtkIdType id = points->InsertNextPoint(p);
      vertices->InsertNextCell(1, &id);
    }
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  // The pose's rotation turns the sensor's axes into the world's: its columns are the axes.
  double rotation[3][3];
  for (int r = 0; r < 3; ++r)
  {
    rotation[r][0] = right[r];
    rotation[r][1] = down[r];
    rotation[r][2] = forward[r];
  }
  // right x down = forward, so the matrix is a proper rotation without mirroring, which a
  // quaternion can represent.
  double orientation[4];
  vtkMath::Matrix3x3ToQuaternion(rotation, orientation);
  SetSensorViewpoint(cloud, scene.Sensor.data(), orientation);
  return cloud;
}

// Dot products with the axes undo the pose's rotation once the sensor's position is subtracted.
// Points keep their order, so index i means the same point in both clouds. With the default
// settings the target would land at about (0, 0, 139).
vtkSmartPointer<vtkPolyData> InSensorFrame(vtkPolyData* worldScene, const SingleViewScene& scene)
{
  double right[3];
  double down[3];
  double forward[3];
  SensorAxes(scene, right, down, forward);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < worldScene->GetNumberOfPoints(); ++i)
  {
    double p[3];
    worldScene->GetPoint(i, p);
    vtkMath::Subtract(p, scene.Sensor.data(), p);
    const double local[3] = { vtkMath::Dot(p, right), vtkMath::Dot(p, down),
      vtkMath::Dot(p, forward) };
    const vtkIdType id = points->InsertNextPoint(local);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}
}

}
