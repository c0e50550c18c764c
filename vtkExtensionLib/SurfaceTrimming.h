#ifndef TESSELA_SURFACETRIMMING_H
#define TESSELA_SURFACETRIMMING_H

// Cutting a raw level-set surface down to the neighbourhood of the data before it is remeshed.
//
// An implicit reconstruction of an open scan closes itself far from the data; the crop after
// the remeshing throws that closure away again. Remeshing it first costs most of the remeshing
// time for nothing, so the faces that lie far (along the surface) from every vertex covered by
// data are dropped beforehand. The distance kept must reach beyond everything the crop could
// keep: the crop keeps uncovered regions only while they lie within its maximum hole depth of
// the covered surface (along the surface edges), so a surface trimmed at that depth plus a
// margin crops to the same border as the untrimmed one.

#include <vtkSmartPointer.h>

#include <vector>

class vtkPointSet;
class vtkPolyData;

namespace tessela
{

// The distance along the surface edges from every vertex of surface to the nearest covered
// vertex (one with a point of data within coverageRadius), explored up to limit; vertices
// farther than limit (or in parts without a covered vertex) get +infinity. One value per point.
// Multi-source Dijkstra over the edges of the polygons; the result does not depend on threads.
void DistanceFromCoverage(vtkPolyData* surface,
  vtkPointSet* data,
  double coverageRadius,
  double limit,
  std::vector<double>& distance);

// A copy of surface with only its polygons that have a vertex within keepDistance (along the
// surface edges) of a covered vertex, and only the points those polygons use (in their old
// order). Point data is not carried over. Returns surface itself, unchanged, when every polygon
// is kept, and an empty surface when data is empty or covers nothing.
vtkSmartPointer<vtkPolyData> TrimFarFromCoverage(vtkPolyData* surface,
  vtkPointSet* data,
  double coverageRadius,
  double keepDistance);

}

#endif
