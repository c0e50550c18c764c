#include "remesh/ValencyEnergy.h"

#include "remesh/Manifold.h"
#include "support/KernelMeshes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessela
{

using HMesh::HalfEdgeID;
using HMesh::Manifold;
using HMesh::ValencyEnergy;
using HMesh::Vec3d;

namespace
{
HalfEdgeID FindHalfedge(const Manifold& mesh, const Vec3d& a, const Vec3d& b)
{
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (mesh.pos(mesh.vert(mesh.opp(h))) == a && mesh.pos(mesh.vert(h)) == b)
    {
      return h;
    }
  }
  return HMesh::InvalidHalfEdgeID;
}
}

TEST(ValencyEnergy, CountsTheValenceDeviationsOfTheFourCorners)
{
  // Octagonal bipyramid: apexes have valence 8 (deviation 2), ring vertices 4 (deviation -2).
  // delta = 4 - 2 (x_s + x_d) + 2 (x_a + x_b).
  const Manifold bipyramid = TestSupport::MakeBipyramidMesh(8, 1.0);
  const ValencyEnergy energy;
  // Ring points as the fixture computes them, bit for bit.
  const double twoPi = 2.0 * std::acos(-1.0);
  const Vec3d top(0, 0, 1), ring0(std::cos(0.0), std::sin(0.0), 0.0),
    ring1(std::cos(twoPi * 1 / 8), std::sin(twoPi * 1 / 8), 0.0);
  struct Case
  {
    const char* Name;
    Vec3d From, To;
    double Delta;
  };
  const Case cases[] = {
    // Spoke: 4 - 2 (2 - 2) + 2 (-2 - 2).
    { "spoke", top, ring0, -4.0 },
    { "spoke, other halfedge", ring0, top, -4.0 },
    // Ring edge between the two apexes: 4 - 2 (-4) + 2 (4).
    { "ring edge", ring0, ring1, 20.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const HalfEdgeID h = FindHalfedge(bipyramid, c.From, c.To);
    ASSERT_TRUE(h.is_valid());
    EXPECT_EQ(energy.delta_energy(bipyramid, h), c.Delta);
    EXPECT_EQ(energy.energy(bipyramid, h), 0.0);
  }
}

TEST(ValencyEnergy, AimsBoundaryVerticesAtValenceFour)
{
  // On a 3 x 3 grid with rising diagonals the corner (3, 0) has valence 2 and the boundary
  // vertices next to it valence 4. The diagonal (2, 0)-(3, 1) has deviations 0, 0 at its ends
  // and -2 (corner), 0 (interior (2, 1)) at its corners: delta 4 - 0 + 2 (-2) = 0. With target
  // 6 on the boundary it would be 4 - 2 (-2 - 2) + 2 (-4 + 0) = 4.
  const Manifold grid = TestSupport::MakeGridMesh(3, 3, 1.0);
  const HalfEdgeID h = FindHalfedge(grid, { 2, 0, 0 }, { 3, 1, 0 });
  ASSERT_TRUE(h.is_valid());
  EXPECT_EQ(ValencyEnergy().delta_energy(grid, h), 0.0);
  // Interior diagonal with all four corners regular: 4.
  EXPECT_EQ(ValencyEnergy().delta_energy(grid, FindHalfedge(grid, { 1, 1, 0 }, { 2, 2, 0 })), 4.0);
}

}
