#ifndef TESSELA_CMRFENERGY_H
#define TESSELA_CMRFENERGY_H

// CMRFEnergy: the two Markov-random-field energies by which a distance field u on a voxel grid is
// regularised, and their gradients, on plain arrays. Each energy sums, over all voxels v, a prior
// term and a data term blended by the data weight t_v = Beta * w_v (w_v = 1 when no weights are
// given):
//
//   membrane  E_m(u) = sum_v (1 - t_v) m_v(u) + t_v (u_v - D_v)^2
//   spline    E_s(u) = sum_v (1 - t_v) m_v(L) + t_v (L_v - D_v)^2,   L_v = m_v(u)
//
// where m_v(f) is the mean squared difference of f between v and its face neighbours that lie
// inside the volume (6 inside, 5 on a face, 4 on an edge, 3 at a corner). The membrane energy
// penalises differences between neighbouring values; the spline energy penalises differences of
// the local roughness L, and its data term compares L (not u) with D.
//
// The energies are evaluated on all threads (GetNumberOfThreads) and summed in linear voxel
// order, so that they are the same, bit for bit, on any number of threads.
//
// The membrane gradient is analytic. The spline gradient is a forward difference (step 1e-7) of
// the energy, evaluated locally: a change of u_v alters L only at v and its six neighbours, so
// only the local terms of the 5x5x5 block around v are summed before and after the step.
//
// Properties (set by the constructor or the setters):
// - Dimensions: voxels along x, y, z; linear index x + nx (y + ny z). Default 0 0 0.
// - Data: the data field D, one value per voxel; not owned, must outlive the energy.
// - Weights: the local weights w in [0, 1], one per voxel, or null for w = 1; not owned.
// - Beta: the global data weight, dimensionless. Default 0.
//
// A field whose length differs from the voxel count, or missing data, is refused with
// "Something weird with dimensions" on standard error; the energies then return NaN and the
// gradients leave the gradient vector untouched. The data and weight arrays are trusted to hold
// one value per voxel (CMRFEnergyComputer checks its toolkit arrays before it calls in).

#include <vnl/vnl_vector.h>

#include <cstddef>
#include <vector>

namespace tessela
{

class CMRFEnergy
{
public:
  // A linear voxel index.
  using VoxelId = std::ptrdiff_t;

  struct NeighbourOffset
  {
    int dx;
    int dy;
    int dz;
  };

  // Forward-difference step of the spline gradient, in field units.
  static constexpr double SplineGradientStep = 1e-7;

  CMRFEnergy();
  CMRFEnergy(const int dimensions[3], const double* data, const double* weights, double beta);
  virtual ~CMRFEnergy();
  CMRFEnergy(const CMRFEnergy&) = delete;
  CMRFEnergy& operator=(const CMRFEnergy&) = delete;

  // Stores the dimensions and rebuilds the neighbour offset lists.
  void SetDimensions(const int dimensions[3]);
  const int* GetDimensions() const { return this->Dimensions; }
  VoxelId GetNumberOfVoxels() const;
  void SetData(const double* data) { this->Data = data; }
  void SetWeights(const double* weights) { this->Weights = weights; }
  void SetBeta(double beta) { this->Beta = beta; }
  double GetBeta() const { return this->Beta; }

  // E_m of the field of the given length; prints "\rTotal energy " E_m and six blanks.
  double MembraneEnergy(const double* field, VoxelId length);
  // E_s of the field of the given length.
  double SplineEnergy(const double* field, VoxelId length);
  // Both energies of the field in one pass, the same values as MembraneEnergy and SplineEnergy;
  // prints what MembraneEnergy prints. False (and NaN energies) when the sizes disagree.
  bool MembraneAndSplineEnergy(const double* field,
    VoxelId length,
    double& membrane,
    double& spline);

  // Fill gradient with dE_m/du or dE_s/du; gradient must already have one entry per voxel.
  void MembraneGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient);
  void SplineGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient);

  // The six face-neighbour offsets of a linear index, and the same as triples.
  const std::vector<int>& GetLinearOffsets() const { return this->LinearOffsets; }
  const std::vector<NeighbourOffset>& GetNeighbourOffsets() const { return this->NeighbourOffsets; }

protected:
  // True when the field has one value per voxel and there is data; otherwise one line on
  // standard error.
  bool SizesAgree(VoxelId fieldLength) const;
  // The data weight t_v = Beta * w_v.
  double DataWeight(VoxelId v) const;
  // The linear index of voxel (x, y, z), x fastest.
  VoxelId Index(int x, int y, int z) const
  {
    return x + static_cast<VoxelId>(this->Dimensions[0]) *
                 (y + static_cast<VoxelId>(this->Dimensions[1]) * z);
  }
  bool Contains(int x, int y, int z) const
  {
    return x >= 0 && x < this->Dimensions[0] && y >= 0 && y < this->Dimensions[1] && z >= 0 &&
           z < this->Dimensions[2];
  }
  // Calls visit(xn, yn, zn, n) for the face neighbours of (x, y, z) inside the volume, in the
  // order of NeighbourOffsets; n is the neighbour's linear index.
  template <typename Visit>
  void ForEachNeighbour(int x, int y, int z, Visit visit) const
  {
    for (const NeighbourOffset& offset : this->NeighbourOffsets)
    {
      const int xn = x + offset.dx;
      const int yn = y + offset.dy;
      const int zn = z + offset.dz;
      if (this->Contains(xn, yn, zn))
      {
        visit(xn, yn, zn, this->Index(xn, yn, zn));
      }
    }
  }
  // Calls visit(x, y, z, v) for every voxel in linear order, v its linear index.
  template <typename Visit>
  void ForEachVoxel(Visit visit) const
  {
    VoxelId v = 0;
    for (int z = 0; z < this->Dimensions[2]; ++z)
    {
      for (int y = 0; y < this->Dimensions[1]; ++y)
      {
        for (int x = 0; x < this->Dimensions[0]; ++x, ++v)
        {
          visit(x, y, z, v);
        }
      }
    }
  }
  // Calls visit(x, y, v) for every voxel of slice z in linear order.
  template <typename Visit>
  void ForEachVoxelOfSlice(int z, Visit visit) const
  {
    VoxelId v = this->Index(0, 0, z);
    for (int y = 0; y < this->Dimensions[1]; ++y)
    {
      for (int x = 0; x < this->Dimensions[0]; ++x, ++v)
      {
        visit(x, y, v);
      }
    }
  }
  // Calls work(z) for every slice, on all threads (GetNumberOfThreads).
  template <typename Work>
  void ForEachSlice(Work work) const;
  // sums[k] = the sum over all voxels, in linear order, of the k-th value that
  // terms(x, y, z, v, values) writes; the terms are computed on all threads.
  template <int Count, typename Terms>
  void SumInOrder(Terms terms, double (&sums)[Count]) const;
  // Number of face neighbours of (x, y, z) inside the volume.
  int NeighbourCount(int x, int y, int z) const;
  // m_v(f): mean squared difference of f to the face neighbours inside the volume.
  double NeighbourMean(const double* f, int x, int y, int z) const;
  // L_v = m_v(u) for every voxel, into NeighbourDifference.
  void FillNeighbourDifference(const double* u);
  // The spline term of one voxel from L.
  double LocalSplineTerm(const double* L, int x, int y, int z) const;

  const double* Data = nullptr;
  double Beta = 0.0;
  const double* Weights = nullptr;
  std::vector<int> LinearOffsets;
  std::vector<NeighbourOffset> NeighbourOffsets;
  int Dimensions[3] = { 0, 0, 0 };
  // Scratch field L, one value per voxel once a spline evaluation has run.
  std::vector<double> NeighbourDifference;
};

}

#endif
