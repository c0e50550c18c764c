#ifndef TESSELA_CMRFOPTIMISER_H
#define TESSELA_CMRFOPTIMISER_H

// CMRFOptimiser: the strategy by which CDistanceFieldRegulariser minimises the MRF energy of a
// distance field, one implementation per optimiser:
// - CICMOptimiser: iterated conditional modes (Besag 1986), Gauss-Seidel sweeps of the voxel rule
//   over a shuffled visit order.
// - CICMWithMemoryOptimiser: the same sweeps, each revisiting only the voxels next to a change.
// - CConvolutionICMOptimiser: damped Jacobi sweeps of the spline rule on several threads.
// - CSlabOrderedICMOptimiser: Gauss-Seidel sweeps in slab order, the same bytes on any number of
//   threads.
// - CConjugateGradientOptimiser: vnl's conjugate gradients on the prior's energy.
//
// A run goes: Accepts (may refuse a problem it cannot minimise, before anything is printed),
// PrepareVisits (builds the voxels the sweeps visit), Minimise (works on the field in place and
// prints its progress on standard output: a start line, the starting energies, the sweeps, the
// final energies).
//
// The base class builds the shuffled visit order that the sequential sweeps use: every voxel, or
// with Banded only the voxels at least 2 from every face whose data value lies strictly within
// BandHalfWidthInVoxels spacings of zero; shuffled with a fixed seed so that runs repeat exactly.
// It also prints the energies (CMRFEnergy) before and after a run and keeps the final spline
// energy.

#include "vtkExtensionLib/CMRFVoxelRules.h"

#include <string>
#include <vector>

namespace tessela
{

class CMRFOptimiser
{
public:
  using Prior = CMRFVoxelRules::Prior;
  using VoxelId = CMRFVoxelRules::VoxelId;
  using VoxelIndex = CMRFVoxelRules::VoxelIndex;

  // Half-width of the ICM band, in voxel spacings.
  static constexpr double BandHalfWidthInVoxels = 6.0;
  // Fixed seed of the visit-order shuffle, so that every run visits in the same order.
  static constexpr unsigned int VisitOrderSeed = 5489u;

  // What every optimiser works on.
  struct Problem
  {
    // The grid, data, weights and prior; must outlive the run.
    const CMRFVoxelRules* Rules = nullptr;
    // Maximum number of sweeps.
    int MaxIterations = 1;
    // Stop when the RMS change of a sweep falls below it (field units); also the change above
    // which a voxel counts as changed.
    double RMSThreshold = 1e-6;
    // Visit only the band around the zero level.
    bool Banded = false;
  };

  CMRFOptimiser() = default;
  virtual ~CMRFOptimiser();
  CMRFOptimiser(const CMRFOptimiser&) = delete;
  CMRFOptimiser& operator=(const CMRFOptimiser&) = delete;

  // Whether this optimiser can minimise the problem; otherwise false with the reason in why.
  // The default accepts every problem.
  virtual bool Accepts(const Problem& problem, std::string& why) const;
  // Builds the voxels the sweeps visit; the default is the shuffled visit order (printed with
  // its size when banded).
  virtual void PrepareVisits(const Problem& problem);
  // Minimises the energy of the problem's prior; field holds the starting values and receives
  // the result.
  virtual void Minimise(const Problem& problem, double* field) = 0;

  // The shuffled visit order of the last PrepareVisits (empty for slab-ordered sweeps).
  const std::vector<VoxelIndex>& GetVisitOrder() const { return this->VisitOrder; }
  // The spline energy of the last result.
  double GetFinalSplineEnergy() const { return this->FinalSplineEnergy; }
  // The number of sweeps of the last run (0 for conjugate gradients).
  int GetSweepsRun() const { return this->SweepsRun; }

protected:
  // Print "\n" "Starting energy membrane " E_m " spline " E_s "\n\n".
  static void ReportStartingEnergies(const Problem& problem, const double* field);
  // Print "\n" "Final energy membrane " E_m " spline " E_s "\n" and keep E_s.
  void ReportFinalEnergies(const Problem& problem, const double* field);
  // " using the ... prior" for the start lines of the sweeps.
  static const char* PriorDescription(Prior prior);

  std::vector<VoxelIndex> VisitOrder;
  double FinalSplineEnergy = 0.0;
  int SweepsRun = 0;
};

}

#endif
