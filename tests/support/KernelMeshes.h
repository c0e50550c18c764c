#ifndef TESSELA_KERNELMESHES_H
#define TESSELA_KERNELMESHES_H

// Half-edge meshes for the kernel's tests and benchmarks: analytic shapes built from loose
// triangles and stitched, tiny hand-built configurations, and comparisons of two meshes.

#include "remesh/Manifold.h"

#include <vector>

namespace tessela
{

namespace TestSupport
{
// Tolerance for stitching the fixtures: their shared corners are computed by identical
// arithmetic, so they coincide exactly; anything below the shortest edge would do.
constexpr double FixtureStitchTolerance = 1e-8;

// Builds a mesh from loose polygons (corner lists in loop order) and stitches it with
// FixtureStitchTolerance; returns the number of unstitched halfedges through unstitched.
HMesh::Manifold MakeStitchedMesh(const std::vector<std::vector<HMesh::Vec3d>>& polygons,
  int* unstitched = nullptr);

// The flat grid [0, cellsX * spacing] x [0, cellsY * spacing] in z = 0, each square cut by its
// rising diagonal into two triangles with +z normals: an open disk with a straight boundary.
HMesh::Manifold MakeGridMesh(int cellsX, int cellsY, double spacing);

// The icosahedron inscribed in the sphere of the given radius around the origin, each triangle
// subdivided into four `levels` times with the new vertices pushed onto the sphere: a closed
// genus-0 triangle mesh with 10 * 4^levels + 2 vertices.
HMesh::Manifold MakeIcosphereMesh(int levels, double radius);

// The torus around the z axis (major radius R, minor radius r) sampled on a regular
// segments x rings parameter grid, each parameter square cut into two triangles: a closed
// genus-1 mesh with segments * rings vertices.
HMesh::Manifold MakeTorusMesh(int segments, int rings, double majorRadius, double minorRadius);

// Two cones over a regular n-gon of radius 1 in z = 0 with apexes at z = +-height: a closed
// mesh whose apexes have valence n and whose ring vertices have valence 4.
HMesh::Manifold MakeBipyramidMesh(int n, double height);

// Euler characteristic V - E + F of the live items.
long EulerCharacteristic(const HMesh::Manifold& mesh);

// Number of boundary loops.
int CountBoundaryLoops(const HMesh::Manifold& mesh);

// Geometry and connectivity of a mesh independent of its ids: every face as the positions of
// its corners in loop order, rotated to start at the smallest, the list sorted. Two meshes with
// equal signatures have the same faces with the same orientation and corner positions.
std::vector<std::vector<HMesh::Vec3d>> FaceSignature(const HMesh::Manifold& mesh);
}

}

#endif
