/*
 * Turns the flat record of command-line options into the request each kind of run expects and
 * passes back that run's success flag. Nothing is kept between calls, so the methods need no order
 * among themselves. They copy values without checking them and rely on the parser for that.
 * Planning alone and the complete tiled run share one helper for the planning request, which keeps
 * the two alike.
 */
#include "driver/CTesselar.h"

#include "alignment/CSurfaceAlignAndReconstruct.h"
#include "alignment/MultiScanMerge.h"
#include "driver/RunSettings.h"
#include "reconstruction/DistanceFieldMeshing.h"
#include "reconstruction/SingleScanRun.h"
#include "reconstruction/TiledRun.h"

#include <filesystem>
#include <iostream>

namespace tessela
{

bool CTesselar::RunSingleScan(const RunOptions& options)
{
  SingleScanRequest request;
  request.InputName = options.iname;
  request.OutputName = options.output;
  request.CameraFile = options.camera;
  request.MaxPoints = options.maxN;
  request.WriteFullSurface = options.full;
  request.WriteNormalData = options.normaldata;
  request.WriteDistanceField = options.distancefield;
  request.DistanceMaskValue = options.DistMaskValue;
  request.Settings = MakeSingleScanSettings(options);
  // The qualifier is needed: inside the class the bare name finds the member itself, which takes
  // RunOptions and not the request.
  return tessela::RunSingleScan(request);
}

bool CTesselar::RunDistanceFieldMeshing(const RunOptions& options)
{
  DistanceFieldMeshingRequest request;
  request.InputName = options.iname;
  request.OutputName = options.output;
  // Only 1 counts as signed; the parser stores 0 when -u is given and 1 otherwise.
  request.SignedDistance = options.SignedDistance == 1;
  request.IsoValue = options.isovalue;
  request.EdgeLength = options.edgelength;
  request.LargestPieceOnly = options.largest == 1;
  return tessela::RunDistanceFieldMeshing(request);
}

bool CTesselar::RunMultiMerge(const RunOptions& options)
{
  const std::string ignored = IgnoredMergeOptions(options);
  if (!ignored.empty())
  {
    std::cerr << "Alignment mode ignores the options " << ignored << std::endl;
  }
  MergeRunRequest request;
  request.ListFile = options.iname;
  request.OutputDirectory = options.output;
  request.MaxPoints = options.maxN;
  request.Settings = MakeMergeLoopSettings(options);
  return RunMultiScanMerge(request);
}

bool CTesselar::RunCollection(const RunOptions& options)
{
  const std::string outputDirectory = options.output + "/";
  // A folder that cannot be made shows up as the first output that cannot be written.
  std::error_code ignored;
  // A folder that exists already is no error here, and missing parent folders are made too.
  std::filesystem::create_directories(options.output, ignored);
  CSurfaceAlignAndReconstruct collectionRun;
  return collectionRun.Run(
    options.iname, std::string(), outputDirectory, options.texture, options.Padvoxels);
}

namespace
{
TilePlanningRequest MakePlanningRequest(const RunOptions& options)
{
  TilePlanningRequest request;
  request.InputName = options.iname;
  request.PlanName = options.plan;
  request.MaxPoints = options.maxN;
  // Zero stands for auto and cannot clash with a count, because the parser refuses 0. It also
  // admits only one to six digits, so "12" becomes 12 here and std::stoi meets nothing it would
  // throw on.
  request.NumberOfTiles = options.tiles == "auto" ? 0 : std::stoi(options.tiles);
  request.PointsPerTile = options.pointsPerTile;
  request.Settings = MakeSingleScanSettings(options);
  return request;
}
}

bool CTesselar::RunTilePlanning(const RunOptions& options)
{
  return tessela::RunTilePlanning(MakePlanningRequest(options));
}

bool CTesselar::RunTile(const RunOptions& options)
{
  // Only the plan name and the tile number go on, so a setting such as -b given with --tile does
  // not reach the tile.
  return tessela::RunTile(options.plan, options.tile);
}

bool CTesselar::RunStitch(const RunOptions& options)
{
  return tessela::RunStitch(options.plan, options.output);
}

bool CTesselar::RunTiled(const RunOptions& options)
{
  TiledRunRequest request;
  request.Planning = MakePlanningRequest(options);
  request.OutputName = options.output;
  request.MaxMemoryMegabytes = options.maxMemory;
  return tessela::RunTiled(request);
}

}
