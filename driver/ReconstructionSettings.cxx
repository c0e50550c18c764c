/*
 * Builds the settings of a run in layers, where later assignments win. SetInputType lays down a
 * preset for the input type, ApplyCommonOptions puts the command-line switches and fixed values
 * over it, and each Make function then sets what is particular to its run. The order of these
 * calls therefore decides the result.
 */
#include "driver/ReconstructionSettings.h"

#include "common/FileNames.h"
#include "driver/RunOptions.h"

// A type outside 0 to 5 is still stored, but the three flags keep the values they had before the
// call.
void SetInputType(ReconstructionSettings& settings, int type)
{
  settings.InputType = type;
  switch (type)
  {
    case 0:
      settings.EstimateNormals = true;
      settings.ConnectedComponentAnalysis = true;
      settings.UseReferenceNormalsInVoting = false;
      break;
    case 1:
    case 3:
    case 4:
      settings.EstimateNormals = true;
      settings.ConnectedComponentAnalysis = true;
      settings.UseReferenceNormalsInVoting = true;
      break;
    case 2:
    case 5:
      settings.EstimateNormals = false;
      settings.ConnectedComponentAnalysis = false;
      settings.UseReferenceNormalsInVoting = true;
      break;
    default:
      break;
  }
}

namespace
{
// A tri-state switch from the command line: 1 on, -1 keep the preset, anything else off.
void ApplySwitch(int value, bool& field)
{
  if (value == 1)
  {
    field = true;
  }
  else if (value != -1)
  {
    field = false;
  }
}

// The fields both runs take from the command line in the same way.
void ApplyCommonOptions(const RunOptions& options, ReconstructionSettings& settings)
{
  // The preset must already be in place: type 2 presets false, so estnorm 1 turns estimation on
  // and -1 leaves it off.
  ApplySwitch(options.estnorm, settings.EstimateNormals);
  ApplySwitch(options.concomp, settings.ConnectedComponentAnalysis);
  settings.LargestCliqueOnly = options.largest;
  if (options.NNormal > 0)
  {
    settings.NormalSearchMode = 1;
    settings.NormalPointsPerNormal = options.NNormal;
  }
  settings.NumberOfDistances = options.NDist;
  settings.PriorType = options.prior;
  settings.PadVoxels = options.Padvoxels;
  settings.CellSizeFactor = options.xtri;
  settings.GlobalBeta = options.Beta;
  settings.AggresiveCrop = options.aggresive;
  settings.Polygoniser = 1;
  settings.WriteLevel = 0;
  settings.Optimisation = 0;
  settings.MaxIterations = 1000;
  settings.WeightMode = 1;
  settings.UseLocalWeights = true;
  settings.BandedICM = 1;
  settings.UseLeavePatchOut = false;
  settings.AddNoise = false;
  settings.NoiseNature = 1;
  settings.MultiLevel = true;
  settings.Remesh = 1;
  settings.AdaptiveParameters = true;
}
}

ReconstructionSettings MakeSingleScanSettings(const RunOptions& options)
{
  ReconstructionSettings settings;
  SetInputType(settings, options.type);
  ApplyCommonOptions(options, settings);
  settings.SampleFactor = options.SampleFactor;
  settings.MaxVolumeSize = options.volsize;
  settings.SignedDistance = options.SignedDistance;
  settings.IsoValue = options.isovalue;
  settings.NormalRadius = 2.5;
  settings.DistanceMode = 2;
  settings.LocalWeightMaxDist = 3.0;

  // Unsigned distances override the switches too, so estnorm 1 has no effect here. This must stay
  // after ApplyCommonOptions, which sets Remesh to 1.
  if (settings.SignedDistance == 0)
  {
    settings.EstimateNormals = false;
    settings.ConnectedComponentAnalysis = false;
    settings.Remesh = 2;
    settings.DistanceMode = settings.InputType == 5 ? 7 : 6;
  }
  // An output name without an extension turns surface extraction off.
  if (GetExtension(options.output).empty())
  {
    settings.ExtractSurface = 0;
  }
  return settings;
}

ReconstructionSettings MakeMergeLoopSettings(const RunOptions& options)
{
  ReconstructionSettings settings;
  SetInputType(settings, options.type);
  ApplyCommonOptions(options, settings);
  // Fixed for this run: options.volsize is not read.
  settings.MaxVolumeSize = 100000;
  settings.DistanceMode = 3;
  settings.CloneTextures = false;
  return settings;
}
