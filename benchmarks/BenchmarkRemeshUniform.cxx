// RemeshUniform on a marching-cubes sphere of about 200,000 triangles, remeshed to its own mean
// edge length (the pipeline's default call). Reports input triangles per second per iteration
// and the process's peak resident memory.

#include "remesh/CQuillRemeshing.h"
#include "support/RemeshSupport.h"

#include <benchmark/benchmark.h>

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
}

}
