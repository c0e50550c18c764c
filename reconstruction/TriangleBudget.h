#ifndef TESSELA_TRIANGLEBUDGET_H
#define TESSELA_TRIANGLEBUDGET_H

// How many triangles a target edge length asks for over the data's extent, known as soon as the
// data is read: a run whose target would need more triangles than the mesh kernel can hold is
// refused then, rather than after the distance field and hours of splitting.
//
// The surface's area is taken as half the area of the data's bounding box: within 5 % of a
// sphere's (3 d^2 for pi d^2), exactly a one-sided scan of a plate (a b), and within a factor of
// two of the scanned objects tried (the bunny's surface is 0.84 of it). It is covered by
// equilateral triangles of the target side. A run refused at the kernel's limit of some 700
// million triangles would need far more memory than a workstation has in any case, so the
// estimate aims at the likely count rather than a strict lower bound.

#include "reconstruction/ReconstructionSettings.h"

#include <string>

namespace tessela
{

// The triangles of side edgeLength that cover half the surface of the box bounds (xmin, xmax,
// ymin, ymax, zmin, zmax) with sides a, b, c: (a b + b c + c a) / (sqrt(3) / 4 edgeLength^2).
// A box 2 x 2 x 1 with edge length 0.1 gives about 1848 triangles. 0 for a box with fewer than
// two sides of positive length; infinite for an edge length that is not positive.
double EstimateTriangleCount(const double bounds[6], double edgeLength);

// The target edge length of the uniform remeshing of a single-scan run over a cloud with the
// given bounds, estimated from the settings before the field is computed: the remesher aims at
// the raw surface's mean edge length over CellSizeFactor, and the raw (marching-cubes) edges
// are about as long as the voxel side of the finest level (0.97 of it on the bunny). That side
// is the larger of MinCellSize and the side that fits the box into MaxVolumeSize voxels, where
// the refinement stops.
double EstimateUniformEdgeLength(const double bounds[6], const ReconstructionSettings& settings);

// True when a surface over bounds remeshed to edgeLength fits the mesh kernel
// (CQuillRemeshing::MostTriangles). Otherwise message holds one line that starts with what
// (for example "The target edge length (-E) 1e-09"), gives the estimate and the data's extent,
// and names the kernel's limit.
bool FitsTriangleBudget(const double bounds[6],
  double edgeLength,
  const std::string& what,
  std::string& message);

}

#endif
