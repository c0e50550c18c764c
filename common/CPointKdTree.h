#ifndef TESSELA_CPOINTKDTREE_H
#define TESSELA_CPOINTKDTREE_H

// CPointKdTree: k-nearest and radius queries over a fixed array of points, by a k-d tree
// (Bentley 1975; Friedman, Bentley and Finkel 1977). Each node splits its points at the median
// of the axis along which they spread most; leaves hold at most LeafSize points. A query walks
// the nearer child first and enters the farther one only when that child's cell comes within the
// current search distance (the cell distance kept incrementally, Arya and Mount 1993).
//
// Unlike a grid of uniform buckets, the cost of a nearest-point query does not grow with the
// cube of the distance to the data: a query point deep inside a closed surface (a voxel at the
// centre of a sphere of samples) only searches the leaves whose boxes come within the distance of
// the points it finds. That is what the distance field of a coarse grid needs, where most voxels
// lie far from the data.
//
// Two users with different needs share it: the distance field asks for the k nearest points or
// all points within a radius of a voxel, and the mesh kernel's stitching asks for the boundary
// vertices strictly closer than a tolerance. It includes no toolkit header, so that the kernel
// may use it.
//
// The tree never changes after construction and the queries are const and keep their state in
// the caller's result vector, so any number of threads may query one tree at the same time.
// Answers do not depend on the tree's shape: k-nearest returns the k points first in the order of
// (squared distance, id), so a tie at the k-th distance goes to the smaller id.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessela
{

class CPointKdTree
{
public:
  // A point's index in the coordinate array given to the constructor.
  using PointId = std::int64_t;

  // Largest number of points in a leaf: small enough to prune well, large enough to keep the
  // recursion shallow.
  static constexpr int LeafSize = 16;

  // Up to this many neighbours the k-nearest search keeps them in a sorted list, beyond in a heap.
  static constexpr int LargestSortedK = 16;

  // Indexes `count` points stored as x, y, z triples at `coordinates`, which must stay valid and
  // unchanged while the tree is used. A point with a non-finite coordinate is left out: no
  // finite distance to it exists, and a NaN would break the order the median split relies on.
  CPointKdTree(const double* coordinates, PointId count);

  // The number of points indexed: those given, less the ones left out.
  PointId GetNumberOfPoints() const { return static_cast<PointId>(this->Order.size()); }

  // The indexed ids in the tree's order: every subtree holds a contiguous run of it, so any run
  // gathers points that lie close together. The same on any number of threads.
  const std::vector<PointId>& GetSpatialOrder() const { return this->Order; }

  // The min(k, count) closest points to x as (squared distance, id), ordered by squared distance
  // and then id.
  void FindClosestNPoints(int k,
    const double x[3],
    std::vector<std::pair<double, PointId>>& result) const;

  // Every point at distance <= radius from x, in no particular order. A negative or NaN radius,
  // or an x with a non-finite coordinate, finds nothing.
  void FindPointsWithinRadius(double radius, const double x[3], std::vector<PointId>& result) const;

  // Every point at distance strictly less than radius from x, in no particular order: the points
  // to merge with x under a tolerance. A radius that is not positive, or an x with a non-finite
  // coordinate, finds nothing.
  void FindPointsCloserThan(double radius, const double x[3], std::vector<PointId>& result) const;

private:
  struct Node
  {
    PointId Begin = 0; // range of Order held by the node
    PointId End = 0;
    int Axis = -1;      // -1 for a leaf
    double Split = 0.0; // coordinate of the splitting plane along Axis
    int Children[2] = { -1, -1 };
    // The bounding box of the node's points, rounded outwards to single precision: far from the
    // data it bounds the distance to a node much more tightly than the cell between the
    // splitting planes.
    float Low[3] = { 0.0f, 0.0f, 0.0f };
    float High[3] = { 0.0f, 0.0f, 0.0f };
  };

  // The number of nodes of a subtree of `count` points (memo: the counts already known).
  static int NodeCount(PointId count, std::unordered_map<PointId, int>& memo);
  // Fills the subtree of the points Order[begin, end) from node `index` on; its two halves are
  // built on two threads while splitDepth is positive.
  void Build(PointId begin,
    PointId end,
    int index,
    int splitDepth,
    const std::unordered_map<PointId, int>& nodeCounts);
  // Squared distance from x to the point at `position` of Order.
  double Distance2(PointId position, const double x[3]) const;
  // Squared distance from x to the node's box (0 inside it); never more than the distance to any
  // of the node's points.
  double BoxDistance2(const Node& node, const double x[3]) const;
  // cellDistance2: squared distance from x to the node's cell, offsets: its parts per axis. best
  // holds the best k so far, as a list sorted by (squared distance, id) or as a max-heap.
  template <bool Sorted>
  void SearchNearest(int node,
    const double x[3],
    double cellDistance2,
    double offsets[3],
    std::size_t k,
    std::vector<std::pair<double, PointId>>& best) const;
  // Collects the points whose squared distance d2 from x passes accept(d2).
  template <typename Accept>
  void SearchRadius(int node,
    const double x[3],
    double radius2,
    Accept accept,
    std::vector<PointId>& result) const;

  const double* Coordinates;
  std::vector<PointId> Order; // ids of the finite points, grouped by leaf
  // The coordinates of Order's points in its order (three doubles a point): a copy that costs
  // 24 bytes a point and saves a cache miss for most points a query examines.
  std::vector<double> LeafCoordinates;
  std::vector<Node> Nodes;
};

}

#endif
