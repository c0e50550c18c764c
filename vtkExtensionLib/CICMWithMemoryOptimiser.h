#ifndef TESSELA_CICMWITHMEMORYOPTIMISER_H
#define TESSELA_CICMWITHMEMORYOPTIMISER_H

// CICMWithMemoryOptimiser: iterated conditional modes whose sweeps shrink to the voxels near
// recent changes. The first sweep visits the shuffled visit order; every visited voxel adds
// VisitedMark to its counter, and a voxel whose change (in magnitude) exceeds
// MemoryChangeFraction of the RMS threshold adds 1 to the counter of every voxel of the 3x3x3
// block around it. The next sweep visits, in scan order, the voxels whose counter exceeds
// VisitedMark (visited and disturbed since, or disturbed more than VisitedMark times), and resets
// their counters. The sweeps stop at the RMS threshold, at an empty visit list or after the
// maximum number of sweeps. One thread.

#include "vtkExtensionLib/CMRFOptimiser.h"

namespace tessela
{

class CICMWithMemoryOptimiser : public CMRFOptimiser
{
public:
  // A voxel counts as changed above this fraction of the RMS threshold.
  static constexpr double MemoryChangeFraction = 0.001;
  // Counter added to a visited voxel; a voxel re-enters the visit list above this value.
  static constexpr int VisitedMark = 1000;
  // Sweeps between progress lines after the first ten.
  static constexpr int ReportInterval = 50;

  void Minimise(const Problem& problem, double* field) override;
};

}

#endif
