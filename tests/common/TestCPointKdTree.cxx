/*
 * Checks the k-d tree's three queries, the closest N points, the points within a radius and the
 * points strictly closer than a radius, against a plain scan over all points. AllByDistance
 * supplies the reference as (squared distance, id) pairs in ascending order, and the expected
 * answers are cut from that list. Comparisons are exact, with no tolerance, so both ties and
 * rounding count. Closest-point results are compared in the order returned, whereas radius results
 * are sorted by id first wherever several points may be found. The remaining tests cover empty
 * input, non-finite values and building on several threads.
 */
#include "common/CPointKdTree.h"
#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tessela
{

namespace
{
using PointId = CPointKdTree::PointId;
using Neighbours = std::vector<std::pair<double, PointId>>;

// Results are compared with == against the tree's own squared distances, so even the order in
// which the axes are summed matters: another order could change the last bit.
double Distance2(const std::vector<double>& points, PointId id, const double x[3])
{
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double d = x[axis] - points[3 * id + axis];
    sum += d * d;
  }
  return sum;
}

// Every point ordered by (squared distance, id): the answer by exhaustion.
Neighbours AllByDistance(const std::vector<double>& points, const double x[3])
{
  Neighbours all;
  for (PointId id = 0; id < static_cast<PointId>(points.size() / 3); ++id)
  {
    all.emplace_back(Distance2(points, id, x), id);
  }
  // Pairs compare by distance first and then by id, so among equally distant points the lowest id
  // comes first. The tree has to break ties the same way to match.
  std::sort(all.begin(), all.end());
  return all;
}

struct Cloud
{
  const char* Name;
  // Coordinates lie flat as x, y, z, so point id starts at 3 * id.
  std::vector<double> Points;
};

// Point sets that stress the splits: random, on a lattice (many equal distances and coordinates
// equal to the splitting planes), all in one plane, repeated points, and random points with many
// exact duplicates (the loose corners that stitching merges).
std::vector<Cloud> Clouds()
{
  // One generator with a fixed seed feeds the sets in turn, so an added draw changes every random
  // set after it.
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
        // 8 * 8 * 8 = 512 points at whole coordinates from 0 to 7, with x running fastest in the
        // ids.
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
    // Even ids all lie at one position and odd ids at the other, so no plane can divide the fifty
    // points that coincide.
    repeated.Points.insert(repeated.Points.end(), { 1.0, 2.0, 3.0 });
    repeated.Points.insert(repeated.Points.end(), { -1.0, 0.0, 0.5 });
  }
  clouds.push_back(repeated);
  Cloud duplicated{ "random with duplicates", {} };
  for (int i = 0; i < 3 * 600; ++i)
  {
    // Dividing by 5 packs the points into -1 to 1, so the small radii find more of them.
    duplicated.Points.push_back(uniform(random) / 5.0);
  }
  for (int i = 0; i < 150; ++i)
  {
    const std::size_t copied = 3 * (random() % 600);
    duplicated.Points.insert(duplicated.Points.end(), duplicated.Points.begin() + copied,
      duplicated.Points.begin() + copied + 3);
  }
  clouds.push_back(duplicated);
  return clouds;
}
}

TEST(CPointKdTree, QueriesAgreeWithExhaustiveSearch)
{
  std::mt19937 random(5);
  // Wider than the clouds, so some queries start well outside the points.
  std::uniform_real_distribution<double> query(-9.0, 9.0);
  for (const Cloud& cloud : Clouds())
  {
    SCOPED_TRACE(cloud.Name);
    const PointId count = static_cast<PointId>(cloud.Points.size() / 3);
    const CPointKdTree tree(cloud.Points.data(), count);
    EXPECT_EQ(tree.GetNumberOfPoints(), count);
    for (int q = 0; q < 200; ++q)
    {
      // A third of the queries on lattice positions, where ties at the k-th distance are common,
      // and a third on points of the set, where the radius queries find exact duplicates.
      double x[3];
      const std::size_t member = 3 * (random() % static_cast<std::size_t>(count));
      for (int axis = 0; axis < 3; ++axis)
      {
        // The middle case halves and rounds: 7.4 becomes 3.7 and then 4, a whole number that can
        // coincide with a lattice coordinate.
        x[axis] = q % 3 == 0
                    ? query(random)
                    : (q % 3 == 1 ? std::round(query(random) / 2.0) : cloud.Points[member + axis]);
      }
      const Neighbours all = AllByDistance(cloud.Points, x);
      // 2000 exceeds the largest set, 750 points, so the tree must return the whole set; the
      // expected range is clipped to match.
      for (int k : { 1, 5, 9, 2000 })
      {
        SCOPED_TRACE("query " + std::to_string(q) + ", k " + std::to_string(k));
        Neighbours nearest;
        tree.FindClosestNPoints(k, x, nearest);
        const Neighbours expected(all.begin(),
          all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(k)));
        ASSERT_EQ(nearest, expected);
      }
      // Radius 1.0 equals the lattice spacing, so neighbours one step away belong to the inclusive
      // answer but not to the strict one.
      for (double radius : { 0.0, 1e-12, 0.05, 0.5, 1.0, 3.0 })
      {
        // Within: distance <= radius; closer than: distance < radius (stitching's tolerance).
        std::vector<PointId> within;
        std::vector<PointId> closer;
        tree.FindPointsWithinRadius(radius, x, within);
        tree.FindPointsCloserThan(radius, x, closer);
        std::sort(within.begin(), within.end());
        std::sort(closer.begin(), closer.end());
        std::vector<PointId> expectedWithin;
        std::vector<PointId> expectedCloser;
        for (const auto& entry : all)
        {
          if (entry.first <= radius * radius)
          {
            expectedWithin.push_back(entry.second);
          }
          if (entry.first < radius * radius)
          {
            expectedCloser.push_back(entry.second);
          }
        }
        // The reference list runs by distance, so the ids taken from it need sorting before they
        // can be compared.
        std::sort(expectedWithin.begin(), expectedWithin.end());
        std::sort(expectedCloser.begin(), expectedCloser.end());
        ASSERT_EQ(within, expectedWithin) << "radius " << radius;
        ASSERT_EQ(closer, expectedCloser) << "radius " << radius;
      }
    }
  }
}

TEST(CPointKdTree, EmptySetsAndQueriesFindNothing)
{
  const double x[3] = { 0, 0, 0 };
  // The result vectors start with stale entries, which shows that a query clears its output even
  // when it finds nothing.
  Neighbours nearest = { { 1.0, 3 } };
  std::vector<PointId> within = { 4 };
  std::vector<PointId> closer = { 5 };
  const CPointKdTree empty(nullptr, 0);
  empty.FindClosestNPoints(3, x, nearest);
  empty.FindPointsWithinRadius(10.0, x, within);
  empty.FindPointsCloserThan(10.0, x, closer);
  EXPECT_TRUE(nearest.empty());
  EXPECT_TRUE(within.empty());
  EXPECT_TRUE(closer.empty());

  const double points[6] = { 0, 0, 0, 1, 1, 1 };
  const CPointKdTree tree(points, 2);
  tree.FindClosestNPoints(0, x, nearest);
  EXPECT_TRUE(nearest.empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The square of -1 is 1, so comparing squares alone would wrongly find the point at the origin;
  // NaN fails every comparison.
  for (double radius : { -1.0, nan })
  {
    SCOPED_TRACE(radius);
    tree.FindPointsWithinRadius(radius, x, within);
    EXPECT_TRUE(within.empty());
    tree.FindPointsCloserThan(radius, x, closer);
    EXPECT_TRUE(closer.empty());
  }
  // One NaN coordinate makes the distance to every point NaN, so no point can count as near.
  const double lost[3] = { nan, 0, 0 };
  tree.FindPointsWithinRadius(10.0, lost, within);
  EXPECT_TRUE(within.empty());
  tree.FindPointsCloserThan(10.0, lost, closer);
  EXPECT_TRUE(closer.empty());
}

TEST(CPointKdTree, LeavesOutNonFinitePointsAndSeparatesTheRadiusComparisons)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ids 2 and 4 hold the NaN and the infinite coordinate. The finite points keep their input ids,
  // so (0, 0.5, 0) is found as 3 although only three points remain.
  const double points[] = { 0, 0, 0, 1, 0, 0, nan, 0, 0, 0, 0.5, 0, 0, inf, 0 };
  const CPointKdTree tree(points, 5);
  EXPECT_EQ(tree.GetNumberOfPoints(), 3);
  const double origin[3] = { 0, 0, 0 };

  // (1, 0, 0) lies exactly at distance 1: within the radius, but not closer than it.
  std::vector<PointId> found;
  tree.FindPointsWithinRadius(1.0, origin, found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<PointId>{ 0, 1, 3 }));
  tree.FindPointsCloserThan(1.0, origin, found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<PointId>{ 0, 3 }));
  // A zero radius holds the coincident point inclusively and nothing strictly.
  tree.FindPointsWithinRadius(0.0, origin, found);
  EXPECT_EQ(found, (std::vector<PointId>{ 0 }));
  tree.FindPointsCloserThan(0.0, origin, found);
  EXPECT_TRUE(found.empty());

  Neighbours nearest;
  tree.FindClosestNPoints(10, origin, nearest);
  // Asking for ten yields the three that exist, nearest first, with squared distances: 0.5 away
  // gives 0.25.
  EXPECT_EQ(nearest, (Neighbours{ { 0.0, 0 }, { 0.25, 3 }, { 1.0, 1 } }));
}

// Large sets are built with the top subtrees on separate threads; the tree must answer as the
// exhaustive search does whatever the number of threads (an odd count gives unequal halves).
TEST(CPointKdTree, LargeSetsBuiltOnSeveralThreadsAnswerExactly)
{
  std::mt19937 random(23);
  std::uniform_real_distribution<double> uniform(-5.0, 5.0);
  std::vector<double> points;
  constexpr int Count = 70001;
  for (int i = 0; i < Count; ++i)
  {
    // Points on rows (as a line scanner gives them) with every tenth one a duplicate.
    if (i % 10 == 9)
    {
      points.insert(points.end(), points.end() - 3, points.end());
      continue;
    }
    // Rounding puts x on multiples of 0.05, for example 1.234 to 24.68, 25 and then 1.25, so many
    // points share an x and splits meet equal coordinates.
    points.insert(points.end(),
      { std::round(uniform(random) * 20.0) / 20.0, uniform(random), 0.1 * uniform(random) });
  }
  const int savedThreads = GetNumberOfThreads();
  for (int threads : { 1, 2, 3 })
  {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Has to precede the construction of the tree, because it is the build that uses the threads.
    SetNumberOfThreads(threads);
    const CPointKdTree tree(points.data(), Count);
    ASSERT_EQ(tree.GetNumberOfPoints(), Count);
    for (int q = 0; q < 40; ++q)
    {
      const double* member = points.data() + 3 * (random() % Count);
      // Keeps the row of an existing point, shifts y by 0.01 on odd queries and draws z from -1 to
      // 1, twice the depth of the points.
      const double x[3] = { member[0], member[1] + 0.01 * (q % 2), uniform(random) * 0.2 };
      const Neighbours all = AllByDistance(points, x);
      Neighbours nearest;
      tree.FindClosestNPoints(9, x, nearest);
      ASSERT_EQ(nearest, Neighbours(all.begin(), all.begin() + 9)) << "query " << q;
      std::vector<PointId> within;
      tree.FindPointsWithinRadius(0.2, x, within);
      std::sort(within.begin(), within.end());
      std::vector<PointId> expected;
      for (const auto& entry : all)
      {
        // Written as a product because 0.2 * 0.2 in double precision differs from the literal 0.04
        // in its last bit, which could matter for a point on the boundary.
        if (entry.first <= 0.2 * 0.2)
        {
          expected.push_back(entry.second);
        }
      }
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(within, expected) << "query " << q;
    }
  }
  SetNumberOfThreads(savedThreads);
}

}
