#ifndef TESSELA_CDISTANCEFIELDREGULARISER_H
#define TESSELA_CDISTANCEFIELDREGULARISER_H

// CDistanceFieldRegulariser: regularises a signed distance field sampled on a regular voxel grid
// with a Markov-random-field prior, without the toolkit's pipeline. Every voxel is pulled towards
// a smooth configuration of its neighbours (the prior: spline, membrane or uniform gradient, see
// CMRFVoxelRules) while a data term keeps it near the data value; the data weight of voxel v is
// t = GlobalBeta * w_v with local weights w in [0, 1], or GlobalBeta alone. The energy is
// minimised by the optimiser handed in (a CMRFOptimiser strategy: ICM in its variants, or
// conjugate gradients).
//
// A run: check the inputs, build the voxel rules and the optimiser's visit order, print
// "Found 24 coefficients" and the weighting in force, then let the optimiser work on the field
// in place (it prints its own progress and energies on standard output). A refused input or
// problem leaves the field untouched and gives false with one line in GetErrorMessage; nothing
// is printed on standard error.
//
// Inputs (not owned; they must outlive Run):
// - Grid: dimensions (voxels along x, y, z; linear index x + nx (y + ny z)) and the isotropic
//   spacing (world units, > 0).
// - Data: the data field D, one finite value per voxel.
// - Weights: the local weights, one per voxel, or none for the global weight alone.
// Settings, with their defaults:
// - Prior: Spline.
// - GlobalBeta: data weight beta, dimensionless. 0.5.
// - MaxIterations: maximum number of sweeps. 1.
// - RMSThreshold: stop when the RMS change of a sweep falls below it (field units); also the
//   change above which a voxel counts as changed. 1e-6.
// - Banded: visit only the voxels at least 2 from every face whose data lies within six voxel
//   spacings of zero. Off.
// - Optimiser: the strategy; required.

#include "vtkExtensionLib/CMRFOptimiser.h"
#include "vtkExtensionLib/CMRFVoxelRules.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tessela
{

class CDistanceFieldRegulariser
{
public:
  using Prior = CMRFVoxelRules::Prior;
  using VoxelIndex = CMRFVoxelRules::VoxelIndex;
  using SplineCoefficient = CMRFVoxelRules::SplineCoefficient;

  CDistanceFieldRegulariser();
  ~CDistanceFieldRegulariser();
  CDistanceFieldRegulariser(const CDistanceFieldRegulariser&) = delete;
  CDistanceFieldRegulariser& operator=(const CDistanceFieldRegulariser&) = delete;

  void SetGrid(const int dimensions[3], double spacing);
  void SetData(const double* values, std::size_t count);
  // Null (or count 0 with null) for the global weight alone.
  void SetWeights(const double* weights, std::size_t count);
  void SetPrior(Prior prior) { this->PriorType = prior; }
  void SetGlobalBeta(double beta) { this->GlobalBeta = beta; }
  void SetMaxIterations(int iterations) { this->MaxIterations = iterations; }
  void SetRMSThreshold(double threshold) { this->RMSThreshold = threshold; }
  void SetBanded(bool banded) { this->Banded = banded; }
  void SetOptimiser(std::unique_ptr<CMRFOptimiser> optimiser);

  // Regularises field (one value per voxel: the starting values, usually a copy of the data) in
  // place. False, with the field untouched and the reason in GetErrorMessage, when the inputs
  // or the chosen optimiser do not fit.
  bool Run(double* field);
  const std::string& GetErrorMessage() const { return this->ErrorMessage; }

  // Results of the last successful run.
  double GetFinalSplineEnergy() const;
  int GetSweepsRun() const;
  // The shuffled visit order of the sequential sweeps (empty for slab-ordered sweeps).
  const std::vector<VoxelIndex>& GetVisitOrder() const;
  // The spline kernel: 125 entries indexed 25 (dz+2) + 5 (dy+2) + (dx+2), and its non-zero
  // off-centre entries (dx outermost, then dy, then dz). Empty before the first run.
  const std::vector<double>& GetSplineKernel() const;
  const std::vector<SplineCoefficient>& GetSplineCoefficients() const;

private:
  // The first problem of the inputs, or an empty string when they are usable.
  std::string CheckInputs(const double* field) const;

  int Dimensions[3] = { 0, 0, 0 };
  double Spacing = 1.0;
  const double* Data = nullptr;
  std::size_t DataCount = 0;
  const double* Weights = nullptr;
  std::size_t WeightCount = 0;
  Prior PriorType = Prior::Spline;
  double GlobalBeta = 0.5;
  int MaxIterations = 1;
  double RMSThreshold = 1e-6;
  bool Banded = false;
  std::unique_ptr<CMRFOptimiser> Optimiser;
  // The rules of the last run; they keep the spline kernel for inspection.
  std::unique_ptr<CMRFVoxelRules> Rules;
  std::string ErrorMessage;
};

}

#endif
