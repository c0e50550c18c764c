#ifndef TESSELA_TILEPLAN_H
#define TESSELA_TILEPLAN_H

// The plan of a tiled reconstruction: one global voxel grid over the whole cloud, the box of
// that grid cut into tiles along grid planes, the settings every tile reconstructs with (all
// measured on the whole cloud, so that the tiles agree) and the files the tiles read and write.
//
// Grid: node (i, j, k) at Origin + VoxelSize * (i, j, k), Nodes[a] nodes along axis a. A tile's
// core is a half-open box of node indices, [Cuts[a][t], Cuts[a][t + 1]) along axis a; the cores
// partition the nodes, and a cube (the cell between nodes c and c + 1) belongs to the tile whose
// core holds its lowest node c. Tile number K = i + Tiles[0] * (j + Tiles[1] * k).
//
// A tile reconstructs from the points of its core box widened by Halo (world units) on every
// side and computes its field over its core nodes widened by MarginVoxels. The cubes within
// BandVoxels of a face shared with a neighbour form the seam band, which the stitch contours
// from the nodes' owners; a tile contours and remeshes the rest of its cubes alone.
//
// Files, for a plan "dir/name.json": the points of tile K in "dir/name_tile_KKKK.vtp" (core
// points with TileCore = 1, halo points with 0, in the order of the input), and the tile's
// results beside them (see TiledRun.h).

#include "reconstruction/ReconstructionSettings.h"

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <array>
#include <string>
#include <vector>

class vtkDataObject;
class vtkPolyData;
class vtkXMLWriter;

namespace tessela
{

// Name of the point array of a tile's point file that marks the core points (1) and the halo
// points (0).
constexpr const char* TileCoreArrayName = "TileCore";
// Points per tile that "--tiles auto" aims at: a tile of a million points stays well below a
// gigabyte at its peak.
constexpr vtkIdType DefaultPointsPerTile = 1000000;

struct TileRecord
{
  int Index = 0;
  vtkIdType Points = 0;     // core and halo
  vtkIdType CorePoints = 0; // of those, in the core
};

struct TilePlan
{
  int Version = 1;
  std::string Input;      // the cloud the plan was made from, as given
  std::string Stamp;      // tells this plan from another one at the same place
  vtkIdType Points = 0;   // of the whole cloud
  double MeanSpacing = 0; // mean nearest-neighbour distance of the whole cloud
  ReconstructionSettings Settings;
  // Global grid.
  double Origin[3] = { 0.0, 0.0, 0.0 };
  double VoxelSize = 0.0;
  int Nodes[3] = { 0, 0, 0 };
  // Tiles per axis and the cut planes along each axis (node indices, Tiles[a] + 1 of them, from 0
  // to Nodes[a]).
  int Tiles[3] = { 1, 1, 1 };
  std::array<std::vector<int>, 3> Cuts;
  double Halo = 0.0;     // world units around a tile's core box whose points the tile reads
  int BandVoxels = 2;    // cubes on either side of a shared face that the stitch contours
  int MarginVoxels = 4;  // nodes beyond its core a tile computes its field on
  double EdgeLength = 0; // the goal edge length of every remeshing
  std::vector<TileRecord> TileRecords;
  // Where the plan file lies; not stored in the file.
  std::string FileName;

  int NumberOfTiles() const { return this->Tiles[0] * this->Tiles[1] * this->Tiles[2]; }
  // The position (i, j, k) of tile K along the axes.
  void TileCoordinates(int tile, int position[3]) const;
  // The core of tile K as a node box [first, last) per axis: {i0, i1, j0, j1, k0, k1}.
  void CoreNodes(int tile, int nodes[6]) const;
  // The world box of tile K's core nodes (from its first node to its last one).
  void CoreBounds(int tile, double bounds[6]) const;
  // The tile whose core holds node index `node` along axis.
  int AxisTileOfNode(int axis, int node) const;
  // File names beside the plan: "dir/name_tile_KKKK" + suffix.
  std::string TileFileName(int tile, const std::string& suffix) const;
  std::string PointsFileName(int tile) const { return this->TileFileName(tile, ".vtp"); }
};

// How a plan is made from a cloud.
struct TilePlanRequest
{
  int NumberOfTiles = 0; // 0: from PointsPerTile
  vtkIdType PointsPerTile = DefaultPointsPerTile;
  ReconstructionSettings Settings; // the run's settings; the spacing-dependent ones are measured
};

// Measures the cloud (spacing and the adaptive settings), chooses the grid, the tiles and the
// halo. False after one line on standard error when the cloud cannot be measured or cannot be
// cut into that many tiles.
bool MakeTilePlan(vtkPolyData* cloud, const TilePlanRequest& request, TilePlan& plan);

// The halo a plan needs: the widest reach of the field at a node into the data around it, in
// world units (see the source for the terms).
double TileHalo(const ReconstructionSettings& settings, double voxelSize, int marginVoxels);

// Writes the plan file (JSON). The file appears complete or not at all. False after one line on
// standard error.
bool WriteTilePlan(const TilePlan& plan, const std::string& fileName);
// Reads a plan file. False after one line on standard error that names the file and what is
// wrong with it.
bool ReadTilePlan(const std::string& fileName, TilePlan& plan);

// Writes every tile's points (core and halo) beside the plan, in the cloud's order, and fills
// the plan's tile records. False after one line on standard error.
bool WriteTilePoints(vtkPolyData* cloud, TilePlan& plan);

// Writes data with the given XML writer (".vtp" for poly data, ".vti" for images) to fileName
// through a temporary file beside it that is renamed once complete, so that a file of that name
// is always whole. False after one line on standard error.
bool WriteCompleteXML(vtkXMLWriter* writer, vtkDataObject* data, const std::string& fileName);
// WriteCompleteXML with a poly data writer.
bool WriteCompletePolyData(vtkPolyData* data, const std::string& fileName);

}

#endif
