/*
 * Generates point clouds of one analytic surface and offers the operations to cut, move and
 * measure them. MakeBumpyEllipsoidCloud samples directions and gets each point and normal from
 * BumpyEllipsoid; CutView selects by those normals, and MoveCloud applies a motion such as
 * MakeRigidMotion builds. Cutting and moving keep the order of the points, which is what lets
 * CorrespondingRMS pair two clouds by index. Nothing is shared between calls: each cloud has its
 * own generator, so equal arguments give equal clouds.
 */
#include "support/AlignmentSupport.h"

#include "support/TestSupport.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkKdTreePointLocator.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <random>

namespace tessela
{

namespace TestSupport
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
// Bump: 15 % higher at its centre, falling off over about 0.3 in direction units (10 mm).
constexpr double BumpHeight = 0.15;
// The squared distance at which the bump has fallen to 1/e of its height, so the width is
// sqrt(0.1), about 0.32.
constexpr double BumpWidthSquared = 0.1;
// Not quite a unit vector (length about 0.997), so RadiusAlong divides by its length before
// comparing it with u.
constexpr double BumpCentre[3] = { 0.6, 0.5, 0.62 };
// Ridge: up to 8 % higher along y = 0 on the +x side, about 0.2 (8 mm) wide, smooth enough for
// a field of millimetre voxels to follow.
constexpr double RidgeHeight = 0.08;
constexpr double RidgeWidthSquared = 0.04;

double Length(const double v[3])
{
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}

double BumpyEllipsoid::RadiusAlong(const double u[3])
{
  // The point r u lies on the plain ellipsoid when r * r * e = 1, hence the 1 / sqrt(e) below.
  // Along +x, e is 1/1600 and the radius 40; the ridge adds 8 % and the bump almost nothing,
  // giving about 43.2.
  const double e = (u[0] / SemiAxes[0]) * (u[0] / SemiAxes[0]) +
                   (u[1] / SemiAxes[1]) * (u[1] / SemiAxes[1]) +
                   (u[2] / SemiAxes[2]) * (u[2] / SemiAxes[2]);
  const double centreLength = Length(BumpCentre);
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i)
  {
    const double d = u[i] - BumpCentre[i] / centreLength;
    d2 += d * d;
  }
  const double bump = BumpHeight * std::exp(-d2 / BumpWidthSquared);
  // The factor max(0, u[0]) lets the ridge fade to nothing at x = 0, so the surface has no step
  // where the ridge ends.
  const double ridge =
    RidgeHeight * std::exp(-u[1] * u[1] / RidgeWidthSquared) * std::max(0.0, u[0]);
  return (1.0 + bump + ridge) / std::sqrt(e);
}

// Positive outside the surface and negative inside. p must not be the origin, which has no
// direction.
double BumpyEllipsoid::RadialOffset(const double p[3])
{
  const double length = Length(p);
  const double u[3] = { p[0] / length, p[1] / length, p[2] / length };
  return length - RadiusAlong(u);
}

void BumpyEllipsoid::PointAndNormal(const double u[3], double point[3], double normal[3])
{
  // u has to be a unit vector; otherwise r * u misses the surface.
  const double r = RadiusAlong(u);
  for (int i = 0; i < 3; ++i)
  {
    point[i] = r * u[i];
  }
  // The gradient of the radial offset, by central differences a thousandth of a millimetre
  // apart, is the outward normal direction.
  const double h = 1e-3;
  for (int i = 0; i < 3; ++i)
  {
    double plus[3] = { point[0], point[1], point[2] };
    double minus[3] = { point[0], point[1], point[2] };
    plus[i] += h;
    minus[i] -= h;
    normal[i] = (RadialOffset(plus) - RadialOffset(minus)) / (2.0 * h);
  }
  // Moving p along u changes the offset one for one, so the gradient has a component of 1 along u.
  // Its length is therefore about 1 or more, and the division below cannot meet zero.
  const double length = Length(normal);
  for (int i = 0; i < 3; ++i)
  {
    normal[i] /= length;
  }
}

vtkSmartPointer<vtkPolyData> MakeBumpyEllipsoidCloud(int count,
  double noiseSigma,
  unsigned int seed,
  bool withNormals)
{
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, noiseSigma);
  // In units of one row, so row i stays between i + 0.2 and i + 0.8: rows never swap and z stays
  // inside (-1, 1). With count 100, the first z lies between 0.984 and 0.996.
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  // Fibonacci spiral directions, jittered along the spiral so that no two clouds share rows.
  const double golden = Pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5 + jitter(generator)) / count;
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double angle = golden * i;
    const double u[3] = { ring * std::cos(angle), ring * std::sin(angle), z };
    double p[3];
    double n[3];
    BumpyEllipsoid::PointAndNormal(u, p, n);
    // Drawn after the jitter of the same point; changing the order or number of draws changes the
    // cloud that a seed gives.
    const double offset = noise(generator);
    for (int k = 0; k < 3; ++k)
    {
      // Shifts the point along its direction after the normal was computed, so the normal remains
      // that of the noise-free surface.
      p[k] += offset * u[k];
    }
    points->InsertNextPoint(p);
    normals->InsertNextTuple(n);
  }
  vtkSmartPointer<vtkPolyData> cloud = MakeCloud(points);
  if (withNormals)
  {
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}

vtkSmartPointer<vtkPolyData> CutView(vtkPolyData* cloud,
  const double direction[3],
  double minimumCosine,
  bool keepNormals)
{
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  const double length = Length(direction);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> kept;
  kept->SetName("Normals");
  kept->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    // GetTuple3 returns a buffer inside the array that the next call overwrites, so n is used up
    // within this pass.
    const double* n = normals->GetTuple3(i);
    // Only direction's length is divided out, as the normals already have length 1. A
    // minimumCosine of 0.5 keeps normals less than 60 degrees away from direction.
    const double cosine =
      (n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2]) / length;
    if (cosine > minimumCosine)
    {
      points->InsertNextPoint(cloud->GetPoint(i));
      kept->InsertNextTuple(n);
    }
  }
  vtkSmartPointer<vtkPolyData> view = MakeCloud(points);
  if (keepNormals)
  {
    view->GetPointData()->SetNormals(kept);
  }
  return view;
}

vtkSmartPointer<vtkTransform> MakeRigidMotion(const double axis[3],
  double angleDegrees,
  const double center[3],
  const double translation[3])
{
  auto transform = vtkSmartPointer<vtkTransform>::New();
  // Makes each later call act after the earlier ones: centre to the origin, rotate, then back with
  // the translation added. The centre itself thus ends at center + translation whatever the angle.
  transform->PostMultiply();
  transform->Translate(-center[0], -center[1], -center[2]);
  transform->RotateWXYZ(angleDegrees, axis[0], axis[1], axis[2]);
  transform->Translate(
    center[0] + translation[0], center[1] + translation[1], center[2] + translation[2]);
  return transform;
}

vtkSmartPointer<vtkPolyData> MoveCloud(vtkPolyData* cloud, vtkTransform* transform)
{
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(cloud);
  move->SetTransform(transform);
  // Asks for double coordinates whatever the input holds, so rounding to float does not enter the
  // measured distances.
  move->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  move->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(move->GetOutput());
  return moved;
}

// Loops over first's points, so second needs at least as many. A pure shift by (3, 4, 0) gives 5;
// an empty first gives 0.
double CorrespondingRMS(vtkPolyData* first, vtkPolyData* second)
{
  const vtkIdType count = first->GetNumberOfPoints();
  double total = 0.0;
  for (vtkIdType i = 0; i < count; ++i)
  {
    double a[3];
    double b[3];
    first->GetPoint(i, a);
    second->GetPoint(i, b);
    total +=
      (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
  }
  return count > 0 ? std::sqrt(total / count) : 0.0;
}

double MeanNearestNeighbourDistance(vtkPolyData* cloud)
{
  vtkNew<vtkKdTreePointLocator> locator;
  locator->SetDataSet(cloud);
  locator->BuildLocator();
  vtkNew<vtkIdList> nearest;
  double total = 0.0;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    // Asks for two neighbours because a point of the cloud finds itself at distance 0; entry 1 is
    // the nearest other point. The cloud therefore needs at least two points. A duplicate point
    // contributes 0.
    locator->FindClosestNPoints(2, p, nearest);
    double q[3];
    cloud->GetPoint(nearest->GetId(1), q);
    total += std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
  }
  return cloud->GetNumberOfPoints() > 0 ? total / cloud->GetNumberOfPoints() : 0.0;
}
}

}
