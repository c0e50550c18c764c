#include "vtkExtensionLib/VolumeSizing.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

bool ComputeInitialGrid(const double bounds[6], int shortestSideDivisions, int padVoxels,
  GridRequest& grid, std::string* whyNot)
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
