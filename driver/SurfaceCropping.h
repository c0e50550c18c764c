#ifndef TESSELA_SURFACECROPPING_H
#define TESSELA_SURFACECROPPING_H

// Cropping a reconstructed surface to the data that supports it. Vertices are marked covered
// (1) when a data point lies within the normal radius, uncovered (0) otherwise, and uncovered
// vertices connected to the faces of a box are marked for removal (2). The standard cut keeps
// marks below 1.5, so holes inside the data stay closed; the aggressive cut also removes every
// uncovered region.

#include <vtkSmartPointer.h>

struct ReconstructionSettings;
class vtkPolyData;

// The marked copy of surface: coverage by data within searchRadius, then the boundary marks of
// the box with the given face tolerance.
vtkSmartPointer<vtkPolyData> MarkSurfaceCoverage(vtkPolyData* data, vtkPolyData* surface,
  double searchRadius, const double bounds[6], double tolerance);

// Keeps the parts of a marked surface whose marks are below 1.5 (cut at the interpolated level).
vtkSmartPointer<vtkPolyData> StandardCut(vtkPolyData* marked);

// Keeps only the covered parts of a marked surface: marks above 0.5, then the standard cut.
vtkSmartPointer<vtkPolyData> AggressiveCut(vtkPolyData* marked);

// The surface cropped to the data cloud within the box of the surface itself, with no point
// scalars; used by the alignment loops.
vtkSmartPointer<vtkPolyData> CropSurfaceToData(
  vtkPolyData* data, vtkPolyData* surface, const ReconstructionSettings& settings);

// A copy of surface whose point scalars weigh each vertex by its distance d to the data:
// 1 when d < MaxPlaneDistance, falling as 1 - d / LocalWeightMaxDist to 0 at LocalWeightMaxDist.
// Null on failure.
vtkSmartPointer<vtkPolyData> ComputeSurfaceDistanceWeights(
  vtkPolyData* data, vtkPolyData* surface, const ReconstructionSettings& settings);

#endif
