/*
 * Estimates from a bounding box how many triangles a target edge length asks for, and refuses
 * counts above the mesh kernel's limit with a message. Every function measures the box through
 * Sides, so the estimates and the reported extent agree. No state is kept between calls.
 */
#include "reconstruction/TriangleBudget.h"

#include "remesh/CQuillRemeshing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace tessela
{

namespace
{
// The area of an equilateral triangle of side 1.
const double UnitTriangleArea = std::sqrt(3.0) / 4.0;

void Sides(const double bounds[6], double sides[3])
{
  for (int axis = 0; axis < 3; ++axis)
  {
    // An inverted pair such as 1, -1 gives 0; unclamped, two negative sides would multiply into a
    // positive area.
    sides[axis] = std::max(0.0, bounds[2 * axis + 1] - bounds[2 * axis]);
  }
}
}

double EstimateTriangleCount(const double bounds[6], double edgeLength)
{
  // Negated so that NaN is caught too; the infinite result then fails the comparison in
  // FitsTriangleBudget.
  if (!(edgeLength > 0.0))
  {
    return std::numeric_limits<double>::infinity();
  }
  double sides[3];
  Sides(bounds, sides);
  const double area = sides[0] * sides[1] + sides[1] * sides[2] + sides[2] * sides[0];
  return area / (UnitTriangleArea * edgeLength * edgeLength);
}

double EstimateUniformEdgeLength(const double bounds[6], const ReconstructionSettings& settings)
{
  double sides[3];
  Sides(bounds, sides);
  const double volume = sides[0] * sides[1] * sides[2];
  // Without a voxel budget, 0 leaves MinCellSize to decide. A 2 x 2 x 1 box with 4000000 voxels
  // gives cbrt(0.000001) = 0.01.
  const double budgetSide = settings.MaxVolumeSize > 0
                              ? std::cbrt(volume / static_cast<double>(settings.MaxVolumeSize))
                              : 0.0;
  const double voxelSide = std::max(settings.MinCellSize, budgetSide);
  // A factor that is not positive means no scaling, as in the extraction.
  const double factor = settings.CellSizeFactor > 0.0 ? settings.CellSizeFactor : 1.0;
  return voxelSide / factor;
}

bool FitsTriangleBudget(const double bounds[6],
  double edgeLength,
  const std::string& what,
  std::string& message)
{
  const double estimate = EstimateTriangleCount(bounds, edgeLength);
  const std::uint64_t most = CQuillRemeshing::MostTriangles();
  // A fitting estimate leaves message untouched.
  if (estimate <= static_cast<double>(most))
  {
    return true;
  }
  double sides[3];
  Sides(bounds, sides);
  std::ostringstream text;
  text << what << " would ask for about " << estimate << " triangles over the data's extent of "
       << sides[0] << " x " << sides[1] << " x " << sides[2] << ", more than the " << most
       << " the mesh kernel can hold";
  message = text.str();
  return false;
}

}
