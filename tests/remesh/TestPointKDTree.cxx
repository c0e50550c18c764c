/*
 * Checks the tree's radius queries against a plain scan over the same points, then settles the
 * edge cases with a few hand-picked ones. Both tests build a tree, query it into a reused index
 * list and sort that list before comparing hits, so the order in which the tree reports them does
 * not matter.
 */
#include "remesh/PointKDTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

using HMesh::Vec3d;

namespace
{
// Returns indices in ascending order; the radius must come in already squared.
std::vector<std::size_t> BruteForce(const std::vector<Vec3d>& points,
  const Vec3d& query,
  double squaredRadius)
{
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    if (HMesh::sqr_length(points[i] - query) < squaredRadius)
    {
      found.push_back(i);
    }
  }
  return found;
}
}

TEST(PointKDTree, FindsExactlyThePointsOfALinearScan)
{
  // Clustered points (many exact duplicates) and uniform points, queried at points of the set
  // and elsewhere, with radii from "duplicates only" to "a good part of the set".
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Vec3d> points;
  for (int i = 0; i < 2000; ++i)
  {
    points.emplace_back(unit(random), unit(random), unit(random));
  }
  for (int i = 0; i < 500; ++i)
  {
    // The modulus picks among the 2000 uniform points only; push_back accepts an element of its
    // own vector even when it reallocates.
    points.push_back(points[random() % 2000]);
  }
  HMesh::PointKDTree tree;
  tree.build(points);
  EXPECT_EQ(tree.size(), points.size());
  std::vector<std::size_t> found;
  for (double radius : { 1e-12, 0.05, 0.3, 1.0 })
  {
    for (int q = 0; q < 50; ++q)
    {
      // Even q queries a point of the set: at radius 1e-12 it and its duplicates, at distance 0 <
      // 1e-24, must be found.
      const Vec3d query = q % 2 == 0 ? points[random() % points.size()]
                                     : Vec3d(unit(random), unit(random), unit(random));
      tree.points_within(query, radius * radius, found);
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, BruteForce(points, query, radius * radius)) << "radius " << radius;
    }
  }
}

TEST(PointKDTree, ComparesTheDistanceStrictlyAndSkipsNonFinitePoints)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Vec3d> points = { { 0, 0, 0 }, { 1, 0, 0 }, { nan, 0, 0 }, { 0, 0.5, 0 } };
  HMesh::PointKDTree tree;
  tree.build(points);
  EXPECT_EQ(tree.size(), 3u);
  std::vector<std::size_t> found;
  // (1, 0, 0) lies exactly at distance 1 and is left out.
  tree.points_within({ 0, 0, 0 }, 1.0, found);
  std::sort(found.begin(), found.end());
  // Index 3 is the position in the input, not shifted by the skipped point 2.
  EXPECT_EQ(found, (std::vector<std::size_t>{ 0, 3 }));
  // The list still holds 0 and 3 here, so an empty result also shows that a query discards earlier
  // hits.
  tree.points_within({ nan, 0, 0 }, 1.0, found);
  EXPECT_TRUE(found.empty());
  tree.points_within({ 0, 0, 0 }, 0.0, found);
  EXPECT_TRUE(found.empty()) << "a zero radius holds no point under a strict comparison";

  HMesh::PointKDTree empty;
  empty.build({});
  empty.points_within({ 0, 0, 0 }, 1.0, found);
  EXPECT_TRUE(found.empty());
}
