#ifndef TESSELA_SURFACECROPPING_H
#define TESSELA_SURFACECROPPING_H

// Cropping a reconstructed surface to the data that supports it. Vertices are marked covered
// (1) when a data point lies within the normal radius, uncovered (0) otherwise, and uncovered
// vertices connected to the faces of a box are marked for removal (2). The standard cut keeps
// marks below 1.5, so holes inside the data stay closed; the aggressive cut also removes every
// uncovered region.

#include <vtkSmartPointer.h>

class vtkPolyData;

namespace tessela
{

struct ReconstructionSettings;

// The marked copy of surface: coverage by data within searchRadius, then the boundary marks of
// the box with the given face tolerance. A positive maxHoleDepth also marks for removal the
// uncovered regions that reach deeper than it from the covered surface (vtkCropPolyData).
vtkSmartPointer<vtkPolyData> MarkSurfaceCoverage(vtkPolyData* data,
  vtkPolyData* surface,
  double searchRadius,
  const double bounds[6],
  double tolerance,
  double maxHoleDepth = 0.0);

// Keeps the parts of a marked surface whose marks are below 1.5 (cut at the interpolated level).
vtkSmartPointer<vtkPolyData> StandardCut(vtkPolyData* marked);

// Keeps only the covered parts of a marked surface: marks above 0.5, then the standard cut.
vtkSmartPointer<vtkPolyData> AggressiveCut(vtkPolyData* marked);

// The surface cropped to the data cloud within the box of the surface itself, with no point
// scalars; used by the alignment loops.
vtkSmartPointer<vtkPolyData> CropSurfaceToData(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings);

// A copy of surface whose point scalars weigh each vertex by its distance d to the data:
// 1 when d < MaxPlaneDistance, falling as 1 - d / LocalWeightMaxDist to 0 at LocalWeightMaxDist.
// Null on failure.
vtkSmartPointer<vtkPolyData> ComputeSurfaceDistanceWeights(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings);

// How much of a scan a surface leaves out: the points farther from the surface than
// LeftOutSpacings median nearest-neighbour spacings of the cloud (points a user scanned and does
// not find in the result). Distances are exact point-to-triangle distances.
constexpr double LeftOutSpacings = 5.0;
struct LeftOutPoints
{
  long long Count = 0;   // points left out
  long long Total = 0;   // points of the cloud
  double Distance = 0.0; // the distance beyond which a point counts as left out
};
// A positive medianSpacing is taken as the cloud's median spacing (the statistics stage has
// measured it) instead of measuring it again. False, with one line on standard error, for a
// cloud without two distinct points or a surface without polygons.
bool CountLeftOutPoints(vtkPolyData* cloud,
  vtkPolyData* surface,
  LeftOutPoints& result,
  double medianSpacing = 0.0);

}

#endif
