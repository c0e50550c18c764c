#ifndef HMESH_POINTKDTREE_H
#define HMESH_POINTKDTREE_H

#include "remesh/Vec3d.h"

#include <cstddef>
#include <vector>

namespace HMesh
{

/// A static, balanced 3-D k-d tree over a set of points for radius queries, used to find
/// coincident vertices when loose polygons are stitched into one mesh.
///
/// Built in O(n log n) by median splits along the widest axis of each range; a radius query
/// costs O(log n + k) for k points found on well-spread data. Points with a non-finite
/// coordinate are left out of the tree (no finite distance to them exists).
class PointKDTree
{
public:
  /// Builds the tree over a copy of the points; point i is reported as index i.
  void build(const std::vector<Vec3d>& points);

  /// Replaces result with the indices of all points whose squared distance to query is
  /// strictly less than squaredRadius, in no particular order.
  void points_within(const Vec3d& query,
    double squaredRadius,
    std::vector<std::size_t>& result) const;

  std::size_t size() const { return this->Order.size(); }

private:
  void Build(std::size_t begin, std::size_t end);
  void Query(std::size_t begin,
    std::size_t end,
    const Vec3d& query,
    double squaredRadius,
    std::vector<std::size_t>& result) const;

  std::vector<Vec3d> Points;
  // Tree layout: the range [begin, end) has its splitting point at the middle index, the lower
  // half before it and the upper half after it; Axis holds that point's splitting axis.
  std::vector<std::size_t> Order;
  std::vector<unsigned char> Axis;
};

} // namespace HMesh

#endif
