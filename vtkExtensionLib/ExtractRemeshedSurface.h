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

#include <string>

class vtkImageData;
class vtkImplicitFunction;
class vtkPolyData;

constexpr int ExtractionFailed = 0;
constexpr int ExtractionSucceeded = 1;
constexpr int ExtractionWithFallback = 2;

// field: the distance-field volume; only its dimensions, spacing and bounds are read.
// function: implicit function over the same volume; every sample of the surface comes from it.
// output: receives the result by deep copy.
// polygoniser: 0 the continuation polygoniser, any other value marching cubes.
// cellSizeFactor: the polygoniser's cube size is the x spacing divided by it; the uniform
//   remesher aims at the raw mean edge length divided by it (1 when it is not positive).
// remeshMode: 0 none, 1 check, repair and remesh, 2 projection only.
// targetLengthSource: null, or points whose double point scalars are wanted edge lengths.
// tryRepair: allow removing the triangles on non-manifold edges.
// isoValue: contour value of marching cubes (the polygoniser follows the zero level).
// message: set when something went wrong or was repaired, left unchanged otherwise.
int ExtractRemeshedSurface(vtkImageData* field,
  vtkImplicitFunction* function,
  vtkPolyData* output,
  int polygoniser,
  double cellSizeFactor,
  int remeshMode,
  vtkPolyData* targetLengthSource,
  bool tryRepair,
  double isoValue,
  std::string& message);

// The part of ExtractRemeshedSurface after extraction: the remesh modes with the consistency
// check and the repair flow, on a raw triangle surface that has at least 3 points. The raw
// surface is not modified. Same arguments and result codes as above.
int RemeshRawSurface(vtkPolyData* rawSurface,
  vtkImplicitFunction* function,
  vtkPolyData* output,
  double cellSizeFactor,
  int remeshMode,
  vtkPolyData* targetLengthSource,
  bool tryRepair,
  std::string& message);

#endif
