// Speed of the half-edge kernel on a torus of loose triangles (about 2,000, 20,000 and 200,000
// triangles): building a mesh by add_face and stitch_boundaries, cleanup after a tenth of the
// vertices were collapsed away, the two flip optimisations on a mesh spoilt by random flips,
// and one relaxation pass. Counters: triangles per second and the process's peak resident
// memory; the fitted complexity shows whether a step grows linearly with the mesh.

#include "remesh/Manifold.h"
#include "remesh/MeshOptimisation.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <random>
#include <vector>

namespace tessela
{

namespace
{
using HMesh::Vec3d;

constexpr double MajorRadius = 3.0; // world units
constexpr double MinorRadius = 1.0; // world units
// Shared corners are computed by the same arithmetic, so they coincide exactly.
constexpr double StitchTolerance = 1e-8;

// The torus as loose triangles on an n x n parameter grid (2 n^2 triangles).
std::vector<std::vector<Vec3d>> TorusSoup(int n)
{
  const double twoPi = 2.0 * std::acos(-1.0);
  auto at = [&](int i, int j)
  {
    const double u = twoPi * (i % n) / n;
    const double v = twoPi * (j % n) / n;
    const double ring = MajorRadius + MinorRadius * std::cos(v);
    return Vec3d(ring * std::cos(u), ring * std::sin(u), MinorRadius * std::sin(v));
  };
  std::vector<std::vector<Vec3d>> triangles;
  triangles.reserve(2 * static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      triangles.push_back({ at(i, j), at(i + 1, j), at(i + 1, j + 1) });
      triangles.push_back({ at(i, j), at(i + 1, j + 1), at(i, j + 1) });
    }
  }
  return triangles;
}

HMesh::Manifold StitchedTorus(int n)
{
  HMesh::Manifold mesh;
  for (const auto& triangle : TorusSoup(n))
  {
    mesh.add_face(triangle);
  }
  mesh.stitch_boundaries(StitchTolerance);
  return mesh;
}

void ScrambleByFlips(HMesh::Manifold& mesh, unsigned seed)
{
  std::mt19937 random(seed);
  std::vector<HMesh::HalfEdgeID> live(mesh.halfedges().begin(), mesh.halfedges().end());
  for (std::size_t i = 0; i < live.size() / 4; ++i)
  {
    const HMesh::HalfEdgeID h = live[random() % live.size()];
    if (mesh.precond_flip(h))
    {
      mesh.flip(h);
    }
  }
}

void Report(benchmark::State& state, std::uint64_t triangles)
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["triangles/s"] = benchmark::Counter(
    static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetComplexityN(static_cast<benchmark::IterationCount>(triangles));
}

void BM_AddFacesAndStitch(benchmark::State& state)
{
  const auto soup = TorusSoup(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    HMesh::Manifold mesh;
    for (const auto& triangle : soup)
    {
      mesh.add_face(triangle);
    }
    benchmark::DoNotOptimize(mesh.stitch_boundaries(StitchTolerance));
  }
  Report(state, soup.size());
}

void BM_CleanupAfterCollapses(benchmark::State& state)
{
  HMesh::Manifold prepared = StitchedTorus(static_cast<int>(state.range(0)));
  std::mt19937 random(3);
  const std::uint64_t target = prepared.no_vertices() * 9 / 10;
  std::vector<HMesh::HalfEdgeID> live(prepared.halfedges().begin(), prepared.halfedges().end());
  while (prepared.no_vertices() > target)
  {
    const HMesh::HalfEdgeID h = live[random() % live.size()];
    if (prepared.in_use(h) && prepared.precond_collapse(h))
    {
      prepared.collapse(h, true);
    }
  }
  const std::uint64_t triangles = prepared.no_faces();
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared;
    state.ResumeTiming();
    mesh.cleanup();
    benchmark::DoNotOptimize(mesh.no_vertices());
  }
  Report(state, triangles);
}

template <typename Optimise>
void RunOnScrambledTorus(benchmark::State& state, Optimise optimise)
{
  HMesh::Manifold prepared = StitchedTorus(static_cast<int>(state.range(0)));
  ScrambleByFlips(prepared, 5);
  for (auto _ : state)
  {
    state.PauseTiming();
    HMesh::Manifold mesh = prepared;
    state.ResumeTiming();
    optimise(mesh);
  }
  Report(state, prepared.no_faces());
}

void BM_MaximiseMinAngle(benchmark::State& state)
{
  RunOnScrambledTorus(state, [](HMesh::Manifold& mesh) { HMesh::maximise_min_angle(mesh, 0.9f); });
}

void BM_EqualiseValences(benchmark::State& state)
{
  RunOnScrambledTorus(state, [](HMesh::Manifold& mesh) { HMesh::equalise_valences(mesh); });
}

void BM_RelaxAreaWeighted(benchmark::State& state)
{
  HMesh::Manifold mesh = StitchedTorus(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    HMesh::relax_area_weighted(mesh, 0.5f, 1);
  }
  Report(state, mesh.no_faces());
}

// n = 32, 100, 316: about 2,000, 20,000 and 200,000 triangles.
#define KERNEL_SIZES                                                                               \
  Arg(32)->Arg(100)->Arg(316)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_AddFacesAndStitch)->KERNEL_SIZES;
BENCHMARK(BM_CleanupAfterCollapses)->KERNEL_SIZES;
BENCHMARK(BM_MaximiseMinAngle)->KERNEL_SIZES;
BENCHMARK(BM_EqualiseValences)->KERNEL_SIZES;
BENCHMARK(BM_RelaxAreaWeighted)->KERNEL_SIZES;
}

}
