// The guess of a single view's sensor and the turning of normals towards a sensor, on analytic
// shapes with exact normals whose signs are scrambled (the guess must not depend on them).

#include "reconstruction/SensorViewpoint.h"

#include "support/NormalsSupport.h"

#include <vtkNew.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
const double Origin[3] = { 0.0, 0.0, 0.0 };

// A point and its true normal at parameters (s, t) in [0, 1]^2.
using Surface = std::function<void(double s, double t, double point[3], double normal[3])>;

// count points of surface on a jittered grid, every normal's sign chosen at random.
vtkSmartPointer<vtkPolyData> Sample(const Surface& surface, int count, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> points;
  std::vector<double> normals;
  for (int i = 0; i < count; ++i)
  {
    double p[3];
    double n[3];
    surface(unit(random), unit(random), p, n);
    const double sign = unit(random) < 0.5 ? -1.0 : 1.0;
    points.insert(points.end(), p, p + 3);
    normals.insert(normals.end(), { sign * n[0], sign * n[1], sign * n[2] });
  }
  return TestSupport::MakeCloudOf(points, normals);
}

// The part of the sphere (centre, radius) within maxAngle of the direction axis, uniformly in
// solid angle.
Surface SphereCap(const double centre[3], double radius, const double axis[3], double maxAngle)
{
  const std::vector<double> c(centre, centre + 3);
  std::vector<double> a(axis, axis + 3);
  vtkMath::Normalize(a.data());
  return [=](double s, double t, double point[3], double normal[3])
  {
    double first[3];
    double second[3];
    vtkMath::Perpendiculars(a.data(), first, second, 0.0);
    const double cosine = 1.0 - s * (1.0 - std::cos(maxAngle));
    const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
    const double phi = 2.0 * vtkMath::Pi() * t;
    for (int k = 0; k < 3; ++k)
    {
      normal[k] = cosine * a[static_cast<size_t>(k)] +
                  sine * (std::cos(phi) * first[k] + std::sin(phi) * second[k]);
      point[k] = c[static_cast<size_t>(k)] + radius * normal[k];
    }
  };
}

// The square [-half, half]^2 at height z, normal along z.
Surface Square(double half, double z)
{
  return [=](double s, double t, double point[3], double normal[3])
  {
    point[0] = (2.0 * s - 1.0) * half;
    point[1] = (2.0 * t - 1.0) * half;
    point[2] = z;
    normal[0] = 0.0;
    normal[1] = 0.0;
    normal[2] = 1.0;
  };
}

// An upright tube of the given radius around the z axis, z in [low, high].
Surface Tube(double radius, double low, double high)
{
  return [=](double s, double t, double point[3], double normal[3])
  {
    const double phi = 2.0 * vtkMath::Pi() * s;
    normal[0] = std::cos(phi);
    normal[1] = std::sin(phi);
    normal[2] = 0.0;
    point[0] = radius * normal[0];
    point[1] = radius * normal[1];
    point[2] = low + t * (high - low);
  };
}

// The wall x in [5, 15], y = 0, z in [-5, 5]: seen edge-on from the origin.
Surface EdgeOnWall()
{
  return [](double s, double t, double point[3], double normal[3])
  {
    point[0] = 5.0 + 10.0 * s;
    point[1] = 0.0;
    point[2] = -5.0 + 10.0 * t;
    normal[0] = 0.0;
    normal[1] = 1.0;
    normal[2] = 0.0;
  };
}
}

TEST(SensorViewpoint, AcceptsSingleViewsAndDeclinesTheRest)
{
  const double far[3] = { 0.0, 0.0, 30.0 };
  const double down[3] = { 0.0, 0.0, -1.0 };
  const double up[3] = { 0.0, 0.0, 1.0 };
  const double pi = vtkMath::Pi();
  struct Case
  {
    const char* Name;
    Surface Shape;
    bool Accepted;
    std::string Reason; // the reason when declined
  };
  const Case cases[] = {
    // The half of a sphere at 30 that faces the origin: what a sensor at the origin sees.
    { "visible half of a sphere", SphereCap(far, 10.0, down, 0.35 * pi), true, "" },
    { "square in front", Square(10.0, 20.0), true, "" },
    { "closed sphere away from the origin", SphereCap(far, 10.0, down, pi), false,
      "the cloud is seen twice along the lines of sight from it (a closed object)" },
    { "closed sphere around the origin", SphereCap(Origin, 10.0, up, pi), false,
      "it lies within the bounding box of the cloud" },
    { "tube around the origin's axis, above it", Tube(10.0, 1.0, 5.0), false,
      "the cloud surrounds it (wider than one sensor's view)" },
    { "wall seen edge-on", EdgeOnWall(), false, "the cloud is seen edge-on from it" },
    // The inside of a bowl seen from its centre: the convex side keeps deciding.
    { "cap around the origin, seen from its centre", SphereCap(Origin, 10.0, up, pi / 3.0), false,
      "the curved parts of the cloud are concave as seen from it" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> cloud = Sample(c.Shape, 4000, 5);
    const ViewpointEstimate estimate = EstimateViewpoint(cloud, Origin);
    EXPECT_EQ(estimate.Accepted, c.Accepted);
    EXPECT_EQ(estimate.Reason, c.Reason);
    if (c.Accepted)
    {
      EXPECT_EQ(estimate.Position[0], 0.0);
      EXPECT_EQ(estimate.Position[1], 0.0);
      EXPECT_EQ(estimate.Position[2], 0.0);
    }
  }
}

TEST(SensorViewpoint, CandidateAnywhereAndTooFewPoints)
{
  // The same visible half seen from its own sensor far from the origin, and from a point on the
  // other side of the sphere, from where the cloud's back is what shows (seen from inside).
  const double centre[3] = { 100.0, -50.0, 30.0 };
  const double towardsSensor[3] = { 0.0, 0.0, -1.0 };
  vtkSmartPointer<vtkPolyData> cloud =
    Sample(SphereCap(centre, 10.0, towardsSensor, 0.35 * vtkMath::Pi()), 4000, 9);
  const double sensor[3] = { 100.0, -50.0, 0.0 };
  const ViewpointEstimate seen = EstimateViewpoint(cloud, sensor);
  EXPECT_TRUE(seen.Accepted) << seen.Reason;
  EXPECT_EQ(seen.Position[2], 0.0);
  const double behind[3] = { 100.0, -50.0, 60.0 };
  EXPECT_FALSE(EstimateViewpoint(cloud, behind).Accepted);

  vtkSmartPointer<vtkPolyData> few = Sample(Square(1.0, 5.0), MinimumPointsForViewpoint - 1, 3);
  EXPECT_EQ(EstimateViewpoint(few, Origin).Reason, "too few points with normals");
  EXPECT_EQ(EstimateViewpoint(nullptr, Origin).Reason, "too few points with normals");
}

TEST(SensorViewpoint, FacingTurnsWholePiecesByTheirMajority)
{
  // Three pieces of the square z = 10 seen from the origin: piece 0 all facing away, piece 1
  // facing towards it but for one point, piece 2 evenly split (a tie keeps its normals).
  std::vector<double> points;
  std::vector<double> normals;
  std::vector<double> labels;
  auto add = [&](double x, double nz, double label)
  {
    points.insert(points.end(), { x, 0.0, 10.0 });
    normals.insert(normals.end(), { 0.0, 0.0, nz });
    labels.push_back(label);
  };
  for (int i = 0; i < 4; ++i)
  {
    add(i, 1.0, 0.0);
  }
  for (int i = 0; i < 4; ++i)
  {
    add(10.0 + i, i == 0 ? 1.0 : -1.0, 1.0);
  }
  add(20.0, 1.0, 2.0);
  add(21.0, -1.0, 2.0);
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeCloudOf(points, normals);
  vtkNew<vtkDoubleArray> scalars;
  for (double label : labels)
  {
    scalars->InsertNextValue(label);
  }
  cloud->GetPointData()->SetScalars(scalars);

  EXPECT_EQ(FaceViewpoint(cloud, Origin), 4);
  const std::vector<double> expected = { -1, -1, -1, -1, 1, -1, -1, -1, 1, -1 };
  const std::vector<double> faced = TestSupport::NormalsOf(cloud);
  for (size_t i = 0; i < expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(faced[3 * i + 2], expected[i]);
  }

  // Without piece labels the whole cloud is one piece: the majority now faces the origin.
  cloud->GetPointData()->SetScalars(nullptr);
  EXPECT_EQ(FaceViewpoint(cloud, Origin), 0);
}

}
