#ifndef TESSELA_VOLUMESIZING_H
#define TESSELA_VOLUMESIZING_H

// Grid arithmetic of the signed distance field. The field lives on a vtkImageData of cubic
// voxels: isotropic spacing s, origin o at voxel (0, 0, 0), extent [0, Ex] x [0, Ey] x [0, Ez],
// voxel (i, j, k) at o + s * (i, j, k) with linear index i + nx * (j + ny * k), nx = Ex + 1,
// ny = Ey + 1 (x fastest). These functions choose the coarse first grid from a bounding box and
// test field slices for zero crossings, find the box of a field's zero level and size the grid of
// the next refinement level.

#include <string>

class vtkDataSet;
class vtkImageData;

namespace tessela
{

// A grid to sample a field on. VoxelCount is Ex * Ey * Ez, the product of the extent maxima (not
// of the sample counts); the refinement compares it with the voxel budget.
struct GridRequest
{
  int Extent[6] = { 0, 0, 0, 0, 0, 0 }; // minima always 0
  double Origin[3] = { 0.0, 0.0, 0.0 }; // world position of voxel (0, 0, 0)
  double Spacing = 0.0;                 // voxel side, world units
  int VoxelCount = 0;
};

// The coarse grid over a bounding box (xmin, xmax, ymin, ymax, zmin, zmax): the shortest side is
// cut into shortestSideDivisions voxels, s = min side / divisions, and the box gets at least
// padVoxels voxels of margin on every side: o = min - padVoxels * s and
// E = int(side / s + 2 * padVoxels) + 1 per axis. A box of 100 x 50 x 20 with 8 divisions and a
// margin of 5 gives s = 2.5, extents 51, 31, 19 and the origin 12.5 below each minimum.
// Returns false, with the reason in *whyNot when given, for a box that is not finite or has a side
// of length 0, for divisions below 1 or a negative margin, and for a grid with more samples than
// a voxel index can address.
bool ComputeInitialGrid(const double bounds[6],
  int shortestSideDivisions,
  int padVoxels,
  GridRequest& grid,
  std::string* whyNot = nullptr);

// True when the slice of the field at index `slice` across axis (0 x, 1 y, 2 z) holds at least one
// value > 0 and one value < 0; zeros count as neither. False for a missing field or scalars, an
// axis outside 0..2 or a slice outside the grid.
bool SliceChangesSign(vtkImageData* field, int axis, int slice);

// The box (xmin, xmax, ymin, ymax, zmin, zmax) of the field's zero crossings as far as it lies
// strictly inside the grid: per axis the first slice from each end that changes sign, unless
// the end slice itself does. found[i] tells whether bounds[i] was found; bounds[i] is left
// alone when it was not. False, with one line on standard error, for a field without scalars.
bool FindSurfaceBounds(vtkImageData* field, double bounds[6], bool found[6]);

// How the grid of the next refinement level may be sized.
struct RefinementLimits
{
  bool ShrinkBoundingVolume = true; // fit the grid to the points and the field's zero level
  int PadVoxels = 5;                // margin around that box, in voxels
  int MaxVolumeSize = 10000000;     // voxel budget (Ex * Ey * Ez)
  double MinCellSize = 0.0;         // smallest voxel side, world units
};

// The grid of the next refinement level of `field`. With ShrinkBoundingVolume the box of
// `points` widened to the field's zero crossings, PadVoxels of margin, spacing half the field's
// (at least MinCellSize), grown by factors of 1.1 until the voxel count fits MaxVolumeSize;
// without it the field's own box at half its spacing. Fills next (extent minima 0) and returns
// its voxel count Ex * Ey * Ez (the product of the extent maxima). Returns -1 after one line on
// standard error for a missing or degenerate field (fewer than 2 samples on an axis, a spacing
// that is not positive), missing points or a negative PadVoxels; the caller fails its stage then.
// When even the largest spacing cannot bring the padded box within MaxVolumeSize, the count
// returned exceeds it, so the caller stops refining.
int EstimateNextVolume(vtkImageData* field,
  vtkDataSet* points,
  const RefinementLimits& limits,
  GridRequest& next);

// A lower bound of the spacing of the finest grid that refinement can reach over a box: the
// spacing s (not below limits.MinCellSize) at which (side / s + 2 * PadVoxels), fewer than the
// samples of a grid at that spacing, multiplied over the three axes, equals
// limits.MaxVolumeSize. A finer grid would not fit the budget, and the refined grids only grow
// beyond the box (to the field's zero level, or the coarse grid's own margin). The widest side
// when even that spacing does not fit; 0 for a box that is not finite or is a single point, a
// budget below 1 or a negative margin. A box of 100 x 100 x 100 with no margin and a budget of
// 1,000,000 gives 1.
double FinestReachableSpacing(const double bounds[6], const RefinementLimits& limits);

}

#endif
