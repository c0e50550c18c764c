#include "remesh/PointKDTree.h"

#include <algorithm>
#include <cmath>

namespace HMesh
{

void PointKDTree::build(const std::vector<Vec3d>& points)
{
  this->Points = points;
  this->Order.clear();
  this->Order.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const Vec3d& p = points[i];
    // A NaN would break the strict weak order that the median split relies on.
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
    {
      this->Order.push_back(i);
    }
  }
  this->Axis.assign(this->Order.size(), 0);
  this->Build(0, this->Order.size());
}

void PointKDTree::Build(std::size_t begin, std::size_t end)
{
  while (end - begin > 1)
  {
    // Split along the widest extent of the range so that clustered data stays balanced.
    Vec3d lo = this->Points[this->Order[begin]];
    Vec3d hi = lo;
    for (std::size_t i = begin + 1; i < end; ++i)
    {
      const Vec3d& p = this->Points[this->Order[i]];
      for (int k = 0; k < 3; ++k)
      {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
    {
      if (hi[k] - lo[k] > hi[axis] - lo[axis])
      {
        axis = k;
      }
    }
    const std::size_t middle = begin + (end - begin) / 2;
    std::nth_element(this->Order.begin() + begin,
      this->Order.begin() + middle,
      this->Order.begin() + end,
      [this, axis](std::size_t a, std::size_t b)
      { return this->Points[a][axis] < this->Points[b][axis]; });
    this->Axis[middle] = static_cast<unsigned char>(axis);
    // Recurse into the smaller half and loop on the larger one to bound the stack depth.
    if (middle - begin < end - middle - 1)
    {
      this->Build(begin, middle);
      begin = middle + 1;
    }
    else
    {
      this->Build(middle + 1, end);
      end = middle;
    }
  }
}

void PointKDTree::points_within(const Vec3d& query,
  double squaredRadius,
  std::vector<std::size_t>& result) const
{
  result.clear();
  if (!(squaredRadius > 0.0) || !std::isfinite(query.x) || !std::isfinite(query.y) ||
      !std::isfinite(query.z))
  {
    return;
  }
  this->Query(0, this->Order.size(), query, squaredRadius, result);
}

void PointKDTree::Query(std::size_t begin,
  std::size_t end,
  const Vec3d& query,
  double squaredRadius,
  std::vector<std::size_t>& result) const
{
  while (begin < end)
  {
    const std::size_t middle = begin + (end - begin) / 2;
    const std::size_t index = this->Order[middle];
    const Vec3d& p = this->Points[index];
    if (sqr_length(p - query) < squaredRadius)
    {
      result.push_back(index);
    }
    if (end - begin == 1)
    {
      return;
    }
    const int axis = this->Axis[middle];
    const double offset = query[axis] - p[axis];
    // The near side always needs a visit; the far side only when the ball crosses the plane.
    const bool queryBelow = offset < 0.0;
    if (offset * offset < squaredRadius)
    {
      if (queryBelow)
      {
        this->Query(middle + 1, end, query, squaredRadius, result);
        end = middle;
      }
      else
      {
        this->Query(begin, middle, query, squaredRadius, result);
        begin = middle + 1;
      }
    }
    else if (queryBelow)
    {
      end = middle;
    }
    else
    {
      begin = middle + 1;
    }
  }
}

} // namespace HMesh
