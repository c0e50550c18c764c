#ifndef TESSELA_CIMPLICITPOLYGONISER_H
#define TESSELA_CIMPLICITPOLYGONISER_H

// CImplicitPolygoniser: extracts the zero level set of an implicit function as a triangle mesh
// by continuation over a regular cube lattice (Bloomenthal, "An Implicit Surface Polygonizer",
// Graphics Gems IV, 1994, cube mode). It finds one cube that straddles the surface, polygonises
// it from a computed 256-entry cube table and spreads from cube to cube across the faces the
// surface crosses, so only cubes near the surface are ever evaluated. Corner values and edge
// vertices are cached in chained hash tables, so each lattice corner costs one function
// evaluation and each edge vertex is computed once and shared by the cubes around its edge.
//
// Beyond the published method, a neighbour cube is not added when a corner of the shared face
// has |f| above OutOfRangeValue (a sampled volume reports a huge value outside itself) or lies
// outside the optional box; such a cube stays marked visited. For the same reason the start
// search ignores probes whose |f| is above OutOfRangeValue or not a number. No vertex normals
// are computed.
//
// "Positive" always means f > 0; zero counts as negative.
//
// Start-point search uses the C library's rand(), seeded with 1 at every run, so runs with the
// same function and parameters give the same vertex and triangle order. For the same reason a
// run is not safe to overlap with other users of rand() on other threads.

#include <vtkType.h>

#include <array>
#include <string>
#include <vector>

class vtkImplicitFunction;

namespace tessela
{

class CImplicitPolygoniser
{
public:
  // Axis-aligned limit of the lattice; a cube is only reached through a face whose four corners
  // all lie inside it (on the boundary counts as inside).
  struct Box
  {
    double XMin = 0.0;
    double XMax = 0.0;
    double YMin = 0.0;
    double YMax = 0.0;
    double ZMin = 0.0;
    double ZMax = 0.0;
  };

  using Vertex = std::array<double, 3>;
  using Triangle = std::array<vtkIdType, 3>;

  // Random probes tried per sign when looking for a start point.
  static constexpr int StartSearchTries = 10000;
  // Corner values whose magnitude exceeds this (function units) stop the continuation there.
  static constexpr double OutOfRangeValue = 1e6;
  // Bisection steps when placing a vertex on a lattice edge: the vertex lies within
  // cellSize / 2^10 of the crossing.
  static constexpr int ConvergeSteps = 10;

  CImplicitPolygoniser() = default;
  virtual ~CImplicitPolygoniser() = default;
  CImplicitPolygoniser(const CImplicitPolygoniser&) = delete;
  CImplicitPolygoniser& operator=(const CImplicitPolygoniser&) = delete;

  // Polygonises the zero level of function with cubes of edge cellSize (world units), reaching
  // no further than cubeLimit cubes from the start cube along any axis and, when box is not
  // null, staying inside it. The search for the surface starts at start. Fills vertices and
  // triangles (cleared first; triangles hold vertex indices) and returns true, or returns false
  // with reason set (the outputs then stay empty). The caller reports the reason.
  bool Run(vtkImplicitFunction* function,
    double cellSize,
    int cubeLimit,
    const Box* box,
    const double start[3],
    std::vector<Vertex>& vertices,
    std::vector<Triangle>& triangles,
    std::string& reason);

  // The cube table: for each of the 256 corner sign patterns (bit n set when corner n is
  // positive) the polygons, each a list of cube edge numbers. Computed once per process, shared
  // read-only afterwards.
  using Polygon = std::vector<int>;
  static const std::vector<std::vector<Polygon>>& CubeTable();
};

}

#endif
