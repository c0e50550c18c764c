// RemeshUniform on a marching-cubes sphere of about 200,000 triangles, remeshed to its own mean
// edge length (the pipeline's default call). Reports input triangles per second per iteration
// and the process's peak resident memory. The second benchmark runs the same sphere projected
// through a sampled distance volume (as the pipeline does) on 1 and 2 threads: the surface is
// remeshed in cells side by side, and the wall time shows what the threads gain.

#include "common/ParallelFor.h"
#include "remesh/CQuillRemeshing.h"
#include "support/ExtractionSupport.h"
#include "support/RemeshSupport.h"

#include <benchmark/benchmark.h>

#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>

#include <sys/resource.h>

#include <iostream>
#include <sstream>

namespace tessela
{

namespace
{
// Samples per axis over [-1.25, 1.25]^3 of the unit sphere: about 200,000 triangles.
constexpr int SphereSamples = 183;

double PeakResidentMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in kilobytes on Linux
}

void BM_RemeshUniformSphere(benchmark::State& state)
{
  vtkNew<vtkSphere> sphere;
  sphere->SetRadius(1.0);
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(SphereSamples, 1.0);
  const double triangles = static_cast<double>(input->GetNumberOfPolys());
  vtkIdType outputTriangles = 0;
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    // The progress lines would swamp the report.
    std::ostringstream discard;
    std::streambuf* saved = std::cout.rdbuf(discard.rdbuf());
    const bool result =
      remesher.RemeshUniform(sphere, GradientDirection::Uphill, input, output, -1.0, 1.0);
    std::cout.rdbuf(saved);
    if (!result)
    {
      state.SkipWithError("RemeshUniform failed");
      break;
    }
    outputTriangles = output->GetNumberOfPolys();
    benchmark::DoNotOptimize(outputTriangles);
  }
  state.counters["InputTriangles"] = triangles;
  state.counters["OutputTriangles"] = static_cast<double>(outputTriangles);
  state.counters["TrianglesPerSecondPerIteration"] = benchmark::Counter(
    triangles * CQuillRemeshing::NumberOfIterations, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["PeakResidentMB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_RemeshUniformSphere)->Unit(benchmark::kSecond)->Iterations(1);

// Voxels per axis of the distance volume over [-1.25, 1.25]^3: about the marching-cubes grid.
constexpr int VolumeSamples = 183;

void BM_RemeshUniformSphereThreads(benchmark::State& state)
{
  vtkSmartPointer<vtkImageData> field =
    TestSupport::MakeSphereDistanceField(VolumeSamples, 1.25, 1.0);
  vtkNew<vtkImplicitVolume> volume;
  volume->SetVolume(field);
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(SphereSamples, 1.0);
  const double triangles = static_cast<double>(input->GetNumberOfPolys());
  SetNumberOfThreads(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    std::ostringstream discard;
    std::streambuf* saved = std::cout.rdbuf(discard.rdbuf());
    const bool result =
      remesher.RemeshUniform(volume, GradientDirection::Downhill, input, output, -1.0, 1.0);
    std::cout.rdbuf(saved);
    if (!result)
    {
      state.SkipWithError("RemeshUniform failed");
      break;
    }
    benchmark::DoNotOptimize(output->GetNumberOfPolys());
  }
  SetNumberOfThreads(0);
  state.counters["InputTriangles"] = triangles;
  state.counters["Threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RemeshUniformSphereThreads)
  ->Arg(1)
  ->Arg(2)
  ->Unit(benchmark::kSecond)
  ->Iterations(1)
  ->UseRealTime();
}

}
