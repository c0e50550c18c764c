#include "vtkExtensionLib/PointThinning.h"

#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
using Cube = std::array<long, 3>;

// A jittered lattice of side x side x side points, one unit apart, each within 0.3 of its
// lattice position, listed in a shuffled order so that ids say nothing about positions.
std::vector<double> ShuffledLattice(int side, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<std::array<double, 3>> points;
  for (int k = 0; k < side; ++k)
  {
    for (int j = 0; j < side; ++j)
    {
      for (int i = 0; i < side; ++i)
      {
        points.push_back({ i + jitter(random), j + jitter(random), k + jitter(random) });
      }
    }
  }
  std::shuffle(points.begin(), points.end(), random);
  std::vector<double> flat;
  for (const auto& p : points)
  {
    flat.insert(flat.end(), p.begin(), p.end());
  }
  return flat;
}

// The cube of every point: cubes of side `cell` aligned at the smallest coordinates.
std::vector<Cube> CubesOf(const std::vector<double>& points, double cell)
{
  double low[3] = { points[0], points[1], points[2] };
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    low[i % 3] = std::min(low[i % 3], points[i]);
  }
  std::vector<Cube> cubes;
  for (std::size_t id = 0; id < points.size() / 3; ++id)
  {
    Cube cube;
    for (int axis = 0; axis < 3; ++axis)
    {
      cube[axis] = static_cast<long>(std::floor((points[3 * id + axis] - low[axis]) / cell));
    }
    cubes.push_back(cube);
  }
  return cubes;
}
}

TEST(PointThinning, KeepsTheSmallestIdOfEveryOccupiedCube)
{
  const std::vector<double> points = ShuffledLattice(12, 7);
  const std::int64_t count = static_cast<std::int64_t>(points.size() / 3);
  for (const double cell : { 0.7, 2.0, 3.5 })
  {
    SCOPED_TRACE("cube side " + std::to_string(cell));
    // The truth by brute force: the smallest id in each occupied cube.
    const std::vector<Cube> cubes = CubesOf(points, cell);
    std::map<Cube, std::int64_t> smallest;
    for (std::int64_t id = 0; id < count; ++id)
    {
      auto found = smallest.find(cubes[id]);
      if (found == smallest.end())
      {
        smallest.emplace(cubes[id], id);
      }
      else
      {
        found->second = std::min(found->second, id);
      }
    }
    std::vector<std::int64_t> expected;
    for (const auto& entry : smallest)
    {
      expected.push_back(entry.second);
    }
    std::sort(expected.begin(), expected.end());

    std::vector<std::int64_t> kept = ThinPoints(points.data(), count, cell);
    ASSERT_EQ(kept.size(), expected.size());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
  }
}

TEST(PointThinning, WithoutACellSizeKeepsEveryPointOnce)
{
  const std::vector<double> points = ShuffledLattice(6, 3);
  const std::int64_t count = static_cast<std::int64_t>(points.size() / 3);
  for (const double cell : { 0.0, -1.0, std::nan("") })
  {
    SCOPED_TRACE("cube side " + std::to_string(cell));
    std::vector<std::int64_t> kept = ThinPoints(points.data(), count, cell);
    std::sort(kept.begin(), kept.end());
    std::vector<std::int64_t> all(static_cast<std::size_t>(count));
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(kept, all);
  }
  // Coincident points are all kept too, and a single cube holds them.
  const std::vector<double> same = { 1, 2, 3, 1, 2, 3, 1, 2, 3 };
  EXPECT_EQ(ThinPoints(same.data(), 3, 0.0).size(), 3u);
  EXPECT_EQ(ThinPoints(same.data(), 3, 1.0), std::vector<std::int64_t>{ 0 });
  EXPECT_TRUE(ThinPoints(same.data(), 0, 1.0).empty());
}

// The kept points come in the order of their cubes along a space-filling curve: consecutive ones
// lie close together, however the input was ordered. On the shuffled lattice consecutive input
// points lie about half the lattice apart.
TEST(PointThinning, KeptPointsFollowEachOtherInSpace)
{
  const int side = 20;
  const std::vector<double> points = ShuffledLattice(side, 11);
  const std::int64_t count = static_cast<std::int64_t>(points.size() / 3);
  auto meanStep = [&](const std::vector<std::int64_t>& order)
  {
    double sum = 0.0;
    for (std::size_t i = 1; i < order.size(); ++i)
    {
      const double* a = points.data() + 3 * order[i - 1];
      const double* b = points.data() + 3 * order[i];
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
    }
    return sum / static_cast<double>(order.size() - 1);
  };
  std::vector<std::int64_t> inputOrder(static_cast<std::size_t>(count));
  std::iota(inputOrder.begin(), inputOrder.end(), 0);
  ASSERT_GT(meanStep(inputOrder), 0.3 * side);
  for (const double cell : { 0.0, 2.0 })
  {
    SCOPED_TRACE("cube side " + std::to_string(cell));
    // A Z-order curve steps to a neighbouring cube most of the time and jumps rarely: on average
    // a few cube sides (or, without thinning, a few lattice units).
    const double unit = std::max(cell, 1.0);
    EXPECT_LT(meanStep(ThinPoints(points.data(), count, cell)), 3.0 * unit);
  }
}

TEST(PointThinning, SameResultOnAnyNumberOfThreads)
{
  // Large enough to be sorted in several blocks.
  const std::vector<double> points = ShuffledLattice(60, 5);
  const std::int64_t count = static_cast<std::int64_t>(points.size() / 3);
  SetNumberOfThreads(1);
  const std::vector<std::int64_t> single = ThinPoints(points.data(), count, 1.5);
  const std::vector<std::int64_t> unthinned = ThinPoints(points.data(), count, 0.0);
  for (const int threads : { 2, 3, 4 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SetNumberOfThreads(threads);
    EXPECT_EQ(ThinPoints(points.data(), count, 1.5), single);
    EXPECT_EQ(ThinPoints(points.data(), count, 0.0), unthinned);
  }
  SetNumberOfThreads(0);
}

}
