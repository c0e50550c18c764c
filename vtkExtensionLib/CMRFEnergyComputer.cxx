#include "vtkExtensionLib/CMRFEnergyComputer.h"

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
constexpr vtkIdType TermBlockVoxels = 1 << 18;
}

CMRFEnergyComputer::CMRFEnergyComputer() = default;

CMRFEnergyComputer::CMRFEnergyComputer(const int dimensions[3],
  vtkDoubleArray* data,
  vtkDoubleArray* weights,
  double beta)
  : Data(data)
  , Beta(beta)
  , Weights(weights)
{
  this->SetDimensions(dimensions);
}

CMRFEnergyComputer::~CMRFEnergyComputer() = default;

void CMRFEnergyComputer::SetDimensions(const int dimensions[3])
{
  for (int axis = 0; axis < 3; ++axis)
  {
    this->Dimensions[axis] = dimensions[axis];
  }
  const int nx = dimensions[0];
  const int nxy = dimensions[0] * dimensions[1];
  this->LinearOffsets = { -1, 1, -nx, nx, -nxy, nxy };
  this->NeighbourOffsets = {
    { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 }
  };
  // The scratch field belongs to the old grid.
  this->NeighbourDifference = nullptr;
}

vtkIdType CMRFEnergyComputer::NumberOfVoxels() const
{
  return static_cast<vtkIdType>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
}

bool CMRFEnergyComputer::SizesAgree(vtkIdType fieldLength) const
{
  const vtkIdType n = this->NumberOfVoxels();
  const bool dataAgrees =
    this->Data && this->Data->GetNumberOfTuples() == n && this->Data->GetNumberOfComponents() == 1;
  const bool weightsAgree = !this->Weights || (this->Weights->GetNumberOfTuples() == n &&
                                                this->Weights->GetNumberOfComponents() == 1);
  if (fieldLength != n || !dataAgrees || !weightsAgree)
  {
    std::cerr << "Something weird with dimensions" << std::endl;
    return false;
  }
  return true;
}

double CMRFEnergyComputer::DataWeight(vtkIdType v) const
{
  return this->Weights ? this->Beta * this->Weights->GetValue(v) : this->Beta;
}

int CMRFEnergyComputer::NeighbourCount(int x, int y, int z) const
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

double CMRFEnergyComputer::NeighbourMean(const double* f, int x, int y, int z) const
{
  const int nx = this->Dimensions[0];
  const int ny = this->Dimensions[1];
  const int nz = this->Dimensions[2];
  const vtkIdType v = this->Index(x, y, z);
  const double fv = f[v];
  if (x > 0 && x < nx - 1 && y > 0 && y < ny - 1 && z > 0 && z < nz - 1)
  {
    // Interior: all six neighbours exist, no bound checks needed. The sum runs in the order of
    // LinearOffsets, written out so that the compiler keeps the strides in registers.
    const vtkIdType sy = nx;
    const vtkIdType sz = static_cast<vtkIdType>(nx) * ny;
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
  this->ForEachNeighbour(x,
    y,
    z,
    [&](int, int, int, vtkIdType n)
    {
      const double difference = f[n] - fv;
      sum += difference * difference;
      ++count;
    });
  // A single-voxel volume has no neighbours and so no roughness.
  return count > 0 ? sum / count : 0.0;
}

template<typename Work>
void CMRFEnergyComputer::ForEachSlice(Work work) const
{
  ParallelFor(this->Dimensions[2], 0, [&](int z) { work(z); });
}

void CMRFEnergyComputer::FillNeighbourDifference(const double* u)
{
  const vtkIdType n = this->NumberOfVoxels();
  if (!this->NeighbourDifference || this->NeighbourDifference->GetNumberOfTuples() != n)
  {
    this->NeighbourDifference = vtkSmartPointer<vtkDoubleArray>::New();
    this->NeighbourDifference->SetNumberOfValues(n);
  }
  double* L = this->NeighbourDifference->GetPointer(0);
  // Every value on its own: the slices are shared among the threads.
  this->ForEachSlice(
    [&](int z)
    {
      this->ForEachVoxelOfSlice(
        z, [&](int x, int y, vtkIdType v) { L[v] = this->NeighbourMean(u, x, y, z); });
    });
}

template<int Count, typename Terms>
void CMRFEnergyComputer::SumInOrder(Terms terms, double (&sums)[Count]) const
{
  // The terms of a block of slices are computed on all threads, then added here in linear order:
  // the sums are those of one sequential loop on any number of threads.
  const int nz = this->Dimensions[2];
  const vtkIdType sliceVoxels = static_cast<vtkIdType>(this->Dimensions[0]) * this->Dimensions[1];
  for (double& sum : sums)
  {
    sum = 0.0;
  }
  if (sliceVoxels == 0 || nz <= 0)
  {
    return;
  }
  const int blockSlices = static_cast<int>(
    std::max<vtkIdType>(1, std::min<vtkIdType>(nz, TermBlockVoxels / sliceVoxels)));
  std::vector<double> buffer(static_cast<std::size_t>(Count * blockSlices * sliceVoxels));
  for (int zBegin = 0; zBegin < nz; zBegin += blockSlices)
  {
    const int slices = std::min(blockSlices, nz - zBegin);
    const vtkIdType blockStart = zBegin * sliceVoxels;
    ParallelFor(slices,
      0,
      [&](int item)
      {
        const int z = zBegin + item;
        this->ForEachVoxelOfSlice(z,
          [&](int x, int y, vtkIdType v)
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
    const vtkIdType blockVoxels = slices * sliceVoxels;
    for (int k = 0; k < Count; ++k)
    {
      const double* values =
        buffer.data() + static_cast<std::size_t>(k * blockSlices * sliceVoxels);
      double sum = sums[k];
      for (vtkIdType i = 0; i < blockVoxels; ++i)
      {
        sum += values[i];
      }
      sums[k] = sum;
    }
  }
}

double CMRFEnergyComputer::LocalSplineTerm(const double* L, int x, int y, int z) const
{
  const vtkIdType v = this->Index(x, y, z);
  const double t = this->DataWeight(v);
  const double residual = L[v] - this->Data->GetValue(v);
  return (1.0 - t) * this->NeighbourMean(L, x, y, z) + t * residual * residual;
}

double CMRFEnergyComputer::Membrane(const double* u, vtkIdType length)
{
  if (!this->SizesAgree(length))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double* D = this->Data->GetPointer(0);
  double energy[1];
  this->SumInOrder(
    [&](int x, int y, int z, vtkIdType v, double* term)
    {
      const double t = this->DataWeight(v);
      const double residual = u[v] - D[v];
      term[0] = (1.0 - t) * this->NeighbourMean(u, x, y, z) + t * residual * residual;
    },
    energy);
  std::cout << "\rTotal energy " << energy[0] << "      ";
  return energy[0];
}

double CMRFEnergyComputer::Spline(const double* u, vtkIdType length)
{
  if (!this->SizesAgree(length))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  this->FillNeighbourDifference(u);
  const double* L = this->NeighbourDifference->GetPointer(0);
  double energy[1];
  this->SumInOrder([&](int x, int y, int z, vtkIdType, double* term)
    { term[0] = this->LocalSplineTerm(L, x, y, z); },
    energy);
  return energy[0];
}

bool CMRFEnergyComputer::MembraneAndSplineEnergy(vtkDoubleArray* field,
  double& membrane,
  double& spline)
{
  const bool valid = field && field->GetNumberOfComponents() == 1;
  if (!this->SizesAgree(valid ? field->GetNumberOfTuples() : -1))
  {
    membrane = std::numeric_limits<double>::quiet_NaN();
    spline = membrane;
    return false;
  }
  const double* u = field->GetPointer(0);
  const double* D = this->Data->GetPointer(0);
  const double* w = this->Weights ? this->Weights->GetPointer(0) : nullptr;
  // L_v = m_v(u) is the membrane's prior term as well: one pass fills it for both energies.
  this->FillNeighbourDifference(u);
  const double* L = this->NeighbourDifference->GetPointer(0);
  double energies[2];
  this->SumInOrder(
    [&](int x, int y, int z, vtkIdType v, double* terms)
    {
      // The arithmetic of Membrane and LocalSplineTerm, on raw arrays.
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

double CMRFEnergyComputer::MembraneEnergy(vtkDoubleArray* field)
{
  if (!field || field->GetNumberOfComponents() != 1)
  {
    return this->Membrane(nullptr, -1);
  }
  return this->Membrane(field->GetPointer(0), field->GetNumberOfTuples());
}

double CMRFEnergyComputer::MembraneEnergy(const vnl_vector<double>& field)
{
  return this->Membrane(field.data_block(), static_cast<vtkIdType>(field.size()));
}

double CMRFEnergyComputer::SplineEnergy(vtkDoubleArray* field)
{
  if (!field || field->GetNumberOfComponents() != 1)
  {
    return this->Spline(nullptr, -1);
  }
  return this->Spline(field->GetPointer(0), field->GetNumberOfTuples());
}

double CMRFEnergyComputer::SplineEnergy(const vnl_vector<double>& field)
{
  return this->Spline(field.data_block(), static_cast<vtkIdType>(field.size()));
}

void CMRFEnergyComputer::MembraneGradient(const vnl_vector<double>& field,
  vnl_vector<double>& gradient)
{
  if (gradient.size() != field.size() || !this->SizesAgree(static_cast<vtkIdType>(field.size())))
  {
    return;
  }
  const double* u = field.data_block();
  const double* D = this->Data->GetPointer(0);
  this->ForEachVoxel(
    [&](int x, int y, int z, vtkIdType v)
    {
      const double t = this->DataWeight(v);
      const int count = this->NeighbourCount(x, y, z);
      // u_v enters its own prior term (divided by its own neighbour count) and the prior term of
      // every neighbour n (divided by n's neighbour count, which differs near the border).
      double own = 0.0;
      double theirs = 0.0;
      this->ForEachNeighbour(x,
        y,
        z,
        [&](int xn, int yn, int zn, vtkIdType n)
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

void CMRFEnergyComputer::SplineGradient(const vnl_vector<double>& field,
  vnl_vector<double>& gradient)
{
  if (gradient.size() != field.size() || !this->SizesAgree(static_cast<vtkIdType>(field.size())))
  {
    return;
  }
  // u is perturbed one voxel at a time and restored; L follows it at the seven affected voxels.
  std::vector<double> u(field.begin(), field.end());
  this->FillNeighbourDifference(u.data());
  double* L = this->NeighbourDifference->GetPointer(0);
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
    [&](int x, int y, int z, vtkIdType v)
    {
      const bool checked = x < FastMargin || x >= nx - FastMargin || y < FastMargin ||
                           y >= ny - FastMargin || z < FastMargin || z >= nz - FastMargin;
      const double before = blockSum(x, y, z, checked);

      const double old = u[v];
      u[v] = old + SplineGradientStep;
      // Save and recompute L at v and at its face neighbours inside the volume.
      struct Saved
      {
        vtkIdType Index;
        double Value;
      } saved[7];
      int savedCount = 0;
      saved[savedCount++] = { v, L[v] };
      L[v] = this->NeighbourMean(u.data(), x, y, z);
      this->ForEachNeighbour(x,
        y,
        z,
        [&](int xn, int yn, int zn, vtkIdType n)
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
