#ifndef TESSELA_ADAPTIVEPARAMETERS_H
#define TESSELA_ADAPTIVEPARAMETERS_H

// The spacing-dependent settings of a reconstruction, derived from the nearest-neighbour
// distances of the cloud, so that one set of factors fits scans whose point spacing differs by
// orders of magnitude.

#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/PointStatistics.h"

#include <vtkType.h>

#include <string>

class vtkPolyData;

namespace tessela
{

// Overwrites, in this order, with A the mean and S the standard deviation of the
// nearest-neighbour distances and N the number of points:
//   NormalRadius = A * NormalRadiusFactor, MaxPlaneDistance = A,
//   MinCliqueSize = trunc(N * MinCliquePercent), CliqueNeighbourDistance = A + 6 S,
//   MinCellSize = A * SampleFactor, LocalWeightMaxDist = A * kappa.
void ApplyAdaptiveParameterRules(ReconstructionSettings& settings,
  double average,
  double sdev,
  vtkIdType numberOfPoints);

// Measures the cloud's spacing and applies the rules to settings; prints "Estimating
// parameters". Fails, leaving settings untouched, for fewer than 5 points ("Less than 5 points"),
// non-finite coordinates, or a cloud without two distinct points (no spacing to measure).
bool EstimateAdaptiveParameters(vtkPolyData* cloud, ReconstructionSettings& settings);

// The "_AdaptiveParameters.txt" report of the six fields; false (with a message) when the file
// cannot be written.
bool WriteAdaptiveParameters(const std::string& fileName, const ReconstructionSettings& settings);

// The "_PointCloudStatistics.txt" report of the nearest-neighbour distances; a file that cannot
// be written is reported on standard error, not fatal.
void WritePointCloudStatistics(const std::string& fileName, const DistanceStatistics& statistics);

}

#endif
