#ifndef TESSELA_CPOINTNEIGHBOURSEARCH_H
#define TESSELA_CPOINTNEIGHBOURSEARCH_H

// CPointNeighbourSearch: radius, k-nearest and closest-point queries over a fixed set of points,
// with answers that do not depend on how the spatial index buckets the points.
//
// The index is the toolkit's static point locator (built once, fast to build, safe for concurrent
// queries once built). Its raw answers come in bucket order and break distance ties arbitrarily,
// which would make clique growth and neighbourhood choice depend on the bucket size. This class
// therefore puts every answer in a canonical order:
//   - radius queries return every point at distance <= radius, in ascending id order;
//   - k-nearest queries return the k points that come first when ordered by (distance, id),
//     in that order, so a tie at the k-th distance is settled by the smaller id;
//   - closest-point queries return the smallest id among the equally closest points.
//
// The points must have finite coordinates (see AllCoordinatesFinite in PointStatistics.h); the
// caller checks that before building a search, since a non-finite bound breaks the bucketing.

#include <vtkSmartPointer.h>
#include <vtkType.h>

class vtkIdList;
class vtkPoints;
class vtkPolyData;
class vtkStaticPointLocator;

class CPointNeighbourSearch
{
public:
  // Mean number of points per bucket of the index; a tuning value only, the answers do not depend
  // on it.
  static constexpr int DefaultPointsPerBucket = 8;

  // Indexes the given points (kept by reference; they must not change while the search lives).
  explicit CPointNeighbourSearch(vtkPoints* points, int pointsPerBucket = DefaultPointsPerBucket);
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

private:
  double Distance2(vtkIdType id, const double x[3]) const;
  double LocatorRadius(double radius, const double x[3]) const;

  vtkPoints* Points;
  // The coordinates read directly when they are stored as contiguous doubles or floats (the
  // usual case), which saves a virtual call per candidate; null otherwise.
  const double* DoubleCoordinates = nullptr;
  const float* FloatCoordinates = nullptr;
  vtkIdType NumberOfPoints;
  vtkSmartPointer<vtkPolyData> Holder;
  vtkSmartPointer<vtkStaticPointLocator> Locator;
  double Center[3] = { 0.0, 0.0, 0.0 }; // centre of the points' bounding box
  double HalfDiagonal = 0.0;            // half the bounding box diagonal
};

#endif
