#include "remesh/MeshOptimisation.h"

#include "remesh/Manifold.h"
#include "remesh/MinAngleEnergy.h"
#include "support/KernelMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tessela
{

using HMesh::FaceID;
using HMesh::HalfEdgeID;
using HMesh::Manifold;
using HMesh::Vec3d;
using HMesh::VertexID;

namespace
{
long ValenceEnergy(const Manifold& mesh)
{
  long sum = 0;
  for (VertexID v : mesh.vertices())
  {
    const long x = mesh.valence(v) - (mesh.is_boundary_vertex(v) ? 4 : 6);
    sum += x * x;
  }
  return sum;
}

// Corner measures (cosine of the largest angle) of all triangles, sorted ascending.
std::vector<double> SortedMeasures(const Manifold& mesh)
{
  std::vector<double> measures;
  for (FaceID f : mesh.faces())
  {
    std::vector<Vec3d> p;
    mesh.circulate_face(f, [&](VertexID v) { p.push_back(mesh.pos(v)); });
    measures.push_back(HMesh::MinAngleEnergy::min_angle_measure(p[0], p[1], p[2]));
  }
  std::sort(measures.begin(), measures.end());
  return measures;
}

// Flips random edges (precondition permitting) to spoil a good triangulation. With
// keepUnfolded only flips after which the two triangles' normals stay within the angle
// optimisation's threshold are made, so the result has slivers but no folds.
void ScrambleByFlips(Manifold& mesh, int flips, unsigned seed, bool keepUnfolded)
{
  std::mt19937 random(seed);
  const HMesh::MinAngleEnergy foldTest(0.9);
  std::vector<HalfEdgeID> live(mesh.halfedges().begin(), mesh.halfedges().end());
  for (int i = 0; i < flips; ++i)
  {
    const HalfEdgeID h = live[random() % live.size()];
    if (mesh.precond_flip(h) &&
        (!keepUnfolded || foldTest.delta_energy(mesh, h) != std::numeric_limits<double>::max()))
    {
      mesh.flip(h);
    }
  }
}

// Largest distance of a vertex from the unit sphere.
double MaxSphereDistance(const Manifold& mesh)
{
  double worst = 0.0;
  for (VertexID v : mesh.vertices())
  {
    worst = std::max(worst, std::abs(HMesh::length(mesh.pos(v)) - 1.0));
  }
  return worst;
}
}

TEST(EqualiseValences, LowersTheValenceEnergyOfHighValenceApexes)
{
  for (int n : { 8, 16 })
  {
    SCOPED_TRACE("bipyramid " + std::to_string(n));
    Manifold mesh = TestSupport::MakeBipyramidMesh(n, 1.0);
    const long before = ValenceEnergy(mesh);
    HMesh::equalise_valences(mesh);
    EXPECT_LT(ValenceEnergy(mesh), before);
    EXPECT_TRUE(mesh.is_valid());
    EXPECT_EQ(TestSupport::EulerCharacteristic(mesh), 2);
  }
}

TEST(EqualiseValences, NeverAppliesAFlipWithoutGain)
{
  // The grid's only non-positive deltas are two zero deltas at its valence-2 corners; the
  // optimisation must leave it as it is.
  Manifold grid = TestSupport::MakeGridMesh(3, 3, 1.0);
  const auto before = TestSupport::FaceSignature(grid);
  HMesh::equalise_valences(grid);
  EXPECT_EQ(TestSupport::FaceSignature(grid), before);
}

TEST(EqualiseValences, RestoresARegularGridAfterScrambling)
{
  // Random flips on a grid raise the valence energy; the optimisation brings it down again and
  // never touches the boundary (boundary edges never enter the queue).
  Manifold grid = TestSupport::MakeGridMesh(8, 8, 1.0);
  const long regular = ValenceEnergy(grid);
  ScrambleByFlips(grid, 200, 5, false);
  const long scrambled = ValenceEnergy(grid);
  ASSERT_GT(scrambled, regular);
  HMesh::equalise_valences(grid);
  EXPECT_LT(ValenceEnergy(grid), scrambled);
  EXPECT_TRUE(grid.is_valid());
  EXPECT_EQ(TestSupport::CountBoundaryLoops(grid), 1);
  int boundaryEdges = 0;
  for (HalfEdgeID h : grid.halfedges())
  {
    boundaryEdges += grid.face(h).is_valid() ? 0 : 1;
  }
  EXPECT_EQ(boundaryEdges, 32) << "the 8 x 4 boundary edges are still there";
}

TEST(MaximiseMinAngle, RepairsAScrambledSphereWithoutFolding)
{
  Manifold sphere = TestSupport::MakeIcosphereMesh(3, 1.0);
  const std::vector<double> original = SortedMeasures(sphere);
  ScrambleByFlips(sphere, 3000, 9, true);
  const std::vector<double> scrambled = SortedMeasures(sphere);
  HMesh::maximise_min_angle(sphere, 0.9f);
  const std::vector<double> repaired = SortedMeasures(sphere);
  ASSERT_TRUE(sphere.is_valid());
  EXPECT_EQ(MaxSphereDistance(sphere), MaxSphereDistance(TestSupport::MakeIcosphereMesh(3, 1.0)))
    << "flips move no vertex";

  // The worst triangle of the scrambled mesh is a sliver; the optimisation must bring the
  // worst and the 1st-percentile triangle back to the icosphere's shape quality. The icosphere's
  // own worst measure is about 0.31 (largest angle about 72 degrees); "back" means within 0.05.
  const std::size_t percentile = repaired.size() / 100;
  EXPECT_LT(scrambled.front(), original.front() - 0.5);
  EXPECT_GT(repaired.front(), original.front() - 0.05);
  EXPECT_GT(repaired[percentile], original[percentile] - 0.05);

  // No edge folded: adjacent normals stay within the threshold's 26 degrees (dot > 0.9) on a
  // sphere this fine (neighbouring face normals of the icosphere differ by about 10 degrees).
  for (HalfEdgeID h : sphere.halfedges())
  {
    const double normalDot = HMesh::dot(
      sphere.face_normal(sphere.face(h)), sphere.face_normal(sphere.face(sphere.opp(h))));
    ASSERT_GT(normalDot, 0.9);
  }
}

TEST(RelaxAreaWeighted, KeepsARegularGridAndSlidesAlongStraightBoundaries)
{
  // One pass on a regular grid: every vertex at least two rings from the boundary has
  // neighbours of equal area placed symmetrically, so it stays; boundary vertices other than
  // the corners slide along their straight boundary only. (Further passes would carry the
  // corners' small damped moves along the boundary.)
  Manifold grid = TestSupport::MakeGridMesh(6, 6, 1.0);
  const Manifold original = grid;
  HMesh::relax_area_weighted(grid, 0.5f, 1);
  for (VertexID v : grid.vertices())
  {
    const Vec3d before = original.pos(v);
    const Vec3d after = grid.pos(v);
    SCOPED_TRACE(std::to_string(before.x) + "," + std::to_string(before.y));
    EXPECT_EQ(after.z, 0.0);
    const bool deepInside = before.x >= 2 && before.x <= 4 && before.y >= 2 && before.y <= 4;
    if (deepInside)
    {
      // Sums of a few unit vectors with equal weights: rounding only.
      EXPECT_NEAR(HMesh::length(after - before), 0.0, 1e-12);
    }
    // The corners (held back, not frozen) are the next test's subject.
    const bool corner =
      (before.x == 0.0 || before.x == 6.0) && (before.y == 0.0 || before.y == 6.0);
    if (!corner && (before.y == 0.0 || before.y == 6.0))
    {
      EXPECT_EQ(after.y, before.y) << "bottom and top edges stay on their line";
    }
    if (!corner && (before.x == 0.0 || before.x == 6.0))
    {
      EXPECT_EQ(after.x, before.x) << "left and right edges stay on their line";
    }
  }
}

TEST(RelaxAreaWeighted, SlidesBoundaryVerticesAlongTheBoundaryNotAlongChords)
{
  // Flipping the corner square's diagonal joins the corner's two neighbours (1,0) and (0,1) by
  // an interior edge. That edge cuts across the corner and is no part of the boundary line:
  // each of the two must still slide along its own side only.
  Manifold grid = TestSupport::MakeGridMesh(4, 4, 1.0);
  HalfEdgeID diagonal;
  VertexID right, up;
  for (HalfEdgeID h : grid.halfedges())
  {
    if (grid.pos(grid.vert(grid.opp(h))) == Vec3d(0, 0, 0) &&
        grid.pos(grid.vert(h)) == Vec3d(1, 1, 0))
    {
      diagonal = h;
    }
  }
  for (VertexID v : grid.vertices())
  {
    right = grid.pos(v) == Vec3d(1, 0, 0) ? v : right;
    up = grid.pos(v) == Vec3d(0, 1, 0) ? v : up;
  }
  ASSERT_TRUE(diagonal.is_valid() && grid.precond_flip(diagonal));
  grid.flip(diagonal);
  ASSERT_TRUE(grid.are_neighbours(right, up));
  HMesh::relax_area_weighted(grid, 0.5f, 1);
  EXPECT_EQ(grid.pos(right).y, 0.0);
  EXPECT_EQ(grid.pos(up).x, 0.0);
}

TEST(RelaxAreaWeighted, DampsAJitterInsideThePlane)
{
  // Interior vertices of a flat grid moved randomly inside the plane. Relaxing the jittered
  // and the regular grid alike, the jittered one must come close to the regular one's result
  // (the smoothing damps the perturbation), and nothing may leave the plane.
  Manifold regular = TestSupport::MakeGridMesh(10, 10, 1.0);
  Manifold grid = regular;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> jitter(-0.25, 0.25);
  for (VertexID v : grid.vertices())
  {
    if (!grid.is_boundary_vertex(v))
    {
      grid.pos(v) += Vec3d(jitter(random), jitter(random), 0.0);
    }
  }
  auto rmsOffset = [&]()
  {
    double squares = 0.0;
    for (VertexID v : grid.vertices())
    {
      squares += HMesh::sqr_length(grid.pos(v) - regular.pos(v));
    }
    return std::sqrt(squares / static_cast<double>(grid.no_vertices()));
  };
  const double before = rmsOffset();
  HMesh::relax_area_weighted(grid, 0.5f, 10);
  HMesh::relax_area_weighted(regular, 0.5f, 10);
  const double after = rmsOffset();
  EXPECT_LT(after, 0.5 * before) << "before " << before << " after " << after;
  for (VertexID v : grid.vertices())
  {
    EXPECT_EQ(grid.pos(v).z, 0.0);
  }
}

TEST(RelaxAreaWeighted, HoldsSharpFeatureCornersAndUsesTheGivenPredicate)
{
  // The corners of a grid have a 90-degree corner sum: damped by exp(-3 (pi/2)^2) ~ 6e-4, so a
  // pass moves them by less than 1e-3 of the spacing. With a predicate that marks nothing as a
  // feature, the corner is pulled inwards by the plain area-weighted average instead.
  const Vec3d corner(0, 0, 0);
  for (bool boundaryIsFeature : { true, false })
  {
    SCOPED_TRACE(boundaryIsFeature ? "boundary predicate" : "no features");
    Manifold grid = TestSupport::MakeGridMesh(4, 4, 1.0);
    VertexID v;
    for (VertexID w : grid.vertices())
    {
      v = grid.pos(w) == corner ? w : v;
    }
    ASSERT_TRUE(v.is_valid());
    if (boundaryIsFeature)
    {
      HMesh::relax_area_weighted(grid, 0.5f, 1);
      EXPECT_LT(HMesh::length(grid.pos(v) - corner), 1e-3);
      EXPECT_GT(HMesh::length(grid.pos(v) - corner), 0.0) << "damped, not frozen";
    }
    else
    {
      HMesh::relax_area_weighted(grid, 0.5f, 1, [](VertexID) { return false; });
      EXPECT_GT(HMesh::length(grid.pos(v) - corner), 0.2);
    }
  }
}

}
