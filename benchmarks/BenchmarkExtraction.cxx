// Speed of surface extraction on the signed distance field of a sphere of radius 1 sampled on a
// grid over [-1.5, 1.5]^3: the continuation polygoniser on an analytic function and on the
// trilinear implicit volume, and marching cubes of the same volume, each without remeshing.
// Counters: triangles made per second and the triangle count.

#include "vtkExtensionLib/CImplicitPolygoniser.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"

#include <benchmark/benchmark.h>

#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

namespace tessela
{

namespace
{
constexpr double Radius = 1.0;   // world units
constexpr double HalfSize = 1.5; // half the side of the sampled cube, world units

// r - |p|: positive inside.
class SphereFunction : public vtkImplicitFunction
{
public:
  static SphereFunction* New();
  vtkTypeMacro(SphereFunction, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    return Radius - std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    const double length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int axis = 0; axis < 3; ++axis)
    {
      g[axis] = length > 0.0 ? -x[axis] / length : 0.0;
    }
  }
};
vtkStandardNewMacro(SphereFunction);

// |p - c| - r on dimension^3 samples; the centre is off the lattice.
vtkSmartPointer<vtkImageData> MakeField(int dimension)
{
  const double centre[3] = { 0.013, -0.007, 0.003 };
  const double spacing = 2.0 * HalfSize / (dimension - 1);
  auto field = vtkSmartPointer<vtkImageData>::New();
  field->SetDimensions(dimension, dimension, dimension);
  field->SetSpacing(spacing, spacing, spacing);
  field->SetOrigin(-HalfSize, -HalfSize, -HalfSize);
  field->AllocateScalars(VTK_DOUBLE, 1);
  double* values = static_cast<double*>(field->GetScalarPointer());
  for (int k = 0; k < dimension; ++k)
  {
    for (int j = 0; j < dimension; ++j)
    {
      for (int i = 0; i < dimension; ++i)
      {
        const double p[3] = { -HalfSize + i * spacing - centre[0],
          -HalfSize + j * spacing - centre[1], -HalfSize + k * spacing - centre[2] };
        values[i + dimension * (j + dimension * k)] =
          std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - Radius;
      }
    }
  }
  return field;
}

void ReportTriangles(benchmark::State& state, double triangles)
{
  state.counters["triangles"] = triangles;
  state.counters["triangles_per_second"] = benchmark::Counter(
    triangles * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Argument: cubes per unit length (cell size 1 / argument).
void BM_PolygoniserAnalyticSphere(benchmark::State& state)
{
  const double cellSize = 1.0 / static_cast<double>(state.range(0));
  vtkNew<SphereFunction> sphere;
  const double start[3] = { 0.0, 0.0, 0.0 };
  std::vector<CImplicitPolygoniser::Vertex> vertices;
  std::vector<CImplicitPolygoniser::Triangle> triangles;
  std::string reason;
  for (auto _ : state)
  {
    CImplicitPolygoniser polygoniser;
    if (!polygoniser.Run(sphere, cellSize, 1 << 20, nullptr, start, vertices, triangles, reason))
    {
      state.SkipWithError(reason.c_str());
      return;
    }
  }
  ReportTriangles(state, static_cast<double>(triangles.size()));
}
BENCHMARK(BM_PolygoniserAnalyticSphere)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);

// Argument: samples per axis of the field; 0 selects the polygoniser, 1 marching cubes.
void BM_ExtractRawSurface(benchmark::State& state)
{
  const auto field = MakeField(static_cast<int>(state.range(0)));
  vtkNew<vtkImplicitVolume> volume;
  volume->SetVolume(field);
  SurfaceExtractionOptions extraction;
  extraction.Polygoniser = static_cast<int>(state.range(1));
  extraction.RemeshMode = NoRemeshing;
  extraction.FunctionGradient = GradientDirection::Downhill;
  double triangles = 0.0;
  // The extraction prints its progress lines; keep them out of the benchmark's table.
  std::ostringstream discarded;
  std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
  for (auto _ : state)
  {
    vtkNew<vtkPolyData> surface;
    std::string message;
    const int result = ExtractRemeshedSurface(field, volume, extraction, surface, message);
    if (result == ExtractionFailed)
    {
      std::cout.rdbuf(console);
      state.SkipWithError(message.c_str());
      return;
    }
    triangles = static_cast<double>(surface->GetNumberOfPolys());
    discarded.str(std::string());
  }
  std::cout.rdbuf(console);
  ReportTriangles(state, triangles);
}
BENCHMARK(BM_ExtractRawSurface)
  ->ArgsProduct({ { 61, 121 }, { 0, 1 } })
  ->ArgNames({ "samples", "marching_cubes" })
  ->Unit(benchmark::kMillisecond);
}

}
