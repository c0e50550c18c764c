#include "common/CPointKdTree.h"

#include "common/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessela
{

namespace
{
bool IsFinite(const double x[3])
{
  return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}
}

CPointKdTree::CPointKdTree(const double* coordinates, PointId count) : Coordinates(coordinates)
{
  this->Order.reserve(static_cast<std::size_t>(std::max<PointId>(count, 0)));
  for (PointId id = 0; id < count; ++id)
  {
    if (IsFinite(coordinates + 3 * id))
    {
      this->Order.push_back(id);
    }
  }
  const PointId indexed = this->GetNumberOfPoints();
  if (indexed == 0)
  {
    return;
  }
  // The nodes are numbered in depth-first order, the left subtree before the right one. Since the
  // size of every subtree follows from the number of its points alone, each subtree knows its
  // numbers in advance, and the two halves of the top levels are built side by side: the nodes and
  // the order of the points come out the same as from one thread.
  std::unordered_map<PointId, int> nodeCounts;
  this->Nodes.resize(static_cast<std::size_t>(NodeCount(indexed, nodeCounts)));
  int splitDepth = 0;
  for (int threads = GetNumberOfThreads(); threads > 1; threads = (threads + 1) / 2)
  {
    ++splitDepth;
  }
  this->Build(0, indexed, 0, splitDepth, nodeCounts);
  // The points' coordinates in leaf order, so that a leaf's points are read from one stretch of
  // memory rather than from wherever their ids put them.
  this->LeafCoordinates.resize(static_cast<std::size_t>(3 * indexed));
  for (PointId i = 0; i < indexed; ++i)
  {
    const double* p = coordinates + 3 * this->Order[static_cast<std::size_t>(i)];
    std::copy(p, p + 3, this->LeafCoordinates.data() + 3 * i);
  }
}

int CPointKdTree::NodeCount(PointId count, std::unordered_map<PointId, int>& memo)
{
  if (count <= LeafSize)
  {
    return 1;
  }
  const auto known = memo.find(count);
  if (known != memo.end())
  {
    return known->second;
  }
  const PointId half = count / 2;
  const int nodes = 1 + NodeCount(half, memo) + NodeCount(count - half, memo);
  memo.emplace(count, nodes);
  return nodes;
}

void CPointKdTree::Build(PointId begin,
  PointId end,
  int index,
  int splitDepth,
  const std::unordered_map<PointId, int>& nodeCounts)
{
  Node& node = this->Nodes[static_cast<std::size_t>(index)];
  node.Begin = begin;
  node.End = end;
  double low[3] = { this->Coordinates[3 * this->Order[begin]],
    this->Coordinates[3 * this->Order[begin] + 1], this->Coordinates[3 * this->Order[begin] + 2] };
  double high[3] = { low[0], low[1], low[2] };
  for (PointId i = begin + 1; i < end; ++i)
  {
    const double* p = this->Coordinates + 3 * this->Order[i];
    for (int axis = 0; axis < 3; ++axis)
    {
      low[axis] = std::min(low[axis], p[axis]);
      high[axis] = std::max(high[axis], p[axis]);
    }
  }
  for (int a = 0; a < 3; ++a)
  {
    node.Low[a] =
      std::nextafter(static_cast<float>(low[a]), -std::numeric_limits<float>::infinity());
    node.High[a] =
      std::nextafter(static_cast<float>(high[a]), std::numeric_limits<float>::infinity());
  }
  if (end - begin <= LeafSize)
  {
    return;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a)
  {
    if (high[a] - low[a] > high[axis] - low[axis])
    {
      axis = a;
    }
  }
  // Median split: points before `middle` lie at or below the plane, the rest at or above it.
  const PointId middle = begin + (end - begin) / 2;
  const double* coordinates = this->Coordinates;
  std::nth_element(this->Order.begin() + begin, this->Order.begin() + middle,
    this->Order.begin() + end,
    [coordinates, axis](PointId a, PointId b)
    { return coordinates[3 * a + axis] < coordinates[3 * b + axis]; });
  node.Axis = axis;
  node.Split = coordinates[3 * this->Order[middle] + axis];
  const int left = index + 1;
  const PointId leftCount = middle - begin;
  const int right = left + (leftCount <= LeafSize ? 1 : nodeCounts.at(leftCount));
  node.Children[0] = left;
  node.Children[1] = right;
  // Below a few thousand points a thread costs more than it saves.
  constexpr PointId SmallestSharedRange = 1 << 14;
  if (splitDepth > 0 && end - begin >= SmallestSharedRange)
  {
    ParallelFor(2, 2,
      [&](int half)
      {
        if (half == 0)
        {
          this->Build(begin, middle, left, splitDepth - 1, nodeCounts);
        }
        else
        {
          this->Build(middle, end, right, splitDepth - 1, nodeCounts);
        }
      });
  }
  else
  {
    this->Build(begin, middle, left, 0, nodeCounts);
    this->Build(middle, end, right, 0, nodeCounts);
  }
}

double CPointKdTree::Distance2(PointId position, const double x[3]) const
{
  const double* p = this->LeafCoordinates.data() + 3 * position;
  const double d[3] = { x[0] - p[0], x[1] - p[1], x[2] - p[2] };
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

double CPointKdTree::BoxDistance2(const Node& node, const double x[3]) const
{
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double below = static_cast<double>(node.Low[axis]) - x[axis];
    const double above = x[axis] - static_cast<double>(node.High[axis]);
    const double gap = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
    sum += gap * gap;
  }
  return sum;
}

void CPointKdTree::FindClosestNPoints(int k,
  const double x[3],
  std::vector<std::pair<double, PointId>>& result) const
{
  result.clear();
  if (k <= 0 || this->Order.empty())
  {
    return;
  }
  double offsets[3] = { 0.0, 0.0, 0.0 };
  if (k <= LargestSortedK)
  {
    // Few neighbours (the distance field asks for five): a sorted list whose back is the worst of
    // the best k so far takes a candidate with fewer moves than a heap.
    this->SearchNearest<true>(0, x, 0.0, offsets, static_cast<std::size_t>(k), result);
    return;
  }
  // A max-heap on (squared distance, id): its front is the worst of the best k so far.
  this->SearchNearest<false>(0, x, 0.0, offsets, static_cast<std::size_t>(k), result);
  std::sort_heap(result.begin(), result.end());
}

template <bool Sorted>
void CPointKdTree::SearchNearest(int index,
  const double x[3],
  double cellDistance2,
  double offsets[3],
  std::size_t k,
  std::vector<std::pair<double, PointId>>& best) const
{
  const auto worst = [&best]() -> const std::pair<double, PointId>&
  { return Sorted ? best.back() : best.front(); };
  const Node& node = this->Nodes[index];
  // At exactly the current k-th distance a point could still win a tie by its id, hence >.
  if (best.size() == k && this->BoxDistance2(node, x) > worst().first)
  {
    return;
  }
  if (node.Axis < 0)
  {
    for (PointId i = node.Begin; i < node.End; ++i)
    {
      const PointId id = this->Order[i];
      const std::pair<double, PointId> candidate(this->Distance2(i, x), id);
      if (best.size() == k)
      {
        if (!(candidate < worst()))
        {
          continue;
        }
        if (Sorted)
        {
          best.pop_back();
        }
        else
        {
          std::pop_heap(best.begin(), best.end());
          best.pop_back();
        }
      }
      best.push_back(candidate);
      if (Sorted)
      {
        for (std::size_t j = best.size() - 1; j > 0 && best[j] < best[j - 1]; --j)
        {
          std::swap(best[j], best[j - 1]);
        }
      }
      else
      {
        std::push_heap(best.begin(), best.end());
      }
    }
    return;
  }
  const int axis = node.Axis;
  const double offset = x[axis] - node.Split;
  const int nearer = offset < 0.0 ? node.Children[0] : node.Children[1];
  const int farther = offset < 0.0 ? node.Children[1] : node.Children[0];
  this->SearchNearest<Sorted>(nearer, x, cellDistance2, offsets, k, best);
  // The farther cell lies beyond the plane: its distance from x differs from that of this cell
  // only along the splitting axis (Arya and Mount's incremental distance). At exactly the current
  // k-th distance a point could still win a tie by its id, hence <=.
  const double previous = offsets[axis];
  const double fartherDistance2 = cellDistance2 - previous * previous + offset * offset;
  if (best.size() < k || fartherDistance2 <= worst().first)
  {
    offsets[axis] = offset;
    this->SearchNearest<Sorted>(farther, x, fartherDistance2, offsets, k, best);
    offsets[axis] = previous;
  }
}

void CPointKdTree::FindPointsWithinRadius(double radius,
  const double x[3],
  std::vector<PointId>& result) const
{
  result.clear();
  if (!(radius >= 0.0) || this->Order.empty() || !IsFinite(x))
  {
    return;
  }
  this->SearchRadius(
    0, x, radius * radius, [](double distance2, double radius2) { return distance2 <= radius2; },
    result);
}

void CPointKdTree::FindPointsCloserThan(double radius,
  const double x[3],
  std::vector<PointId>& result) const
{
  result.clear();
  if (!(radius > 0.0) || this->Order.empty() || !IsFinite(x))
  {
    return;
  }
  this->SearchRadius(
    0, x, radius * radius, [](double distance2, double radius2) { return distance2 < radius2; },
    result);
}

template <typename Accept>
void CPointKdTree::SearchRadius(int index,
  const double x[3],
  double radius2,
  Accept accept,
  std::vector<PointId>& result) const
{
  const Node& node = this->Nodes[index];
  if (node.Axis < 0)
  {
    for (PointId i = node.Begin; i < node.End; ++i)
    {
      if (accept(this->Distance2(i, x), radius2))
      {
        result.push_back(this->Order[i]);
      }
    }
    return;
  }
  const double offset = x[node.Axis] - node.Split;
  const int nearer = offset < 0.0 ? node.Children[0] : node.Children[1];
  const int farther = offset < 0.0 ? node.Children[1] : node.Children[0];
  this->SearchRadius(nearer, x, radius2, accept, result);
  // A point beyond the plane lies at least |offset| from x.
  if (offset * offset <= radius2)
  {
    this->SearchRadius(farther, x, radius2, accept, result);
  }
}

}
