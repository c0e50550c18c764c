/*
 * Turns the command-line record into the settings of a run and reports what the merge loop leaves
 * out. Both Make functions start from the input type's preset, apply the shared options over it
 * and finish with their own values, so a later step overrides an earlier one. IgnoredMergeOptions
 * works apart from them, comparing the record with a default-constructed one.
 */
#include "driver/RunSettings.h"

#include "common/FileNames.h"
#include "driver/RunOptions.h"
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include <sstream>

namespace tessela
{

namespace
{
using Distances = vtkOrientedPointSetDistanceFilter2;
using Regularisation = vtkDistanceFieldMRFRegularisation;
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
  // Runs after SetInputType, whose preset survives only where the switch is -1; the reverse order
  // would lose the user's choice.
  ApplySwitch(options.estnorm, settings.EstimateNormals);
  ApplySwitch(options.concomp, settings.ConnectedComponentAnalysis);
  settings.LargestCliqueOnly = options.largest;
  // The default of -1, like 0, leaves both the search mode and the count as they were.
  if (options.NNormal > 0)
  {
    settings.NormalSearchMode = ReconstructionSettings::NormalsFromNearest;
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
  settings.Optimisation = Regularisation::ICM;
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
  settings.FitToPoints = !options.NoPointFit;
  settings.NormalRadius = 2.5;
  settings.DistanceMode = Distances::ProjectedMedian;
  settings.LocalWeightMaxDist = 3.0;

  // Comes last because it overrides the normal and component switches, the Remesh value of 1 and
  // the ProjectedMedian mode set above. With -u and estnorm 1, normals are still not estimated.
  if (settings.SignedDistance == 0)
  {
    settings.EstimateNormals = false;
    settings.ConnectedComponentAnalysis = false;
    settings.Remesh = 2;
    settings.DistanceMode = settings.InputType == ReconstructionSettings::MeshWithGoodNormals
                              ? Distances::UnsignedToCells
                              : Distances::UnsignedMedian;
  }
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
  // Replaces the volume size of the command line, which is why "-s" is among the flags listed by
  // IgnoredMergeOptions.
  settings.MaxVolumeSize = 100000;
  settings.DistanceMode = Distances::ProjectedAverage;
  settings.CloneTextures = false;
  return settings;
}

std::string IgnoredMergeOptions(const RunOptions& options)
{
  // Holds the values of absent options, so a changed default in RunOptions needs no change here.
  const RunOptions defaults;
  std::ostringstream ignored;
  const auto note = [&ignored](bool given, const char* flag)
  {
    if (given)
    {
      // The separator is written only once something is in the stream: -b and -f together give "-b
      // -f", with no leading space.
      ignored << (ignored.tellp() > 0 ? " " : "") << flag;
    }
  };
  // Options are detected by value, so "-b 0.9" equals the default and is not listed, while "-b
  // 0.8" is.
  note(options.Beta != defaults.Beta, "-b");
  note(options.volsize != defaults.volsize, "-s");
  note(options.SampleFactor != defaults.SampleFactor, "-S");
  note(options.SignedDistance != defaults.SignedDistance, "-u");
  note(options.isovalue != defaults.isovalue, "-I");
  note(options.edgelength != defaults.edgelength, "-E");
  note(options.full, "-f");
  note(options.normaldata, "-d");
  note(options.distancefield, "-F");
  note(options.DistMaskValue != defaults.DistMaskValue, "-M");
  note(!options.camera.empty(), "-v");
  note(options.texture, "-e");
  note(options.NoPointFit, "--no-point-fit");
  return ignored.str();
}

}
