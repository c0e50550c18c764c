#ifndef TESSELA_CSLABORDEREDICMOPTIMISER_H
#define TESSELA_CSLABORDEREDICMOPTIMISER_H

// CSlabOrderedICMOptimiser: Gauss-Seidel sweeps of any voxel rule in which the volume is cut into
// slabs of SlabThickness slices along z; first every even slab is swept, then every odd one, each
// slab in scan order (forward on even sweeps, backward on odd ones, so that no direction is
// favoured). No rule reads further than two slices, so slabs of one parity never read each other
// and are swept in parallel by a CThreadTeam; the slabs do not depend on the thread count and the
// sweep sums are formed in slab order, so the result is the same on one thread and on many. The
// shuffled visit order is not used: with Banded each slab visits its band voxels (at least 2 from
// every face, data strictly within BandHalfWidthInVoxels spacings of zero) in scan order.
//
// A thread sweeps two slabs of one parity at a time, alternating between their voxels: a
// Gauss-Seidel sweep is bound by the latency of each update, which reads the value just written,
// and the two independent chains overlap; every value and sum is still that of one slab after
// the other.
//
// The sweeps stop at the RMS threshold, after the maximum number of sweeps or, with a
// convergence tolerance, once the change still to come near the zero level is estimated below
// it. Progress goes to standard output on the first ten sweeps and every fiftieth, and through a
// CProgressIndicator for long runs.
//
// Properties (set at construction):
// - Threads: members of the thread team, the calling thread included (at least 1).
// - ConvergenceTolerance: stop once a sweep changes no voxel whose new value lies within
//   ConvergenceBandInVoxels voxel spacings of zero (the voxels that place the extracted surface)
//   by more than this, as estimated from the contraction of the last sweeps (field units). 0
//   turns the test off.

#include "vtkExtensionLib/CMRFOptimiser.h"

namespace tessela
{

class CSlabOrderedICMOptimiser : public CMRFOptimiser
{
public:
  // Slices per slab: at least the reach of the widest rule (the spline's two voxels), so that
  // slabs of one parity are independent.
  static constexpr int SlabThickness = 2;
  // Half-width, in voxel spacings, of the band around the zero level whose changes the
  // convergence test watches.
  static constexpr double ConvergenceBandInVoxels = 2.0;
  // Sweeps over which the contraction of the changes is measured.
  static constexpr std::size_t ContractionWindow = 10;
  // Sweeps between progress lines after the first ten.
  static constexpr int ReportInterval = 50;

  CSlabOrderedICMOptimiser(int threads, double convergenceTolerance);

  void PrepareVisits(const Problem& problem) override;
  void Minimise(const Problem& problem, double* field) override;

  // What one slab contributes to a sweep.
  struct SlabSweep
  {
    double SquaredChange = 0.0;
    VoxelId Changed = 0;
    double LargestNearZeroChange = 0.0;
    VoxelId Visited = 0;
  };
  // What the voxel updates of a slab sweep read, gathered once per sweep.
  struct SlabSweepContext
  {
    double* Field = nullptr;
    const double* Data = nullptr;
    const double* Weights = nullptr; // null: the global weight alone
    double Beta = 0.0;
    VoxelId StrideY = 0; // linear-index step of y
    VoxelId StrideZ = 0; // linear-index step of z
    double ChangedThreshold = 0.0;
    double NearZero = 0.0; // field values below this place the surface
  };

private:
  SlabSweepContext MakeSlabSweepContext(double* field) const;
  // Sweeps slab first and slab second (-1: none), two independent slabs of one parity, with each
  // slab's voxels in its own scan order and its own sums. Weighted: local weights are in use.
  template <bool Weighted>
  void SweepSlabPair(double* field,
    int first,
    int second,
    bool forward,
    SlabSweep& firstResult,
    SlabSweep& secondResult);
  // The voxels x in [firstColumn, endColumn) of row (y, z), in sweep order.
  template <bool Weighted>
  void SweepRow(const SlabSweepContext& context,
    int y,
    int z,
    bool forward,
    int firstColumn,
    int endColumn,
    SlabSweep& result);

  int Threads;
  double ConvergenceTolerance;
  // With Banded: the band voxels of every slab, in scan order.
  std::vector<std::vector<VoxelId>> SlabVisitLists;
  // The problem of the running Minimise.
  const CMRFVoxelRules* Rules = nullptr;
  bool Banded = false;
  double RMSThreshold = 0.0;
};

}

#endif
