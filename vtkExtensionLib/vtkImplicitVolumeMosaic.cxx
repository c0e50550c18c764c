/*
 * Evaluates a scalar field and its gradient over several image volumes as one implicit function.
 * Each query first picks a single volume by its box, then interpolates in that volume alone, so
 * value and gradient at a point come from the same cell. Nothing is blended between volumes, so
 * the field can step where ownership changes if neighbours disagree. Queries only read the list of
 * volumes, which must not grow while they run.
 */
#include "vtkExtensionLib/vtkImplicitVolumeMosaic.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessela
{

vtkStandardNewMacro(vtkImplicitVolumeMosaic);

void vtkImplicitVolumeMosaic::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Volumes: " << this->Volumes.size() << "\n";
  os << indent << "OutValue: " << this->OutValue << "\n";
}

// The order of calls matters where boxes overlap: Owner returns the first box that holds the
// point.
void vtkImplicitVolumeMosaic::AddVolume(vtkImageData* volume, const double ownedBox[6])
{
  Piece piece;
  piece.Volume = volume;
  std::copy(ownedBox, ownedBox + 6, piece.Box.begin());
  this->Volumes.push_back(piece);
  this->Modified();
}

int vtkImplicitVolumeMosaic::Owner(const double x[3]) const
{
  int nearest = -1;
  double nearestDistance = std::numeric_limits<double>::max();
  for (int index = 0; index < static_cast<int>(this->Volumes.size()); ++index)
  {
    const std::array<double, 6>& box = this->Volumes[index].Box;
    double distance = 0.0;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
      const double low = box[2 * axis];
      const double high = box[2 * axis + 1];
      if (x[axis] < low || x[axis] >= high)
      {
        inside = false;
      }
      // Zero within the axis range and also on the upper face. With boxes 0 to 10 and 10 to 20 on
      // x, x = 10 is at distance 0 from the first but inside the second, so the search must go on;
      // x = 20 is inside neither and falls to the second.
      const double outside = std::max({ low - x[axis], x[axis] - high, 0.0 });
      distance += outside * outside;
    }
    if (inside)
    {
      return index;
    }
    // Strict comparison: among equally near boxes the one added first wins.
    if (distance < nearestDistance)
    {
      nearestDistance = distance;
      nearest = index;
    }
  }
  return nearest;
}

double vtkImplicitVolumeMosaic::Interpolate(int index, const double x[3], double gradient[3]) const
{
  vtkImageData* volume = this->Volumes[index].Volume;
  const double* origin = volume->GetOrigin();
  const double* spacing = volume->GetSpacing();
  int dimensions[3];
  volume->GetDimensions(dimensions);
  vtkDataArray* values = volume->GetPointData()->GetScalars();
  int cell[3];
  double fraction[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    const double position = (x[axis] - origin[axis]) / spacing[axis];
    const double highest = std::max(dimensions[axis] - 1, 0);
    const double clamped = std::clamp(position, 0.0, highest);
    // The last sample belongs to the cell before it: with 10 samples, position 9 gives cell 8 and
    // fraction 1, so both corners exist and the gradient has a real difference.
    cell[axis] = std::min(static_cast<int>(std::floor(clamped)), std::max(dimensions[axis] - 2, 0));
    fraction[axis] = dimensions[axis] > 1 ? clamped - cell[axis] : 0.0;
  }
  auto at = [&](int i, int j, int k)
  {
    // On an axis with one sample both corners become that sample, which makes the gradient 0
    // there.
    i = std::min(cell[0] + i, dimensions[0] - 1);
    j = std::min(cell[1] + j, dimensions[1] - 1);
    k = std::min(cell[2] + k, dimensions[2] - 1);
    return values->GetComponent(
      i + static_cast<vtkIdType>(dimensions[0]) * (j + static_cast<vtkIdType>(dimensions[1]) * k),
      0);
  };
  double corner[2][2][2];
  for (int k = 0; k < 2; ++k)
  {
    for (int j = 0; j < 2; ++j)
    {
      for (int i = 0; i < 2; ++i)
      {
        corner[i][j][k] = at(i, j, k);
      }
    }
  }
  const double fx = fraction[0];
  const double fy = fraction[1];
  const double fz = fraction[2];
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  const double y0z0 = lerp(corner[0][0][0], corner[1][0][0], fx);
  const double y1z0 = lerp(corner[0][1][0], corner[1][1][0], fx);
  const double y0z1 = lerp(corner[0][0][1], corner[1][0][1], fx);
  const double y1z1 = lerp(corner[0][1][1], corner[1][1][1], fx);
  const double z0 = lerp(y0z0, y1z0, fy);
  const double z1 = lerp(y0z1, y1z1, fy);
  if (gradient)
  {
    const double dx0 =
      lerp(corner[1][0][0] - corner[0][0][0], corner[1][1][0] - corner[0][1][0], fy);
    const double dx1 =
      lerp(corner[1][0][1] - corner[0][0][1], corner[1][1][1] - corner[0][1][1], fy);
    // The differences are per sample step; dividing by the spacing makes them per unit of length.
    gradient[0] = lerp(dx0, dx1, fz) / spacing[0];
    gradient[1] = lerp(y1z0 - y0z0, y1z1 - y0z1, fz) / spacing[1];
    gradient[2] = (z1 - z0) / spacing[2];
  }
  return lerp(z0, z1, fz);
}

double vtkImplicitVolumeMosaic::EvaluateFunction(double x[3])
{
  const int owner = this->Owner(x);
  return owner < 0 ? this->OutValue : this->Interpolate(owner, x, nullptr);
}

void vtkImplicitVolumeMosaic::EvaluateGradient(double x[3], double gradient[3])
{
  const int owner = this->Owner(x);
  if (owner < 0)
  {
    // Matches the constant OutValue that EvaluateFunction returns here.
    gradient[0] = gradient[1] = gradient[2] = 0.0;
    return;
  }
  this->Interpolate(owner, x, gradient);
}

}
