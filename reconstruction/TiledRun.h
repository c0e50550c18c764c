#ifndef TESSELA_TILEDRUN_H
#define TESSELA_TILEDRUN_H

// The tiled reconstruction of a cloud too large for one grid: a plan (TilePlan.h), the tiles,
// each reconstructed alone and possibly on another machine, and the stitch that joins them.
//
// A tile reconstructs its core and halo points with the plan's settings, puts its field on the
// plan's global grid (the multilevel field of its points, then one more level on its core
// nodes and margin), contours the cubes that are its own away from the seams and remeshes them
// with the border fixed. It writes, beside the plan, "..._tile_KKKK_field.vti" (the field over
// its core and margin), "..._tile_KKKK_normals.vtp" (its oriented core points) and last
// "..._tile_KKKK_surface.vtp" (the remeshed surface, with the plan's stamp): each file appears
// complete or not at all, and a tile counts as finished only with all three.
//
// The stitch makes the tiles' fields agree in sign (a tile's normals may have been oriented the
// other way round; neighbours compare their field on the nodes both computed), contours the
// seam band from the field of the nodes' owners, so that the band meets every tile's surface
// vertex for vertex, remeshes the band with those borders fixed, welds everything, crops the
// surface to the data and turns it outwards as a single run does.

#include "reconstruction/ReconstructionSettings.h"

#include <vtkType.h>

#include <string>

namespace tessela
{

struct TilePlanningRequest
{
  std::string InputName;
  std::string PlanName;
  int MaxPoints = -1;    // the cloud is thinned to this many points first; < 1 keeps all
  int NumberOfTiles = 0; // 0: one tile per PointsPerTile points
  vtkIdType PointsPerTile = 1000000;
  ReconstructionSettings Settings;
};

// Reads the cloud once, makes the plan and writes the tiles' points and the plan file. True on
// success; false after one line on standard error.
bool RunTilePlanning(const TilePlanningRequest& request);

// Reconstructs tile `tile` of the plan file and writes its three results. True on success;
// false after one line on standard error.
bool RunTile(const std::string& planName, int tile);

// Joins the tiles of the plan into one surface written to outputName. A tile whose results are
// missing, damaged or from another plan fails the stitch with one line per such tile, naming it
// and the command that makes it again.
bool RunStitch(const std::string& planName, const std::string& outputName);

struct TiledRunRequest
{
  TilePlanningRequest Planning; // PlanName empty: beside the output
  std::string OutputName;
  // The memory the tiles running at once may take together, in megabytes; 0: one tile per
  // thread.
  double MaxMemoryMegabytes = 0.0;
};

// Plan, tiles and stitch in one go: the tiles run as separate processes of this program, as
// many at once as the threads and the memory bound allow. The surface is the one the three
// steps give when run by hand with the same plan.
bool RunTiled(const TiledRunRequest& request);

// The command that reconstructs one tile of a plan, as the stitch prints it.
std::string TileCommand(const std::string& planName, int tile);

// The estimated peak memory of the largest tile of a plan, in megabytes.
double EstimateTileMegabytes(const std::string& planName);

}

#endif
