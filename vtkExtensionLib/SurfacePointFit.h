#ifndef TESSELA_SURFACEPOINTFIT_H
#define TESSELA_SURFACEPOINTFIT_H

// Moving the vertices of a reconstructed surface onto a local fit of the points it was made
// from, within a bound.
//
// The regularised distance field is smoother than the data where the data has detail (bumps a
// few voxels wide, the rims of ridges), and its zero level lies off the points there by a
// fraction of a voxel. Each vertex is therefore compared with the points near it: in the frame
// of the vertex's normal, the heights of its NeighbourCount nearest points above the tangent
// plane are fitted by a quadratic height function (weighted least squares with weights
// (1 - (r / R)^2)^2 of the tangential distance r, R just beyond the farthest neighbour), the
// moving least-squares surface of Levin (1998) in its simplest form. The fit's height at the
// vertex is the offset of the data's surface. A quadratic follows the curvature of the
// neighbourhood, so a curved surface does not pull the vertex inwards as a plane or an average
// would.
//
// Noise must not come back: the fit runs over NeighbourCount points, enough that their noise
// averages out in the six unknowns (on a sphere with noise of 1 % of its radius the error
// against the true shape shrinks rather than grows). A neighbourhood the quadratic cannot
// describe (a sharp edge, two sheets) is kept out of the fit: neighbours whose normal turns
// away from the vertex's (the other face of an edge), or that lie farther from the tangent plane
// than from the vertex along it (another sheet), are left out, so that a vertex near an edge
// follows the plane of its own face. Too few neighbours left or a singular fit (the rim of a
// hole far off) leave the vertex where it is, and no move is longer than MaxShift.
//
// Vertices are fitted independently from the positions before the step, each on one thread
// writing only its own result, so the result does not depend on the number of threads.

#include <vtkType.h>

class vtkDataArray;
class vtkPoints;
class vtkPolyData;

namespace tessela
{

struct SurfacePointFitOptions
{
  // Nearest data points per vertex: enough that noise averages out in the fit's six unknowns.
  int NeighbourCount = 60;
  // Largest move of a vertex (model units); a fraction of the field's voxel spacing.
  double MaxShift = 0.0;
  // A vertex whose nearest data point is farther than this is not moved (model units): the
  // surface there closes a hole or lies beyond the data, and no fit describes it.
  double MaxDataDistance = 0.0;
  // Neighbours whose normal makes a larger angle than acos(NormalAgreement) with the vertex's
  // (either way round) belong to another face of an edge or another sheet, and are left out.
  double NormalAgreement = 0.8;
  // Threads (0 all).
  int Threads = 0;
};

struct SurfacePointFitSummary
{
  vtkIdType Moved = 0;       // vertices given a new position
  double MeanShift = 0.0;    // mean length of the moves, over the moved vertices
  double LargestShift = 0.0; // the longest move
};

// The fitted offset of one vertex: p its position, normal its unit normal, the neighbours as x,
// y, z triples, their unit normals likewise or null when unknown. Returns the signed move along the
// normal within the bound, 0 when the fit is not possible (too few neighbours near the tangent
// plane, a singular fit).
double FitOffsetAlongNormal(const double p[3],
  const double normal[3],
  const double* neighbours,
  const double* neighbourNormals,
  int count,
  const SurfacePointFitOptions& options);

// Moves the vertices of the triangle surface onto the fit of data (normals from the triangles,
// area-weighted; dataNormals, when not null, holds one unit normal per data point), replaces its
// point normals by the new area-weighted ones when it has a "Normals" array, and returns what
// moved. A surface without points or triangles, an empty data set or a MaxShift that is not
// positive leaves the surface as it is.
SurfacePointFitSummary FitSurfaceToPoints(vtkPolyData* surface,
  vtkPoints* data,
  vtkDataArray* dataNormals,
  const SurfacePointFitOptions& options);

}

#endif
