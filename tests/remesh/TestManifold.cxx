#include "remesh/Manifold.h"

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
using HMesh::Walker;

namespace
{
// Lengths and areas below come from a few exact products of small numbers; this is rounding.
constexpr double ArithmeticTolerance = 1e-12;

// The halfedge from the vertex at position a to the vertex at position b, or invalid.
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

VertexID FindVertex(const Manifold& mesh, const Vec3d& p)
{
  for (VertexID v : mesh.vertices())
  {
    if (mesh.pos(v) == p)
    {
      return v;
    }
  }
  return HMesh::InvalidVertexID;
}

// is_valid with its report captured, so that a failure shows the kernel's messages.
std::string ValidityReport(const Manifold& mesh)
{
  testing::internal::CaptureStdout();
  const bool valid = mesh.is_valid();
  const std::string report = testing::internal::GetCapturedStdout();
  return valid ? std::string() : (report.empty() ? "invalid without a message" : report);
}

// Two triangles sharing the edge (1,0,0)-(0,1,0), consistently oriented, as six loose points.
std::vector<std::vector<Vec3d>> TwoTriangles(double offset)
{
  const Vec3d shift(offset, 0.0, 0.0);
  return { { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } },
    { Vec3d(0, 1, 0) + shift, Vec3d(1, 0, 0) + shift, { 1, 1, 0 } } };
}

// A triangle (p0, p1, p2) split at its centroid c, plus a triangle (p1, p0, q) across p0-p1.
Manifold SplitTriangleWithNeighbour()
{
  const Vec3d p0(0, 0, 0), p1(3, 0, 0), p2(0, 3, 0), c(1, 1, 0), q(1, -2, 0);
  return TestSupport::MakeStitchedMesh(
    { { p0, p1, c }, { p1, p2, c }, { p2, p0, c }, { p1, p0, q } });
}
}

TEST(ManifoldConstruction, AddFaceMakesOneFaceWithItsOwnBoundaryLoop)
{
  Manifold mesh;
  const std::vector<Vec3d> corners = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0.5, 0 } };
  const FaceID f = mesh.add_face(corners);
  ASSERT_TRUE(f.is_valid());
  EXPECT_EQ(mesh.no_vertices(), 4u);
  EXPECT_EQ(mesh.no_halfedges(), 8u);
  EXPECT_EQ(mesh.no_faces(), 1u);
  EXPECT_EQ(ValidityReport(mesh), "");

  // Face circulation visits the corners in the order given; the twins run the other way.
  std::vector<Vec3d> visited;
  EXPECT_EQ(mesh.circulate_face(f, [&](VertexID v) { visited.push_back(mesh.pos(v)); }), 4);
  EXPECT_EQ(visited, corners);
  EXPECT_EQ(TestSupport::CountBoundaryLoops(mesh), 1);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_FALSE(mesh.face(mesh.out(v)).is_valid()) << "out of a new vertex is on the boundary";
    EXPECT_EQ(mesh.valence(v), 2);
  }
}

TEST(ManifoldConstruction, AddFaceRefusesFewerThanThreeCorners)
{
  Manifold mesh;
  testing::internal::CaptureStderr();
  const FaceID f = mesh.add_face({ { 0, 0, 0 }, { 1, 0, 0 } });
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.is_valid());
  EXPECT_EQ(mesh.no_vertices(), 0u);
  EXPECT_EQ(mesh.no_halfedges(), 0u);
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

TEST(ManifoldStitching, TwoTrianglesFromSixPointsShareOneEdge)
{
  int unstitched = -1;
  const Manifold mesh = TestSupport::MakeStitchedMesh(TwoTriangles(0.0), &unstitched);
  EXPECT_EQ(unstitched, 4) << "the four open boundary edges";
  EXPECT_EQ(mesh.no_vertices(), 4u);
  EXPECT_EQ(mesh.no_halfedges(), 10u);
  EXPECT_EQ(mesh.no_faces(), 2u);
  int boundaryHalfedges = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    boundaryHalfedges += mesh.face(h).is_valid() ? 0 : 1;
  }
  EXPECT_EQ(boundaryHalfedges, 4);
  EXPECT_EQ(TestSupport::CountBoundaryLoops(mesh), 1);
  EXPECT_EQ(ValidityReport(mesh), "");
  const HalfEdgeID shared = FindHalfedge(mesh, { 1, 0, 0 }, { 0, 1, 0 });
  ASSERT_TRUE(shared.is_valid());
  EXPECT_FALSE(mesh.is_boundary_edge(shared));
}

TEST(ManifoldStitching, MergesOnlyPointsCloserThanTheTolerance)
{
  // The tolerance is 1e-8: a gap of 1e-9 is closed, one of 1e-7 is left open.
  struct Case
  {
    double Gap;
    std::uint64_t Vertices;
    std::uint64_t Halfedges;
    int Unstitched;
  };
  for (const Case& c : { Case{ 1e-9, 4, 10, 4 }, Case{ 1e-7, 6, 12, 6 } })
  {
    SCOPED_TRACE("gap " + std::to_string(c.Gap));
    int unstitched = -1;
    const Manifold mesh = TestSupport::MakeStitchedMesh(TwoTriangles(c.Gap), &unstitched);
    EXPECT_EQ(mesh.no_vertices(), c.Vertices);
    EXPECT_EQ(mesh.no_halfedges(), c.Halfedges);
    EXPECT_EQ(unstitched, c.Unstitched);
    EXPECT_EQ(ValidityReport(mesh), "");
  }
}

TEST(ManifoldStitching, LeavesEdgesAtNonFinitePointsOpen)
{
  // A NaN corner has no distance to anything: its two edges stay open, the shared edge of the
  // two triangles is still glued.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int unstitched = -1;
  const Manifold mesh = TestSupport::MakeStitchedMesh(
    { { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 0 }, { 1, 0, 0 }, { nan, 1, 0 } } },
    &unstitched);
  EXPECT_EQ(unstitched, 4);
  EXPECT_EQ(mesh.no_vertices(), 4u);
  EXPECT_EQ(mesh.no_halfedges(), 10u);
  EXPECT_EQ(ValidityReport(mesh), "");
}

TEST(ManifoldStitching, LeavesInconsistentlyOrientedNeighboursApart)
{
  // The second triangle runs along the shared edge in the same direction as the first, so no
  // pair of boundary halfedges runs opposite ways: gluing would flip a face.
  int unstitched = -1;
  const Manifold mesh = TestSupport::MakeStitchedMesh(
    { { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } } },
    &unstitched);
  EXPECT_EQ(unstitched, 6);
  EXPECT_EQ(mesh.no_vertices(), 6u);
  EXPECT_EQ(ValidityReport(mesh), "");
}

TEST(ManifoldStitching, ClosesAnalyticShapesWithTheRightTopology)
{
  struct Case
  {
    const char* Name;
    Manifold Mesh;
    std::uint64_t Vertices;
    long Euler;
    int BoundaryLoops;
  };
  const Case cases[] = {
    // 10 * 4^2 + 2 vertices, genus 0.
    { "icosphere", TestSupport::MakeIcosphereMesh(2, 1.0), 162, 2, 0 },
    // 12 x 8 parameter grid, genus 1.
    { "torus", TestSupport::MakeTorusMesh(12, 8, 2.0, 0.5), 96, 0, 0 },
    // 5 x 3 cells: a disk.
    { "grid", TestSupport::MakeGridMesh(5, 3, 0.5), 24, 1, 1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Mesh.no_vertices(), c.Vertices);
    EXPECT_EQ(TestSupport::EulerCharacteristic(c.Mesh), c.Euler);
    EXPECT_EQ(TestSupport::CountBoundaryLoops(c.Mesh), c.BoundaryLoops);
    EXPECT_EQ(ValidityReport(c.Mesh), "");
  }
}

TEST(ManifoldStitching, ReportsTheOpenBoundaryOfAGrid)
{
  const Manifold grid = TestSupport::MakeGridMesh(4, 3, 1.0);
  // Rebuild it loose to read the count: 2 (4 + 3) boundary edges.
  Manifold loose;
  for (FaceID f : grid.faces())
  {
    std::vector<Vec3d> corners;
    grid.circulate_face(f, [&](VertexID v) { corners.push_back(grid.pos(v)); });
    loose.add_face(corners);
  }
  const int unstitched = loose.stitch_boundaries(TestSupport::FixtureStitchTolerance);
  EXPECT_EQ(unstitched, 14);
  EXPECT_EQ(TestSupport::FaceSignature(loose), TestSupport::FaceSignature(grid));
}

TEST(ManifoldStitching, StitchRefusesMisuseWithItsMessages)
{
  Manifold mesh = TestSupport::MakeStitchedMesh(TwoTriangles(0.0));
  const HalfEdgeID inner = FindHalfedge(mesh, { 0, 0, 0 }, { 1, 0, 0 });
  const HalfEdgeID boundary = mesh.opp(inner);
  ASSERT_TRUE(inner.is_valid());
  ASSERT_FALSE(mesh.face(boundary).is_valid());

  testing::internal::CaptureStdout();
  EXPECT_FALSE(mesh.stitch(boundary, boundary));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trying to stitch an edge with itself\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mesh.stitch(inner, boundary));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trying to stitch non-boundary edges\n");

  // Gluing the two opposite sides of the square would merge (0,0,0) with (0,1,0), which an edge
  // already joins: refused silently.
  const HalfEdgeID opposite = mesh.opp(FindHalfedge(mesh, { 1, 1, 0 }, { 0, 1, 0 }));
  ASSERT_TRUE(opposite.is_valid());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mesh.stitch(boundary, opposite));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mesh.no_vertices(), 4u);
  EXPECT_EQ(ValidityReport(mesh), "");
}

TEST(ManifoldStitching, StitchZipsTwoConsecutiveBoundaryEdges)
{
  // Gluing the two boundary edges at corner (1,0,0) merges (0,0,0) with (1,1,0); the two-edge
  // hole left behind is closed too, so the square folds into a closed two-triangle pillow.
  Manifold mesh = TestSupport::MakeStitchedMesh(TwoTriangles(0.0));
  const HalfEdgeID a = mesh.opp(FindHalfedge(mesh, { 0, 0, 0 }, { 1, 0, 0 }));
  const HalfEdgeID b = mesh.opp(FindHalfedge(mesh, { 1, 0, 0 }, { 1, 1, 0 }));
  ASSERT_TRUE(mesh.stitch(a, b));
  EXPECT_EQ(mesh.no_vertices(), 3u);
  EXPECT_EQ(mesh.no_halfedges(), 6u);
  EXPECT_EQ(TestSupport::CountBoundaryLoops(mesh), 0);
  EXPECT_EQ(TestSupport::EulerCharacteristic(mesh), 2);
  EXPECT_EQ(ValidityReport(mesh), "");
}

TEST(ManifoldQueries, MeasuresFacesAndEdgesExactly)
{
  Manifold mesh;
  // A 3-4-5 right triangle in z = 0 and a unit square in x = 5, facing +x.
  const FaceID triangle = mesh.add_face({ { 0, 0, 0 }, { 3, 0, 0 }, { 0, 4, 0 } });
  const FaceID square = mesh.add_face({ { 5, 0, 0 }, { 5, 1, 0 }, { 5, 1, 1 }, { 5, 0, 1 } });
  EXPECT_NEAR(mesh.face_area(triangle), 6.0, ArithmeticTolerance);
  EXPECT_NEAR(mesh.face_area(square), 1.0, ArithmeticTolerance);
  const Vec3d areaVector = mesh.area_vector(triangle);
  EXPECT_NEAR(areaVector.z, 6.0, ArithmeticTolerance);
  EXPECT_EQ(mesh.face_normal(triangle), Vec3d(0, 0, 1));
  const Vec3d squareNormal = mesh.face_normal(square);
  EXPECT_NEAR(squareNormal.x, 1.0, ArithmeticTolerance);
  EXPECT_NEAR(squareNormal.y, 0.0, ArithmeticTolerance);
  EXPECT_NEAR(squareNormal.z, 0.0, ArithmeticTolerance);
  // Halfedges: 2 x (3 + 4 + 5) + 2 x 4 x 1 over 14.
  EXPECT_FLOAT_EQ(mesh.mean_edge_length(), 32.0f / 14.0f);
  const HalfEdgeID hypotenuse = FindHalfedge(mesh, { 3, 0, 0 }, { 0, 4, 0 });
  ASSERT_TRUE(hypotenuse.is_valid());
  EXPECT_DOUBLE_EQ(mesh.edge_length(hypotenuse), 5.0);

  // A face whose corners lie on one line has no normal and no area.
  const FaceID flat = mesh.add_face({ { 0, 0, 9 }, { 1, 0, 9 }, { 2, 0, 9 } });
  EXPECT_EQ(mesh.face_normal(flat), Vec3d(0, 0, 0));
  EXPECT_EQ(mesh.face_area(flat), 0.0);

  EXPECT_EQ(Manifold().mean_edge_length(), 0.0f) << "an empty mesh has no mean to divide";

  // Regular polygons in the plane z = 2 facing -z (clockwise seen from above), of circumradius
  // 1 and area n/2 sin(2 pi / n): short loops and loops longer than the corners kept in place.
  for (int corners : { 5, 8, 9, 12, 40 })
  {
    std::vector<Vec3d> points;
    for (int i = 0; i < corners; ++i)
    {
      const double angle = -2.0 * M_PI * i / corners;
      points.push_back({ 7.0 + std::cos(angle), std::sin(angle), 2.0 });
    }
    const FaceID polygon = mesh.add_face(points);
    const double area = 0.5 * corners * std::sin(2.0 * M_PI / corners);
    EXPECT_NEAR(mesh.face_area(polygon), area, ArithmeticTolerance) << corners << " corners";
    EXPECT_NEAR(mesh.area_vector(polygon).z, -area, ArithmeticTolerance) << corners;
    EXPECT_NEAR(mesh.face_normal(polygon).z, -1.0, ArithmeticTolerance) << corners;
  }
}

TEST(ManifoldQueries, TellsValenceAndBoundaryOnAGrid)
{
  const Manifold grid = TestSupport::MakeGridMesh(2, 2, 1.0);
  struct Case
  {
    Vec3d Position;
    int Valence;
    bool Boundary;
  };
  // Rising diagonals: the centre has six neighbours; corner (0, 0) touches a diagonal, corner
  // (2, 0) does not.
  const Case cases[] = { { { 1, 1, 0 }, 6, false }, { { 0, 0, 0 }, 3, true },
    { { 2, 0, 0 }, 2, true }, { { 1, 0, 0 }, 4, true } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Position.x) + "," + std::to_string(c.Position.y));
    const VertexID v = FindVertex(grid, c.Position);
    ASSERT_TRUE(v.is_valid());
    EXPECT_EQ(grid.valence(v), c.Valence);
    EXPECT_EQ(grid.is_boundary_vertex(v), c.Boundary);
    const HalfEdgeID b = grid.boundary_halfedge(v);
    if (c.Boundary)
    {
      ASSERT_TRUE(b.is_valid());
      EXPECT_FALSE(grid.face(b).is_valid());
      EXPECT_EQ(grid.vert(grid.opp(b)), v) << "the boundary halfedge leaves the vertex";
    }
    else
    {
      EXPECT_FALSE(b.is_valid());
    }
  }
  const VertexID centre = FindVertex(grid, { 1, 1, 0 });
  EXPECT_TRUE(grid.are_neighbours(centre, FindVertex(grid, { 0, 0, 0 })));
  EXPECT_TRUE(grid.are_neighbours(centre, FindVertex(grid, { 2, 2, 0 })));
  EXPECT_FALSE(grid.are_neighbours(centre, FindVertex(grid, { 2, 0, 0 })));

  // Both circulation orders visit the same neighbours, in opposite turning directions.
  std::vector<VertexID> forward, backward;
  grid.circulate_vertex(centre, [&](VertexID w) { forward.push_back(w); });
  grid.circulate_vertex_cw(centre, [&](VertexID w) { backward.push_back(w); });
  ASSERT_EQ(forward.size(), 6u);
  ASSERT_EQ(backward.size(), 6u);
  std::reverse(backward.begin() + 1, backward.end());
  EXPECT_EQ(forward, backward);
}

TEST(ManifoldOperations, EdgeAndFaceSplitsKeepTheSurface)
{
  Manifold grid = TestSupport::MakeGridMesh(2, 2, 1.0);
  const HalfEdgeID h = FindHalfedge(grid, { 0, 0, 0 }, { 1, 1, 0 });
  ASSERT_TRUE(h.is_valid());
  const VertexID source = grid.vert(grid.opp(h));
  const VertexID destination = grid.vert(h);
  const FaceID left = grid.face(h);
  const FaceID right = grid.face(grid.opp(h));

  const VertexID v = grid.split_edge_at_midpoint(h);
  EXPECT_EQ(grid.pos(v), Vec3d(0.5, 0.5, 0));
  EXPECT_EQ(grid.vert(grid.opp(h)), v) << "h now starts at the new vertex";
  EXPECT_EQ(grid.vert(h), destination);
  EXPECT_TRUE(grid.are_neighbours(source, v));
  EXPECT_FALSE(grid.are_neighbours(source, destination));
  EXPECT_EQ(grid.valence(v), 2);
  EXPECT_EQ(grid.circulate_face(left, [](Walker) {}), 4);
  EXPECT_EQ(grid.circulate_face(right, [](Walker) {}), 4);
  EXPECT_EQ(ValidityReport(grid), "");
  EXPECT_EQ(TestSupport::EulerCharacteristic(grid), 1);

  // Splitting both quadrilaterals at their centroids gives triangles again.
  const VertexID c1 = grid.split_face_at_centroid(left);
  const VertexID c2 = grid.split_face_at_centroid(right);
  EXPECT_FALSE(grid.in_use(left));
  EXPECT_EQ(grid.valence(c1), 4);
  EXPECT_EQ(grid.valence(c2), 4);
  EXPECT_EQ(grid.valence(v), 4);
  for (FaceID f : grid.faces())
  {
    EXPECT_EQ(grid.circulate_face(f, [](Walker) {}), 3);
  }
  EXPECT_EQ(ValidityReport(grid), "");
  EXPECT_EQ(TestSupport::EulerCharacteristic(grid), 1);
  double area = 0.0;
  for (FaceID f : grid.faces())
  {
    area += grid.face_area(f);
  }
  EXPECT_NEAR(area, 4.0, ArithmeticTolerance) << "splits do not move the flat surface";

  // A boundary edge is split through its halfedge with a face.
  const HalfEdgeID rim = FindHalfedge(grid, { 1, 0, 0 }, { 2, 0, 0 });
  ASSERT_TRUE(rim.is_valid());
  grid.split_edge_at_midpoint(rim);
  EXPECT_EQ(ValidityReport(grid), "");
  EXPECT_EQ(TestSupport::CountBoundaryLoops(grid), 1);
}

TEST(ManifoldOperations, CollapseMergesTheSourceIntoTheDestination)
{
  for (bool average : { false, true })
  {
    SCOPED_TRACE(average ? "average" : "keep destination");
    Manifold sphere = TestSupport::MakeIcosphereMesh(1, 1.0);
    const HalfEdgeID h = *sphere.halfedges().begin();
    const VertexID source = sphere.vert(sphere.opp(h));
    const VertexID destination = sphere.vert(h);
    const Vec3d p = sphere.pos(source), q = sphere.pos(destination);
    ASSERT_TRUE(sphere.precond_collapse(h));
    const auto vertices = sphere.no_vertices();
    const auto faces = sphere.no_faces();
    const auto halfedges = sphere.no_halfedges();
    sphere.collapse(h, average);
    EXPECT_FALSE(sphere.in_use(source));
    EXPECT_FALSE(sphere.in_use(h));
    EXPECT_EQ(sphere.no_vertices(), vertices - 1);
    EXPECT_EQ(sphere.no_faces(), faces - 2);
    EXPECT_EQ(sphere.no_halfedges(), halfedges - 6);
    const Vec3d expected = average ? (p + q) * 0.5 : q;
    EXPECT_EQ(sphere.pos(destination), expected);
    EXPECT_EQ(ValidityReport(sphere), "");
    EXPECT_EQ(TestSupport::EulerCharacteristic(sphere), 2);
  }
}

TEST(ManifoldOperations, CollapsePreconditionCases)
{
  // 2 x 1 grid: (0,0) (1,0) (2,0) / (0,1) (1,1) (2,1), rising diagonals.
  const Manifold strip = TestSupport::MakeGridMesh(2, 1, 1.0);
  const Manifold split = SplitTriangleWithNeighbour();
  struct Case
  {
    const char* Name;
    const Manifold* Mesh;
    Vec3d From, To;
    bool Allowed;
  };
  const Case cases[] = {
    // Both ends on the boundary, the edge inside: the collapse would pinch the strip.
    { "interior edge between boundary vertices", &strip, { 1, 0, 0 }, { 1, 1, 0 }, false },
    { "same edge, other direction", &strip, { 1, 1, 0 }, { 1, 0, 0 }, false },
    // A boundary edge whose ends share only the third corner of their triangle.
    { "boundary edge", &strip, { 0, 0, 0 }, { 1, 0, 0 }, true },
    { "boundary edge, boundary halfedge", &strip, { 1, 0, 0 }, { 0, 0, 0 }, true },
    // p0 and p1 also share p2, a corner of neither triangle at the edge: a duplicate edge.
    { "shared neighbour beyond the edge's triangles", &split, { 0, 0, 0 }, { 3, 0, 0 }, false },
    // Removing the valence-3 centroid is fine.
    { "centroid into a corner", &split, { 1, 1, 0 }, { 3, 0, 0 }, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const HalfEdgeID h = FindHalfedge(*c.Mesh, c.From, c.To);
    ASSERT_TRUE(h.is_valid());
    EXPECT_EQ(c.Mesh->precond_collapse(h), c.Allowed);
    if (c.Allowed)
    {
      Manifold copy = *c.Mesh;
      copy.collapse(h, false);
      EXPECT_EQ(ValidityReport(copy), "");
      EXPECT_EQ(TestSupport::EulerCharacteristic(copy), TestSupport::EulerCharacteristic(*c.Mesh));
    }
  }

  // A lone triangle: its third corner has valence 2 and would be left with a single edge.
  Manifold lone;
  lone.add_face({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
  EXPECT_FALSE(lone.precond_collapse(FindHalfedge(lone, { 0, 0, 0 }, { 1, 0, 0 })));
}

TEST(ManifoldOperations, FlipTurnsTheEdgeBetweenTwoTriangles)
{
  Manifold grid = TestSupport::MakeGridMesh(2, 2, 1.0);
  // The square [0,1]^2 is cut by its diagonal (0,0)-(1,1); the flip turns it to (1,0)-(0,1).
  const HalfEdgeID h = FindHalfedge(grid, { 0, 0, 0 }, { 1, 1, 0 });
  ASSERT_TRUE(grid.precond_flip(h));
  const FaceID left = grid.face(h);
  const FaceID right = grid.face(grid.opp(h));
  const VertexID cornerLeft = grid.vert(grid.next(h));
  const VertexID cornerRight = grid.vert(grid.next(grid.opp(h)));
  grid.flip(h);
  EXPECT_EQ(grid.vert(grid.opp(h)), cornerLeft);
  EXPECT_EQ(grid.vert(h), cornerRight);
  EXPECT_EQ(grid.face(h), left);
  EXPECT_EQ(grid.face(grid.opp(h)), right);
  EXPECT_EQ(grid.halfedge(left), h);
  EXPECT_EQ(ValidityReport(grid), "");
  double area = 0.0;
  for (FaceID f : grid.faces())
  {
    area += grid.face_area(f);
    EXPECT_NEAR(grid.face_normal(f).z, 1.0, ArithmeticTolerance) << "no face turned over";
  }
  EXPECT_NEAR(area, 4.0, ArithmeticTolerance);
}

TEST(ManifoldOperations, FlipPreconditionCases)
{
  const Manifold grid = TestSupport::MakeGridMesh(2, 2, 1.0);
  // A square next to a triangle.
  const Manifold mixed =
    TestSupport::MakeStitchedMesh({ { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } },
      { { 1, 0, 0 }, { 2, 0, 0 }, { 1, 1, 0 } } });
  // A tetrahedron (s, d, a, b) whose faces (s, a, b) and (d, b, a) are split at centroids:
  // every vertex has valence four or more, but the corners a and b of edge s-d are joined.
  const Vec3d s(0, 0, 0), d(1, 0, 0), a(0, 1, 0), b(0, 0, 1);
  const Vec3d sab = (s + a + b) / 3.0, dba = (d + b + a) / 3.0;
  const Manifold joined = TestSupport::MakeStitchedMesh({ { s, d, b }, { d, s, a }, { s, b, sab },
    { b, a, sab }, { a, s, sab }, { d, a, dba }, { a, b, dba }, { b, d, dba } });
  ASSERT_EQ(TestSupport::EulerCharacteristic(joined), 2);
  ASSERT_EQ(TestSupport::CountBoundaryLoops(joined), 0);

  struct Case
  {
    const char* Name;
    const Manifold* Mesh;
    Vec3d From, To;
    bool Allowed;
  };
  const Case cases[] = {
    { "interior diagonal", &grid, { 0, 0, 0 }, { 1, 1, 0 }, true },
    { "boundary edge", &grid, { 0, 0, 0 }, { 1, 0, 0 }, false },
    { "boundary edge, boundary halfedge", &grid, { 1, 0, 0 }, { 0, 0, 0 }, false },
    { "edge next to a quadrilateral", &mixed, { 1, 0, 0 }, { 1, 1, 0 }, false },
    { "opposite corners already joined", &joined, s, d, false },
    // (A valence-3 interior endpoint always has its other two neighbours joined as well.)
    { "interior endpoint of valence three", &joined, sab, s, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const HalfEdgeID h = FindHalfedge(*c.Mesh, c.From, c.To);
    ASSERT_TRUE(h.is_valid());
    EXPECT_EQ(c.Mesh->precond_flip(h), c.Allowed);
  }
}

TEST(ManifoldOperations, RemoveDegenerateFaceLeavesTrianglesAlone)
{
  Manifold sphere = TestSupport::MakeIcosphereMesh(1, 1.0);
  const auto signature = TestSupport::FaceSignature(sphere);
  for (HalfEdgeID h : sphere.halfedges())
  {
    sphere.remove_degenerate_face(h);
  }
  EXPECT_EQ(TestSupport::FaceSignature(sphere), signature);
}

TEST(ManifoldValidity, ReportsCorruptionFromAnUncheckedOperation)
{
  // Collapsing an edge of a lone triangle (which precond_collapse refuses) removes every
  // halfedge and leaves two vertices whose out is gone.
  Manifold lone;
  lone.add_face({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
  lone.collapse(FindHalfedge(lone, { 0, 0, 0 }, { 1, 0, 0 }), false);
  Manifold::VertexIDSet vertices;
  Manifold::HalfEdgeIDSet halfedges;
  Manifold::FaceIDSet faces;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(lone.check_valid(vertices, halfedges, faces));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Vertex circulation produced invalid halfedge\nVertex circulation produced invalid "
    "halfedge\n");
  EXPECT_EQ(vertices.size(), 2u);
  EXPECT_TRUE(halfedges.empty());
  EXPECT_TRUE(faces.empty());
}

TEST(ManifoldValidity, ReportsTheDoubledEdgeAndDanglingCornerOfAForbiddenCollapse)
{
  // Collapsing p0 into p1 although they share the neighbour p2 (refused by precond_collapse):
  // p1 and p2 get joined twice, and q, whose triangle vanished, hangs on a single edge.
  Manifold mesh = SplitTriangleWithNeighbour();
  const HalfEdgeID h = FindHalfedge(mesh, { 0, 0, 0 }, { 3, 0, 0 });
  ASSERT_FALSE(mesh.precond_collapse(h));
  mesh.collapse(h, false);
  Manifold::VertexIDSet vertices;
  Manifold::HalfEdgeIDSet halfedges;
  Manifold::FaceIDSet faces;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mesh.check_valid(vertices, halfedges, faces));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Vertex appears two times in one-ring of vertex\n"
    "Vertex appears two times in one-ring of vertex\n"
    "Vertex contains only a single incident edge\n");
  EXPECT_EQ(vertices, (Manifold::VertexIDSet{ FindVertex(mesh, { 3, 0, 0 }),
                        FindVertex(mesh, { 0, 3, 0 }), FindVertex(mesh, { 1, -2, 0 }) }));
}

TEST(ManifoldValidity, ReportsADoubledEdgeFromAForbiddenFlip)
{
  const Vec3d s(0, 0, 0), d(1, 0, 0), a(0, 1, 0), b(0, 0, 1);
  const Vec3d sab = (s + a + b) / 3.0, dba = (d + b + a) / 3.0;
  Manifold joined = TestSupport::MakeStitchedMesh({ { s, d, b }, { d, s, a }, { s, b, sab },
    { b, a, sab }, { a, s, sab }, { d, a, dba }, { a, b, dba }, { b, d, dba } });
  const HalfEdgeID h = FindHalfedge(joined, s, d);
  ASSERT_FALSE(joined.precond_flip(h));
  joined.flip(h);
  Manifold::VertexIDSet vertices;
  Manifold::HalfEdgeIDSet halfedges;
  Manifold::FaceIDSet faces;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(joined.check_valid(vertices, halfedges, faces));
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("Vertex appears two times in one-ring of vertex\n"), std::string::npos)
    << report;
  // a and b are now joined by two edges: both see the other twice.
  EXPECT_EQ(vertices, (Manifold::VertexIDSet{ FindVertex(joined, a), FindVertex(joined, b) }));
}

TEST(ManifoldCleanup, RenumbersDenselyInOrderAndKeepsTheSurface)
{
  Manifold sphere = TestSupport::MakeIcosphereMesh(2, 1.0);
  // Remove items by collapses and grow others by splits so that both dead ids and new ids
  // exist.
  std::mt19937 random(7);
  for (int i = 0; i < 30; ++i)
  {
    std::vector<HalfEdgeID> live(sphere.halfedges().begin(), sphere.halfedges().end());
    const HalfEdgeID h = live[random() % live.size()];
    if (sphere.precond_collapse(h))
    {
      sphere.collapse(h, true);
    }
  }
  sphere.split_face_at_centroid(*sphere.faces().begin());
  ASSERT_LT(sphere.no_vertices(), sphere.allocated_vertices());

  std::vector<Vec3d> positionsInOrder;
  for (VertexID v : sphere.vertices())
  {
    positionsInOrder.push_back(sphere.pos(v));
  }
  const auto signature = TestSupport::FaceSignature(sphere);
  const auto vertices = sphere.no_vertices();
  const auto halfedges = sphere.no_halfedges();
  const auto faces = sphere.no_faces();

  sphere.cleanup();
  EXPECT_EQ(sphere.allocated_vertices(), vertices);
  EXPECT_EQ(sphere.allocated_halfedges(), halfedges);
  EXPECT_EQ(sphere.allocated_faces(), faces);
  EXPECT_EQ(sphere.no_vertices(), vertices);
  EXPECT_EQ(sphere.positions.size(), vertices);
  std::vector<Vec3d> positionsAfter;
  std::uint64_t expectedId = 0;
  for (VertexID v : sphere.vertices())
  {
    EXPECT_EQ(v.index(), expectedId++);
    positionsAfter.push_back(sphere.pos(v));
  }
  EXPECT_EQ(positionsAfter, positionsInOrder) << "old relative order kept";
  EXPECT_EQ(TestSupport::FaceSignature(sphere), signature);
  EXPECT_EQ(ValidityReport(sphere), "");
}

TEST(ManifoldClear, EmptiesEverything)
{
  Manifold sphere = TestSupport::MakeIcosphereMesh(1, 1.0);
  sphere.clear();
  EXPECT_EQ(sphere.no_vertices(), 0u);
  EXPECT_EQ(sphere.allocated_halfedges(), 0u);
  EXPECT_EQ(sphere.no_faces(), 0u);
  EXPECT_EQ(sphere.positions.size(), 0u);
  EXPECT_TRUE(sphere.is_valid());
}

// Random sequences of local operations, each applied only when its precondition holds: after
// every step the mesh must be valid and keep its topology, and cleanup must not change it.
TEST(ManifoldProperties, RandomEditSequencesKeepTheInvariants)
{
  struct Case
  {
    const char* Name;
    Manifold Mesh;
  };
  Case cases[] = {
    { "icosphere", TestSupport::MakeIcosphereMesh(1, 1.0) },
    { "torus", TestSupport::MakeTorusMesh(8, 6, 2.0, 0.7) },
    { "grid", TestSupport::MakeGridMesh(4, 4, 1.0) },
  };
  constexpr int Steps = 400;
  for (Case& c : cases)
  {
    for (unsigned seed : { 1u, 2u, 3u })
    {
      SCOPED_TRACE(std::string(c.Name) + " seed " + std::to_string(seed));
      Manifold mesh = c.Mesh;
      const long euler = TestSupport::EulerCharacteristic(mesh);
      const int loops = TestSupport::CountBoundaryLoops(mesh);
      std::mt19937 random(seed);
      int applied[4] = { 0, 0, 0, 0 };
      for (int step = 0; step < Steps; ++step)
      {
        std::vector<HalfEdgeID> live(mesh.halfedges().begin(), mesh.halfedges().end());
        const HalfEdgeID h = live[random() % live.size()];
        const int operation = static_cast<int>(random() % 4);
        // Keep the mesh from shrinking below a few triangles or growing without bound.
        const bool mayShrink = mesh.no_faces() > 12;
        const bool mayGrow = mesh.no_faces() < 300;
        if (operation == 0 && mayGrow && mesh.face(h).is_valid())
        {
          // An edge split followed by the centroid splits of its faces keeps triangles.
          const VertexID v = mesh.split_edge_at_midpoint(h);
          const HalfEdgeID out = mesh.out(v);
          if (mesh.face(mesh.opp(out)).is_valid())
          {
            mesh.split_face_at_centroid(mesh.face(mesh.opp(out)));
          }
          if (mesh.face(mesh.prev(out)).is_valid())
          {
            mesh.split_face_at_centroid(mesh.face(mesh.prev(out)));
          }
        }
        else if (operation == 1 && mayShrink && mesh.precond_collapse(h))
        {
          mesh.collapse(h, random() % 2 == 0);
        }
        else if (operation == 2 && mesh.precond_flip(h))
        {
          mesh.flip(h);
        }
        else if (operation == 3 && step % 25 == 0)
        {
          const auto before = TestSupport::FaceSignature(mesh);
          mesh.cleanup();
          ASSERT_EQ(TestSupport::FaceSignature(mesh), before) << "step " << step;
        }
        else
        {
          continue;
        }
        ++applied[operation];
        ASSERT_EQ(ValidityReport(mesh), "") << "step " << step << " operation " << operation;
        ASSERT_EQ(TestSupport::EulerCharacteristic(mesh), euler) << "step " << step;
        ASSERT_EQ(TestSupport::CountBoundaryLoops(mesh), loops) << "step " << step;
        for (FaceID f : mesh.faces())
        {
          ASSERT_EQ(mesh.circulate_face(f, [](Walker) {}), 3) << "step " << step;
        }
      }
      // The sequence must really have exercised every operation.
      for (int k = 0; k < 4; ++k)
      {
        EXPECT_GT(applied[k], 0) << "operation " << k;
      }
    }
  }
}

}
