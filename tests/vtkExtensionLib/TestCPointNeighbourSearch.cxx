// The neighbour search must answer like a brute-force search, in its canonical order, whether
// the points are stored as doubles (read in place) or as floats (widened into a copy).

#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace tessela
{

using namespace TestSupport;

namespace
{
std::vector<vtkIdType> Ids(vtkIdList* list)
{
  return std::vector<vtkIdType>(list->begin(), list->end());
}

// Pairs sort by squared distance and then by id, which settles ties in favour of the lower id.
// GetPoint returns doubles for either storage type, so float points are ranked by their rounded
// coordinates.
std::vector<std::pair<double, vtkIdType>> RankedByDistance(vtkPoints* points, const double x[3])
{
  std::vector<std::pair<double, vtkIdType>> ranked;
  double p[3];
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, p);
    ranked.emplace_back(vtkMath::Distance2BetweenPoints(p, x), i);
  }
  std::sort(ranked.begin(), ranked.end());
  return ranked;
}

// Expected radius result in ascending id order, with points on the sphere included. Squaring makes
// a radius of -1 act like 1, so this helper is no reference for negative radii.
std::vector<vtkIdType> BruteWithin(vtkPoints* points, double radius, const double x[3])
{
  std::vector<vtkIdType> ids;
  for (const auto& entry : RankedByDistance(points, x))
  {
    if (entry.first <= radius * radius)
    {
      ids.push_back(entry.second);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Expected ids, nearest first; a count above the number of points yields them all.
std::vector<vtkIdType> BruteClosest(vtkPoints* points, int count, const double x[3])
{
  std::vector<vtkIdType> ids;
  for (const auto& entry : RankedByDistance(points, x))
  {
    if (static_cast<int>(ids.size()) < count)
    {
      ids.push_back(entry.second);
    }
  }
  return ids;
}

// A grid of spacing 1 (every query meets many exactly equal distances and points exactly on the
// search sphere) plus random points, and query positions on and off the points.
vtkSmartPointer<vtkPolyData> MakeTieRichCloud()
{
  std::vector<double> xyz;
  for (int i = 0; i < 6; ++i)
  {
    for (int j = 0; j < 6; ++j)
    {
      for (int k = 0; k < 3; ++k)
      {
        // Ids follow 18i + 3j + k, so the grid takes 0 to 107 and (2, 3, 1) is id 46; the random
        // points take 108 to 307 and the duplicate is 308.
        xyz.insert(xyz.end(), { double(i), double(j), double(k) });
      }
    }
  }
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(-1.0, 7.0);
  for (int i = 0; i < 200; ++i)
  {
    xyz.insert(xyz.end(), { coordinate(random), coordinate(random), coordinate(random) / 3.0 });
  }
  // A duplicated point.
  xyz.insert(xyz.end(), { 2.0, 3.0, 1.0 });
  return MakeCloudOf(xyz);
}
}

TEST(CPointNeighbourSearch, AnswersEqualBruteForceInDoubleAndFloatStorage)
{
  auto cloud = MakeTieRichCloud();
  vtkNew<vtkPoints> floats;
  floats->SetDataTypeToFloat();
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    floats->InsertNextPoint(cloud->GetPoint(i));
  }
  ASSERT_EQ(floats->GetDataType(), VTK_FLOAT);
  for (vtkPoints* points : { cloud->GetPoints(), floats.Get() })
  {
    SCOPED_TRACE(points->GetDataType() == VTK_FLOAT ? "float" : "double");
    vtkNew<vtkIdList> found;
    CPointNeighbourSearch search(points);
    // Steps of 7 over 309 points end at 308, the duplicate: its single closest id must be 46, and
    // radius 0 must give both 46 and 308.
    for (vtkIdType q = 0; q < points->GetNumberOfPoints(); q += 7)
    {
      double x[3];
      points->GetPoint(q, x);
      // In doubles, sqrt(2) squared comes out slightly above 2, so grid diagonals at squared
      // distance 2 fall inside.
      for (double radius : { 0.0, 0.5, 1.0, std::sqrt(2.0), 2.0 })
      {
        search.FindPointsWithinRadius(radius, x, found);
        ASSERT_EQ(Ids(found), BruteWithin(points, radius, x))
          << "query " << q << " radius " << radius;
      }
      for (int count : { 1, 2, 5, 7, 27 })
      {
        search.FindClosestNPoints(count, x, found);
        ASSERT_EQ(Ids(found), BruteClosest(points, count, x))
          << "query " << q << " count " << count;
      }
      // Half a step in x and y puts the query equally far from up to four grid points. From the
      // origin these are ids 0, 3, 18 and 21 at squared distance 0.5, and 0 must win among them.
      const double offPoint[3] = { x[0] + 0.5, x[1] + 0.5, x[2] };
      ASSERT_EQ(search.FindClosestPoint(offPoint), BruteClosest(points, 1, offPoint)[0]);
    }
  }
}

TEST(CPointNeighbourSearch, DegenerateQueries)
{
  auto cloud = MakeCloudOf({ 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0 });
  CPointNeighbourSearch search(cloud->GetPoints());
  vtkNew<vtkIdList> found;
  const double origin[3] = { 0.0, 0.0, 0.0 };
  // A leftover id makes the zero count below prove that the list is cleared, not merely left
  // alone.
  found->InsertNextId(42);
  search.FindPointsWithinRadius(-1.0, origin, found);
  EXPECT_EQ(found->GetNumberOfIds(), 0);
  search.FindPointsWithinRadius(std::numeric_limits<double>::quiet_NaN(), origin, found);
  EXPECT_EQ(found->GetNumberOfIds(), 0);
  search.FindPointsWithinRadius(std::numeric_limits<double>::infinity(), origin, found);
  EXPECT_EQ(Ids(found), (std::vector<vtkIdType>{ 0, 1, 2 }));
  // This radius is finite but its square overflows to infinity, which must still select every
  // point.
  search.FindPointsWithinRadius(1e300, origin, found);
  EXPECT_EQ(Ids(found), (std::vector<vtkIdType>{ 0, 1, 2 }));
  search.FindClosestNPoints(10, origin, found);
  EXPECT_EQ(Ids(found), (std::vector<vtkIdType>{ 0, 1, 2 })) << "ties at distance 1 by id";
  search.FindClosestNPoints(0, origin, found);
  EXPECT_EQ(found->GetNumberOfIds(), 0);

  vtkNew<vtkPoints> none;
  CPointNeighbourSearch empty(none);
  EXPECT_EQ(empty.FindClosestPoint(origin), -1);
  empty.FindClosestNPoints(3, origin, found);
  EXPECT_EQ(found->GetNumberOfIds(), 0);
  empty.FindPointsWithinRadius(1.0, origin, found);
  EXPECT_EQ(found->GetNumberOfIds(), 0);

  // A flat cloud: zero extent along one axis must not upset the bucketing.
  auto flat = MakePlaneCloud(500, 1.0, 0.0, 5);
  CPointNeighbourSearch flatSearch(flat->GetPoints());
  double x[3];
  // Querying at one of the cloud's own points puts at least id 17 in the expected list, so the
  // comparison cannot pass on two empty lists.
  flat->GetPoint(17, x);
  flatSearch.FindPointsWithinRadius(0.2, x, found);
  EXPECT_EQ(Ids(found), BruteWithin(flat->GetPoints(), 0.2, x));
}

// The spatial order lists every point once, and its runs are compact: on a line of points in
// shuffled id order, every run of 64 consecutive entries spans far less than the line.
TEST(CPointNeighbourSearch, SpatialOrderIsAPermutationWhoseRunsLieTogether)
{
  // Must stay a multiple of 64, because the run loop below reads 64 entries from each start
  // without checking the end.
  constexpr int Count = 4096;
  std::vector<int> position(Count);
  for (int i = 0; i < Count; ++i)
  {
    position[static_cast<size_t>(i)] = i;
  }
  // Without the shuffle, ids would already follow x, and an order that simply counted upwards
  // would pass.
  std::shuffle(position.begin(), position.end(), std::mt19937(5));
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int i = 0; i < Count; ++i)
  {
    points->InsertNextPoint(position[static_cast<size_t>(i)], 0.0, 0.0);
  }
  const CPointNeighbourSearch search(points);
  std::vector<vtkIdType> order = search.GetSpatialOrder();
  ASSERT_EQ(order.size(), static_cast<size_t>(Count));
  for (size_t start = 0; start < order.size(); start += 64)
  {
    double low = Count;
    double high = -1.0;
    for (size_t k = start; k < start + 64; ++k)
    {
      const double x = points->GetPoint(order[k])[0];
      low = std::min(low, x);
      high = std::max(high, x);
    }
    // Coordinates are distinct integers, so 64 of them span at least 63. The limit therefore
    // accepts only gap-free runs, such as 128 to 191.
    EXPECT_LT(high - low, 64.0) << start;
  }
  // Sorting destroys the runs, so it has to follow the check above. With the size already
  // confirmed, entry i equal to i rules out gaps and repeats: 0, 1, 1, 3 would fail at index 2.
  std::sort(order.begin(), order.end());
  for (int i = 0; i < Count; ++i)
  {
    ASSERT_EQ(order[static_cast<size_t>(i)], i);
  }
  vtkNew<vtkPoints> none;
  EXPECT_TRUE(CPointNeighbourSearch(none).GetSpatialOrder().empty());
}

}
