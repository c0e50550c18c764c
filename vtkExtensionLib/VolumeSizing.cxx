#include "vtkExtensionLib/VolumeSizing.h"

#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace tessela
{

namespace
{
// The linear voxel index is an int, so a grid may hold at most this many samples.
constexpr double MaximumSampleCount = static_cast<double>(std::numeric_limits<int>::max());

void SetReason(std::string* whyNot, const char* reason)
{
  if (whyNot)
  {
    *whyNot = reason;
  }
}
}

bool ComputeInitialGrid(const double bounds[6],
  int shortestSideDivisions,
  int padVoxels,
  GridRequest& grid,
  std::string* whyNot)
{
  if (shortestSideDivisions < 1)
  {
    SetReason(whyNot, "the shortest side needs at least one division");
    return false;
  }
  if (padVoxels < 0)
  {
    SetReason(whyNot, "the margin of the grid cannot be negative");
    return false;
  }
  double sides[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    const double low = bounds[2 * axis];
    const double high = bounds[2 * axis + 1];
    if (!std::isfinite(low) || !std::isfinite(high))
    {
      SetReason(whyNot, "the bounding box is not finite");
      return false;
    }
    sides[axis] = high - low;
    // A flat box would give a spacing of 0: every extent below divides by it.
    if (!(sides[axis] > 0.0))
    {
      SetReason(whyNot, "the bounding box has a side of length 0 (a flat or empty point set)");
      return false;
    }
  }
  const double spacing = std::min({ sides[0], sides[1], sides[2] }) / shortestSideDivisions;
  double extents[3];
  double samples = 1.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    // Truncation toward zero of a positive quotient is floor; the +1 keeps the far side covered.
    extents[axis] = std::floor(sides[axis] / spacing + 2.0 * padVoxels) + 1.0;
    samples *= extents[axis] + 1.0;
  }
  if (!(samples <= MaximumSampleCount))
  {
    SetReason(whyNot, "the grid would hold more samples than a voxel index can address");
    return false;
  }
  grid.Spacing = spacing;
  for (int axis = 0; axis < 3; ++axis)
  {
    grid.Origin[axis] = bounds[2 * axis] - padVoxels * spacing;
    grid.Extent[2 * axis] = 0;
    grid.Extent[2 * axis + 1] = static_cast<int>(extents[axis]);
  }
  grid.VoxelCount = grid.Extent[1] * grid.Extent[3] * grid.Extent[5];
  return true;
}

bool SliceChangesSign(vtkImageData* field, int axis, int slice)
{
  if (!field || axis < 0 || axis > 2)
  {
    return false;
  }
  vtkDataArray* values = field->GetPointData()->GetScalars();
  int dimensions[3];
  field->GetDimensions(dimensions);
  const vtkIdType sampleCount =
    static_cast<vtkIdType>(dimensions[0]) * dimensions[1] * dimensions[2];
  if (!values || values->GetNumberOfTuples() < sampleCount || slice < 0 ||
      slice >= dimensions[axis])
  {
    return false;
  }
  // The two axes that span the slice, the faster one first.
  const int first = axis == 0 ? 1 : 0;
  const int second = axis == 2 ? 1 : 2;
  const vtkIdType strides[3] = { 1, dimensions[0],
    static_cast<vtkIdType>(dimensions[0]) * dimensions[1] };
  bool positive = false;
  bool negative = false;
  for (int b = 0; b < dimensions[second]; ++b)
  {
    for (int a = 0; a < dimensions[first]; ++a)
    {
      const vtkIdType index = slice * strides[axis] + a * strides[first] + b * strides[second];
      const double value = values->GetComponent(index, 0);
      positive = positive || value > 0.0;
      negative = negative || value < 0.0;
      if (positive && negative)
      {
        return true;
      }
    }
  }
  return false;
}

namespace
{
// Each refinement level halves the voxel side.
constexpr double RefinementSpacingFactor = 0.5;
// Factor by which the voxel side grows until a shrunk grid fits the voxel budget.
constexpr double BudgetSpacingGrowth = 1.1;

// The refinement divides by the spacing and by the number of voxels per axis: a field with a
// single sample on an axis, or a spacing that is not positive, has no next level.
bool IsRefinableField(vtkImageData* field)
{
  if (!field || !field->GetPointData()->GetScalars())
  {
    std::cerr << "Cannot refine a missing distance field" << std::endl;
    return false;
  }
  int dimensions[3];
  field->GetDimensions(dimensions);
  const double* spacing = field->GetSpacing();
  for (int axis = 0; axis < 3; ++axis)
  {
    if (dimensions[axis] < 2 || !(spacing[axis] > 0.0) || !std::isfinite(spacing[axis]))
    {
      std::cerr << "Cannot refine a degenerate distance field of dimensions (" << dimensions[0]
                << ", " << dimensions[1] << ", " << dimensions[2] << ") and spacing "
                << spacing[axis] << std::endl;
      return false;
    }
  }
  return true;
}

// Voxel counts are compared as doubles: at a fine spacing over a large box the product of the
// extents overflows an int long before the budget test could reject it.
int SaturatedVoxelCount(const double extents[3])
{
  const double count = extents[0] * extents[1] * extents[2];
  return count >= static_cast<double>(std::numeric_limits<int>::max())
           ? std::numeric_limits<int>::max()
           : static_cast<int>(count);
}
}

bool FindSurfaceBounds(vtkImageData* field, double bounds[6], bool found[6])
{
  std::fill(found, found + 6, false);
  if (!field || !field->GetPointData()->GetScalars())
  {
    std::cerr << "Cannot find the surface in a distance field without values" << std::endl;
    return false;
  }
  int dimensions[3];
  field->GetDimensions(dimensions);
  const double* spacing = field->GetSpacing();
  double fieldBounds[6];
  field->GetBounds(fieldBounds);
  for (int axis = 0; axis < 3; ++axis)
  {
    const int n = dimensions[axis];
    const double lower = fieldBounds[2 * axis];
    // A crossing in an end slice may continue outside the grid, so that side stays open.
    if (n > 0 && !SliceChangesSign(field, axis, 0))
    {
      for (int slice = 1; slice < n; ++slice)
      {
        if (SliceChangesSign(field, axis, slice))
        {
          bounds[2 * axis] = lower + slice * spacing[axis];
          found[2 * axis] = true;
          break;
        }
      }
    }
    if (n > 0 && !SliceChangesSign(field, axis, n - 1))
    {
      for (int slice = n - 2; slice >= 0; --slice)
      {
        if (SliceChangesSign(field, axis, slice))
        {
          bounds[2 * axis + 1] = lower + slice * spacing[axis];
          found[2 * axis + 1] = true;
          break;
        }
      }
    }
  }
  return true;
}

int EstimateNextVolume(vtkImageData* field,
  vtkDataSet* points,
  const RefinementLimits& limits,
  GridRequest& next)
{
  if (!IsRefinableField(field))
  {
    return -1;
  }
  const double fieldSpacing = field->GetSpacing()[0];
  double box[6];
  double extents[3];
  double nextSpacing = fieldSpacing * RefinementSpacingFactor;
  if (limits.ShrinkBoundingVolume)
  {
    const int pad = limits.PadVoxels;
    if (pad < 0)
    {
      std::cerr << "PadVoxels cannot be negative: " << pad << std::endl;
      return -1;
    }
    if (!points || points->GetNumberOfPoints() == 0)
    {
      std::cerr << "Cannot size the next volume without oriented points" << std::endl;
      return -1;
    }
    std::cout << "Estimating new volume with shrinking" << std::endl;
    points->GetBounds(box);
    for (double value : box)
    {
      if (!std::isfinite(value))
      {
        std::cerr << "Cannot size the next volume: the oriented points are not finite" << std::endl;
        return -1;
      }
    }
    // Keep the zero level inside the new grid where it reaches beyond the data.
    double surface[6];
    bool found[6];
    FindSurfaceBounds(field, surface, found);
    for (int axis = 0; axis < 3; ++axis)
    {
      if (found[2 * axis])
      {
        box[2 * axis] = std::min(box[2 * axis], surface[2 * axis]);
      }
      if (found[2 * axis + 1])
      {
        box[2 * axis + 1] = std::max(box[2 * axis + 1], surface[2 * axis + 1]);
      }
    }
    if (limits.MinCellSize > nextSpacing)
    {
      std::cout << "cell size hit MinCellSize " << limits.MinCellSize << std::endl;
      nextSpacing = limits.MinCellSize;
    }
    const auto computeExtents = [&](double step)
    {
      double count = 1.0;
      for (int axis = 0; axis < 3; ++axis)
      {
        extents[axis] = std::floor((box[2 * axis + 1] - box[2 * axis]) / step + 2.0 * pad) + 1.0;
        count *= extents[axis];
      }
      return count;
    };
    // However large the voxels grow, the margins alone keep 2 * pad + 1 voxels per axis; a budget
    // below that can never be met, so growing stops there and the count reports the excess.
    const double smallestCount = std::pow(2.0 * pad + 1.0, 3);
    double count = computeExtents(nextSpacing);
    while (count > limits.MaxVolumeSize && count > smallestCount)
    {
      nextSpacing *= BudgetSpacingGrowth;
      count = computeExtents(nextSpacing);
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      next.Origin[axis] = box[2 * axis] - pad * nextSpacing;
    }
  }
  else
  {
    std::cout << "Estimating new volume without shrinking" << std::endl;
    field->GetBounds(box);
    int dimensions[3];
    field->GetDimensions(dimensions);
    for (int axis = 0; axis < 3; ++axis)
    {
      next.Origin[axis] = box[2 * axis];
      // Every old voxel splits in two and the old samples stay. Counting the halves directly
      // avoids the side / spacing quotient, which rounding can leave just below the integer.
      extents[axis] = 2.0 * (dimensions[axis] - 1);
    }
  }
  for (int axis = 0; axis < 3; ++axis)
  {
    if (extents[axis] >= static_cast<double>(std::numeric_limits<int>::max()))
    {
      std::cerr << "Cannot size the next volume: " << extents[axis] << " voxels on an axis"
                << std::endl;
      return -1;
    }
    next.Extent[2 * axis] = 0;
    next.Extent[2 * axis + 1] = static_cast<int>(extents[axis]);
  }
  next.Spacing = nextSpacing;
  next.VoxelCount = SaturatedVoxelCount(extents);
  return next.VoxelCount;
}

double FinestReachableSpacing(const double bounds[6], const RefinementLimits& limits)
{
  double widest = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double side = bounds[2 * axis + 1] - bounds[2 * axis];
    if (!std::isfinite(side) || side < 0.0)
    {
      return 0.0;
    }
    widest = std::max(widest, side);
  }
  if (limits.MaxVolumeSize < 1 || limits.PadVoxels < 0 || !(widest > 0.0))
  {
    return 0.0;
  }
  const auto samples = [&bounds, &limits](double spacing)
  {
    double count = 1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      // Fewer than the floor(side / s + 2 PadVoxels) + 1 samples of a grid at this spacing.
      count *= (bounds[2 * axis + 1] - bounds[2 * axis]) / spacing + 2.0 * limits.PadVoxels;
    }
    return count;
  };
  // The count falls as the spacing grows: bisect between a spacing whose grid is too large and
  // the widest side, beyond which no level grows its voxels.
  double fine = widest * 1e-9;
  double coarse = widest;
  if (samples(coarse) > limits.MaxVolumeSize)
  {
    return std::max(coarse, limits.MinCellSize);
  }
  if (samples(fine) <= limits.MaxVolumeSize)
  {
    return std::max(fine, limits.MinCellSize);
  }
  constexpr int Bisections = 60; // far below a millionth of the spacing
  for (int step = 0; step < Bisections; ++step)
  {
    const double middle = 0.5 * (fine + coarse);
    (samples(middle) > limits.MaxVolumeSize ? fine : coarse) = middle;
  }
  return std::max(coarse, limits.MinCellSize);
}

}
