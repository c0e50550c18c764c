// Speed of the MRF regularisation. One sweep of the spline ICM on a noisy sphere distance field:
// banded on a 200^3 grid and over every voxel of a 100^3 grid (sequential ICM, and the threaded
// convolution form with two threads). A sweep's time is the run with the sweeps minus the run
// without (the copy, the visit order and the energies), divided by the sweeps, in CPU seconds of
// the process (for the threaded form the sum over its threads); the counter is voxel updates per
// CPU second. Then the whole multilevel field of a 100,000-point sphere scan with
// the default voxel budget of 10,000,000: wall time, the final grid and the process's peak
// resident memory. The energies reported before and after the sweeps, in CPU seconds of the
// process. Run the multilevel cases one per process (--benchmark_filter) so that the
// peak memory is their own.

#include "reconstruction/CReconstructionPipeline.h"
#include "vtkExtensionLib/CMRFEnergyComputer.h"
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

namespace tessela
{

namespace
{
constexpr int SweepsTimed = 2;
constexpr double NoiseAmplitude = 0.3; // voxel units, uniform
constexpr int ScanPoints = 100000;
constexpr double ScanRadius = 50.0; // world units; the points lie about 0.56 apart
constexpr double MeanPointSpacing = 0.56;

// The signed distance to a sphere filling most of an n^3 grid of unit voxels, with noise.
vtkSmartPointer<vtkImageData> MakeNoisySphereField(int n)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfValues(static_cast<vtkIdType>(n) * n * n);
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> noise(-NoiseAmplitude, NoiseAmplitude);
  const double centre = (n - 1) / 2.0;
  const double radius = 0.4 * n;
  vtkIdType v = 0;
  for (int z = 0; z < n; ++z)
  {
    for (int y = 0; y < n; ++y)
    {
      for (int x = 0; x < n; ++x, ++v)
      {
        const double r = std::sqrt(
          (x - centre) * (x - centre) + (y - centre) * (y - centre) + (z - centre) * (z - centre));
        values->SetValue(v, r - radius + noise(generator));
      }
    }
  }
  image->GetPointData()->SetScalars(values);
  return image;
}

// CPU seconds of the whole process (all threads): the machine is shared, so wall time would
// mostly measure the other processes.
double ProcessSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}

// Local weights as the distance filter leaves them: 1 on the data, falling linearly to 0 at
// WeightFallOff voxels from the zero level.
vtkSmartPointer<vtkImageData> MakeWeights(vtkImageData* field)
{
  constexpr double WeightFallOff = 3.0; // voxel units
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->CopyStructure(field);
  vtkNew<vtkDoubleArray> weights;
  const vtkIdType n = field->GetNumberOfPoints();
  weights->SetNumberOfValues(n);
  vtkDataArray* values = field->GetPointData()->GetScalars();
  for (vtkIdType v = 0; v < n; ++v)
  {
    weights->SetValue(
      v, std::max(0.0, 1.0 - std::fabs(values->GetComponent(v, 0)) / WeightFallOff));
  }
  image->GetPointData()->SetScalars(weights);
  return image;
}

struct SweepCase
{
  bool Banded = false;
  int Threads = 1;
  // The pipeline's form: slab order with local weights.
  bool SlabOrdered = false;
  int Sweeps = SweepsTimed;
};

// CPU seconds of one regularisation run with the given sweeps; the visited voxel count in visits.
double TimeRun(vtkImageData* field,
  vtkImageData* weights,
  int sweeps,
  const SweepCase& sweepCase,
  std::size_t& visits)
{
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(field);
  filter->SetMaxIterations(sweeps);
  filter->SetBandedICM(sweepCase.Banded ? 1 : 0);
  filter->SetNumberOfThreads(sweepCase.Threads);
  filter->SetGlobalBeta(0.1);
  filter->SetRMSThreshold(0.0); // never stop early
  if (sweepCase.SlabOrdered)
  {
    filter->SlabOrderedICMOn();
    filter->SetLocalWeights(weights);
  }
  std::ostringstream silenced;
  std::streambuf* saved = std::cout.rdbuf(silenced.rdbuf());
  const double start = ProcessSeconds();
  filter->Update();
  const double seconds = ProcessSeconds() - start;
  std::cout.rdbuf(saved);
  if (sweepCase.SlabOrdered && sweepCase.Banded)
  {
    // The band as the shuffled order would list it.
    std::size_t band = 0;
    const std::string log = silenced.str();
    const std::string key = "with size ";
    const std::size_t at = log.find(key);
    if (at != std::string::npos)
    {
      band = std::stoul(log.substr(at + key.size()));
    }
    visits = band;
  }
  else if (sweepCase.SlabOrdered || sweepCase.Threads > 1)
  {
    visits = static_cast<std::size_t>(field->GetNumberOfPoints());
  }
  else
  {
    visits = filter->GetVisitOrder().size();
  }
  return seconds;
}

void SplineSweep(benchmark::State& state, int n, const SweepCase& sweepCase)
{
  auto field = MakeNoisySphereField(n);
  auto weights = MakeWeights(field);
  std::size_t visits = 0;
  for (auto _ : state)
  {
    const double setup = TimeRun(field, weights, 0, sweepCase, visits);
    const double swept = TimeRun(field, weights, sweepCase.Sweeps, sweepCase, visits);
    state.SetIterationTime((swept - setup) / sweepCase.Sweeps);
  }
  state.counters["voxels visited"] = static_cast<double>(visits);
  state.counters["updates/s"] = benchmark::Counter(
    static_cast<double>(visits) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SplineICMSweepBanded200(benchmark::State& state)
{
  SplineSweep(state, 200, { true, 1, false });
}
BENCHMARK(BM_SplineICMSweepBanded200)
  ->UseManualTime()
  ->Iterations(2)
  ->Unit(benchmark::kMillisecond);

void BM_SplineICMSweepFull100(benchmark::State& state)
{
  SplineSweep(state, 100, { false, 1, false });
}
BENCHMARK(BM_SplineICMSweepFull100)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SplineConvolutionSweepFull100(benchmark::State& state)
{
  SplineSweep(state, 100, { false, 2, false });
}
BENCHMARK(BM_SplineConvolutionSweepFull100)
  ->UseManualTime()
  ->Iterations(3)
  ->Unit(benchmark::kMillisecond);

// The pipeline's form: slab order with local weights, banded on the fine levels and over every
// voxel on the coarse ones; on one thread and on two (CPU time summed over the threads, so the
// two-thread figure shows the cost of sharing the slabs).
void BM_SlabICMSweepBanded200(benchmark::State& state)
{
  constexpr int BandedSweeps = 10; // enough to outweigh the setup of the whole grid
  SplineSweep(state, 200, { true, static_cast<int>(state.range(0)), true, BandedSweeps });
}
BENCHMARK(BM_SlabICMSweepBanded200)
  ->Arg(1)
  ->Arg(2)
  ->UseManualTime()
  ->Iterations(3)
  ->Unit(benchmark::kMillisecond);

void BM_SlabICMSweepFull100(benchmark::State& state)
{
  SplineSweep(state, 100, { false, static_cast<int>(state.range(0)), true });
}
BENCHMARK(BM_SlabICMSweepFull100)
  ->Arg(1)
  ->Arg(2)
  ->UseManualTime()
  ->Iterations(3)
  ->Unit(benchmark::kMillisecond);

// A coarse level's size, where the 1000 sweeps of a level are short.
void BM_SlabICMSweepFull40(benchmark::State& state)
{
  constexpr int CoarseSweeps = 50; // enough to outweigh the setup of a small grid
  SplineSweep(state, 40, { false, static_cast<int>(state.range(0)), true, CoarseSweeps });
}
BENCHMARK(BM_SlabICMSweepFull40)
  ->Arg(1)
  ->Arg(2)
  ->UseManualTime()
  ->Iterations(5)
  ->Unit(benchmark::kMillisecond);

// The energies a regularisation run reports before and after its sweeps, over every voxel of a
// 200^3 grid with local weights: the two energies one after the other, and both from one pass.
// CPU seconds of the process (all threads).
void Energies(benchmark::State& state, bool together)
{
  constexpr int Side = 200;
  constexpr double Beta = 0.1;
  auto field = MakeNoisySphereField(Side);
  auto weights = MakeWeights(field);
  vtkDoubleArray* values = vtkDoubleArray::SafeDownCast(field->GetPointData()->GetScalars());
  const int dimensions[3] = { Side, Side, Side };
  CMRFEnergyComputer computer(
    dimensions, values, vtkDoubleArray::SafeDownCast(weights->GetPointData()->GetScalars()), Beta);
  std::ostringstream silenced;
  std::streambuf* saved = std::cout.rdbuf(silenced.rdbuf());
  for (auto _ : state)
  {
    const double start = ProcessSeconds();
    double membrane = 0.0;
    double spline = 0.0;
    if (together)
    {
      computer.MembraneAndSplineEnergy(values, membrane, spline);
    }
    else
    {
      membrane = computer.MembraneEnergy(values);
      spline = computer.SplineEnergy(values);
    }
    benchmark::DoNotOptimize(membrane + spline);
    state.SetIterationTime(ProcessSeconds() - start);
  }
  std::cout.rdbuf(saved);
  state.counters["voxels/s"] = benchmark::Counter(
    static_cast<double>(Side) * Side * Side * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MembraneThenSplineEnergy200(benchmark::State& state)
{
  Energies(state, false);
}
BENCHMARK(BM_MembraneThenSplineEnergy200)
  ->UseManualTime()
  ->Iterations(3)
  ->Unit(benchmark::kMillisecond);

void BM_MembraneAndSplineEnergy200(benchmark::State& state)
{
  Energies(state, true);
}
BENCHMARK(BM_MembraneAndSplineEnergy200)
  ->UseManualTime()
  ->Iterations(3)
  ->Unit(benchmark::kMillisecond);

// Points spread evenly over the sphere by a Fibonacci spiral, with inward unit normals as the
// orientation vote leaves a convex object.
vtkSmartPointer<vtkPolyData> MakeOrientedScan()
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (vtkIdType i = 0; i < ScanPoints; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / ScanPoints;
    const double ring = std::sqrt(1.0 - z * z);
    const double n[3] = { ring * std::cos(golden * i), ring * std::sin(golden * i), z };
    points->InsertNextPoint(ScanRadius * n[0], ScanRadius * n[1], ScanRadius * n[2]);
    normals->InsertNextTuple3(-n[0], -n[1], -n[2]);
    vertices->InsertNextCell(1, &i);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

class ScanPipeline : public CReconstructionPipeline
{
public:
  void SetNormalData(vtkPolyData* cloud) { this->NormalData = cloud; }
};

void MultilevelField(benchmark::State& state, double minCellSize)
{
  auto cloud = MakeOrientedScan();
  double voxels = 0.0;
  double spacing = 0.0;
  for (auto _ : state)
  {
    ScanPipeline pipeline;
    ReconstructionSettings& settings = pipeline.GetSettings();
    settings.WriteLevel = 0;
    settings.PriorType = 0;
    settings.Optimisation = 0;
    settings.MinCellSize = minCellSize;
    settings.LocalWeightMaxDist = 3.0 * MeanPointSpacing; // kappa times the spacing
    pipeline.SetNormalData(cloud);
    std::ostringstream silenced;
    std::streambuf* saved = std::cout.rdbuf(silenced.rdbuf());
    const bool computed = pipeline.ComputeDistanceField();
    std::cout.rdbuf(saved);
    if (!computed)
    {
      state.SkipWithError("the distance field failed");
      return;
    }
    vtkImageData* field = pipeline.GetDistanceField();
    voxels = static_cast<double>(field->GetNumberOfPoints());
    spacing = field->GetSpacing()[0];
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["final voxels"] = voxels;
  state.counters["final spacing"] = spacing;
  state.counters["peak RSS MiB"] = usage.ru_maxrss / 1024.0;
  state.counters["peak bytes/voxel"] = usage.ru_maxrss * 1024.0 / voxels;
}

// MinCellSize at twice the point spacing, as the adaptive parameters set it: the smallest voxel
// ends the refinement before the budget does.
void BM_MultilevelField100kScanAdaptiveCellSize(benchmark::State& state)
{
  MultilevelField(state, 2.0 * MeanPointSpacing);
}
BENCHMARK(BM_MultilevelField100kScanAdaptiveCellSize)->Iterations(1)->Unit(benchmark::kSecond);

// A smallest voxel below the budget's reach: the 10,000,000-voxel budget ends the refinement.
void BM_MultilevelField100kScanFullBudget(benchmark::State& state)
{
  MultilevelField(state, 0.2);
}
BENCHMARK(BM_MultilevelField100kScanFullBudget)->Iterations(1)->Unit(benchmark::kSecond);
}

}
