#include "vtkExtensionLib/PointThinning.h"

#include "common/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessela
{

namespace
{
// Bits of a cube index per axis in the 63-bit Morton code.
constexpr int MortonBitsPerAxis = 21;
constexpr std::uint64_t LargestCubeIndex = (std::uint64_t(1) << MortonBitsPerAxis) - 1;
// Points per sorting block: each block is sorted on its own thread, then the blocks are merged.
constexpr std::int64_t SmallestSortBlock = 1 << 16;

// The 21 low bits of v spread to every third bit.
std::uint64_t SpreadBits(std::uint64_t v)
{
  v &= LargestCubeIndex;
  v = (v | (v << 32)) & 0x001f00000000ffffULL;
  v = (v | (v << 16)) & 0x001f0000ff0000ffULL;
  v = (v | (v << 8)) & 0x100f00f00f00f00fULL;
  v = (v | (v << 4)) & 0x10c30c30c30c30c3ULL;
  v = (v | (v << 2)) & 0x1249249249249249ULL;
  return v;
}

using KeyedId = std::pair<std::uint64_t, std::int64_t>;

// Sorts by (key, id) in blocks on all threads, then merges the blocks in order; the result is
// the one sorted sequence, whatever the number of threads.
void SortKeyedIds(std::vector<KeyedId>& keyed)
{
  const std::int64_t count = static_cast<std::int64_t>(keyed.size());
  const int threads = GetNumberOfThreads();
  const int blocks = static_cast<int>(
    std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count / SmallestSortBlock)));
  std::vector<std::int64_t> starts;
  for (int b = 0; b <= blocks; ++b)
  {
    starts.push_back(count * b / blocks);
  }
  ParallelFor(blocks, blocks,
    [&](int b) { std::sort(keyed.begin() + starts[b], keyed.begin() + starts[b + 1]); });
  for (int width = 1; width < blocks; width *= 2)
  {
    for (int b = 0; b + width < blocks; b += 2 * width)
    {
      const std::int64_t end = starts[std::min(blocks, b + 2 * width)];
      std::inplace_merge(
        keyed.begin() + starts[b], keyed.begin() + starts[b + width], keyed.begin() + end);
    }
  }
}
}

std::vector<std::int64_t> ThinPoints(const double* points, std::int64_t count, double cellSize)
{
  std::vector<std::int64_t> kept;
  if (count <= 0)
  {
    return kept;
  }
  double low[3] = { points[0], points[1], points[2] };
  double high[3] = { points[0], points[1], points[2] };
  for (std::int64_t id = 1; id < count; ++id)
  {
    for (int axis = 0; axis < 3; ++axis)
    {
      low[axis] = std::min(low[axis], points[3 * id + axis]);
      high[axis] = std::max(high[axis], points[3 * id + axis]);
    }
  }
  const double widest = std::max({ high[0] - low[0], high[1] - low[1], high[2] - low[2] });
  const bool thin = cellSize > 0.0 && std::isfinite(cellSize);
  // Without thinning the cubes only order the points: the finest the code can hold.
  double side = std::max(thin ? cellSize : 0.0, widest / static_cast<double>(LargestCubeIndex));
  if (!(side > 0.0))
  {
    side = 1.0; // all points coincide
  }

  std::vector<KeyedId> keyed(static_cast<std::size_t>(count));
  const int threads = GetNumberOfThreads();
  ParallelFor(threads, threads,
    [&](int part)
    {
      const std::int64_t begin = count * part / threads;
      const std::int64_t end = count * (part + 1) / threads;
      for (std::int64_t id = begin; id < end; ++id)
      {
        std::uint64_t code = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
          const double cube = std::floor((points[3 * id + axis] - low[axis]) / side);
          const auto index =
            static_cast<std::uint64_t>(std::min(static_cast<double>(LargestCubeIndex), cube));
          code |= SpreadBits(index) << axis;
        }
        keyed[static_cast<std::size_t>(id)] = KeyedId(code, id);
      }
    });
  SortKeyedIds(keyed);

  kept.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i)
  {
    // Sorted by (cube, id): the first of each cube has the smallest id.
    if (!thin || i == 0 || keyed[i].first != keyed[i - 1].first)
    {
      kept.push_back(keyed[i].second);
    }
  }
  kept.shrink_to_fit();
  return kept;
}

}
