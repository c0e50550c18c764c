// Speed of the oriented point-set distance filter on a sphere of 100,000 oriented points: the
// full coarse volume of about a million voxels, and one banded level on a fine grid that takes
// the rest of its field from a coarser one. The banded level also runs on the sphere's upper
// half alone, whose band fills only the upper half of the grid: a test of how evenly the threads
// share an uneven band. The banded level also runs on denser and denser noisy spheres, with the
// points used and without thinning them to a quarter voxel: without, the time per voxel grows with
// the density; with, it levels off. Counters: voxels per second (of the whole grid) and the
// process's peak resident memory.

#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace tessela
{

namespace
{
constexpr int PointCount = 100000;
constexpr double Radius = 50.0; // world units; the points lie about 0.56 apart
// 88 divisions of the shortest side plus 5 voxels of margin on each side: 100^3 samples.
constexpr int FullVolumeDivisions = 88;
// The fine level: spacing 0.5 over the sphere's box with 5 voxels of margin, 211^3 samples.
constexpr double FineSpacing = 0.5;

// Points spread evenly over the sphere by a Fibonacci spiral, with outward unit normals; only
// those above z = 0 when upperHalfOnly. With noise, each point moves along its radius by up to
// that much (a fixed pattern, the same on every run).
vtkSmartPointer<vtkPolyData> MakeSphere(bool upperHalfOnly = false,
  vtkIdType pointCount = PointCount,
  double noise = 0.0)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (vtkIdType i = 0; i < pointCount; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / pointCount;
    const double ring = std::sqrt(1.0 - z * z);
    const double n[3] = { ring * std::cos(golden * i), ring * std::sin(golden * i), z };
    if (upperHalfOnly && z <= 0.0)
    {
      continue;
    }
    const double r = Radius + noise * std::sin(12.9898 * i);
    const vtkIdType id = points->InsertNextPoint(r * n[0], r * n[1], r * n[2]);
    normals->InsertNextTuple(n);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

// The signed distance to the sphere on the fine grid: what a coarser level resampled onto it
// would hold.
vtkSmartPointer<vtkImageData> MakeFineField()
{
  const int samples = static_cast<int>(2.0 * Radius / FineSpacing) + 11;
  const double origin = -Radius - 5 * FineSpacing;
  auto field = vtkSmartPointer<vtkImageData>::New();
  field->SetDimensions(samples, samples, samples);
  field->SetOrigin(origin, origin, origin);
  field->SetSpacing(FineSpacing, FineSpacing, FineSpacing);
  field->AllocateScalars(VTK_DOUBLE, 1);
  double* values = static_cast<double*>(field->GetScalarPointer());
  for (int k = 0; k < samples; ++k)
  {
    for (int j = 0; j < samples; ++j)
    {
      for (int i = 0; i < samples; ++i)
      {
        const double x = origin + FineSpacing * i;
        const double y = origin + FineSpacing * j;
        const double z = origin + FineSpacing * k;
        *values++ = Radius - std::sqrt(x * x + y * y + z * z);
      }
    }
  }
  return field;
}

double PeakResidentMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

void Run(benchmark::State& state, vtkOrientedPointSetDistanceFilter2* filter)
{
  double voxels = 0.0;
  for (auto _ : state)
  {
    // The filter's progress lines would flood the report: standard output goes to /dev/null
    // while it runs. The descriptor is swapped rather than the stream's buffer, so the workers'
    // lines still pass through the locked C stream.
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    filter->Modified();
    filter->Update();
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    voxels += static_cast<double>(filter->GetOutput()->GetNumberOfPoints());
  }
  state.counters["voxels"] = static_cast<double>(filter->GetOutput()->GetNumberOfPoints());
  state.counters["voxels_per_second"] = benchmark::Counter(voxels, benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakResidentMegabytes();
}

void BM_FullVolume(benchmark::State& state)
{
  const auto cloud = MakeSphere();
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(cloud);
  filter->SetShortestSideDivisions(FullVolumeDivisions);
  filter->SetPadVoxels(5);
  filter->SetNumberOfDistances(5);
  filter->SetSearchMode(1);
  filter->SetDistanceMode(static_cast<int>(state.range(1)));
  filter->SetNumberOfThreads(static_cast<int>(state.range(0)));
  filter->ComputeWeightsOn();
  Run(state, filter);
}

void BM_BandedFineLevel(benchmark::State& state)
{
  const auto cloud = MakeSphere(state.range(1) != 0);
  const auto fine = MakeFineField();
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(cloud);
  filter->SetInputDistances(fine);
  filter->SetComputeMode(1);
  filter->SetNumberOfDistances(5);
  filter->SetSearchMode(1);
  filter->SetDistanceMode(2);
  filter->SetWeightMaxDistance(1.5);
  filter->SetNumberOfThreads(static_cast<int>(state.range(0)));
  filter->ComputeWeightsOn();
  Run(state, filter);
}

// The banded fine level (spacing 0.5) on a sphere of the given number of points with radial noise
// 0.05, every point used or thinned to cubes of a quarter voxel.
void BM_BandedFineLevelDensity(benchmark::State& state)
{
  const auto cloud = MakeSphere(false, static_cast<vtkIdType>(state.range(0)), 0.05);
  const auto fine = MakeFineField();
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(cloud);
  filter->SetInputDistances(fine);
  filter->SetComputeMode(1);
  filter->SetNumberOfDistances(5);
  filter->SetSearchMode(1);
  filter->SetDistanceMode(2);
  filter->SetWeightMaxDistance(1.5);
  filter->SetThinningCellSize(state.range(1) != 0 ? 0.25 * FineSpacing : 0.0);
  filter->ComputeWeightsOn();
  Run(state, filter);
}
}

// Arguments: worker threads besides the calling thread (-1: none), then the distance mode.
BENCHMARK(BM_FullVolume)
  ->Args({ -1, 2 })
  ->Args({ 1, 2 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
// Arguments: worker threads as above, then 1 for the upper half of the sphere alone.
BENCHMARK(BM_BandedFineLevel)
  ->Args({ -1, 0 })
  ->Args({ 1, 0 })
  ->Args({ -1, 1 })
  ->Args({ 1, 1 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

// Arguments: points on the sphere (about 0.28, 0.14 and 0.07 apart: the cubes of 0.125 hold
// none, one or about three of them), then 1 to thin them.
BENCHMARK(BM_BandedFineLevelDensity)
  ->Args({ 400000, 0 })
  ->Args({ 1600000, 0 })
  ->Args({ 6400000, 0 })
  ->Args({ 400000, 1 })
  ->Args({ 1600000, 1 })
  ->Args({ 6400000, 1 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

}
