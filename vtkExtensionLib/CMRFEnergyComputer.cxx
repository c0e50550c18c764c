#include "vtkExtensionLib/CMRFEnergyComputer.h"

#include <cmath>
#include <iostream>
#include <limits>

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
    // Interior: all six neighbours exist, no bound checks needed.
    double sum = 0.0;
    for (const int offset : this->LinearOffsets)
    {
      const double difference = f[v + offset] - fv;
      sum += difference * difference;
    }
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

void CMRFEnergyComputer::FillNeighbourDifference(const double* u)
{
  const vtkIdType n = this->NumberOfVoxels();
  if (!this->NeighbourDifference || this->NeighbourDifference->GetNumberOfTuples() != n)
  {
    this->NeighbourDifference = vtkSmartPointer<vtkDoubleArray>::New();
    this->NeighbourDifference->SetNumberOfValues(n);
  }
  double* L = this->NeighbourDifference->GetPointer(0);
  this->ForEachVoxel(
    [&](int x, int y, int z, vtkIdType v) { L[v] = this->NeighbourMean(u, x, y, z); });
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
  double energy = 0.0;
  this->ForEachVoxel(
    [&](int x, int y, int z, vtkIdType v)
    {
      const double t = this->DataWeight(v);
      const double residual = u[v] - D[v];
      energy += (1.0 - t) * this->NeighbourMean(u, x, y, z) + t * residual * residual;
    });
  std::cout << "\rTotal energy " << energy << "      ";
  return energy;
}

double CMRFEnergyComputer::Spline(const double* u, vtkIdType length)
{
  if (!this->SizesAgree(length))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  this->FillNeighbourDifference(u);
  const double* L = this->NeighbourDifference->GetPointer(0);
  double energy = 0.0;
  this->ForEachVoxel(
    [&](int x, int y, int z, vtkIdType) { energy += this->LocalSplineTerm(L, x, y, z); });
  return energy;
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
