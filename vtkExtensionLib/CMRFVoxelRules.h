#ifndef TESSELA_CMRFVOXELRULES_H
#define TESSELA_CMRFVOXELRULES_H

// CMRFVoxelRules: the three Markov-random-field priors of the distance-field regularisation as
// voxel rules, the closed-form minimiser of one voxel's energy given its neighbours, blended with
// the data: the new value is (1 - t) P + t D_v with the data weight t = Beta * w_v (or Beta alone
// without local weights) and the prior's value P.
//
// - Spline: P is the value that makes the discrete double Laplacian vanish, a weighted sum of the
//   24 voxels within distance 2 (faces 2/7, edges -1/21, distance-2 voxels -1/42): the squared
//   7-point Laplacian (centre 42, faces -12, edges 2, distance-2 voxels 1) divided by -42.
//   t is not limited, so a data weight above 1 extrapolates past the data.
// - Membrane: P is the mean of the six face neighbours; t is at most 1.
// - Uniform gradient: P is the root of smaller magnitude of (v-a)^2 + (v-b)^2 + (v-c)^2 = h^2
//   with the backward neighbours a, b, c and spacing h (a unit-gradient, eikonal constraint);
//   without a real root the voxel keeps its value. t is at most 1.
//
// Reads outside the volume are clamped to the nearest face voxel. Two voxels from every face the
// clamping is a no-op, and the spline rule may use plain linear offsets there.
//
// The rules hold the grid, the data and weights (not owned; they must outlive the rules) and the
// spline kernel in three forms: the coefficients, a dense 5x5x5 kernel, and per-axis tables of
// clamped offsets. Plain C++: the optimisers and the solver call them without a pipeline.

#include <cstddef>
#include <vector>

namespace tessela
{

class CMRFVoxelRules
{
public:
  using VoxelId = std::ptrdiff_t;

  // The numbers are those of the command line and of the parameter report.
  enum class Prior
  {
    Spline = 0,
    Membrane = 1,
    UniformGradient = 2,
  };

  struct SplineCoefficient
  {
    int dx;
    int dy;
    int dz;
    double c;
  };

  struct VoxelIndex
  {
    int x;
    int y;
    int z;
  };

  // Number of distinct non-zero off-centre entries of the double-Laplacian kernel.
  static constexpr int NumberOfSplineCoefficients = 24;
  // Centre, face, edge and distance-2 entries of the squared 7-point Laplacian.
  static constexpr double KernelCentre = 42.0;
  static constexpr double KernelFace = -12.0;
  static constexpr double KernelEdge = 2.0;
  static constexpr double KernelDistanceTwo = 1.0;

  // dimensions and spacing (isotropic, world units) of the grid; data and weights (or null) hold
  // one value per voxel; beta is the global data weight.
  CMRFVoxelRules(const int dimensions[3],
    double spacing,
    const double* data,
    const double* weights,
    double beta,
    Prior prior);
  CMRFVoxelRules(const CMRFVoxelRules&) = delete;
  CMRFVoxelRules& operator=(const CMRFVoxelRules&) = delete;

  const int* GetDimensions() const { return this->Dimensions; }
  VoxelId GetNumberOfVoxels() const;
  double GetSpacing() const { return this->Spacing; }
  const double* GetData() const { return this->Data; }
  // Null when the global weight alone is in force.
  const double* GetWeights() const { return this->Weights; }
  double GetBeta() const { return this->Beta; }
  Prior GetPrior() const { return this->PriorType; }

  // The dense kernel: 125 entries indexed 25 (dz+2) + 5 (dy+2) + (dx+2).
  const std::vector<double>& GetSplineKernel() const { return this->SplineKernel; }
  // Linear-index offsets of the 125 dense kernel entries, in kernel order.
  const std::vector<VoxelId>& GetKernelLinearOffsets() const { return this->KernelLinearOffsets; }
  // The non-zero off-centre entries (dx outermost, then dy, then dz).
  const std::vector<SplineCoefficient>& GetSplineCoefficients() const
  {
    return this->SplineCoefficients;
  }

  VoxelId Index(int x, int y, int z) const
  {
    return x + static_cast<VoxelId>(this->Dimensions[0]) *
                 (y + static_cast<VoxelId>(this->Dimensions[1]) * z);
  }
  // Clamping to the border is a no-op two voxels (the spline's widest offset) away from every
  // face, so there the cheaper unclamped reads give the same value.
  bool FarFromFaces(int x, int y, int z) const
  {
    return x >= 2 && x < this->Dimensions[0] - 2 && y >= 2 && y < this->Dimensions[1] - 2 &&
           z >= 2 && z < this->Dimensions[2] - 2;
  }
  static int ClampIndex(int value, int size)
  {
    return value < 0 ? 0 : (value >= size ? size - 1 : value);
  }
  // The step of one voxel: the prior's value pulled towards the data value by the data weight t.
  // Stores the result in field[v] and returns the change.
  static double StoreUpdate(double* field, VoxelId v, double prior, double t, double data)
  {
    const double updated = (1.0 - t) * prior + t * data;
    const double change = updated - field[v];
    field[v] = updated;
    return change;
  }

  // The data weight t of voxel v.
  double DataWeight(VoxelId v) const
  {
    return this->Weights ? this->Beta * this->Weights[v] : this->Beta;
  }

  // Voxel rules: write the new value into field and return new - old. UpdateVoxel applies the
  // rule of the prior; the spline rule reads without clamping when unclampedSpline is set (the
  // voxel must then be far from the faces).
  double UpdateVoxel(double* field, int x, int y, int z, bool unclampedSpline) const;
  double SplineUpdate(double* field, int x, int y, int z, bool clamped) const;
  double MembraneUpdate(double* field, int x, int y, int z) const;
  double UniformGradientUpdate(double* field, int x, int y, int z) const;

private:
  void BuildSplineKernel();

  int Dimensions[3] = { 0, 0, 0 };
  double Spacing = 1.0;
  const double* Data = nullptr;
  const double* Weights = nullptr;
  double Beta = 0.0;
  Prior PriorType = Prior::Spline;

  std::vector<double> SplineKernel;
  std::vector<SplineCoefficient> SplineCoefficients;
  // Linear-index offsets of the coefficients and of the 125 kernel entries, for the reads that
  // need no clamping.
  std::vector<VoxelId> SplineLinearOffsets;
  std::vector<VoxelId> KernelLinearOffsets;
  // Per axis, for every position i and offset d in -2 .. 2 (entry 5 i + d + 2): the linear
  // offset of the border-clamped read at i + d.
  std::vector<VoxelId> ClampedOffsets[3];
};

}

#endif
