/*
 * Builds test meshes as loose polygons whose corners are positions rather than indices, then turns
 * them into half-edge connectivity through one shared stitching step. Neighbouring polygons join
 * where their corners coincide, so the builders either repeat the same arithmetic for a shared
 * corner or copy it from a table. The remaining functions measure a finished mesh or list its
 * faces without ids, so that two meshes can be compared.
 */
#include "support/KernelMeshes.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tessela
{

namespace TestSupport
{
using HMesh::Vec3d;

namespace
{
// Strict order on x, then y, then z with no tolerance: positions that differ in the last bit count
// as different.
bool LessPosition(const Vec3d& a, const Vec3d& b)
{
  return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
}
}

HMesh::Manifold MakeStitchedMesh(const std::vector<std::vector<Vec3d>>& polygons, int* unstitched)
{
  HMesh::Manifold mesh;
  for (const auto& polygon : polygons)
  {
    mesh.add_face(polygon);
  }
  const int open = mesh.stitch_boundaries(FixtureStitchTolerance);
  if (unstitched)
  {
    *unstitched = open;
  }
  return mesh;
}

HMesh::Manifold MakeGridMesh(int cellsX, int cellsY, double spacing)
{
  std::vector<std::vector<Vec3d>> triangles;
  for (int j = 0; j < cellsY; ++j)
  {
    for (int i = 0; i < cellsX; ++i)
    {
      // The right side of cell i is (i + 1) * spacing, the same product that cell i + 1 uses for
      // its left side, so the corners agree to the bit. Adding spacing to p00 instead could round
      // differently.
      const Vec3d p00(i * spacing, j * spacing, 0.0);
      const Vec3d p10((i + 1) * spacing, j * spacing, 0.0);
      const Vec3d p01(i * spacing, (j + 1) * spacing, 0.0);
      const Vec3d p11((i + 1) * spacing, (j + 1) * spacing, 0.0);
      triangles.push_back({ p00, p10, p11 });
      triangles.push_back({ p00, p11, p01 });
    }
  }
  return MakeStitchedMesh(triangles);
}

HMesh::Manifold MakeIcosphereMesh(int levels, double radius)
{
  // With the golden ratio t the twelve corners form a regular icosahedron of edge length 2, for
  // example from (-1, t, 0) to (1, t, 0); the loop below then scales them to the radius.
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3d> corners = { { -1, t, 0 }, { 1, t, 0 }, { -1, -t, 0 }, { 1, -t, 0 },
    { 0, -1, t }, { 0, 1, t }, { 0, -1, -t }, { 0, 1, -t }, { t, 0, -1 }, { t, 0, 1 },
    { -t, 0, -1 }, { -t, 0, 1 } };
  for (Vec3d& c : corners)
  {
    c = HMesh::normalize(c) * radius;
  }
  const int faces[20][3] = { { 0, 11, 5 }, { 0, 5, 1 }, { 0, 1, 7 }, { 0, 7, 10 }, { 0, 10, 11 },
    { 1, 5, 9 }, { 5, 11, 4 }, { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 }, { 3, 9, 4 }, { 3, 4, 2 },
    { 3, 2, 6 }, { 3, 6, 8 }, { 3, 8, 9 }, { 4, 9, 5 }, { 2, 4, 11 }, { 6, 2, 10 }, { 8, 6, 7 },
    { 9, 8, 1 } };
  std::vector<std::vector<Vec3d>> triangles;
  for (const auto& f : faces)
  {
    triangles.push_back({ corners[f[0]], corners[f[1]], corners[f[2]] });
  }
  // Midpoints are computed from the sorted pair so that both neighbours get identical bits.
  auto midpoint = [radius](const Vec3d& a, const Vec3d& b)
  {
    const Vec3d& lo = LessPosition(a, b) ? a : b;
    const Vec3d& hi = LessPosition(a, b) ? b : a;
    return HMesh::normalize((lo + hi) * 0.5) * radius;
  };
  for (int level = 0; level < levels; ++level)
  {
    // Each pass replaces a triangle by three corner triangles and a middle one, all with the
    // parent's winding, so neighbours still run along shared edges in opposite directions. Two
    // levels take 20 triangles to 80 and then 320.
    std::vector<std::vector<Vec3d>> finer;
    for (const auto& tri : triangles)
    {
      const Vec3d m01 = midpoint(tri[0], tri[1]);
      const Vec3d m12 = midpoint(tri[1], tri[2]);
      const Vec3d m20 = midpoint(tri[2], tri[0]);
      finer.push_back({ tri[0], m01, m20 });
      finer.push_back({ tri[1], m12, m01 });
      finer.push_back({ tri[2], m20, m12 });
      finer.push_back({ m01, m12, m20 });
    }
    triangles.swap(finer);
  }
  return MakeStitchedMesh(triangles);
}

HMesh::Manifold MakeTorusMesh(int segments, int rings, double majorRadius, double minorRadius)
{
  const double twoPi = 2.0 * std::acos(-1.0);
  std::vector<Vec3d> grid;
  for (int i = 0; i < segments; ++i)
  {
    for (int j = 0; j < rings; ++j)
    {
      const double u = twoPi * i / segments;
      const double v = twoPi * j / rings;
      const double ring = majorRadius + minorRadius * std::cos(v);
      grid.emplace_back(ring * std::cos(u), ring * std::sin(u), minorRadius * std::sin(v));
    }
  }
  // The modulo closes both directions by returning the stored first position, not one recomputed
  // at a full turn, where the sine would not be exactly zero. With 8 segments and 4 rings, at(8,
  // 5) reads grid[1].
  auto at = [&](int i, int j) { return grid[(i % segments) * rings + (j % rings)]; };
  std::vector<std::vector<Vec3d>> triangles;
  for (int i = 0; i < segments; ++i)
  {
    for (int j = 0; j < rings; ++j)
    {
      triangles.push_back({ at(i, j), at(i + 1, j), at(i + 1, j + 1) });
      triangles.push_back({ at(i, j), at(i + 1, j + 1), at(i, j + 1) });
    }
  }
  return MakeStitchedMesh(triangles);
}

HMesh::Manifold MakeBipyramidMesh(int n, double height)
{
  const double twoPi = 2.0 * std::acos(-1.0);
  std::vector<Vec3d> ring;
  for (int i = 0; i < n; ++i)
  {
    ring.emplace_back(std::cos(twoPi * i / n), std::sin(twoPi * i / n), 0.0);
  }
  const Vec3d top(0, 0, height), bottom(0, 0, -height);
  std::vector<std::vector<Vec3d>> triangles;
  for (int i = 0; i < n; ++i)
  {
    triangles.push_back({ ring[i], ring[(i + 1) % n], top });
    // The ring edge is reversed relative to the top triangle, so that for a positive height both
    // cones face outwards and the two triangles run along their common edge in opposite
    // directions.
    triangles.push_back({ ring[(i + 1) % n], ring[i], bottom });
  }
  return MakeStitchedMesh(triangles);
}

long EulerCharacteristic(const HMesh::Manifold& mesh)
{
  // Halfedges come in pairs, one pair per edge, hence the division by two. The counts become
  // signed before the subtraction because V - E is usually negative; a single grid cell gives 4 -
  // 5 + 2 = 1.
  return static_cast<long>(mesh.no_vertices()) - static_cast<long>(mesh.no_halfedges() / 2) +
         static_cast<long>(mesh.no_faces());
}

int CountBoundaryLoops(const HMesh::Manifold& mesh)
{
  // Sized by allocated slots rather than by live halfedges, because it is indexed by id.
  std::vector<char> seen(mesh.allocated_halfedges(), 0);
  int loops = 0;
  for (HMesh::HalfEdgeID h : mesh.halfedges())
  {
    if (mesh.face(h).is_valid() || seen[h.index()])
    {
      continue;
    }
    ++loops;
    HMesh::HalfEdgeID k = h;
    // Marks the entire loop, so its other halfedges are skipped by the outer loop and it counts
    // once. The second condition ends the walk if it runs into marked halfedges without coming
    // back to h.
    do
    {
      seen[k.index()] = 1;
      k = mesh.next(k);
    } while (k != h && !seen[k.index()]);
  }
  return loops;
}

std::vector<std::vector<Vec3d>> FaceSignature(const HMesh::Manifold& mesh)
{
  std::vector<std::vector<Vec3d>> signature;
  for (HMesh::FaceID f : mesh.faces())
  {
    std::vector<Vec3d> corners;
    mesh.circulate_face(f, [&](HMesh::VertexID v) { corners.push_back(mesh.pos(v)); });
    // Rotating removes the dependence on the starting corner but keeps the orientation: (c, a, b)
    // becomes (a, b, c), while the reversed loop (c, b, a) becomes (a, c, b). Sorting the corners
    // would lose that difference.
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end(), LessPosition),
      corners.end());
    signature.push_back(corners);
  }
  std::sort(signature.begin(), signature.end(),
    [](const std::vector<Vec3d>& a, const std::vector<Vec3d>& b)
    { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), LessPosition); });
  return signature;
}
}

}
