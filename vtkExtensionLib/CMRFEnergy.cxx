#include "vtkExtensionLib/CMRFEnergy.h"

#include "common/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace tessela
{

namespace
{
// Voxels whose terms are held at once by the ordered sums: large enough that the threads share
// many slices, small enough that the buffers stay far below the field's own size.
constexpr CMRFEnergy::VoxelId TermBlockVoxels = 1 << 18;
}

CMRFEnergy::CMRFEnergy() = default;

CMRFEnergy::CMRFEnergy(const int dimensions[3],
  const double* data,
  const double* weights,
  double beta)
  : Data(data), Beta(beta), Weights(weights)
{
  this->SetDimensions(dimensions);
}

CMRFEnergy::~CMRFEnergy() = default;

void CMRFEnergy::SetDimensions(const int dimensions[3])
{
  for (int axis = 0; axis < 3; ++axis)
  {
    this->Dimensions[axis] = dimensions[axis];
  }
  const int nx = dimensions[0];
  const int nxy = dimensions[0] * dimensions[1];
  this->LinearOffsets = { -1, 1, -nx, nx, -nxy, nxy };
  this->NeighbourOffsets = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 },
    { 0, 0, 1 } };
  // The scratch field belongs to the old grid.
  this->NeighbourDifference.clear();
}

CMRFEnergy::VoxelId CMRFEnergy::GetNumberOfVoxels() const
{
  return static_cast<VoxelId>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
}

bool CMRFEnergy::SizesAgree(VoxelId fieldLength) const
{
  if (fieldLength != this->GetNumberOfVoxels() || !this->Data)
  {
    std::cerr << "Something weird with dimensions" << std::endl;
    return false;
  }
  return true;
}

double CMRFEnergy::DataWeight(VoxelId v) const
{
  return this->Weights ? this->Beta * this->Weights[v] : this->Beta;
}

int CMRFEnergy::NeighbourCount(int x, int y, int z) const
{
  const int position[3] = { x, y, z };
  int count = 0;
  for (int axis = 0; axis < 3; ++axis)
  {
    count += position[axis] > 0 ? 1 : 0;
    count += position[axis] < this->Dimensions[axis] - 1 ? 1 : 0;
  }
  return count;
}

double CMRFEnergy::NeighbourMean(const double* f, int x, int y, int z) const
{
  const int nx = this->Dimensions[0];
  const int ny = this->Dimensions[1];
  const int nz = this->Dimensions[2];
  const VoxelId v = this->Index(x, y, z);
  const double fv = f[v];
  if (x > 0 && x < nx - 1 && y > 0 && y < ny - 1 && z > 0 && z < nz - 1)
  {
    // Interior: all six neighbours exist, no bound checks needed. The sum runs in the order of
    // LinearOffsets, written out so that the compiler keeps the strides in registers.
    const VoxelId sy = nx;
    const VoxelId sz = static_cast<VoxelId>(nx) * ny;
    const double* p = f + v;
    double sum = 0.0;
    const double d0 = p[-1] - fv;
    sum += d0 * d0;
    const double d1 = p[1] - fv;
    sum += d1 * d1;
    const double d2 = p[-sy] - fv;
    sum += d2 * d2;
    const double d3 = p[sy] - fv;
    sum += d3 * d3;
    const double d4 = p[-sz] - fv;
    sum += d4 * d4;
    const double d5 = p[sz] - fv;
    sum += d5 * d5;
    return sum / 6.0;
  }
  double sum = 0.0;
  int count = 0;
  this->ForEachNeighbour(x, y, z,
    [&](int, int, int, VoxelId n)
    {
      const double difference = f[n] - fv;
      sum += difference * difference;
      ++count;
    });
  // A single-voxel volume has no neighbours and so no roughness.
  return count > 0 ? sum / count : 0.0;
}

template <typename Work>
void CMRFEnergy::ForEachSlice(Work work) const
{
  ParallelFor(this->Dimensions[2], 0, [&](int z) { work(z); });
}

void CMRFEnergy::FillNeighbourDifference(const double* u)
{
  this->NeighbourDifference.resize(static_cast<std::size_t>(this->GetNumberOfVoxels()));
  double* L = this->NeighbourDifference.data();
  // Every value on its own: the slices are shared among the threads.
  this->ForEachSlice(
    [&](int z)
    {
      this->ForEachVoxelOfSlice(
        z, [&](int x, int y, VoxelId v) { L[v] = this->NeighbourMean(u, x, y, z); });
    });
}

template <int Count, typename Terms>
void CMRFEnergy::SumInOrder(Terms terms, double (&sums)[Count]) const
{
  // The terms of a block of slices are computed on all threads, then added here in linear order:
  // the sums are those of one sequential loop on any number of threads.
  const int nz = this->Dimensions[2];
  const VoxelId sliceVoxels = static_cast<VoxelId>(this->Dimensions[0]) * this->Dimensions[1];
  for (double& sum : sums)
  {
    sum = 0.0;
  }
  if (sliceVoxels == 0 || nz <= 0)
  {
    return;
  }
  const int blockSlices =
    static_cast<int>(std::max<VoxelId>(1, std::min<VoxelId>(nz, TermBlockVoxels / sliceVoxels)));
  std::vector<double> buffer(static_cast<std::size_t>(Count * blockSlices * sliceVoxels));
  for (int zBegin = 0; zBegin < nz; zBegin += blockSlices)
  {
    const int slices = std::min(blockSlices, nz - zBegin);
    const VoxelId blockStart = zBegin * sliceVoxels;
    ParallelFor(slices, 0,
      [&](int item)
      {
        const int z = zBegin + item;
        this->ForEachVoxelOfSlice(z,
          [&](int x, int y, VoxelId v)
          {
            double values[Count];
            terms(x, y, z, v, values);
            for (int k = 0; k < Count; ++k)
            {
              buffer[static_cast<std::size_t>(k * blockSlices * sliceVoxels + (v - blockStart))] =
                values[k];
            }
          });
      });
    const VoxelId blockVoxels = slices * sliceVoxels;
    for (int k = 0; k < Count; ++k)
    {
      const double* values =
        buffer.data() + static_cast<std::size_t>(k * blockSlices * sliceVoxels);
      double sum = sums[k];
      for (VoxelId i = 0; i < blockVoxels; ++i)
      {
        sum += values[i];
      }
      sums[k] = sum;
    }
  }
}

double CMRFEnergy::LocalSplineTerm(const double* L, int x, int y, int z) const
{
  const VoxelId v = this->Index(x, y, z);
  const double t = this->DataWeight(v);
  const double residual = L[v] - this->Data[v];
  return (1.0 - t) * this->NeighbourMean(L, x, y, z) + t * residual * residual;
}

double CMRFEnergy::MembraneEnergy(const double* u, VoxelId length)
{
  if (!this->SizesAgree(u ? length : -1))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double* D = this->Data;
  double energy[1];
  this->SumInOrder(
    [&](int x, int y, int z, VoxelId v, double* term)
    {
      const double t = this->DataWeight(v);
      const double residual = u[v] - D[v];
      term[0] = (1.0 - t) * this->NeighbourMean(u, x, y, z) + t * residual * residual;
    },
    energy);
  std::cout << "\rTotal energy " << energy[0] << "      ";
  return energy[0];
}

double CMRFEnergy::SplineEnergy(const double* u, VoxelId length)
{
  if (!this->SizesAgree(u ? length : -1))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  this->FillNeighbourDifference(u);
  const double* L = this->NeighbourDifference.data();
  double energy[1];
  this->SumInOrder([&](int x, int y, int z, VoxelId, double* term)
    { term[0] = this->LocalSplineTerm(L, x, y, z); },
    energy);
  return energy[0];
}

bool CMRFEnergy::MembraneAndSplineEnergy(const double* field,
  VoxelId length,
  double& membrane,
  double& spline)
{
  if (!this->SizesAgree(field ? length : -1))
  {
    membrane = std::numeric_limits<double>::quiet_NaN();
    spline = membrane;
    return false;
  }
  const double* u = field;
  const double* D = this->Data;
  const double* w = this->Weights;
  // L_v = m_v(u) is the membrane's prior term as well: one pass fills it for both energies.
  this->FillNeighbourDifference(u);
  const double* L = this->NeighbourDifference.data();
  double energies[2];
  this->SumInOrder(
    [&](int x, int y, int z, VoxelId v, double* terms)
    {
      // The arithmetic of MembraneEnergy and LocalSplineTerm, on raw arrays.
      const double t = w ? this->Beta * w[v] : this->Beta;
      const double residual = u[v] - D[v];
      terms[0] = (1.0 - t) * L[v] + t * residual * residual;
      const double roughnessResidual = L[v] - D[v];
      terms[1] =
        (1.0 - t) * this->NeighbourMean(L, x, y, z) + t * roughnessResidual * roughnessResidual;
    },
    energies);
  membrane = energies[0];
  spline = energies[1];
  std::cout << "\rTotal energy " << membrane << "      ";
  return true;
}

void CMRFEnergy::MembraneGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient)
{
  if (gradient.size() != field.size() || !this->SizesAgree(static_cast<VoxelId>(field.size())))
  {
    return;
  }
  const double* u = field.data_block();
  const double* D = this->Data;
  this->ForEachVoxel(
    [&](int x, int y, int z, VoxelId v)
    {
      const double t = this->DataWeight(v);
      const int count = this->NeighbourCount(x, y, z);
      // u_v enters its own prior term (divided by its own neighbour count) and the prior term of
      // every neighbour n (divided by n's neighbour count, which differs near the border).
      double own = 0.0;
      double theirs = 0.0;
      this->ForEachNeighbour(x, y, z,
        [&](int xn, int yn, int zn, VoxelId n)
        {
          const double difference = 2.0 * (u[v] - u[n]);
          own += difference;
          theirs += difference * (1.0 - this->DataWeight(n)) / this->NeighbourCount(xn, yn, zn);
        });
      double g = 2.0 * t * (u[v] - D[v]) + theirs;
      if (count > 0)
      {
        g += (1.0 - t) * own / count;
      }
      gradient[v] = g;
    });
  std::cout << "\rEnergy Gradient        ";
}

void CMRFEnergy::SplineGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient)
{
  if (gradient.size() != field.size() || !this->SizesAgree(static_cast<VoxelId>(field.size())))
  {
    return;
  }
  // u is perturbed one voxel at a time and restored; L follows it at the seven affected voxels.
  std::vector<double> u(field.begin(), field.end());
  this->FillNeighbourDifference(u.data());
  double* L = this->NeighbourDifference.data();
  const int nx = this->Dimensions[0];
  const int ny = this->Dimensions[1];
  const int nz = this->Dimensions[2];
  constexpr int BlockRadius = 2; // voxels whose local term depends on u_v
  constexpr int FastMargin = 4;  // voxels this far from every face need no bound checks

  auto blockSum = [&](int x, int y, int z, bool checked)
  {
    double sum = 0.0;
    for (int dz = -BlockRadius; dz <= BlockRadius; ++dz)
    {
      for (int dy = -BlockRadius; dy <= BlockRadius; ++dy)
      {
        for (int dx = -BlockRadius; dx <= BlockRadius; ++dx)
        {
          const int px = x + dx;
          const int py = y + dy;
          const int pz = z + dz;
          if (checked && !this->Contains(px, py, pz))
          {
            continue;
          }
          sum += this->LocalSplineTerm(L, px, py, pz);
        }
      }
    }
    return sum;
  };

  this->ForEachVoxel(
    [&](int x, int y, int z, VoxelId v)
    {
      const bool checked = x < FastMargin || x >= nx - FastMargin || y < FastMargin ||
                           y >= ny - FastMargin || z < FastMargin || z >= nz - FastMargin;
      const double before = blockSum(x, y, z, checked);

      const double old = u[v];
      u[v] = old + SplineGradientStep;
      // Save and recompute L at v and at its face neighbours inside the volume.
      struct Saved
      {
        VoxelId Index;
        double Value;
      } saved[7];
      int savedCount = 0;
      saved[savedCount++] = { v, L[v] };
      L[v] = this->NeighbourMean(u.data(), x, y, z);
      this->ForEachNeighbour(x, y, z,
        [&](int xn, int yn, int zn, VoxelId n)
        {
          saved[savedCount++] = { n, L[n] };
          L[n] = this->NeighbourMean(u.data(), xn, yn, zn);
        });
      const double after = blockSum(x, y, z, checked);

      u[v] = old;
      for (int i = 0; i < savedCount; ++i)
      {
        L[saved[i].Index] = saved[i].Value;
      }
      gradient[v] = (after - before) / SplineGradientStep;
    });
  std::cout << "\rSpline energy gradient       ";
}

}
