#include "vtkExtensionLib/CSlabOrderedICMOptimiser.h"

#include "common/CProgressIndicator.h"
#include "common/CThreadTeam.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace tessela
{

namespace
{
using VoxelId = CMRFVoxelRules::VoxelId;
}

CSlabOrderedICMOptimiser::CSlabOrderedICMOptimiser(int threads, double convergenceTolerance)
  : Threads(std::max(1, threads)), ConvergenceTolerance(convergenceTolerance)
{
}

void CSlabOrderedICMOptimiser::PrepareVisits(const Problem& problem)
{
  this->Rules = problem.Rules;
  this->Banded = problem.Banded;
  const int nx = this->Rules->GetDimensions()[0];
  const int ny = this->Rules->GetDimensions()[1];
  const int nz = this->Rules->GetDimensions()[2];
  const int slabs = (nz + SlabThickness - 1) / SlabThickness;
  this->VisitOrder.clear();
  this->SlabVisitLists.assign(this->Banded ? static_cast<std::size_t>(slabs) : 0u, {});
  if (!this->Banded)
  {
    return;
  }
  // As the banded visit order: voxels two from every face within six spacings of zero.
  const double* values = this->Rules->GetData();
  const double band = BandHalfWidthInVoxels * this->Rules->GetSpacing();
  std::size_t count = 0;
  for (int z = 2; z < nz - 2; ++z)
  {
    std::vector<VoxelId>& list = this->SlabVisitLists[z / SlabThickness];
    for (int y = 2; y < ny - 2; ++y)
    {
      for (int x = 2; x < nx - 2; ++x)
      {
        const VoxelId v = this->Rules->Index(x, y, z);
        if (values[v] > -band && values[v] < band)
        {
          list.push_back(v);
          ++count;
        }
      }
    }
  }
  std::cout << "Created banded slab visit lists for ICM with size " << count << " max size was "
            << static_cast<VoxelId>(nx) * ny * nz << std::endl;
}

CSlabOrderedICMOptimiser::SlabSweepContext CSlabOrderedICMOptimiser::MakeSlabSweepContext(
  double* field) const
{
  SlabSweepContext context;
  context.Field = field;
  context.Data = this->Rules->GetData();
  context.Weights = this->Rules->GetWeights();
  context.Beta = this->Rules->GetBeta();
  context.StrideY = this->Rules->GetDimensions()[0];
  context.StrideZ =
    static_cast<VoxelId>(this->Rules->GetDimensions()[0]) * this->Rules->GetDimensions()[1];
  context.ChangedThreshold = this->RMSThreshold;
  context.NearZero = ConvergenceBandInVoxels * this->Rules->GetSpacing();
  return context;
}

namespace
{
// The spline rule two voxels away from every face, without clamping. The 24 coefficients fall
// into three groups of equal weight; summing each group first saves most of the
// multiplications.
template <bool Weighted>
[[gnu::always_inline]] inline double InteriorSplineUpdate(
  const CSlabOrderedICMOptimiser::SlabSweepContext& c,
  VoxelId v)
{
  const VoxelId sx = 1;
  const VoxelId sy = c.StrideY;
  const VoxelId sz = c.StrideZ;
  const double* u = c.Field + v;
  const double faces = u[-sx] + u[sx] + u[-sy] + u[sy] + u[-sz] + u[sz];
  const double edges = u[-sx - sy] + u[sx - sy] + u[-sx + sy] + u[sx + sy] + u[-sx - sz] +
                       u[sx - sz] + u[-sx + sz] + u[sx + sz] + u[-sy - sz] + u[sy - sz] +
                       u[-sy + sz] + u[sy + sz];
  const double twos = u[-2 * sx] + u[2 * sx] + u[-2 * sy] + u[2 * sy] + u[-2 * sz] + u[2 * sz];
  const double sum = (CMRFVoxelRules::KernelFace * faces + CMRFVoxelRules::KernelEdge * edges +
                       CMRFVoxelRules::KernelDistanceTwo * twos) /
                     -CMRFVoxelRules::KernelCentre;
  const double t = Weighted ? c.Beta * c.Weights[v] : c.Beta;
  return CMRFVoxelRules::StoreUpdate(c.Field, v, sum, t, c.Data[v]);
}

// Adds one voxel's change to its slab's sums. Written without branches on the values: a sweep
// is bound by the latency of the update chain, and mispredicted branches would stall it.
template <bool Weighted>
[[gnu::always_inline]] inline void Account(const CSlabOrderedICMOptimiser::SlabSweepContext& c,
  CSlabOrderedICMOptimiser::SlabSweep& result,
  VoxelId v,
  double change)
{
  const double updated = c.Field[v];
  result.SquaredChange += change * change;
  result.Changed += change > c.ChangedThreshold ? 1 : 0;
  // Voxels that no data weighs do not place the surface.
  const bool watched = std::fabs(updated) < c.NearZero && (!Weighted || c.Weights[v] > 0.0);
  result.LargestNearZeroChange =
    std::max(result.LargestNearZeroChange, watched ? std::fabs(change) : 0.0);
  ++result.Visited;
}

// The banded voxels of two independent slabs, visited alternately. Each slab keeps its own order
// and its own sums, so the values and sums are those of sweeping one slab after the other; the
// two update chains do not depend on each other, so the processor overlaps their latencies.
template <bool Weighted>
void SweepBandedPair(const CSlabOrderedICMOptimiser::SlabSweepContext& c,
  const std::vector<VoxelId>& first,
  const std::vector<VoxelId>* second,
  bool forward,
  CSlabOrderedICMOptimiser::SlabSweep& firstResult,
  CSlabOrderedICMOptimiser::SlabSweep& secondResult)
{
  const std::ptrdiff_t step = forward ? 1 : -1;
  const std::size_t firstCount = first.size();
  const std::size_t secondCount = second ? second->size() : 0;
  const VoxelId* a =
    firstCount > 0 ? (forward ? first.data() : first.data() + firstCount - 1) : nullptr;
  const VoxelId* b =
    secondCount > 0 ? (forward ? second->data() : second->data() + secondCount - 1) : nullptr;
  const std::size_t common = std::min(firstCount, secondCount);
  for (std::size_t i = 0; i < common; ++i, a += step, b += step)
  {
    const VoxelId va = *a;
    const VoxelId vb = *b;
    const double changeA = InteriorSplineUpdate<Weighted>(c, va);
    const double changeB = InteriorSplineUpdate<Weighted>(c, vb);
    Account<Weighted>(c, firstResult, va, changeA);
    Account<Weighted>(c, secondResult, vb, changeB);
  }
  for (std::size_t i = common; i < firstCount; ++i, a += step)
  {
    Account<Weighted>(c, firstResult, *a, InteriorSplineUpdate<Weighted>(c, *a));
  }
  for (std::size_t i = common; i < secondCount; ++i, b += step)
  {
    Account<Weighted>(c, secondResult, *b, InteriorSplineUpdate<Weighted>(c, *b));
  }
}

// The voxels x in [2, nx-2) of two rows of independent slabs, both two from every face,
// alternately; as SweepBandedPair.
template <bool Weighted>
void SweepInteriorRowPair(const CSlabOrderedICMOptimiser::SlabSweepContext& c,
  VoxelId firstRow,
  VoxelId secondRow,
  int nx,
  bool forward,
  CSlabOrderedICMOptimiser::SlabSweep& firstResult,
  CSlabOrderedICMOptimiser::SlabSweep& secondResult)
{
  const int count = nx - 4;
  for (int i = 0; i < count; ++i)
  {
    const int x = forward ? 2 + i : nx - 3 - i;
    const VoxelId va = firstRow + x;
    const VoxelId vb = secondRow + x;
    const double changeA = InteriorSplineUpdate<Weighted>(c, va);
    const double changeB = InteriorSplineUpdate<Weighted>(c, vb);
    Account<Weighted>(c, firstResult, va, changeA);
    Account<Weighted>(c, secondResult, vb, changeB);
  }
}
}

template <bool Weighted>
void CSlabOrderedICMOptimiser::SweepRow(const SlabSweepContext& context,
  int y,
  int z,
  bool forward,
  int firstColumn,
  int endColumn,
  SlabSweep& result)
{
  const int* dims = this->Rules->GetDimensions();
  const VoxelId rowStart = this->Rules->Index(0, y, z);
  // Clamping is a no-op two voxels away from every face.
  const bool rowFarFromFaces = y >= 2 && y < dims[1] - 2 && z >= 2 && z < dims[2] - 2;
  const int count = endColumn - firstColumn;
  for (int i = 0; i < count; ++i)
  {
    const int x = forward ? firstColumn + i : endColumn - 1 - i;
    const VoxelId v = rowStart + x;
    const bool farFromFaces = rowFarFromFaces && x >= 2 && x < dims[0] - 2;
    const double change = farFromFaces && this->Rules->GetPrior() == Prior::Spline
                            ? InteriorSplineUpdate<Weighted>(context, v)
                            : this->Rules->UpdateVoxel(context.Field, x, y, z, farFromFaces);
    Account<Weighted>(context, result, v, change);
  }
}

template <bool Weighted>
void CSlabOrderedICMOptimiser::SweepSlabPair(double* field,
  int first,
  int second,
  bool forward,
  SlabSweep& firstResult,
  SlabSweep& secondResult)
{
  const SlabSweepContext context = this->MakeSlabSweepContext(field);
  const bool hasSecond = second >= 0;
  if (this->Banded && this->Rules->GetPrior() == Prior::Spline)
  {
    // Band voxels are two from every face: no clamping.
    SweepBandedPair<Weighted>(context, this->SlabVisitLists[first],
      hasSecond ? &this->SlabVisitLists[second] : nullptr, forward, firstResult, secondResult);
    return;
  }
  if (this->Banded)
  {
    for (const int slab : { first, second })
    {
      if (slab < 0)
      {
        continue;
      }
      SlabSweep& result = slab == first ? firstResult : secondResult;
      const std::vector<VoxelId>& list = this->SlabVisitLists[slab];
      const std::size_t count = list.size();
      const int nx = this->Rules->GetDimensions()[0];
      const int ny = this->Rules->GetDimensions()[1];
      for (std::size_t i = 0; i < count; ++i)
      {
        const VoxelId v = list[forward ? i : count - 1 - i];
        const int x = static_cast<int>(v % nx);
        const int y = static_cast<int>((v / nx) % ny);
        const int z = static_cast<int>(v / (static_cast<VoxelId>(nx) * ny));
        Account<Weighted>(context, result, v, this->Rules->UpdateVoxel(field, x, y, z, true));
      }
    }
    return;
  }

  // Every voxel, row by row; the rows of the two slabs alternate, and inside rows two from every
  // face their voxels alternate too.
  const int* dims = this->Rules->GetDimensions();
  auto sliceRange = [&](int slab, int& zBegin, int& zEnd)
  {
    zBegin = slab * SlabThickness;
    zEnd = std::min(dims[2], zBegin + SlabThickness);
  };
  int firstBegin;
  int firstEnd;
  sliceRange(first, firstBegin, firstEnd);
  int secondBegin = 0;
  int secondEnd = 0;
  if (hasSecond)
  {
    sliceRange(second, secondBegin, secondEnd);
  }
  const int firstSlices = firstEnd - firstBegin;
  const int secondSlices = secondEnd - secondBegin;
  const bool interleaveColumns = this->Rules->GetPrior() == Prior::Spline && dims[0] > 4;
  for (int k = 0; k < std::max(firstSlices, secondSlices); ++k)
  {
    const bool inFirst = k < firstSlices;
    const bool inSecond = k < secondSlices;
    const int zFirst = forward ? firstBegin + k : firstEnd - 1 - k;
    const int zSecond = forward ? secondBegin + k : secondEnd - 1 - k;
    const bool pairSlices = inFirst && inSecond && interleaveColumns && zFirst >= 2 &&
                            zFirst < dims[2] - 2 && zSecond >= 2 && zSecond < dims[2] - 2;
    for (int j = 0; j < dims[1]; ++j)
    {
      const int y = forward ? j : dims[1] - 1 - j;
      if (pairSlices && y >= 2 && y < dims[1] - 2)
      {
        // The clamped ends of both rows in their own order around the interleaved middle.
        const int headBegin = forward ? 0 : dims[0] - 2;
        const int tailBegin = forward ? dims[0] - 2 : 0;
        this->SweepRow<Weighted>(
          context, y, zFirst, forward, headBegin, headBegin + 2, firstResult);
        this->SweepRow<Weighted>(
          context, y, zSecond, forward, headBegin, headBegin + 2, secondResult);
        SweepInteriorRowPair<Weighted>(context, this->Rules->Index(0, y, zFirst),
          this->Rules->Index(0, y, zSecond), dims[0], forward, firstResult, secondResult);
        this->SweepRow<Weighted>(
          context, y, zFirst, forward, tailBegin, tailBegin + 2, firstResult);
        this->SweepRow<Weighted>(
          context, y, zSecond, forward, tailBegin, tailBegin + 2, secondResult);
        continue;
      }
      if (inFirst)
      {
        this->SweepRow<Weighted>(context, y, zFirst, forward, 0, dims[0], firstResult);
      }
      if (inSecond)
      {
        this->SweepRow<Weighted>(context, y, zSecond, forward, 0, dims[0], secondResult);
      }
    }
  }
}

void CSlabOrderedICMOptimiser::Minimise(const Problem& problem, double* field)
{
  this->Rules = problem.Rules;
  this->Banded = problem.Banded;
  this->RMSThreshold = problem.RMSThreshold;
  std::cout << "Starting ICM optimisation in slab order"
            << PriorDescription(this->Rules->GetPrior()) << std::endl;
  ReportStartingEnergies(problem, field);

  const int slabs = (this->Rules->GetDimensions()[2] + SlabThickness - 1) / SlabThickness;
  const int evenSlabs = (slabs + 1) / 2;
  const int oddSlabs = slabs / 2;
  std::vector<SlabSweep> results(static_cast<std::size_t>(slabs));
  this->SweepsRun = 0;
  std::vector<double> nearZeroChanges;
  CProgressIndicator progress("Regularisation sweeps", problem.MaxIterations, std::cout);

  // One team of threads for all sweeps. Each member sweeps the same run of slab pairs in every
  // sweep, so that its part of the grid stays in its core's cache; the runs hold about equal
  // numbers of voxels to update (the band is seldom spread evenly over the slices).
  CThreadTeam team(this->Threads);
  const int members = team.Size();
  auto pairRuns = [&](int parity, int slabsOfParity)
  {
    std::vector<long long> costs;
    for (int item = 0; item < (slabsOfParity + 1) / 2; ++item)
    {
      long long cost = 0;
      for (const int slab : { 4 * item + parity, 4 * item + parity + 2 })
      {
        if (slab < slabs)
        {
          const int slices =
            std::min(SlabThickness, this->Rules->GetDimensions()[2] - slab * SlabThickness);
          cost += this->Banded ? static_cast<long long>(this->SlabVisitLists[slab].size())
                               : static_cast<long long>(slices) * this->Rules->GetDimensions()[0] *
                                   this->Rules->GetDimensions()[1];
        }
      }
      costs.push_back(cost);
    }
    return CThreadTeam::Split(costs, members);
  };
  const std::vector<int> runsOfParity[2] = { pairRuns(0, evenSlabs), pairRuns(1, oddSlabs) };
  bool stop = false;
  for (int i = 0; i < problem.MaxIterations && !stop; ++i)
  {
    const bool report = i < 10 || i % ReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << i << " ";
    }
    const bool forward = i % 2 == 0;
    // Slabs of one parity are two slices apart at least, beyond the reach of every rule. Each
    // item sweeps two of them together (slabs p, p + 2 of parity p mod 2).
    auto sweepPairs = [&](int parity)
    {
      const std::vector<int>& runs = runsOfParity[parity];
      team.Run(
        [&](int member)
        {
          for (int item = runs[member]; item < runs[member + 1]; ++item)
          {
            const int first = 4 * item + parity;
            const int second = first + 2 < slabs ? first + 2 : -1;
            // Sums in locals, written back once: the slabs' entries of results share cache
            // lines across the members.
            SlabSweep firstResult;
            SlabSweep secondResult;
            if (this->Rules->GetWeights())
            {
              this->SweepSlabPair<true>(field, first, second, forward, firstResult, secondResult);
            }
            else
            {
              this->SweepSlabPair<false>(field, first, second, forward, firstResult, secondResult);
            }
            results[first] = firstResult;
            if (second >= 0)
            {
              results[second] = secondResult;
            }
          }
        });
    };
    sweepPairs(0);
    sweepPairs(1);
    ++this->SweepsRun;
    progress.Update(this->SweepsRun);

    // Sums in slab order, whatever thread swept which slab.
    SlabSweep total;
    for (const SlabSweep& slab : results)
    {
      total.SquaredChange += slab.SquaredChange;
      total.Changed += slab.Changed;
      total.LargestNearZeroChange =
        std::max(total.LargestNearZeroChange, slab.LargestNearZeroChange);
      total.Visited += slab.Visited;
    }
    const double rms =
      total.Visited > 0 ? std::sqrt(total.SquaredChange / static_cast<double>(total.Visited)) : 0.0;
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << total.Changed
                << " !changed: " << total.Visited - total.Changed << "      ";
    }
    if (rms < this->RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << this->RMSThreshold
                << std::endl;
      stop = true;
    }
    else if (this->ConvergenceTolerance > 0.0)
    {
      // Gauss-Seidel shrinks the error by a roughly steady factor rho per sweep, so the changes
      // still to come add up to about change * rho / (1 - rho); rho is measured over the last
      // ContractionWindow sweeps.
      nearZeroChanges.push_back(total.LargestNearZeroChange);
      const std::size_t count = nearZeroChanges.size();
      if (count > ContractionWindow)
      {
        const double earlier = nearZeroChanges[count - 1 - ContractionWindow];
        const double latest = nearZeroChanges.back();
        const double rho =
          earlier > 0.0 ? std::pow(latest / earlier, 1.0 / ContractionWindow) : 0.0;
        const double remaining =
          rho < 1.0 ? latest * rho / (1.0 - rho) : std::numeric_limits<double>::max();
        if (remaining < this->ConvergenceTolerance)
        {
          std::cout << "\rIteration: " << i << " RMS (change) " << rms
                    << " Stopping since the change still to come near the zero level (" << remaining
                    << ") is below " << this->ConvergenceTolerance << std::endl;
          stop = true;
        }
      }
    }
  }
  progress.Finish();
  std::cout << std::endl;
  this->ReportFinalEnergies(problem, field);
  this->Rules = nullptr;
}

}
