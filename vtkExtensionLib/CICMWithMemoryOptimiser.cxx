/*
 * Minimises by sweeps over a visit list that is rebuilt after every pass from one counter per
 * voxel. Updating a voxel marks it as visited, and a large enough change also bumps the counters
 * of its neighbourhood. A scan of the whole grid then turns the counters into the next list, so
 * even a short list costs one pass over all voxels.
 */
#include "vtkExtensionLib/CICMWithMemoryOptimiser.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>

namespace tessela
{

void CICMWithMemoryOptimiser::Minimise(const Problem& problem, double* field)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  std::cout << "Starting ICM optimisation with memory" << PriorDescription(rules.GetPrior())
            << std::endl;
  ReportStartingEnergies(problem, field);

  const int* dims = rules.GetDimensions();
  const VoxelId n = rules.GetNumberOfVoxels();
  std::vector<int> counters(static_cast<std::size_t>(n), 0);
  // A copy, because the list is replaced after each sweep while VisitOrder must keep the original
  // order for its getter.
  std::vector<VoxelIndex> current(this->VisitOrder);
  std::vector<VoxelIndex> next;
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
    for (const VoxelIndex& voxel : current)
    {
      // Voxels re-enter the list from anywhere in the volume, so clamp near the faces.
      const double change = rules.UpdateVoxel(
        field, voxel.x, voxel.y, voxel.z, rules.FarFromFaces(voxel.x, voxel.y, voxel.z));
      // A visited voxel with no change nearby stands at 1000 and drops out, while one neighbouring
      // change makes it 1001 and brings it back. The order within the sweep does not matter, as
      // both amounts are simply added.
      counters[rules.Index(voxel.x, voxel.y, voxel.z)] += VisitedMark;
      if (std::fabs(change) > MemoryChangeFraction * problem.RMSThreshold)
      {
        ++changed;
        // A change disturbs the 3x3x3 block around the voxel.
        for (int z = std::max(0, voxel.z - 1); z <= std::min(dims[2] - 1, voxel.z + 1); ++z)
        {
          for (int y = std::max(0, voxel.y - 1); y <= std::min(dims[1] - 1, voxel.y + 1); ++y)
          {
            for (int x = std::max(0, voxel.x - 1); x <= std::min(dims[0] - 1, voxel.x + 1); ++x)
            {
              ++counters[rules.Index(x, y, z)];
            }
          }
        }
      }
      sum += change * change;
    }
    ++this->SweepsRun;
    const std::size_t visited = current.size();
    const double rms = visited > 0 ? std::sqrt(sum / visited) : 0.0;

    // Visited voxels next to a change come back, in scan order.
    next.clear();
    VoxelId v = 0;
    for (int z = 0; z < dims[2]; ++z)
    {
      for (int y = 0; y < dims[1]; ++y)
      {
        for (int x = 0; x < dims[0]; ++x, ++v)
        {
          if (counters[v] > VisitedMark)
          {
            next.push_back({ x, y, z });
            // Only listed voxels are reset. One left at 1000 keeps its mark, so a single change
            // beside it in a later sweep is enough to recall it.
            counters[v] = 0;
          }
        }
      }
    }
    assert(v == n);
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << changed
                << " !changed: " << visited - changed << " visits " << next.size() << "     ";
    }
    if (rms < problem.RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << problem.RMSThreshold
                << std::endl;
      stop = true;
    }
    if (next.empty())
    {
      std::cout << "Stopping since visitlist is empty" << std::endl;
      stop = true;
    }
    current.swap(next);
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(problem, field);
}

}
