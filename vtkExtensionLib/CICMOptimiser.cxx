/*
 * Minimises by repeated sweeps over the stored visit order, with the rules object computing and
 * applying each voxel's update. Updates land in the field at once, so later voxels of a sweep
 * already see them. Each sweep accumulates squared changes, whose RMS decides whether another
 * follows; energies are reported before the first sweep and after the last.
 */
#include "vtkExtensionLib/CICMOptimiser.h"

#include <cmath>
#include <iostream>

namespace tessela
{

void CICMOptimiser::Minimise(const Problem& problem, double* field)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  std::cout << "Starting ICM optimisation" << PriorDescription(rules.GetPrior()) << std::endl;
  ReportStartingEnergies(problem, field);

  const std::size_t count = this->VisitOrder.size();
  this->SweepsRun = 0;
  bool stop = false;
  for (int i = 0; i < problem.MaxIterations && !stop; ++i)
  {
    const bool report = i < 10 || i % ReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << i << " ";
    }
    double sum = 0.0;
    std::size_t changed = 0;
    for (const VoxelIndex& voxel : this->VisitOrder)
    {
      const double change = rules.UpdateVoxel(
        field, voxel.x, voxel.y, voxel.z, rules.FarFromFaces(voxel.x, voxel.y, voxel.z));
      sum += change * change;
      if (change > problem.RMSThreshold)
      {
        ++changed;
      }
    }
    ++this->SweepsRun;
    // An empty visit order gives an RMS of 0 instead of 0/0, so any positive threshold ends the
    // loop after one sweep.
    const double rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << changed
                << " !changed: " << count - changed << "      ";
    }
    if (rms < problem.RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << problem.RMSThreshold
                << std::endl;
      stop = true;
    }
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(problem, field);
}

}
