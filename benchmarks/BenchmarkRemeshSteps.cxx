// The remesher's steps one by one, on the mesh they meet in the first iteration of a pipeline
// run: a marching-cubes sphere (about 50,000 and 200,000 triangles) converted into the kernel,
// split to its own mean edge length, then collapsed, valence-flipped and angle-flipped in turn.
// Each benchmark times one step on a fresh copy of the mesh the previous steps left; counters
// give the step's own counts (collapses, refusals) so that a faster step can be checked to do
// the same work.

#include "remesh/CQuillRemeshing.h"
#include "remesh/Manifold.h"
#include "remesh/MeshOptimisation.h"
#include "support/RemeshSupport.h"

#include <benchmark/benchmark.h>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>
#include <map>
#include <sstream>

namespace tessela
{

namespace
{
enum class Stage
{
  Split,     // converted, cleaned up and split: what the short-edge collapse meets
  Collapsed, // and collapsed: what the valence flips meet
  Equalised  // and valence-flipped: what the relaxation and angle flips meet
};

// Runs body with standard output discarded (the steps print their tags and counts).
template <typename Body>
void Quietly(Body&& body)
{
  std::ostringstream discard;
  std::streambuf* saved = std::cout.rdbuf(discard.rdbuf());
  body();
  std::cout.rdbuf(saved);
}

struct PreparedMesh
{
  HMesh::Manifold Mesh;
  CQuillRemeshing::GoalLength Goal;
};

// The mesh at the given stage for a sphere sampled on samples^3 points; built once per size.
const PreparedMesh& Prepared(int samples, Stage stage)
{
  static std::map<std::pair<int, Stage>, PreparedMesh> cache;
  const auto key = std::make_pair(samples, stage);
  auto found = cache.find(key);
  if (found != cache.end())
  {
    return found->second;
  }
  PreparedMesh prepared;
  CQuillRemeshing remesher;
  Quietly(
    [&]
    {
      vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(samples, 1.0);
      remesher.VTK2QuillFaceByFace(surface, prepared.Mesh);
      prepared.Goal = CQuillRemeshing::GoalLength{ prepared.Mesh.mean_edge_length(), false };
      prepared.Mesh.cleanup();
      remesher.SplitLongEdges(prepared.Mesh, prepared.Goal);
      if (stage != Stage::Split)
      {
        remesher.CollapseShortEdges(prepared.Mesh, prepared.Goal);
      }
      if (stage == Stage::Equalised)
      {
        HMesh::equalise_valences(prepared.Mesh);
      }
    });
  return cache.emplace(key, std::move(prepared)).first->second;
}

void SetTriangleCounter(benchmark::State& state, const HMesh::Manifold& mesh)
{
  state.counters["Triangles"] = static_cast<double>(mesh.no_faces());
  state.counters["TrianglesPerSecond"] = benchmark::Counter(
    static_cast<double>(mesh.no_faces()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CollapseShortEdges(benchmark::State& state)
{
  const PreparedMesh& prepared = Prepared(static_cast<int>(state.range(0)), Stage::Split);
  std::pair<int, int> counts;
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared.Mesh;
    CQuillRemeshing remesher;
    state.ResumeTiming();
    Quietly([&] { counts = remesher.CollapseShortEdges(mesh, prepared.Goal); });
  }
  SetTriangleCounter(state, prepared.Mesh);
  state.counters["Collapses"] = counts.first;
  state.counters["Refusals"] = counts.second;
}
BENCHMARK(BM_CollapseShortEdges)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_EqualiseValences(benchmark::State& state)
{
  const PreparedMesh& prepared = Prepared(static_cast<int>(state.range(0)), Stage::Collapsed);
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared.Mesh;
    state.ResumeTiming();
    HMesh::equalise_valences(mesh);
  }
  SetTriangleCounter(state, prepared.Mesh);
}
BENCHMARK(BM_EqualiseValences)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_MaximiseMinAngle(benchmark::State& state)
{
  const PreparedMesh& prepared = Prepared(static_cast<int>(state.range(0)), Stage::Equalised);
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared.Mesh;
    state.ResumeTiming();
    HMesh::maximise_min_angle(mesh, CQuillRemeshing::MinAngleFlipThreshold);
  }
  SetTriangleCounter(state, prepared.Mesh);
}
BENCHMARK(BM_MaximiseMinAngle)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_Cleanup(benchmark::State& state)
{
  const PreparedMesh& prepared = Prepared(static_cast<int>(state.range(0)), Stage::Collapsed);
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared.Mesh;
    state.ResumeTiming();
    mesh.cleanup();
  }
  SetTriangleCounter(state, prepared.Mesh);
}
BENCHMARK(BM_Cleanup)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_VTK2QuillFaceByFace(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> surface =
    TestSupport::MakeMarchingCubesSphere(static_cast<int>(state.range(0)), 1.0);
  for (auto _ : state)
  {
    HMesh::Manifold mesh;
    CQuillRemeshing remesher;
    Quietly([&] { remesher.VTK2QuillFaceByFace(surface, mesh); });
    benchmark::DoNotOptimize(mesh.no_faces());
  }
  state.counters["Triangles"] = static_cast<double>(surface->GetNumberOfPolys());
}
BENCHMARK(BM_VTK2QuillFaceByFace)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);
}

}
