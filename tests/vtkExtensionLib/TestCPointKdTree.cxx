/*
 * Checks a k-d tree over packed xyz doubles against a full scan of the same points. Clouds
 * supplies the point sets; for each query AllByDistance ranks the whole set once, and the expected
 * answers for the k values and radii are cut from that ranking. Nearest-point results must match
 * in distance, id and order, while radius results are sorted before comparison, so their order is
 * left free.
 */
#include "vtkExtensionLib/CPointKdTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Neighbours = std::vector<std::pair<double, vtkIdType>>;

double Distance2(const std::vector<double>& points, vtkIdType id, const double x[3])
{
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double d = x[axis] - points[3 * id + axis];
    // Nearest results are compared with ==, so the tree's squared distances must match this sum to
    // the last bit, rounding included.
    sum += d * d;
  }
  return sum;
}

// Every point ordered by (squared distance, id): the answer by exhaustion.
Neighbours AllByDistance(const std::vector<double>& points, const double x[3])
{
  Neighbours all;
  for (vtkIdType id = 0; id < static_cast<vtkIdType>(points.size() / 3); ++id)
  {
    all.emplace_back(Distance2(points, id, x), id);
  }
  std::sort(all.begin(), all.end());
  return all;
}

struct Cloud
{
  const char* Name;
  std::vector<double> Points;
};

// Point sets that stress the splits: random, on a lattice (many equal distances and coordinates
// equal to the splitting planes), all in one plane, and repeated points.
std::vector<Cloud> Clouds()
{
  std::mt19937 random(17);
  std::uniform_real_distribution<double> uniform(-5.0, 5.0);
  std::vector<Cloud> clouds;
  Cloud scattered{ "random", {} };
  for (int i = 0; i < 3 * 700; ++i)
  {
    scattered.Points.push_back(uniform(random));
  }
  clouds.push_back(scattered);
  Cloud lattice{ "lattice", {} };
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
      {
        lattice.Points.insert(lattice.Points.end(), { double(i), double(j), double(k) });
      }
  clouds.push_back(lattice);
  Cloud plane{ "plane", {} };
  for (int i = 0; i < 300; ++i)
  {
    plane.Points.insert(plane.Points.end(), { uniform(random), uniform(random), 1.0 });
  }
  clouds.push_back(plane);
  Cloud repeated{ "repeated", {} };
  for (int i = 0; i < 50; ++i)
  {
    // Even ids land here and odd ids on the other position, so a query nearer this one with k = 5
    // must return ids 0, 2, 4, 6, 8 out of 50 equal distances.
    repeated.Points.insert(repeated.Points.end(), { 1.0, 2.0, 3.0 });
    repeated.Points.insert(repeated.Points.end(), { -1.0, 0.0, 0.5 });
  }
  clouds.push_back(repeated);
  return clouds;
}
}

TEST(CPointKdTree, QueriesAgreeWithExhaustiveSearch)
{
  std::mt19937 random(5);
  std::uniform_real_distribution<double> query(-9.0, 9.0);
  for (const Cloud& cloud : Clouds())
  {
    SCOPED_TRACE(cloud.Name);
    const vtkIdType count = static_cast<vtkIdType>(cloud.Points.size() / 3);
    const CPointKdTree tree(cloud.Points.data(), count);
    EXPECT_EQ(tree.GetNumberOfPoints(), count);
    for (int q = 0; q < 200; ++q)
    {
      // Half the queries on lattice positions, where ties at the k-th distance are common.
      double x[3];
      for (double& coordinate : x)
      {
        coordinate = q % 2 == 0 ? query(random) : std::round(query(random) / 2.0);
      }
      const Neighbours all = AllByDistance(cloud.Points, x);
      // 2000 exceeds the largest cloud (700 points), so the complete ranking must come back; the
      // expected range is clamped for the same reason.
      for (int k : { 1, 5, 9, 2000 })
      {
        SCOPED_TRACE("query " + std::to_string(q) + ", k " + std::to_string(k));
        Neighbours nearest;
        tree.FindClosestNPoints(k, x, nearest);
        const Neighbours expected(
          all.begin(), all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(k)));
        ASSERT_EQ(nearest, expected);
      }
      for (double radius : { 0.0, 0.5, 1.0, 3.0 })
      {
        std::vector<vtkIdType> within;
        tree.FindPointsWithinRadius(radius, x, within);
        std::sort(within.begin(), within.end());
        std::vector<vtkIdType> expected;
        for (const auto& entry : all)
        {
          // Points on the sphere itself count: at radius 3, a lattice point offset by (2, 2, 1)
          // has squared distance 9 and belongs to the result.
          if (entry.first <= radius * radius)
          {
            expected.push_back(entry.second);
          }
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(within, expected) << "radius " << radius;
      }
    }
  }
}

TEST(CPointKdTree, EmptySetsAndQueriesFindNothing)
{
  const double x[3] = { 0, 0, 0 };
  // Both containers start filled, so finding them empty proves that a query clears old results
  // even when the tree has no points.
  Neighbours nearest = { { 1.0, 3 } };
  std::vector<vtkIdType> within = { 4 };
  const CPointKdTree empty(nullptr, 0);
  empty.FindClosestNPoints(3, x, nearest);
  empty.FindPointsWithinRadius(10.0, x, within);
  EXPECT_TRUE(nearest.empty());
  EXPECT_TRUE(within.empty());

  const double points[6] = { 0, 0, 0, 1, 1, 1 };
  const CPointKdTree tree(points, 2);
  tree.FindClosestNPoints(0, x, nearest);
  EXPECT_TRUE(nearest.empty());
  // Squaring alone would turn -1 into 1 and admit the point at the origin, so the sign has to
  // matter.
  tree.FindPointsWithinRadius(-1.0, x, within);
  EXPECT_TRUE(within.empty());
  // Ordered comparisons with NaN are false, so a search that merely rejects distances above the
  // limit would let points through.
  tree.FindPointsWithinRadius(std::nan(""), x, within);
  EXPECT_TRUE(within.empty());
}
