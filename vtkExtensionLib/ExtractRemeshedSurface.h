#ifndef TESSELA_EXTRACTREMESHEDSURFACE_H
#define TESSELA_EXTRACTREMESHEDSURFACE_H

// Turning a distance-field volume into a checked, repaired and remeshed triangle surface.
//
// The level set is extracted either by the continuation polygoniser (CImplicitPolygoniser,
// after Bloomenthal 1994; always the zero level of the implicit function) or by sampling the
// implicit function on the field's grid and contouring the samples at the iso-value (marching
// cubes). The raw surface is then, by remesh mode:
//   0  returned as it is;
//   1  checked for non-manifold edges (repaired by removing the triangles on them when the
//      check fails), remeshed to a uniform or per-place goal edge length with CQuillRemeshing
//      (isotropic remeshing after Botsch and Kobbelt 2004, vertices projected onto the zero
//      level) and given consistent point normals;
//   2  only projected onto the zero level by the remesher's ternary-search form.
//
// Result codes: ExtractionFailed (output untouched, message says why), ExtractionSucceeded,
// ExtractionWithFallback (success, but the raw surface was returned or the surface had to be
// repaired; message says which).

#include "remesh/GradientDirection.h"

#include <string>

class vtkImageData;
class vtkImplicitFunction;
class vtkPointSet;
class vtkPolyData;

namespace tessela
{

constexpr int ExtractionFailed = 0;
constexpr int ExtractionSucceeded = 1;
constexpr int ExtractionWithFallback = 2;

// Extraction methods (SurfaceExtractionOptions::Polygoniser).
constexpr int BloomenthalPolygoniser = 0;
constexpr int MarchingCubesPolygoniser = 1; // as is every value other than 0

// What happens to the raw surface (SurfaceExtractionOptions::RemeshMode).
constexpr int NoRemeshing = 0;
constexpr int CheckRepairAndRemesh = 1;
constexpr int ProjectionOnly = 2;

// How a surface is extracted and remeshed. The defaults: marching cubes at the zero level, then
// the consistency check, the repair when needed and uniform remeshing at the raw mean edge
// length.
struct SurfaceExtractionOptions
{
  // BloomenthalPolygoniser, or any other value for marching cubes.
  int Polygoniser = MarchingCubesPolygoniser;
  // The polygoniser's cube size is the field's x spacing divided by it; the uniform remesher
  // aims at the raw mean edge length divided by it (no scaling when it is not positive).
  double CellSizeFactor = 1.0;
  // NoRemeshing, CheckRepairAndRemesh or ProjectionOnly.
  int RemeshMode = CheckRepairAndRemesh;
  // Null, or points whose double point scalars are wanted edge lengths (not owned).
  vtkPolyData* TargetLengthSource = nullptr;
  // The remesher's last projection takes the vertices onto the level set itself
  // (CQuillRemeshing::PreciseProjectionTolerance) rather than within a tenth of the goal length
  // of it: for a surface that is the result rather than an intermediate one.
  bool PreciseProjection = false;
  // Allow removing the triangles on non-manifold edges.
  bool TryRepair = true;
  // Contour value of marching cubes (the polygoniser follows the zero level).
  double IsoValue = 0.0;
  // Which way the implicit function's gradient points; the remesher's projections depend on it.
  // Downhill is that of a vtkImplicitVolume over the field (and of sums or transforms of it),
  // which every run passes; analytic functions such as vtkSphere are Uphill.
  GradientDirection FunctionGradient = GradientDirection::Downhill;
  // Remeshing only what a crop will keep: with TrimCoveringPoints set (not owned), the raw
  // surface loses, before the check and the remeshing, its faces farther along the surface
  // than TrimKeepDistance plus a margin (TrimMarginInSpacings voxel spacings, shrunk with the
  // goal edge length by CellSizeFactor) from every vertex with a covering point within
  // TrimCoverageRadius (see SurfaceTrimming.h). Model units.
  vtkPointSet* TrimCoveringPoints = nullptr;
  double TrimCoverageRadius = 0.0;
  double TrimKeepDistance = 0.0;
};

// The margin of the trim before remeshing, in voxel spacings: a few goal edge lengths (the raw
// edges are at most about a spacing long), so that the remeshed edges near the crop's deepest
// kept region still have their whole neighbourhood.
constexpr double TrimMarginInSpacings = 4.0;

// field: the distance-field volume; only its dimensions, spacing and bounds are read.
// function: implicit function over the same volume; every sample of the surface comes from it.
// output: receives the result by deep copy.
// message: set when something went wrong or was repaired, left unchanged otherwise.
int ExtractRemeshedSurface(vtkImageData* field,
  vtkImplicitFunction* function,
  const SurfaceExtractionOptions& options,
  vtkPolyData* output,
  std::string& message);

// The part of ExtractRemeshedSurface after extraction: the remesh modes with the consistency
// check and the repair flow, on a raw triangle surface that has at least 3 points. The raw
// surface is not modified. Same arguments and result codes as above; the options' polygoniser
// and iso-value play no part.
int RemeshRawSurface(vtkPolyData* rawSurface,
  vtkImplicitFunction* function,
  const SurfaceExtractionOptions& options,
  vtkPolyData* output,
  std::string& message);

}

#endif
