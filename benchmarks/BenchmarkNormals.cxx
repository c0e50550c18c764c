// Speed and memory of the normal estimation kernels on a scanned-like surface of a million
// points: a noisy height field sampled on a jittered grid (rows and columns as a scanner
// delivers them), with the parameters the statistics stage would derive from it.
//
// Run each benchmark in its own process to read its peak memory:
//   BenchmarkNormals --benchmark_filter=PCANormals
// To measure a real scan instead (a generated scene of ten million points, say), name its file
// in TESSELA_BENCHMARK_CLOUD:
//   TESSELA_BENCHMARK_CLOUD=scene10m.ply BenchmarkNormals --benchmark_filter=OrientNormals
// PeakResidentMB is the process's peak resident set size after the benchmark, the test cloud
// included.

#include "common/ParallelFor.h"
#include "io/GeometryFiles.h"
#include "vtkExtensionLib/PointStatistics.h"
#include "vtkExtensionLib/vtkPolyDataOrientNormalsByVoting.h"
#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

namespace tessela
{

namespace
{
constexpr int GridSide = 1000;         // points per row and column: a million in all
constexpr double GridSpacing = 1.0;    // mm between scan lines
constexpr double JitterFraction = 0.2; // in-plane jitter, fraction of the spacing
constexpr double NoiseSigma = 0.05;    // mm of Gaussian noise along z
constexpr double WaveAmplitude = 20.0; // mm of the height field's relief
constexpr double WaveLength = 200.0;   // mm
constexpr double NormalRadiusFactor = 2.5;
constexpr double MinCliquePercent = 0.01;
constexpr double CliqueSpacingDeviations = 6.0;

vtkSmartPointer<vtkPolyData> MakeScannedSurface()
{
  std::mt19937 random(1);
  std::uniform_real_distribution<double> jitter(-JitterFraction, JitterFraction);
  std::normal_distribution<double> noise(0.0, NoiseSigma);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->Allocate(GridSide * GridSide);
  vtkNew<vtkCellArray> vertices;
  const double k = 2.0 * M_PI / WaveLength;
  for (int i = 0; i < GridSide; ++i)
  {
    for (int j = 0; j < GridSide; ++j)
    {
      const double x = (i + jitter(random)) * GridSpacing;
      const double y = (j + jitter(random)) * GridSpacing;
      const double z = WaveAmplitude * std::sin(k * x) * std::cos(k * y) + noise(random);
      const vtkIdType id = points->InsertNextPoint(x, y, z);
      vertices->InsertNextCell(1, &id);
    }
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}

struct Fixture
{
  vtkSmartPointer<vtkPolyData> Cloud;
  double Average = 0.0;
  double Sdev = 0.0;
  vtkSmartPointer<vtkPolyData> Normals; // PCA output, the voting filter's input
};

// The filters report on standard output; the benchmark's table should stay readable.
class QuietStandardOutput
{
public:
  QuietStandardOutput() : Previous(std::cout.rdbuf(this->Sink.rdbuf())) {}
  ~QuietStandardOutput() { std::cout.rdbuf(this->Previous); }

private:
  std::ostringstream Sink;
  std::streambuf* Previous;
};

void ConfigurePCA(vtkPolyDataPCANormals* pca, const Fixture& f)
{
  pca->SetSearchRadius(f.Average * NormalRadiusFactor);
  pca->SetMaxPlaneDistance(f.Average);
  pca->SetMaxThirdEigenvaluePercent(10.0);
  // As the normal estimation stage runs it.
  pca->AdaptiveRadiusOn();
  pca->KeepNonPlanarPointsOn();
  pca->SetInputData(f.Cloud);
}

Fixture& GetFixture()
{
  static Fixture fixture = []
  {
    Fixture f;
    const char* cloudFile = std::getenv("TESSELA_BENCHMARK_CLOUD");
    f.Cloud = cloudFile ? ReadGeometry(cloudFile) : MakeScannedSurface();
    if (!f.Cloud || f.Cloud->GetNumberOfPoints() == 0)
    {
      std::cerr << "Could not read " << cloudFile << std::endl;
      std::exit(EXIT_FAILURE);
    }
    std::vector<double> distances;
    ComputeNearestNeighbourDistances(f.Cloud->GetPoints(), distances);
    MeanAndSdev(distances, f.Average, f.Sdev);
    return f;
  }();
  return fixture;
}

vtkSmartPointer<vtkPolyData> GetPCANormals()
{
  Fixture& f = GetFixture();
  if (!f.Normals)
  {
    QuietStandardOutput quiet;
    vtkNew<vtkPolyDataPCANormals> pca;
    ConfigurePCA(pca, f);
    pca->Update();
    f.Normals = pca->GetOutput();
  }
  return f.Normals;
}

void ReportPeakMemory(benchmark::State& state)
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["PeakResidentMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void NearestNeighbourStatistics(benchmark::State& state)
{
  Fixture& f = GetFixture();
  std::vector<double> distances;
  for (auto _ : state)
  {
    ComputeNearestNeighbourDistances(f.Cloud->GetPoints(), distances);
    DistanceStatistics s = SummariseDistances(distances);
    benchmark::DoNotOptimize(s);
  }
  state.counters["Points/s"] = benchmark::Counter(static_cast<double>(f.Cloud->GetNumberOfPoints()),
    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MeanSpacing"] = f.Average;
  ReportPeakMemory(state);
}

void PCANormals(benchmark::State& state)
{
  Fixture& f = GetFixture();
  SetNumberOfThreads(static_cast<int>(state.range(0)));
  vtkIdType accepted = 0;
  for (auto _ : state)
  {
    QuietStandardOutput quiet;
    vtkNew<vtkPolyDataPCANormals> pca;
    ConfigurePCA(pca, f);
    pca->Update();
    accepted = pca->GetOutput()->GetNumberOfPoints();
  }
  state.counters["Points/s"] = benchmark::Counter(static_cast<double>(f.Cloud->GetNumberOfPoints()),
    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Accepted"] = static_cast<double>(accepted);
  state.counters["SearchRadius"] = f.Average * NormalRadiusFactor;
  ReportPeakMemory(state);
}

void OrientNormalsByVoting(benchmark::State& state)
{
  Fixture& f = GetFixture();
  vtkSmartPointer<vtkPolyData> normals = GetPCANormals();
  SetNumberOfThreads(static_cast<int>(state.range(1)));
  vtkIdType kept = 0;
  for (auto _ : state)
  {
    QuietStandardOutput quiet;
    vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
    voting->SetSearchRadius(f.Average + CliqueSpacingDeviations * f.Sdev);
    voting->SetMinCliqueSize(static_cast<int>(f.Cloud->GetNumberOfPoints() * MinCliquePercent));
    voting->SetPruneBySupport(state.range(0));
    voting->SetMinPartExtent(2.0 * (f.Average + CliqueSpacingDeviations * f.Sdev));
    voting->SetInputData(normals);
    voting->Update();
    kept = voting->GetOutput()->GetNumberOfPoints();
  }
  state.counters["Points/s"] = benchmark::Counter(static_cast<double>(normals->GetNumberOfPoints()),
    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Kept"] = static_cast<double>(kept);
  state.counters["SearchRadius"] = f.Average + CliqueSpacingDeviations * f.Sdev;
  ReportPeakMemory(state);
}
}

BENCHMARK(NearestNeighbourStatistics)->Unit(benchmark::kSecond);
// Argument: threads (the results do not depend on it).
BENCHMARK(PCANormals)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime();
// Arguments: PruneBySupport (1 as the normal estimation stage runs it; 0 prunes by clique size),
// threads.
BENCHMARK(OrientNormalsByVoting)
  ->Args({ 1, 1 })
  ->Args({ 1, 2 })
  ->Args({ 0, 2 })
  ->Unit(benchmark::kSecond)
  ->UseRealTime();

}
