#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include "common/CPointKdTree.h"
#include "common/CThreadTeam.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"
#include "vtkExtensionLib/PointThinning.h"
#include "vtkExtensionLib/VolumeSizing.h"

#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkStaticCellLocator.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkOrientedPointSetDistanceFilter2);

namespace
{
using PointId = CPointKdTree::PointId;

// Progress cadence: a worker reports every this many voxel indices of its range...
constexpr int WorkerProgressInterval = 100;
// ...and the band marking every this many input points.
constexpr int BandProgressInterval = 500;
// Blanks after a progress line that is rewritten in place, wiping a longer previous line.
const char* const ProgressTail = "            ";
// The band reaches at least this many voxels from every point, so that the zero level and its
// neighbours are always recomputed at the finer level.
constexpr int MinimumBandHalfWidth = 2;
// Weights must fall over at least two voxels (world distance = this factor times the spacing);
// a narrower fall would let the weight vanish between neighbouring samples of the data.
constexpr double MinimumWeightDistanceInSpacings = 2.0;

enum class Progress
{
  None,
  Slices,  // "Calculating distances: k/nz" at the start of every z slice
  Indices, // "Calculating distances: v/ [first, end[" every WorkerProgressInterval voxels
};

bool IsMeanMode(int mode)
{
  return mode == 0 || mode == 1 || mode == 3 || mode == 4;
}

bool NeedsNormals(int mode)
{
  return mode <= 5;
}

// Everything one worker needs to fill its voxel range; each worker holds its own copy, and the
// pointed-to inputs are only read while the workers run.
struct DistanceWorkerArgs
{
  int FirstVoxel = 0;
  int EndVoxel = 0; // one past the last voxel
  const int* Dimensions = nullptr;
  const double* Origin = nullptr;
  double Spacing = 0.0;
  const CPointKdTree* PointLocator = nullptr;  // modes 0-6
  vtkStaticCellLocator* CellLocator = nullptr; // mode 7
  const double* Points = nullptr;              // x, y, z per point used
  const double* Normals = nullptr;             // x, y, z per point used; null without normals
  const std::int64_t* InputIds = nullptr;      // the input id of every point used
  double* Distances = nullptr;
  int SearchMode = 1;
  int NumberOfDistances = 5;
  double SearchRadius = 1.0;
  int DistanceMode = 2;
  int ComputeWeights = 0;
  double* Weights = nullptr;
  double WeightMaxDistance = 1.0;
};

double FallingWeight(double distance, double weightMaxDistance)
{
  return 1.0 - std::min(1.0, std::max(0.0, distance / weightMaxDistance));
}

// One voxel's distance and weight from its neighbours. Holds the query scratch space, so each
// thread needs its own estimator.
class VoxelEstimator
{
public:
  explicit VoxelEstimator(const DistanceWorkerArgs& args) : Args(args) {}

  // False when the search finds no neighbour; distance and weight are then unchanged.
  bool Estimate(const double x[3], int searchMode, double& distance, double& weight)
  {
    if (this->Args.DistanceMode == 7)
    {
      return this->EstimateToCells(x, distance, weight);
    }
    this->Estimates.clear();
    if (searchMode == 1)
    {
      this->Args.PointLocator->FindClosestNPoints(this->Args.NumberOfDistances, x, this->Nearest);
      for (const auto& neighbour : this->Nearest)
      {
        this->Add(x, neighbour.second);
      }
    }
    else
    {
      this->Args.PointLocator->FindPointsWithinRadius(this->Args.SearchRadius, x, this->Ids);
      for (PointId id : this->Ids)
      {
        this->Add(x, id);
      }
    }
    if (this->Estimates.empty())
    {
      return false;
    }
    // Ties sort by input point id so that the median neighbour does not depend on the search
    // order nor on the order the points are held in.
    std::sort(this->Estimates.begin(), this->Estimates.end());
    const std::size_t middle = this->Estimates.size() / 2;
    double combined = this->Estimates[middle].Value;
    if (IsMeanMode(this->Args.DistanceMode))
    {
      double sum = 0.0;
      for (const auto& estimate : this->Estimates)
      {
        sum += estimate.Value;
      }
      combined = sum / static_cast<double>(this->Estimates.size());
    }
    distance = -combined;
    if (this->Args.ComputeWeights)
    {
      const double* p = this->Args.Points + 3 * this->Estimates[middle].Used;
      const double gap = std::sqrt((x[0] - p[0]) * (x[0] - p[0]) + (x[1] - p[1]) * (x[1] - p[1]) +
                                   (x[2] - p[2]) * (x[2] - p[2]));
      weight = FallingWeight(gap, this->Args.WeightMaxDistance);
    }
    return true;
  }

private:
  // One neighbour's estimate, the neighbour's input id and its index among the points used.
  struct NeighbourEstimate
  {
    double Value;
    PointId Input;
    PointId Used;
    bool operator<(const NeighbourEstimate& other) const
    {
      return Value < other.Value || (Value == other.Value && Input < other.Input);
    }
  };

  void Add(const double x[3], PointId used)
  {
    this->Estimates.push_back({ this->EstimateFrom(x, used), this->Args.InputIds[used], used });
  }

  double EstimateFrom(const double x[3], PointId id) const
  {
    const double* p = this->Args.Points + 3 * id;
    const double d[3] = { x[0] - p[0], x[1] - p[1], x[2] - p[2] };
    const double euclidean = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (this->Args.DistanceMode == 6)
    {
      return -euclidean;
    }
    const double* n = this->Args.Normals + 3 * id;
    const double projected = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    switch (this->Args.DistanceMode)
    {
      case 1:
      case 2:
      case 3:
        return projected;
      default:
        // A voxel exactly in the tangent plane counts as lying on the positive side.
        return projected < 0.0 ? -euclidean : euclidean;
    }
  }

  bool EstimateToCells(const double x[3], double& distance, double& weight)
  {
    double closest[3];
    vtkIdType cellId = -1;
    int subId = 0;
    double squared = 0.0;
    this->Args.CellLocator->FindClosestPoint(x, closest, this->Cell, cellId, subId, squared);
    if (cellId < 0)
    {
      return false;
    }
    distance = std::sqrt(squared);
    if (this->Args.ComputeWeights)
    {
      weight = FallingWeight(distance, this->Args.WeightMaxDistance);
    }
    return true;
  }

  const DistanceWorkerArgs& Args;
  std::vector<std::pair<double, PointId>> Nearest;
  std::vector<PointId> Ids;
  vtkNew<vtkGenericCell> Cell;
  std::vector<NeighbourEstimate> Estimates;
};

void VoxelPosition(const DistanceWorkerArgs& args, int voxel, double x[3])
{
  const int nx = args.Dimensions[0];
  const int sliceSize = nx * args.Dimensions[1];
  const int k = voxel / sliceSize;
  const int j = (voxel - k * sliceSize) / nx;
  const int i = voxel - k * sliceSize - j * nx;
  x[0] = args.Origin[0] + args.Spacing * i;
  x[1] = args.Origin[1] + args.Spacing * j;
  x[2] = args.Origin[2] + args.Spacing * k;
}

constexpr int CancelCheckInterval = 4096;

void ReportProgress(const DistanceWorkerArgs& args, int voxel, Progress progress)
{
  // A range takes seconds on a large grid: every few thousand voxels are a checkpoint of a
  // cancelled run.
  if (voxel % CancelCheckInterval == 0)
  {
    ThrowIfCancelled();
  }
  if (progress == Progress::Slices)
  {
    const int sliceSize = args.Dimensions[0] * args.Dimensions[1];
    if (voxel % sliceSize == 0)
    {
      std::cout << "\rCalculating distances: " << voxel / sliceSize << "/" << args.Dimensions[2]
                << ProgressTail << std::flush;
    }
  }
  else if (progress == Progress::Indices && (voxel - args.FirstVoxel) % WorkerProgressInterval == 0)
  {
    std::cout << "\rCalculating distances: " << voxel << "/ [" << args.FirstVoxel << ", "
              << args.EndVoxel << "[" << ProgressTail << std::flush;
  }
}

// Every voxel of the range; a voxel without neighbours in radius mode takes its nearest points.
void ComputeFullRange(DistanceWorkerArgs args, Progress progress)
{
  VoxelEstimator estimator(args);
  double x[3];
  for (int voxel = args.FirstVoxel; voxel < args.EndVoxel; ++voxel)
  {
    ReportProgress(args, voxel, progress);
    VoxelPosition(args, voxel, x);
    double distance = 0.0;
    double weight = 0.0;
    if (estimator.Estimate(x, args.SearchMode, distance, weight) ||
        (args.SearchMode != 1 && estimator.Estimate(x, 1, distance, weight)))
    {
      args.Distances[voxel] = distance;
      if (args.ComputeWeights)
      {
        args.Weights[voxel] = weight;
      }
    }
  }
}

// Voxels in the band get their estimate; the rest, and band voxels without neighbours, take the
// fallback (the coarser field, or 0 without one) and weight 0.
void ComputeBandRange(DistanceWorkerArgs args,
  const unsigned char* band,
  const double* fallback,
  Progress progress)
{
  VoxelEstimator estimator(args);
  double x[3];
  for (int voxel = args.FirstVoxel; voxel < args.EndVoxel; ++voxel)
  {
    ReportProgress(args, voxel, progress);
    double distance = 0.0;
    double weight = 0.0;
    bool computed = false;
    if (band[voxel])
    {
      VoxelPosition(args, voxel, x);
      computed = estimator.Estimate(x, args.SearchMode, distance, weight);
    }
    args.Distances[voxel] = computed ? distance : (fallback ? fallback[voxel] : 0.0);
    if (args.ComputeWeights)
    {
      args.Weights[voxel] = computed ? weight : 0.0;
    }
  }
}

// Runs work(args, onWorker) on the contiguous voxel ranges [starts[r], starts[r + 1]), one
// range per thread; onWorker is false for the last range only, which reports the progress.
template <typename Work>
void RunRanges(const DistanceWorkerArgs& shared, const std::vector<int>& starts, Work work)
{
  const int ranges = static_cast<int>(starts.size()) - 1;
  ParallelFor(ranges, ranges,
    [&](int r)
    {
      DistanceWorkerArgs args = shared;
      args.FirstVoxel = starts[r];
      args.EndVoxel = starts[r + 1];
      work(args, r + 1 < ranges);
    });
}

// Splits [0, voxelCount) into workers + 1 contiguous ranges of voxelCount / (workers + 1) voxels,
// the last also taking the remainder, and runs them as RunRanges does.
template <typename Work>
void RunSplit(const DistanceWorkerArgs& shared, int voxelCount, int workers, Work work)
{
  const int rangeSize = voxelCount / (workers + 1);
  std::vector<int> starts;
  for (int r = 0; r <= workers; ++r)
  {
    starts.push_back(r * rangeSize);
  }
  starts.push_back(voxelCount);
  RunRanges(shared, starts, work);
}

// Starts of workers + 1 contiguous voxel ranges, made of whole rows, that hold about equal
// numbers of marked voxels, the ones that cost a search. The band of a scene is seldom spread
// evenly over the grid (more surface in some slices than in others), so ranges of equal length
// would leave one thread waiting for the other.
std::vector<int> BalancedBandRanges(const std::vector<unsigned char>& band,
  int rowLength,
  int workers)
{
  const int rows = static_cast<int>(band.size()) / rowLength;
  std::vector<long long> marksInRow(static_cast<std::size_t>(rows), 0);
  for (std::size_t voxel = 0; voxel < band.size(); ++voxel)
  {
    marksInRow[voxel / static_cast<std::size_t>(rowLength)] += band[voxel] != 0 ? 1 : 0;
  }
  std::vector<int> starts = CThreadTeam::Split(marksInRow, workers + 1);
  for (int& start : starts)
  {
    start *= rowLength;
  }
  return starts;
}

// Half-width in voxels of the band around each point.
int BandHalfWidth(double weightMaxDistance, double spacing, const int dimensions[3])
{
  const double quotient = weightMaxDistance / spacing + 1.0;
  // A band wider than the grid marks the whole grid; the cap keeps the int conversion defined.
  const double widest =
    static_cast<double>(std::max({ dimensions[0], dimensions[1], dimensions[2] }));
  return quotient > MinimumBandHalfWidth ? static_cast<int>(std::min(std::trunc(quotient), widest))
                                         : MinimumBandHalfWidth;
}

// Marks the voxels within halfWidth of the voxel of each point (clipped to the grid) and
// returns how many were marked. A marked voxel holds 1, or 2 once the block around it has been
// marked for a point in it: the points of a scan come many to a voxel, and every later point
// there would mark the same block again.
long long MarkBand(const std::vector<double>& points,
  const int dimensions[3],
  const double origin[3],
  double spacing,
  int halfWidth,
  std::vector<unsigned char>& band)
{
  constexpr unsigned char Marked = 1;
  constexpr unsigned char BlockMarked = 2;
  const std::size_t pointCount = points.size() / 3;
  long long marked = 0;
  for (std::size_t id = 0; id < pointCount; ++id)
  {
    if (id % BandProgressInterval == 0)
    {
      std::cout << "\r" << id << "    " << std::flush;
    }
    int low[3];
    int high[3];
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
      // Clamped in double first: a point far outside the grid must not overflow the int.
      const double limit = dimensions[axis] + halfWidth + 1.0;
      const double cell = std::max(
        -limit, std::min(limit, std::trunc((points[3 * id + axis] - origin[axis]) / spacing)));
      low[axis] = std::max(0, static_cast<int>(cell) - halfWidth);
      high[axis] = std::min(dimensions[axis] - 1, static_cast<int>(cell) + halfWidth);
      inside = inside && low[axis] <= high[axis];
    }
    if (!inside)
    {
      continue;
    }
    // The point's own voxel, when it lies in the grid: the centre of its block.
    unsigned char* centre = nullptr;
    if (low[0] + halfWidth == high[0] - halfWidth && low[1] + halfWidth == high[1] - halfWidth &&
        low[2] + halfWidth == high[2] - halfWidth)
    {
      centre =
        &band[(static_cast<std::size_t>(low[2] + halfWidth) * dimensions[1] + low[1] + halfWidth) *
                dimensions[0] +
              low[0] + halfWidth];
      if (*centre == BlockMarked)
      {
        continue;
      }
    }
    for (int k = low[2]; k <= high[2]; ++k)
    {
      for (int j = low[1]; j <= high[1]; ++j)
      {
        const std::size_t row = (static_cast<std::size_t>(k) * dimensions[1] + j) * dimensions[0];
        for (int i = low[0]; i <= high[0]; ++i)
        {
          unsigned char& mark = band[row + i];
          marked += mark == 0 ? 1 : 0;
          mark = mark == 0 ? Marked : mark;
        }
      }
    }
    if (centre != nullptr)
    {
      *centre = BlockMarked;
    }
  }
  return marked;
}

// Copies the 3-component array into x, y, z triples on all threads; false if any entry is not
// finite (a NaN would break the ordering the median relies on).
bool CopyFiniteTriples(vtkDataArray* array, std::vector<double>& triples)
{
  const vtkIdType count = array->GetNumberOfTuples();
  triples.resize(static_cast<std::size_t>(3 * count));
  auto* doubles = vtkDoubleArray::FastDownCast(array);
  auto* floats = vtkFloatArray::FastDownCast(array);
  const int threads = GetNumberOfThreads();
  std::atomic<bool> finite{ true };
  ParallelFor(threads, threads,
    [&](int part)
    {
      const vtkIdType begin = count * part / threads;
      const vtkIdType end = count * (part + 1) / threads;
      bool partFinite = true;
      for (vtkIdType id = begin; id < end; ++id)
      {
        double* triple = triples.data() + 3 * id;
        if (doubles)
        {
          std::copy_n(doubles->GetPointer(3 * id), 3, triple);
        }
        else if (floats)
        {
          std::copy_n(floats->GetPointer(3 * id), 3, triple);
        }
        else
        {
          array->GetTuple(id, triple);
        }
        partFinite = partFinite && std::isfinite(triple[0]) && std::isfinite(triple[1]) &&
                     std::isfinite(triple[2]);
      }
      if (!partFinite)
      {
        finite = false;
      }
    });
  return finite;
}

// True when every entry of the array is finite, checked on all threads without a copy.
bool AllFinite(vtkDataArray* array)
{
  const vtkIdType count = array->GetNumberOfValues();
  const int threads = GetNumberOfThreads();
  std::atomic<bool> finite{ true };
  ParallelFor(threads, threads,
    [&](int part)
    {
      const vtkIdType end = count * (part + 1) / threads;
      bool partFinite = true;
      const int components = array->GetNumberOfComponents();
      auto* doubles = vtkDoubleArray::FastDownCast(array);
      for (vtkIdType v = count * part / threads; v < end; ++v)
      {
        const double value =
          doubles ? doubles->GetValue(v)
                  : array->GetComponent(v / components, static_cast<int>(v % components));
        partFinite = partFinite && std::isfinite(value);
      }
      if (!partFinite)
      {
        finite = false;
      }
    });
  return finite;
}

// The coordinate array of a point set, or null for other data sets.
vtkDataArray* CoordinateArray(vtkDataSet* input)
{
  auto* pointSet = vtkPointSet::SafeDownCast(input);
  return pointSet && pointSet->GetPoints() ? pointSet->GetPoints()->GetData() : nullptr;
}

// Copies every point of the input into x, y, z triples; false if a coordinate is not finite.
bool CopyPoints(vtkDataSet* input, std::vector<double>& all)
{
  vtkDataArray* coordinates = CoordinateArray(input);
  if (coordinates && coordinates->GetNumberOfComponents() == 3)
  {
    return CopyFiniteTriples(coordinates, all);
  }
  const vtkIdType count = input->GetNumberOfPoints();
  all.resize(static_cast<std::size_t>(3 * count));
  for (vtkIdType id = 0; id < count; ++id)
  {
    input->GetPoint(id, all.data() + 3 * id);
  }
  return std::all_of(all.begin(), all.end(), [](double v) { return std::isfinite(v); });
}

// The bounds of all points, also those that no cell uses.
void PointBounds(vtkDataSet* input, double bounds[6])
{
  for (int axis = 0; axis < 3; ++axis)
  {
    bounds[2 * axis] = VTK_DOUBLE_MAX;
    bounds[2 * axis + 1] = -VTK_DOUBLE_MAX;
  }
  auto include = [bounds](const double p[3])
  {
    for (int axis = 0; axis < 3; ++axis)
    {
      bounds[2 * axis] = std::min(bounds[2 * axis], p[axis]);
      bounds[2 * axis + 1] = std::max(bounds[2 * axis + 1], p[axis]);
    }
  };
  vtkDataArray* coordinates = CoordinateArray(input);
  auto* floats = vtkFloatArray::FastDownCast(coordinates);
  auto* doubles = vtkDoubleArray::FastDownCast(coordinates);
  const vtkIdType count = input->GetNumberOfPoints();
  double p[3];
  for (vtkIdType id = 0; id < count; ++id)
  {
    // Read in place where the array allows: the cloud of a scan holds millions of points.
    if (floats && floats->GetNumberOfComponents() == 3)
    {
      const float* q = floats->GetPointer(3 * id);
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
    }
    else if (doubles && doubles->GetNumberOfComponents() == 3)
    {
      std::copy_n(doubles->GetPointer(3 * id), 3, p);
    }
    else
    {
      input->GetPoint(id, p);
    }
    include(p);
  }
}

const char* ModeMessage(int mode)
{
  switch (mode)
  {
    case 2:
      return "Computing distances using median of projected distances";
    case 3:
      return "Computing distances using average of projected distances";
    case 4:
      return "Computing distances using average of Euclidean distances";
    case 5:
      return "Computing distances using median of Euclidean distances";
    case 6:
      return "Computing unsigned distances using median of Euclidean distances";
    case 7:
      return "Computing unsigned distances to surface";
    default:
      return nullptr;
  }
}

vtkDataArray* InputNormals(vtkDataSet* input)
{
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (!normals)
  {
    normals = input->GetPointData()->GetArray("Normals");
  }
  if (!normals || normals->GetNumberOfComponents() != 3 ||
      normals->GetNumberOfTuples() != input->GetNumberOfPoints())
  {
    return nullptr;
  }
  return normals;
}
}

namespace
{
// The narrow band: marks the voxels near the points, computes them and fills the rest from
// inputDistances (ComputeMode 1, threaded) or with 0 (ComputeMode 2, on the calling thread).
void ComputeBand(const DistanceWorkerArgs& args,
  const std::vector<double>& points,
  int workers,
  int computeMode,
  double weightMaxDistance,
  vtkImageData* inputDistances)
{
  const int voxelCount = args.EndVoxel;
  const bool interpolate = computeMode == 1;
  std::cout << (interpolate
                   ? "Computing distances in band and interpolate the rest from lower resolution"
                   : "Computing distances in band and set the rest to 0")
            << std::endl;

  std::cout << "Marking narrow band with " << points.size() / 3 << " points." << std::endl;
  const int halfWidth = BandHalfWidth(weightMaxDistance, args.Spacing, args.Dimensions);
  std::cout << "Mark size " << halfWidth << " voxels" << std::endl;
  std::vector<unsigned char> band(static_cast<std::size_t>(voxelCount), 0);
  const long long marked =
    MarkBand(points, args.Dimensions, args.Origin, args.Spacing, halfWidth, band);
  std::cout << "\nNarrow band consists of " << marked << " voxels" << std::endl;

  // The coarser field as doubles, indexed like the output.
  vtkSmartPointer<vtkDoubleArray> coarse;
  if (interpolate)
  {
    vtkDataArray* values = inputDistances->GetPointData()->GetScalars();
    coarse = vtkDoubleArray::SafeDownCast(values);
    if (!coarse)
    {
      coarse = vtkSmartPointer<vtkDoubleArray>::New();
      coarse->DeepCopy(values);
    }
  }
  const double* fallback = coarse ? coarse->GetPointer(0) : nullptr;
  const unsigned char* mask = band.data();
  if (interpolate && workers > 0)
  {
    std::cout << "Running banded distance computation using " << workers + 1 << " threads"
              << std::endl;
    RunRanges(args, BalancedBandRanges(band, args.Dimensions[0], workers),
      [mask, fallback](DistanceWorkerArgs range, bool)
      { ComputeBandRange(range, mask, fallback, Progress::None); });
  }
  else
  {
    ComputeBandRange(args, mask, fallback, Progress::Slices);
  }
}

// Every voxel of the grid, threaded when there are workers.
void ComputeFullVolume(const DistanceWorkerArgs& args, int workers)
{
  const int voxelCount = args.EndVoxel;
  std::cout << "Computing distances in full volume (" << voxelCount << " voxels)" << std::endl;
  if (workers > 0)
  {
    std::cout << "Running distance computation using " << workers + 1 << " threads" << std::endl;
    RunSplit(args, voxelCount, workers,
      [](DistanceWorkerArgs range, bool onWorker)
      { ComputeFullRange(range, onWorker ? Progress::Indices : Progress::None); });
  }
  else
  {
    ComputeFullRange(args, Progress::Slices);
  }
}
}

vtkOrientedPointSetDistanceFilter2::vtkOrientedPointSetDistanceFilter2()
{
  this->SetNumberOfInputPorts(1);
  this->SetNumberOfOutputPorts(1);
}

vtkOrientedPointSetDistanceFilter2::~vtkOrientedPointSetDistanceFilter2() = default;

int vtkOrientedPointSetDistanceFilter2::FillInputPortInformation(int, vtkInformation* info)
{
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  return 1;
}

bool vtkOrientedPointSetDistanceFilter2::ComputeOutputGrid(vtkDataSet* input,
  GridRequest& grid,
  std::string& whyNot) const
{
  if (this->ComputeMode == 1)
  {
    vtkImageData* coarse = this->InputDistances;
    if (!coarse)
    {
      whyNot = "Missing input distances";
      return false;
    }
    int dimensions[3];
    coarse->GetDimensions(dimensions);
    const double spacing = coarse->GetSpacing()[0];
    vtkDataArray* values = coarse->GetPointData()->GetScalars();
    const double samples = static_cast<double>(dimensions[0]) * dimensions[1] * dimensions[2];
    if (dimensions[0] < 2 || dimensions[1] < 2 || dimensions[2] < 2 || !(spacing > 0.0) ||
        !std::isfinite(spacing) || !values || values->GetNumberOfComponents() != 1 ||
        static_cast<double>(values->GetNumberOfTuples()) != samples ||
        samples > static_cast<double>(VTK_INT_MAX))
    {
      whyNot = "Input distances need one value per sample, at least 2 samples on every axis, a "
               "positive spacing and no more samples than a voxel index can address";
      return false;
    }
    double bounds[6];
    coarse->GetBounds(bounds);
    grid.Spacing = spacing;
    for (int axis = 0; axis < 3; ++axis)
    {
      grid.Origin[axis] = bounds[2 * axis];
      grid.Extent[2 * axis] = 0;
      grid.Extent[2 * axis + 1] = dimensions[axis] - 1;
    }
    grid.VoxelCount = grid.Extent[1] * grid.Extent[3] * grid.Extent[5];
    return true;
  }
  const vtkIdType pointCount = input ? input->GetNumberOfPoints() : 0;
  if (pointCount == 0)
  {
    whyNot = "No points in input";
    return false;
  }
  double bounds[6];
  PointBounds(input, bounds);
  if (!ComputeInitialGrid(bounds, this->ShortestSideDivisions, this->PadVoxels, grid, &whyNot))
  {
    whyNot = "Cannot size the distance grid: " + whyNot;
    return false;
  }
  return true;
}

int vtkOrientedPointSetDistanceFilter2::RequestInformation(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  GridRequest grid;
  std::string whyNot;
  // The input may not be up to date yet; the data pass sizes the grid again and reports a grid
  // that cannot be made. Until then a single sample keeps the pipeline executing.
  if (this->ComputeOutputGrid(input, grid, whyNot))
  {
    this->SampleSpacing = grid.Spacing;
  }
  else
  {
    grid.Spacing = 1.0;
  }
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), grid.Extent, 6);
  outInfo->Set(vtkDataObject::ORIGIN(), grid.Origin, 3);
  const double spacing[3] = { grid.Spacing, grid.Spacing, grid.Spacing };
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  vtkDataObject::SetPointDataActiveScalarInfo(outInfo, VTK_DOUBLE, 1);
  return 1;
}

bool vtkOrientedPointSetDistanceFilter2::CheckParameters(vtkDataSet* input, bool hasNormals)
{
  // The band's grid comes from InputDistances, so an empty cloud is only caught here.
  if (input->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("No points in input");
    return false;
  }
  if (this->ComputeWeights && std::isnan(this->WeightMaxDistance))
  {
    vtkErrorMacro("WeightMaxDistance is not a number");
    return false;
  }
  if (this->DistanceMode == 7)
  {
    if (input->GetNumberOfCells() == 0)
    {
      vtkErrorMacro("Distances to the surface need an input with cells");
      return false;
    }
    return true;
  }
  if (NeedsNormals(this->DistanceMode) && !hasNormals)
  {
    std::cout << "Missing normals so no distances computed" << std::endl;
    vtkErrorMacro("Missing normals so no distances computed");
    return false;
  }
  // The full volume retries in nearest mode, so the neighbour count always matters.
  if (this->NumberOfDistances < 1 || this->NumberOfDistances > MaximumNumberOfDistances)
  {
    vtkErrorMacro("NumberOfDistances must be from 1 to " << MaximumNumberOfDistances << ", not "
                                                         << this->NumberOfDistances);
    return false;
  }
  if (this->SearchMode == 0 && !(this->SearchRadius >= 0.0 && std::isfinite(this->SearchRadius)))
  {
    vtkErrorMacro("SearchRadius must be a finite distance >= 0, not " << this->SearchRadius);
    return false;
  }
  return true;
}

int vtkOrientedPointSetDistanceFilter2::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  this->WeightImage = nullptr;
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output");
    return 0;
  }
  if (!this->AllocateOutput(input, output))
  {
    return 0;
  }
  // Without a shared holder the points and their tree live for this run only.
  const std::shared_ptr<PointIndex> index =
    this->SharedIndex ? this->SharedIndex : std::make_shared<PointIndex>();
  if (!this->PrepareOrientedPoints(input, *index))
  {
    return 0;
  }
  double* weights = this->AllocateWeights(output);
  this->ReportSettings(input->GetNumberOfPoints(), *index);
  this->ComputeDistances(input, output, *index, weights);
  output->GetPointData()->GetScalars()->Modified();
  if (this->WeightImage)
  {
    this->WeightImage->GetPointData()->GetScalars()->Modified();
  }
  std::cout << std::endl;
  return 1;
}

bool vtkOrientedPointSetDistanceFilter2::AllocateOutput(vtkDataSet* input, vtkImageData* output)
{
  GridRequest grid;
  std::string whyNot;
  if (!this->ComputeOutputGrid(input, grid, whyNot))
  {
    if (this->ComputeMode == 1)
    {
      std::cerr << "Problem with input distances" << std::endl;
    }
    vtkErrorMacro(<< whyNot);
    return false;
  }
  this->SampleSpacing = grid.Spacing;
  output->SetExtent(grid.Extent);
  output->SetOrigin(grid.Origin);
  output->SetSpacing(grid.Spacing, grid.Spacing, grid.Spacing);
  output->AllocateScalars(VTK_DOUBLE, 1);
  int dimensions[3];
  output->GetDimensions(dimensions);
  const int voxelCount = dimensions[0] * dimensions[1] * dimensions[2];
  double* distances =
    vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars())->GetPointer(0);
  std::fill(distances, distances + voxelCount, 0.0);
  std::cout << "Created output volume of dimensions: (" << dimensions[0] << ", " << dimensions[1]
            << ", " << dimensions[2] << ") size: " << voxelCount << std::endl;
  std::cout << "Samplespacing " << this->SampleSpacing << std::endl;
  return true;
}

bool vtkOrientedPointSetDistanceFilter2::PrepareOrientedPoints(vtkDataSet* input, PointIndex& index)
{
  vtkDataArray* normalArray = InputNormals(input);
  if (!normalArray)
  {
    std::cerr << "No normals found" << std::endl;
  }
  if (!this->CheckParameters(input, normalArray != nullptr))
  {
    return false;
  }
  vtkDataArray* usedNormals = NeedsNormals(this->DistanceMode) ? normalArray : nullptr;
  vtkDataArray* coordinates = CoordinateArray(input);
  const double cellSize = this->ThinningCellSize > 0.0 ? this->ThinningCellSize : 0.0;
  if (index.Valid && coordinates && index.Coordinates == coordinates &&
      index.CoordinatesBuiltAt == coordinates->GetMTime() && index.NormalArray == usedNormals &&
      (!usedNormals || index.NormalsBuiltAt == usedNormals->GetMTime()) &&
      index.CellSize == cellSize)
  {
    return true;
  }
  index = PointIndex();
  index.Coordinates = coordinates;
  index.CoordinatesBuiltAt = coordinates ? coordinates->GetMTime() : 0;
  index.NormalArray = usedNormals;
  index.NormalsBuiltAt = usedNormals ? usedNormals->GetMTime() : 0;
  index.CellSize = cellSize;

  std::vector<double> all;
  const bool finite = CopyPoints(input, all);
  if (usedNormals && !AllFinite(usedNormals))
  {
    vtkErrorMacro("The input normals hold a value that is not finite");
    return false;
  }
  if (!finite)
  {
    vtkErrorMacro("The input points hold a coordinate that is not finite");
    return false;
  }

  if (this->DistanceMode == UnsignedToCells)
  {
    // Distances to the cells need no point locator; the band still reaches from every point.
    index.Points.swap(all);
    index.Valid = true;
    return true;
  }
  // The points used, and their normals, gathered in the order of their cubes.
  const std::vector<std::int64_t> kept =
    ThinPoints(all.data(), static_cast<std::int64_t>(all.size() / 3), cellSize);
  index.Points.resize(3 * kept.size());
  index.Normals.resize(usedNormals ? 3 * kept.size() : 0);
  // The project's thread count: the filter's own NumberOfThreads property has the same name.
  const int parts = tessela::GetNumberOfThreads();
  ParallelFor(parts, parts,
    [&](int part)
    {
      const std::size_t begin = kept.size() * part / parts;
      const std::size_t end = kept.size() * (part + 1) / parts;
      for (std::size_t i = begin; i < end; ++i)
      {
        std::copy_n(all.data() + 3 * kept[i], 3, index.Points.data() + 3 * i);
        if (usedNormals)
        {
          usedNormals->GetTuple(kept[i], index.Normals.data() + 3 * i);
        }
      }
    });
  index.InputIds.assign(kept.begin(), kept.end());
  // The copies of all points go before the tree takes its memory.
  std::vector<double>().swap(all);
  index.Tree = std::make_unique<CPointKdTree>(
    index.Points.data(), static_cast<CPointKdTree::PointId>(kept.size()));
  index.Valid = true;
  return true;
}

double* vtkOrientedPointSetDistanceFilter2::AllocateWeights(vtkImageData* output)
{
  if (!this->ComputeWeights)
  {
    return nullptr;
  }
  this->WeightMaxDistance =
    std::max(this->WeightMaxDistance, MinimumWeightDistanceInSpacings * this->SampleSpacing);
  std::cout << "Using weight value high: " << this->WeightMaxDistance << std::endl;
  const vtkIdType voxelCount = output->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> weightArray;
  weightArray->SetName("Weights");
  weightArray->SetNumberOfValues(voxelCount);
  double* weights = weightArray->GetPointer(0);
  std::fill(weights, weights + voxelCount, 0.0);
  this->WeightImage = vtkSmartPointer<vtkImageData>::New();
  this->WeightImage->CopyStructure(output);
  this->WeightImage->GetPointData()->SetScalars(weightArray);
  return weights;
}

void vtkOrientedPointSetDistanceFilter2::ReportSettings(vtkIdType pointCount,
  const PointIndex& index) const
{
  std::cout << pointCount << " points in input" << std::endl;
  if (index.CellSize > 0.0 && this->DistanceMode != UnsignedToCells)
  {
    std::cout << "Using " << index.Points.size() / 3 << " of them, one per cube of side "
              << index.CellSize << std::endl;
  }
  if (const char* message = ModeMessage(this->DistanceMode))
  {
    std::cout << message << std::endl;
  }
  if (this->SearchMode == 1)
  {
    std::cout << "Using nearest neighbour search mode with " << this->NumberOfDistances
              << " neighbours to be found" << std::endl;
  }
  else
  {
    std::cout << "Using search radius of " << this->SearchRadius << " to locate neighbours"
              << std::endl;
  }
}

int vtkOrientedPointSetDistanceFilter2::ResolveWorkerCount() const
{
  // Distances to cells stay on the calling thread.
  if (this->DistanceMode == 7 || this->NumberOfThreads < 0)
  {
    return 0;
  }
  return ResolveThreadCount(this->NumberOfThreads) - 1;
}

void vtkOrientedPointSetDistanceFilter2::ComputeDistances(vtkDataSet* input,
  vtkImageData* output,
  const PointIndex& index,
  double* weights)
{
  const int workers = this->ResolveWorkerCount();
  int dimensions[3];
  output->GetDimensions(dimensions);
  DistanceWorkerArgs args;
  args.FirstVoxel = 0;
  args.EndVoxel = static_cast<int>(output->GetNumberOfPoints());
  args.Dimensions = dimensions;
  args.Origin = output->GetOrigin();
  args.Spacing = output->GetSpacing()[0];
  args.Points = index.Points.data();
  args.Normals = index.Normals.empty() ? nullptr : index.Normals.data();
  args.InputIds = index.InputIds.data();
  args.Distances =
    vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars())->GetPointer(0);
  args.SearchMode = this->SearchMode;
  args.NumberOfDistances = this->NumberOfDistances;
  args.SearchRadius = this->SearchRadius;
  args.DistanceMode = this->DistanceMode;
  args.ComputeWeights = this->ComputeWeights;
  args.Weights = weights;
  args.WeightMaxDistance = this->WeightMaxDistance;
  args.PointLocator = index.Tree.get();

  // The locators are complete before any worker queries them.
  vtkNew<vtkStaticCellLocator> cellLocator;
  if (this->DistanceMode == UnsignedToCells)
  {
    cellLocator->SetDataSet(input);
    cellLocator->SetNumberOfCellsPerNode(1);
    cellLocator->BuildLocator();
    args.CellLocator = cellLocator;
  }

  if (this->ComputeMode == 1 || this->ComputeMode == 2)
  {
    ComputeBand(args, index.Points, workers, this->ComputeMode, this->WeightMaxDistance,
      this->InputDistances);
  }
  else
  {
    ComputeFullVolume(args, workers);
  }
}

void vtkOrientedPointSetDistanceFilter2::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Search Radius: " << this->SearchRadius << "\n";
  os << indent << "Weight Max Distance: " << this->WeightMaxDistance << "\n";
  os << indent << "Search Mode: " << this->SearchMode << "\n";
  os << indent << "Number Of Distances: " << this->NumberOfDistances << "\n";
  os << indent << "Number Of Threads: " << this->NumberOfThreads << "\n";
  os << indent << "Distance Mode: " << this->DistanceMode << "\n";
  os << indent << "Compute Mode: " << this->ComputeMode << "\n";
  os << indent << "Compute Weights: " << (this->ComputeWeights ? "On" : "Off") << "\n";
  os << indent << "Weight Image: " << static_cast<void*>(this->WeightImage.Get()) << "\n";
  os << indent << "Input Distances: " << static_cast<void*>(this->InputDistances.Get()) << "\n";
  os << indent << "Shortest Side Divisions: " << this->ShortestSideDivisions << "\n";
  os << indent << "Pad Voxels: " << this->PadVoxels << "\n";
  os << indent << "Sample Spacing: " << this->SampleSpacing << "\n";
  os << indent << "Thinning Cell Size: " << this->ThinningCellSize << "\n";
}

}
