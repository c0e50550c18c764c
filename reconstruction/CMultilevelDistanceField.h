#ifndef TESSELA_CMULTILEVELDISTANCEFIELD_H
#define TESSELA_CMULTILEVELDISTANCEFIELD_H

// CMultilevelDistanceField: the distance-field stage of a reconstruction. An initial field over
// the whole volume of the oriented points (a coarse grid, InitialShortestSideDivisions voxels
// across the shortest side) is regularised, then refined level by level: each level resamples
// the field onto a grid of half the spacing (EstimateNextVolume), recomputes the distances in a
// band around the points and regularises again, until the voxel budget, the minimum cell size or
// too small a growth stops it. Every level computes its distances from the points thinned to one
// per cube of a quarter of the finest voxel the voxel budget allows, so that a denser scan does
// not make every voxel's search longer; the points, their normals and their k-d tree are made
// once and shared by the levels. The settings (DistanceMode, NumberOfDistances, LocalWeightMaxDist,
// PadVoxels, MaxVolumeSize, MinCellSize, the prior and optimiser, BandedICM, WriteLevel) are
// read from the record given at construction, which must outlive the object. Above WriteLevel 2
// every level leaves its diagnostics files; from WriteLevel 2 the final field is written as
// OutputDir + ShortInputName + "_MRFDistanceField.vti" (and ".mhd").

#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

class vtkPolyData;

namespace tessela
{

struct GridRequest;

class CMultilevelDistanceField
{
public:
  explicit CMultilevelDistanceField(const ReconstructionSettings& settings);
  CMultilevelDistanceField(const CMultilevelDistanceField&) = delete;
  CMultilevelDistanceField& operator=(const CMultilevelDistanceField&) = delete;

  // The regularised field of the finest level over orientedPoints (a new image owned by the
  // caller); null, after one line on standard error, when a level fails.
  vtkSmartPointer<vtkImageData> Compute(vtkPolyData* orientedPoints) const;

  // The regularisation schedule of the next refinement level: the sweep budget is quartered
  // while it exceeds 25 (1000, 250, 62, 15, 15, ...) and the conjugate-gradient tolerance while it
  // exceeds 0.1 (1.0, 0.25, 0.0625, 0.0625, ...).
  static void AdvanceRegularisationSchedule(int& iterationBudget, double& tolerance);
  // One more level on a grid the caller chooses: start, a field already sampled on that grid
  // (extent minima 0), gets the banded distances from orientedPoints and is regularised with the
  // schedule of a late refinement level. A tiled reconstruction uses it to put every tile's field
  // on one global grid. Null, after one line on standard error, on failure.
  vtkSmartPointer<vtkImageData> RefineOnGrid(vtkImageData* start,
    vtkPolyData* orientedPoints) const;
  // The voxel count (Ex * Ey * Ez) of the coarse first level over a cubic box: the smallest grid
  // any run computes, whatever the voxel budget. A budget below it stops the refinement before
  // its first level, exactly as this budget does.
  static int SmallestVolumeSize();
  // Why refinement stops at a grid of `count` voxels (Ex * Ey * Ez) and the given spacing after a
  // level of `previousCount` voxels, each reason as printed (" max volume size reached",
  // " increase in volume size to small", " samplespacing less than minimum spacing"); empty when
  // refinement goes on.
  std::vector<std::string> RefinementStopReasons(double count,
    double previousCount,
    double spacing) const;
  // Files that describe one level's field and its final spline energy (WriteLevel above 2).
  void WriteLevelDiagnostics(vtkImageData* field, int level) const;
  void WriteEnergyDiagnostics(double finalSplineEnergy, int level) const;

private:
  // The distance filter over orientedPoints as every level sets it up.
  // pointIndex: the points' k-d tree, built by the first level and reused by the later ones.
  using PointIndex = std::shared_ptr<vtkOrientedPointSetDistanceFilter2::PointIndex>;
  vtkSmartPointer<vtkOrientedPointSetDistanceFilter2> NewDistanceFilter(vtkPolyData* orientedPoints,
    int computeMode,
    int padVoxels,
    const PointIndex& pointIndex) const;
  // The regularised field over the whole volume of the points; null on failure.
  vtkSmartPointer<vtkImageData> ComputeInitialField(vtkPolyData* orientedPoints,
    const PointIndex& pointIndex) const;
  // The field of one refinement level: the coarser field (released once resampled) resampled
  // onto grid, banded distances, regularised. Null on failure. On the last level the points' tree
  // is freed once the distances are done.
  vtkSmartPointer<vtkImageData> RefineLevel(vtkSmartPointer<vtkImageData> field,
    vtkPolyData* orientedPoints,
    const GridRequest& grid,
    int levelNumber,
    int iterationBudget,
    double tolerance,
    bool bandedICM,
    bool lastLevel,
    const PointIndex& pointIndex) const;
  // The side of the cubes the distances thin the points to: a quarter of the finest voxel any
  // level can reach; 0 (every point) when no such voxel can be told.
  double ThinningCellSize(vtkPolyData* orientedPoints) const;
  // The final field's files and the time report.
  void WriteProducts(vtkImageData* field, double seconds) const;
  std::string FilePrefix() const;

  const ReconstructionSettings& Settings;
};

}

#endif
