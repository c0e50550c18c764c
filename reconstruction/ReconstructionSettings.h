#ifndef TESSELA_RECONSTRUCTIONSETTINGS_H
#define TESSELA_RECONSTRUCTIONSETTINGS_H

// ReconstructionSettings: every tunable of one reconstruction, as a copyable value record. A run
// fills one from the defaults below, applies an input-type preset and its own values, and hands
// it to CReconstructionPipeline; the adaptive stages write estimated values back into the copy.
// Field names follow the keys of the "_parameters.txt" report.

#include <string>

namespace tessela
{

struct ReconstructionSettings
{
  // Values of InputType: what the input holds. The numbers are those of the command line ("-t"),
  // of the presets and of the parameter report.
  enum InputTypes : int
  {
    PointsWithoutNormals = 0,
    PointsWithApproximateNormals = 1, // rough normals, from an acquisition device for example
    PointsWithGoodNormals = 2,
    MeshWithoutNormals = 3, // connectivity but no normals, an STL file for example
    MeshWithApproximateNormals = 4,
    MeshWithGoodNormals = 5,
  };
  // Values of NormalSearchMode.
  enum NormalSearchModes : int
  {
    NormalsWithinRadius = 0, // every point within NormalRadius
    NormalsFromNearest = 1,  // the NormalPointsPerNormal nearest points
  };

  std::string InputName;
  std::string ShortInputName; // second part of every intermediate file name
  std::string InputDir;
  std::string OutputDir;  // first part of every intermediate file name
  int WriteLevel = 5;     // 0 writes no intermediate file; higher levels write more
  int ExtractSurface = 1; // 0 stops after the distance field
  std::string CalibrationDir;
  int InputType = PointsWithApproximateNormals; // see SetInputType
  bool EstimateNormals = true;
  bool ConnectedComponentAnalysis = true;
  bool UseReferenceNormalsInVoting = false;
  bool ScaleInput = false;
  double NormalRadius = 2.0;       // neighbourhood radius of the normal estimation
  double NormalRadiusFactor = 2.5; // NormalRadius in mean point spacings, when estimated
  int NormalSearchMode = NormalsWithinRadius;
  int NormalPointsPerNormal = 5;
  double Max3rdEigenval = 10.0;
  double MaxPlaneDistance = 1.0;
  int MinCliqueSize = 500;
  double MinCliquePercent = 0.01; // MinCliqueSize as a fraction of the point count
  int LargestCliqueOnly = 0;
  double CliqueNeighbourDistance = 2.5;
  double MinCellSize = 2.5; // smallest voxel size
  double SampleSpace = -1.0;
  double kappa = 3.0;        // LocalWeightMaxDist in mean point spacings, when estimated
  double SampleFactor = 2.0; // MinCellSize in mean point spacings, when estimated
  int PadVoxels = 5;
  bool ShrinkBoundingVolume = true;
  int DistanceMode = 2;   // vtkOrientedPointSetDistanceFilter2::DistanceModes
  int SignedDistance = 1; // 1 signed field, 0 unsigned
  int NumberOfDistances = 5;
  int PriorType = 0; // vtkDistanceFieldMRFRegularisation::PriorTypes
  bool UseLocalWeights = false;
  int MaxIterations = 1000;
  double GlobalBeta = 0.1;
  int BandedICM = 1;
  int Polygoniser = 1;
  double CellSizeFactor = 2.0;
  int WeightMode = 1;
  double LocalWeightMaxDist = 3.0;
  bool UseLeavePatchOut = false;
  bool AddNoise = false;
  int NoiseNature = 0;
  bool MultiLevel = false;
  int MaxVolumeSize = 10000000; // largest voxel count of the field
  int Remesh = 1;
  bool RemeshToTargetLengths = false;
  bool CloneTextures = false;
  int Optimisation = 1; // vtkDistanceFieldMRFRegularisation::Optimisations
  bool AdaptiveParameters = true;
  bool AggresiveCrop = false;
  double IsoValue = 0.0; // iso-value from the command line
  // Move the remeshed surface's vertices onto a local fit of the oriented points, by at most
  // PointFitShift voxel spacings of the finest field (see SurfacePointFit.h); only a surface at
  // the iso-value 0 (through the data) is fitted.
  bool FitToPoints = true;
  double PointFitShift = 0.5;
};

// Writes one "key value" line per reported setting to fileName; a file that cannot be written is
// reported on standard error.
void WriteParameterReport(const ReconstructionSettings& settings, const std::string& fileName);

// Input-type preset: stores the type and, for types 0 to 5, the three normal-handling flags.
void SetInputType(ReconstructionSettings& settings, int type);

}

#endif
