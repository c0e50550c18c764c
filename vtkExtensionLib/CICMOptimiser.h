#ifndef TESSELA_CICMOPTIMISER_H
#define TESSELA_CICMOPTIMISER_H

// CICMOptimiser: iterated conditional modes (Besag 1986) on one thread. Every sweep applies the
// voxel rule of the prior, in place, to the voxels of the shuffled visit order (Gauss-Seidel),
// until the RMS of the per-sweep change falls below the RMS threshold or the maximum number of
// sweeps ran. A voxel counts as changed when its change (signed) exceeds the threshold. Progress
// goes to standard output on the first ten sweeps and every fiftieth.

#include "vtkExtensionLib/CMRFOptimiser.h"

namespace tessela
{

class CICMOptimiser : public CMRFOptimiser
{
public:
  // Sweeps between progress lines after the first ten.
  static constexpr int ReportInterval = 50;

  void Minimise(const Problem& problem, double* field) override;
};

}

#endif
