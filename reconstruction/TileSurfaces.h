#ifndef TESSELA_TILESURFACES_H
#define TESSELA_TILESURFACES_H

// The grid arithmetic of tiled surfaces: which cubes a tile contours alone and which belong to
// the seam band, marching cubes over a box of cubes of the global grid with vertices placed from
// the grid alone, and the exact weld of pieces contoured apart.
//
// Vertices from the grid alone: a marching-cubes vertex on the grid edge from node n to node
// n + e_a lies at Origin + VoxelSize * (n + t e_a) with t = v(n) / (v(n) - v(n + e_a)), computed
// in double from the two node values and the node's integer index only. Two contours of
// neighbouring boxes whose shared nodes hold the same values therefore give bit-identical
// vertices on the shared face, wherever each box's own image starts; the weld then joins them by
// equality, without a tolerance.

#include "reconstruction/TilePlan.h"

#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class vtkImageData;
class vtkPolyData;

namespace tessela
{

// A box of cubes of the global grid: the cube c (between nodes c and c + 1) along each axis from
// Box[2a] to Box[2a + 1], both included.
using CubeBox = std::array<int, 6>;

// The cubes of tile K: those whose lowest node lies in its core (the last node plane of the grid
// starts no cube).
CubeBox TileCubes(const TilePlan& plan, int tile);
// The cubes tile K contours alone: its cubes less BandVoxels cubes on each side that faces a
// neighbour. False when nothing is left.
bool InteriorCubes(const TilePlan& plan, int tile, CubeBox& interior);
// The seam-band cubes of tile K as disjoint boxes: its cubes less the interior.
std::vector<CubeBox> BandCubes(const TilePlan& plan, int tile);

// Gives the samples of field that are exactly 0 (the background a refinement level's resampling
// leaves where a finer grid reaches beyond the coarser one) the value of the nearest sample that
// is not, in breadth-first order over the six neighbours from the samples that are; a field
// without such samples, or with nothing else, stays as it is.
void FillFieldBackground(vtkImageData* field);

// The view of field (one double per sample, extent minima 0) as a volume of the global node
// indices: origin 0, spacing 1, extent starting at firstNode. Shares the samples.
vtkSmartPointer<vtkImageData> NodeIndexView(vtkImageData* field, const int firstNode[3]);

// The level set at isoValue of the cubes of box, from nodeField (a NodeIndexView that holds every
// node of the box), as triangles with vertices placed from the grid of plan. Null after one line
// on standard error when the field lacks nodes of the box.
vtkSmartPointer<vtkPolyData> ContourCubes(vtkImageData* nodeField,
  const CubeBox& box,
  const TilePlan& plan,
  double isoValue);

// The seam band of all tiles: the band cubes of every tile contoured from the field of each
// node's owner. nodeFields holds one NodeIndexView per tile, null for a tile without data; a
// node whose owner has no field takes the value of the first tile whose field holds it, and a
// node no field holds counts as far outside.
vtkSmartPointer<vtkPolyData> ContourSeamBand(const TilePlan& plan,
  const std::vector<vtkSmartPointer<vtkImageData>>& nodeFields,
  double isoValue);

// The triangles of all pieces as one surface, points of equal coordinates joined into one;
// triangles that lose a corner to the join are dropped. Points keep the order in which they first
// appear.
vtkSmartPointer<vtkPolyData> WeldExactly(const std::vector<vtkPolyData*>& pieces);

// The points of the borders of the pieces (edges used by one triangle of a piece), by position.
std::vector<std::array<double, 3>> BorderPoints(const std::vector<vtkPolyData*>& pieces);

// The triangles within `rings` rings of edges around the given points, cut out of surface as a
// patch of its own, and the rest of the surface. Both keep surface's coordinates exactly, so that
// WeldExactly joins them again.
void CutAround(vtkPolyData* surface,
  const std::vector<std::array<double, 3>>& points,
  int rings,
  vtkPolyData* patch,
  vtkPolyData* rest);

// Counts of the edges of a triangle surface by how many triangles share them.
struct EdgeCounts
{
  long long Boundary = 0;    // one triangle
  long long Manifold = 0;    // two triangles
  long long NonManifold = 0; // three or more
};
EdgeCounts CountEdges(vtkPolyData* surface);

}

#endif
