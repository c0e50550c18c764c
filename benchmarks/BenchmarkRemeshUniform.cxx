// RemeshUniform on a marching-cubes sphere of about 200,000 triangles, remeshed to its own mean
// edge length (the pipeline's default call). Reports input triangles per second per iteration
// and the process's peak resident memory.

#include "remesh/CQuillRemeshing.h"

#include <benchmark/benchmark.h>

#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSampleFunction.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>

#include <sys/resource.h>

#include <iostream>
#include <sstream>

namespace
{
// Samples per axis over [-1.25, 1.25]^3 of the unit sphere: about 200,000 triangles.
constexpr int SphereSamples = 183;

vtkSmartPointer<vtkPolyData> MarchingCubesSphere(vtkSphere* sphere, int samples)
{
  vtkNew<vtkSampleFunction> sample;
  sample->SetImplicitFunction(sphere);
  sample->SetModelBounds(-1.25, 1.25, -1.25, 1.25, -1.25, 1.25);
  sample->SetSampleDimensions(samples, samples, samples);
  sample->ComputeNormalsOff();
  vtkNew<vtkMarchingCubes> cubes;
  cubes->SetInputConnection(sample->GetOutputPort());
  cubes->SetValue(0, 0.0);
  cubes->ComputeNormalsOff();
  cubes->ComputeGradientsOff();
  cubes->ComputeScalarsOff();
  cubes->Update();
  vtkSmartPointer<vtkPolyData> surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(cubes->GetOutput());
  return surface;
}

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
  vtkSmartPointer<vtkPolyData> input = MarchingCubesSphere(sphere, SphereSamples);
  const double triangles = static_cast<double>(input->GetNumberOfPolys());
  vtkIdType outputTriangles = 0;
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    // The progress lines would swamp the report.
    std::ostringstream discard;
    std::streambuf* saved = std::cout.rdbuf(discard.rdbuf());
    const bool result = remesher.RemeshUniform(sphere, input, output, -1.0, 1.0);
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
