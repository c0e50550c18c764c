/*
 * Smooths a voxel field by repeated sweeps of a 5x5x5 convolution blended with the data. A sweep
 * reads only the previous field and writes to a second buffer, so voxels can be updated in any
 * order and on several threads. Interior slices are shared among tasks, first as an unclamped core
 * and then as a clamped ring, while the two slices at either end are done whole. The squared
 * changes the helpers return add up to the RMS that decides when to stop.
 */
#include "vtkExtensionLib/CConvolutionICMOptimiser.h"

#include "common/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tessela
{

namespace
{
using VoxelId = CMRFVoxelRules::VoxelId;

// One range of interior slices.
struct SliceRange
{
  // The range is half-open: StartSlice is included and EndSlice is not, so equal values mean no
  // slices.
  int StartSlice;
  int EndSlice;
};

// The dense 5x5x5 form of the spline rule: reads input, writes output (damped), returns the
// squared undamped change.
double ConvolutionUpdate(const CMRFVoxelRules& rules,
  const double* input,
  double* output,
  int x,
  int y,
  int z,
  bool clamped)
{
  const int* dims = rules.GetDimensions();
  const std::vector<double>& kernel = rules.GetSplineKernel();
  const VoxelId v = rules.Index(x, y, z);
  double sum = 0.0;
  if (clamped)
  {
    // k steps through the 125 weights with x fastest, then y, then z, so the kernel must be stored
    // in that order.
    int k = 0;
    for (int dz = -2; dz <= 2; ++dz)
    {
      const int zc = CMRFVoxelRules::ClampIndex(z + dz, dims[2]);
      for (int dy = -2; dy <= 2; ++dy)
      {
        const int yc = CMRFVoxelRules::ClampIndex(y + dy, dims[1]);
        for (int dx = -2; dx <= 2; ++dx, ++k)
        {
          sum +=
            kernel[k] * input[rules.Index(CMRFVoxelRules::ClampIndex(x + dx, dims[0]), yc, zc)];
        }
      }
    }
  }
  else
  {
    // Offsets are added straight to the voxel's index, so the voxel must be at least two from
    // every face. Offset k must also belong to the same neighbour as weight k.
    const std::vector<VoxelId>& offsets = rules.GetKernelLinearOffsets();
    const std::size_t count = offsets.size();
    for (std::size_t k = 0; k < count; ++k)
    {
      sum += kernel[k] * input[v + offsets[k]];
    }
  }
  const double t = rules.DataWeight(v);
  const double old = input[v];
  // With t = 0.25, sum = 2, data 6 and old value 1, full is 1.5 + 1.5 - 1 = 2. The voxel moves by
  // ConvolutionDamping times 2, and 4 is returned, so the damping does not make the RMS look
  // smaller.
  const double full = (1.0 - t) * sum + t * rules.GetData()[v] - old;
  output[v] = old + CConvolutionICMOptimiser::ConvolutionDamping * full;
  return full * full;
}

// The voxels two from every face in the range's slices, without bound checks.
double UpdateInteriorSlabs(const CMRFVoxelRules& rules,
  const SliceRange& range,
  const double* input,
  double* output)
{
  const int* dims = rules.GetDimensions();
  double sum = 0.0;
  for (int z = range.StartSlice; z < range.EndSlice; ++z)
  {
    for (int y = 2; y < dims[1] - 2; ++y)
    {
      for (int x = 2; x < dims[0] - 2; ++x)
      {
        sum += ConvolutionUpdate(rules, input, output, x, y, z, false);
      }
    }
  }
  return sum;
}

// The two outer rows and columns of the range's slices, with clamped reads.
double UpdateBoundaryRing(const CMRFVoxelRules& rules,
  const SliceRange& range,
  const double* input,
  double* output)
{
  const int* dims = rules.GetDimensions();
  // Four voxels per side keep these indices distinct; with three, index 1 would appear twice and
  // its voxels would be updated and summed twice.
  const int rows[4] = { 0, 1, dims[1] - 2, dims[1] - 1 };
  const int columns[4] = { 0, 1, dims[0] - 2, dims[0] - 1 };
  double sum = 0.0;
  for (int z = range.StartSlice; z < range.EndSlice; ++z)
  {
    for (const int y : rows)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        sum += ConvolutionUpdate(rules, input, output, x, y, z, true);
      }
    }
    // Starts at row 2 and ends before the last two rows because the loop above covered those at
    // full width. In a 5 by 6 slice the rows give 20 voxels and the columns 8, leaving 2 for the
    // interior.
    for (int y = 2; y < dims[1] - 2; ++y)
    {
      for (const int x : columns)
      {
        sum += ConvolutionUpdate(rules, input, output, x, y, z, true);
      }
    }
  }
  return sum;
}

double UpdateWholeSlice(const CMRFVoxelRules& rules, const double* input, double* output, int z)
{
  const int* dims = rules.GetDimensions();
  double sum = 0.0;
  for (int y = 0; y < dims[1]; ++y)
  {
    for (int x = 0; x < dims[0]; ++x)
    {
      sum += ConvolutionUpdate(rules, input, output, x, y, z, true);
    }
  }
  return sum;
}
}

// At least one task is needed, as Minimise divides by this number.
CConvolutionICMOptimiser::CConvolutionICMOptimiser(int tasks) : Tasks(std::max(1, tasks)) {}

bool CConvolutionICMOptimiser::Accepts(const Problem& problem, std::string& why) const
{
  const CMRFVoxelRules& rules = *problem.Rules;
  if (rules.GetPrior() != Prior::Spline)
  {
    why = "The convolution ICM has only the spline rule";
    return false;
  }
  const int* dims = rules.GetDimensions();
  if (dims[0] < MinimumSide || dims[1] < MinimumSide || dims[2] < MinimumSide)
  {
    why = "The convolution ICM needs at least four voxels along every axis";
    return false;
  }
  return true;
}

void CConvolutionICMOptimiser::Minimise(const Problem& problem, double* field)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  std::cout << "Starting ICM (convolution) optimisation" << PriorDescription(rules.GetPrior())
            << " (" << this->Tasks << " threads)" << std::endl;
  ReportStartingEnergies(problem, field);

  const int* dims = rules.GetDimensions();
  const VoxelId n = rules.GetNumberOfVoxels();
  std::vector<double> next(field, field + n);

  // Interior slices [2, nz-2) split into one contiguous range per task; the last takes the rest.
  const int tasks = this->Tasks;
  // With 13 slices and 4 tasks, interior is 9 and share is 2, giving [2, 4), [4, 6), [6, 8) and
  // [8, 11). If there are more tasks than interior slices, share is 0 and the last task takes them
  // all; with four slices every range is empty.
  const int interior = dims[2] - 4;
  const int share = interior / tasks;
  std::vector<SliceRange> ranges(static_cast<std::size_t>(tasks));
  for (int i = 0; i < tasks; ++i)
  {
    ranges[i].StartSlice = 2 + i * share;
    ranges[i].EndSlice = i == tasks - 1 ? dims[2] - 2 : 2 + (i + 1) * share;
  }

  // One slot per task, so no two threads add to the same sum. The slots are overwritten in each
  // phase.
  std::vector<double> partial(static_cast<std::size_t>(tasks), 0.0);
  this->SweepsRun = 0;
  bool stop = false;
  for (int sweep = 0; sweep < problem.MaxIterations && !stop; ++sweep)
  {
    const bool report = sweep < 10 || sweep % ReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << sweep << " ";
    }
    const double* input = field;
    double* output = next.data();
    double sum = 0.0;
    // Phase 1: interior slabs on the tasks, the two lowest slices beside them. Phase 2: the
    // rings around the slabs, the two highest slices beside them. Each phase writes disjoint
    // voxels; the sums are added in a fixed order, so the result does not depend on the threads.
    const auto phase = [&](auto updateRange, int firstSlice)
    {
      double lowSlice = 0.0;
      double highSlice = 0.0;
      // The extra job, number tasks, handles the two whole slices. The partial sums are read only
      // after ParallelFor returns.
      ParallelFor(tasks + 1, tasks + 1,
        [&](int i)
        {
          if (i < tasks)
          {
            partial[i] = updateRange(rules, ranges[i], input, output);
          }
          else
          {
            lowSlice = UpdateWholeSlice(rules, input, output, firstSlice);
            highSlice = UpdateWholeSlice(rules, input, output, firstSlice + 1);
          }
        });
      sum += lowSlice;
      sum += highSlice;
      for (double part : partial)
      {
        sum += part;
      }
    };
    // Both phases read the same input, so the ring does not see the new interior values. Together
    // they write every voxel of next once.
    phase(UpdateInteriorSlabs, 0);
    phase(UpdateBoundaryRing, dims[2] - 2);
    ++this->SweepsRun;

    const double rms = std::sqrt(sum / n);
    // This only prints a message; the sweep's result is still used. An RMS of exactly 0, when no
    // voxel changed, is reported here too.
    if (rms <= 0.0 || rms > ImplausibleRMS)
    {
      std::cout << sweep << " Something wrong with RMS " << rms << std::endl;
    }
    if (report)
    {
      std::cout << "RMS (change) " << rms << "      ";
    }
    if (rms < problem.RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << problem.RMSThreshold
                << std::endl;
      // A flag is used instead of leaving the loop here, so that the copy below still puts the
      // last sweep's result into field.
      stop = true;
    }
    // Makes this sweep's output the next sweep's input. It must wait until both phases are done,
    // since they read from field.
    std::copy(next.begin(), next.end(), field);
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(problem, field);
}

}
