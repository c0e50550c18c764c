#ifndef TESSELA_RUNOPTIONS_H
#define TESSELA_RUNOPTIONS_H

// RunOptions: the command-line record, one field per option named after the long option. The
// values below are those of absent options.

#include <string>

namespace tessela
{

struct RunOptions
{
  std::string iname;
  std::string output;
  std::string camera;
  int type = 0;
  int SignedDistance = 1; // 0 with -u
  int maxN = -1;
  int estnorm = -1;
  int NNormal = -1;
  int concomp = -1;
  int largest = 0;
  int Polygoniser = 1; // no option sets it
  int prior = 0;
  int NDist = 5;
  double xtri = 1.0;
  double SampleFactor = 2.0;
  double Beta = 0.9;
  int volsize = 10000000;
  bool full = false;
  bool normaldata = false;
  bool aggresive = false;
  bool texture = false;
  int Padvoxels = 5;
  double DistMaskValue = -1.0;
  bool distancefield = false;
  double edgelength = -1.0;
  double isovalue = 0.0;
  // --no-point-fit: leave the vertices on the field's zero level (no fit onto the points)
  bool NoPointFit = false;
  int threads = 0;      // --threads: threads of the parallel stages, 0 all hardware threads
  bool timings = false; // --timings: print the stage timings at the end of the run
  // Tiled reconstruction (see reconstruction/TiledRun.h).
  std::string plan;            // --plan: the plan file
  std::string tiles;           // --tiles: a number of tiles or "auto"; empty for no tiling
  int tile = -1;               // --tile: the tile to reconstruct; -1 none
  bool stitch = false;         // --stitch: join the tiles of the plan
  int pointsPerTile = 1000000; // --points-per-tile: what "--tiles auto" aims at
  double maxMemory = 0.0; // --max-memory: megabytes the tiles running at once may take; 0 no bound
};

}

#endif
