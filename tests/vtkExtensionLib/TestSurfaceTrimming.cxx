#include "vtkExtensionLib/SurfaceTrimming.h"

#include "support/RemeshSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tessela
{

namespace
{
// Angle (radians) between +z and the direction of p: the polar angle on a sphere at the origin.
double PolarAngle(const double p[3])
{
  return std::acos(
    std::max(-1.0, std::min(1.0, p[2] / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]))));
}

// The points of cloud above the plane z = height.
vtkSmartPointer<vtkPolyData> Above(vtkPolyData* cloud, double height)
{
  vtkNew<vtkPoints> points;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    if (cloud->GetPoint(i)[2] > height)
    {
      points->InsertNextPoint(cloud->GetPoint(i));
    }
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  return result;
}

// Smallest and largest polar angle of each polygon's corners.
std::vector<std::pair<double, double>> PolarRanges(vtkPolyData* surface)
{
  std::vector<std::pair<double, double>> ranges;
  vtkNew<vtkIdList> ids;
  vtkCellArray* polygons = surface->GetPolys();
  for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
  {
    double low = std::numeric_limits<double>::infinity();
    double high = 0.0;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      const double angle = PolarAngle(surface->GetPoint(ids->GetId(k)));
      low = std::min(low, angle);
      high = std::max(high, angle);
    }
    ranges.emplace_back(low, high);
  }
  return ranges;
}
}

TEST(SurfaceTrimming, KeepsWhatLiesWithinTheDistanceAlongTheSurfaceOfTheCoveredCap)
{
  // A marching-cubes unit sphere (edges about 0.03) and data on its cap z > 0.8 (polar angle
  // below a0 = acos 0.8). Coverage radius r = 0.05, keep distance d = 0.5. A path along the
  // edges is never shorter than the great-circle arc, so a face whose every corner lies more
  // than r + d (plus the chord/arc slack) beyond the cap must go; an edge path on this fine
  // mesh is at most about 1.3 times the arc, so a face whose corners all lie within d / 1.5 of
  // the cap must stay.
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeMarchingCubesSphere(100, 1.0);
  vtkSmartPointer<vtkPolyData> cap = Above(TestSupport::MakeSphereCloud(20000, 1.0, 0.0, 3), 0.8);
  const double capAngle = std::acos(0.8);
  constexpr double radius = 0.05;
  constexpr double keep = 0.5;

  vtkSmartPointer<vtkPolyData> trimmed = TrimFarFromCoverage(sphere, cap, radius, keep);
  ASSERT_GT(trimmed->GetNumberOfPolys(), 0);
  ASSERT_LT(trimmed->GetNumberOfPolys(), sphere->GetNumberOfPolys());

  // Nothing beyond the farthest reach; only used points are carried.
  const double reach = capAngle + 1.01 * radius + keep;
  for (const auto& range : PolarRanges(trimmed))
  {
    EXPECT_LE(range.first, reach);
  }
  vtkNew<vtkIdList> ids;
  std::vector<char> used(trimmed->GetNumberOfPoints(), 0);
  for (trimmed->GetPolys()->InitTraversal(); trimmed->GetPolys()->GetNextCell(ids);)
  {
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      used[ids->GetId(k)] = 1;
    }
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);

  // Everything near the cap stays: count the input's faces that must stay and the output's
  // faces in that zone; the output's faces are copies, so the counts must agree.
  const double sure = capAngle + keep / 1.5;
  auto countWithin = [](const std::vector<std::pair<double, double>>& ranges, double limit)
  {
    return std::count_if(
      ranges.begin(), ranges.end(), [&](const auto& r) { return r.second <= limit; });
  };
  EXPECT_EQ(countWithin(PolarRanges(trimmed), sure), countWithin(PolarRanges(sphere), sure));
}

TEST(SurfaceTrimming, NothingCoveredKeepsNothingAndEverythingCoveredKeepsTheSurface)
{
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeMarchingCubesSphere(30, 1.0);
  // Data far away from the sphere: no vertex covered, nothing kept.
  vtkNew<vtkPoints> farPoints;
  farPoints->InsertNextPoint(10.0, 0.0, 0.0);
  vtkNew<vtkPolyData> far;
  far->SetPoints(farPoints);
  EXPECT_EQ(TrimFarFromCoverage(sphere, far, 0.1, 1.0)->GetNumberOfPolys(), 0);
  // Data all over it: the surface itself comes back.
  vtkSmartPointer<vtkPolyData> all = TestSupport::MakeSphereCloud(5000, 1.0, 0.0, 5);
  EXPECT_EQ(TrimFarFromCoverage(sphere, all, 0.1, 0.2).Get(), sphere.Get());
}

}
