#ifndef TESSELA_CPOINTNEIGHBOURSEARCH_H
#define TESSELA_CPOINTNEIGHBOURSEARCH_H

// CPointNeighbourSearch: radius, k-nearest and closest-point queries over a fixed set of points,
// with answers that do not depend on how the spatial index splits the points.
//
// The index is the shared point k-d tree (safe for concurrent queries once built, and its answers
// already come ranked by squared distance and id), which reads the coordinates in place when they
// are stored as contiguous doubles. Every answer comes in a canonical order, so that clique growth
// and neighbourhood choice do not depend on how the index splits the points:
//   - radius queries return every point at distance <= radius, in ascending id order;
//   - k-nearest queries return the k points that come first when ordered by (distance, id),
//     in that order, so a tie at the k-th distance is settled by the smaller id;
//   - closest-point queries return the smallest id among the equally closest points.
//
// The points must have finite coordinates (see AllCoordinatesFinite in PointStatistics.h); the
// caller checks that before building a search: the index leaves a non-finite point out.

#include "common/CPointKdTree.h"

#include <vtkType.h>

#include <memory>
#include <vector>

class vtkIdList;
class vtkPoints;

namespace tessela
{

class CPointNeighbourSearch
{
public:
  // Indexes the given points (kept by reference; they must not change while the search lives).
  explicit CPointNeighbourSearch(vtkPoints* points);
  ~CPointNeighbourSearch();
  CPointNeighbourSearch(const CPointNeighbourSearch&) = delete;
  CPointNeighbourSearch& operator=(const CPointNeighbourSearch&) = delete;

  vtkIdType GetNumberOfPoints() const { return this->NumberOfPoints; }

  // Every point within radius (inclusive) of x, ascending ids. A negative or NaN radius finds
  // nothing; an infinite one finds every point.
  void FindPointsWithinRadius(double radius, const double x[3], vtkIdList* result) const;

  // The count closest points to x ordered by (distance, id); fewer when the set is smaller.
  void FindClosestNPoints(int count, const double x[3], vtkIdList* result) const;

  // The closest point to x, the smallest id on ties; -1 for an empty set.
  vtkIdType FindClosestPoint(const double x[3]) const;

  // Every indexed id once, ordered so that any run of the list holds points lying close
  // together (the index's own order; the same on any number of threads). Empty for an empty set.
  std::vector<vtkIdType> GetSpatialOrder() const;

private:
  vtkIdType NumberOfPoints;
  // The coordinates as contiguous doubles: the points' own array when it is one (the usual case),
  // otherwise the widened copy.
  const double* DoubleCoordinates = nullptr;
  std::vector<double> Widened;
  std::unique_ptr<CPointKdTree> Tree;
};

}

#endif
