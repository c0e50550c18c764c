/*
 * Computes the new value of a single voxel from its neighbours under one of three priors. The
 * constructor copies the grid size and derives the spline tables from it once; the update methods
 * then only read members. UpdateVoxel picks the rule, the rule works out the prior's value from
 * the field, and StoreUpdate blends it with the data and writes it in place. Later updates
 * therefore see earlier results, so the order of calls affects the outcome, and concurrent calls
 * must not touch voxels that another call reads.
 */
#include "vtkExtensionLib/CMRFVoxelRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessela
{

namespace
{
// Classifies an offset by how many axes have magnitude 1 and how many have 2: (1, 0, -1) is an
// edge, (0, 2, 0) a distance-2 voxel, while (1, 1, 1) and (2, 1, 0) give 0. Over the kernel the
// entries sum to zero: 42 - 6*12 + 12*2 + 6*1 = 0.
double SquaredLaplacianEntry(int dx, int dy, int dz)
{
  const int offsets[3] = { dx, dy, dz };
  int ones = 0;
  int twos = 0;
  for (const int d : offsets)
  {
    ones += std::abs(d) == 1 ? 1 : 0;
    twos += std::abs(d) == 2 ? 1 : 0;
  }
  if (ones == 0 && twos == 0)
  {
    return CMRFVoxelRules::KernelCentre;
  }
  if (twos == 0 && ones == 1)
  {
    return CMRFVoxelRules::KernelFace;
  }
  if (twos == 0 && ones == 2)
  {
    return CMRFVoxelRules::KernelEdge;
  }
  if (twos == 1 && ones == 0)
  {
    return CMRFVoxelRules::KernelDistanceTwo;
  }
  return 0.0;
}
}

CMRFVoxelRules::CMRFVoxelRules(const int dimensions[3],
  double spacing,
  const double* data,
  const double* weights,
  double beta,
  Prior prior)
  : Spacing(spacing), Data(data), Weights(weights), Beta(beta), PriorType(prior)
{
  // The dimensions must be in place before the kernel is built, because the strides and clamped
  // offsets come from them.
  std::copy(dimensions, dimensions + 3, this->Dimensions);
  this->BuildSplineKernel();
}

CMRFVoxelRules::VoxelId CMRFVoxelRules::GetNumberOfVoxels() const
{
  // Widening the first factor keeps the product out of int, which a 2000 x 2000 x 2000 grid would
  // overflow.
  return static_cast<VoxelId>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
}

void CMRFVoxelRules::BuildSplineKernel()
{
  constexpr int KernelSide = 5;
  constexpr int KernelSize = KernelSide * KernelSide * KernelSide;
  const double normaliser = -KernelCentre;
  this->SplineKernel.assign(KernelSize, 0.0);
  this->SplineCoefficients.clear();
  this->SplineLinearOffsets.clear();
  for (int dx = -2; dx <= 2; ++dx)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dz = -2; dz <= 2; ++dz)
      {
        const double entry = SquaredLaplacianEntry(dx, dy, dz);
        // The centre is what the rule solves for, so it gets no coefficient and its dense entry
        // stays 0.
        if ((dx == 0 && dy == 0 && dz == 0) || entry == 0.0)
        {
          continue;
        }
        // Setting 42 u + sum(entry * neighbour) to zero and solving for u gives entry / -42. The
        // coefficients sum to 12/7 - 4/7 - 1/7 = 1, so a constant field is left unchanged by the
        // prior.
        const double c = entry / normaliser;
        this->SplineKernel[25 * (dz + 2) + 5 * (dy + 2) + (dx + 2)] = c;
        // Coefficient and linear offset are appended together: SplineUpdate pairs the two lists by
        // index.
        this->SplineCoefficients.push_back({ dx, dy, dz, c });
        this->SplineLinearOffsets.push_back(
          dx + static_cast<VoxelId>(this->Dimensions[0]) *
                 (dy + static_cast<VoxelId>(this->Dimensions[1]) * dz));
      }
    }
  }
  // Here dz is outermost, to match the dense kernel's layout; the coefficient list above has dx
  // outermost, so the two offset lists cannot share an index.
  this->KernelLinearOffsets.clear();
  for (int dz = -2; dz <= 2; ++dz)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dx = -2; dx <= 2; ++dx)
      {
        this->KernelLinearOffsets.push_back(
          dx + static_cast<VoxelId>(this->Dimensions[0]) *
                 (dy + static_cast<VoxelId>(this->Dimensions[1]) * dz));
      }
    }
  }
  // Per axis and position, the linear offsets of the border-clamped reads at -2 .. 2.
  const VoxelId strides[3] = { 1, this->Dimensions[0],
    static_cast<VoxelId>(this->Dimensions[0]) * this->Dimensions[1] };
  for (int axis = 0; axis < 3; ++axis)
  {
    const int n = this->Dimensions[axis];
    // A negative dimension would otherwise turn into a huge unsigned size.
    this->ClampedOffsets[axis].resize(5 * static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
    {
      for (int d = -2; d <= 2; ++d)
      {
        // Stored relative to i and scaled by the stride, so one entry per axis can simply be added
        // to the voxel's index. At i = 1 the read at d = -2 clamps to 0 and stores -1 stride; at i
        // = 0 it stores 0.
        this->ClampedOffsets[axis][5 * static_cast<std::size_t>(i) + (d + 2)] =
          (ClampIndex(i + d, n) - i) * strides[axis];
      }
    }
  }
}

double CMRFVoxelRules::SplineUpdate(double* field, int x, int y, int z, bool clamped) const
{
  const VoxelId v = this->Index(x, y, z);
  double sum = 0.0;
  if (clamped)
  {
    // Border-clamped offsets along each axis, for offsets -2 .. 2, from the tables.
    const VoxelId* xs = &this->ClampedOffsets[0][5 * static_cast<std::size_t>(x)];
    const VoxelId* ys = &this->ClampedOffsets[1][5 * static_cast<std::size_t>(y)];
    const VoxelId* zs = &this->ClampedOffsets[2][5 * static_cast<std::size_t>(z)];
    // The coefficients in their three groups of equal weight, as in the interior form.
    auto u = [&](int dx, int dy, int dz)
    { return field[v + xs[dx + 2] + ys[dy + 2] + zs[dz + 2]]; };
    // Near a face, clamped reads can land on the voxel itself: at x = 0, u(-1, 0, 0) is its own
    // old value. The additions run in another order than in the branch below, so the two forms can
    // differ by rounding.
    const double faces =
      u(-1, 0, 0) + u(1, 0, 0) + u(0, -1, 0) + u(0, 1, 0) + u(0, 0, -1) + u(0, 0, 1);
    const double edges = u(-1, -1, 0) + u(1, -1, 0) + u(-1, 1, 0) + u(1, 1, 0) + u(-1, 0, -1) +
                         u(1, 0, -1) + u(-1, 0, 1) + u(1, 0, 1) + u(0, -1, -1) + u(0, 1, -1) +
                         u(0, -1, 1) + u(0, 1, 1);
    const double twos =
      u(-2, 0, 0) + u(2, 0, 0) + u(0, -2, 0) + u(0, 2, 0) + u(0, 0, -2) + u(0, 0, 2);
    sum = (KernelFace * faces + KernelEdge * edges + KernelDistanceTwo * twos) / -KernelCentre;
  }
  else
  {
    // Needs a voxel at least two from every face. At x = 0, an offset of dx = -1 would read the
    // end of the previous row, or before the array.
    const std::size_t count = this->SplineCoefficients.size();
    for (std::size_t i = 0; i < count; ++i)
    {
      sum += this->SplineCoefficients[i].c * field[v + this->SplineLinearOffsets[i]];
    }
  }
  // The weight is passed without a cap: with P = 2, data 4 and t = 1.5 the stored value is -1 + 6
  // = 5.
  return StoreUpdate(field, v, sum, this->DataWeight(v), this->Data[v]);
}

double CMRFVoxelRules::MembraneUpdate(double* field, int x, int y, int z) const
{
  const int* dims = this->Dimensions;
  const VoxelId v = this->Index(x, y, z);
  // All six reads finish before the store. A clamped neighbour is the voxel itself, so in a corner
  // of a grid at least two voxels wide its old value makes up three of the six terms.
  const double mean = (field[this->Index(ClampIndex(x - 1, dims[0]), y, z)] +
                        field[this->Index(ClampIndex(x + 1, dims[0]), y, z)] +
                        field[this->Index(x, ClampIndex(y - 1, dims[1]), z)] +
                        field[this->Index(x, ClampIndex(y + 1, dims[1]), z)] +
                        field[this->Index(x, y, ClampIndex(z - 1, dims[2]))] +
                        field[this->Index(x, y, ClampIndex(z + 1, dims[2]))]) /
                      6.0;
  return StoreUpdate(field, v, mean, std::min(1.0, this->DataWeight(v)), this->Data[v]);
}

double CMRFVoxelRules::UniformGradientUpdate(double* field, int x, int y, int z) const
{
  const int* dims = this->Dimensions;
  const VoxelId v = this->Index(x, y, z);
  const double a = field[this->Index(ClampIndex(x - 1, dims[0]), y, z)];
  const double b = field[this->Index(x, ClampIndex(y - 1, dims[1]), z)];
  const double c = field[this->Index(x, y, ClampIndex(z - 1, dims[2]))];
  const double h = this->Spacing;
  // The value whose one-sided differences to a, b and c have squared sum h^2.
  const double o = a + b + c;
  // Expanding the constraint gives 3 v^2 - 2 o v + constant = 0. For a = b = c = 1 and h = 1: o =
  // 3, constant = 2, discriminant = 12, roots about 1.577 and 0.423, and 0.423 is taken.
  const double constant = a * a + b * b + c * c - h * h;
  const double discriminant = 4.0 * o * o - 12.0 * constant;
  // Fallback when the neighbours lie too far apart, such as 0, 0, 10 with h = 1, where the
  // discriminant is -788. The kept value is still blended with the data below.
  double root = field[v];
  if (discriminant >= 0.0)
  {
    const double plus = (2.0 * o + std::sqrt(discriminant)) / 6.0;
    const double minus = (2.0 * o - std::sqrt(discriminant)) / 6.0;
    // On equal magnitudes, which happens when o is 0, the positive root wins.
    root = std::fabs(plus) > std::fabs(minus) ? minus : plus;
  }
  return StoreUpdate(field, v, root, std::min(1.0, this->DataWeight(v)), this->Data[v]);
}

double CMRFVoxelRules::UpdateVoxel(double* field, int x, int y, int z, bool unclampedSpline) const
{
  switch (this->PriorType)
  {
    case Prior::Spline:
      // The flag is inverted here, as SplineUpdate asks whether to clamp. The other two rules
      // ignore it and clamp on every call.
      return this->SplineUpdate(field, x, y, z, !unclampedSpline);
    case Prior::Membrane:
      return this->MembraneUpdate(field, x, y, z);
    case Prior::UniformGradient:
      break;
  }
  return this->UniformGradientUpdate(field, x, y, z);
}

}
