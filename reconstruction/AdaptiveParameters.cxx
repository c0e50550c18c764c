/*
 * Turns the point spacing of a cloud into the lengths and counts a reconstruction works with, and
 * writes text reports of them. The estimate first rejects clouds without a usable spacing, then
 * measures nearest-neighbour distances, reduces them to mean and deviation and passes these to the
 * rules. The rules read the factors in the settings and overwrite only the derived fields, so
 * applying them again does not accumulate. The report functions write what they are given and
 * compute nothing.
 */
#include "reconstruction/AdaptiveParameters.h"

#include "vtkExtensionLib/PointStatistics.h"

#include <vtkPolyData.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

namespace tessela
{

namespace
{
// The clique radius reaches this many standard deviations beyond the mean spacing, so that
// neighbours across the sparser parts of a scan still connect.
constexpr double CliqueSpacingDeviations = 6.0;

// Fewest points from which a spacing estimate is trusted.
constexpr vtkIdType MinimumEstimationPoints = 5;

// Drops the fraction and limits the result to 0 up to the largest int: 12.9 gives 12, -3 gives 0
// and 1e12 gives the int maximum.
int TruncatedCount(double value)
{
  // Converting NaN or an out-of-range double to int is undefined; clamp first.
  if (!(value > 0.0))
  {
    // The negated comparison also catches NaN, for which value > 0.0 is false; value <= 0.0 would
    // let it through.
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
  {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}
}

void ApplyAdaptiveParameterRules(ReconstructionSettings& settings,
  double average,
  double sdev,
  vtkIdType numberOfPoints)
{
  settings.NormalRadius = average * settings.NormalRadiusFactor;
  settings.MaxPlaneDistance = average;
  settings.MinCliqueSize =
    TruncatedCount(static_cast<double>(numberOfPoints) * settings.MinCliquePercent);
  // With a mean of 0.5 and a deviation of 0.1 this gives 0.5 + 6 * 0.1 = 1.1; a perfectly even
  // cloud gives just the mean.
  settings.CliqueNeighbourDistance = average + CliqueSpacingDeviations * sdev;
  settings.MinCellSize = average * settings.SampleFactor;
  settings.LocalWeightMaxDist = average * settings.kappa;
}

bool EstimateAdaptiveParameters(vtkPolyData* cloud, ReconstructionSettings& settings)
{
  // A null cloud counts as 0 points and leaves through the same check as one that is too small.
  const vtkIdType count = cloud ? cloud->GetNumberOfPoints() : 0;
  if (count < MinimumEstimationPoints)
  {
    std::cerr << "Less than 5 points" << std::endl;
    return false;
  }
  // Checked before the neighbour search, since one NaN or infinite coordinate would spoil the mean
  // and every length derived from it.
  if (!AllCoordinatesFinite(cloud->GetPoints()))
  {
    std::cerr << "The cloud has non-finite point coordinates" << std::endl;
    return false;
  }
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(cloud->GetPoints(), distances);
  if (distances.empty())
  {
    // Zero lengths would make every later radius and cell size zero.
    std::cerr << "All points of the cloud coincide; the point spacing is undefined" << std::endl;
    return false;
  }
  double average = 0.0;
  double sdev = 0.0;
  MeanAndSdev(distances, average, sdev);
  std::cout << "Estimating parameters" << std::endl;
  // The only change to settings, reached after all checks have passed.
  ApplyAdaptiveParameterRules(settings, average, sdev, count);
  return true;
}

bool WriteAdaptiveParameters(const std::string& fileName, const ReconstructionSettings& settings)
{
  std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
  if (out)
  {
    out << "NormalRadius " << settings.NormalRadius << '\n';
    out << "MaxPlaneDistance " << settings.MaxPlaneDistance << '\n';
    out << "MinCliqueSize " << settings.MinCliqueSize << '\n';
    out << "CliqueNeighbourDistance " << settings.CliqueNeighbourDistance << '\n';
    out << "MinCellSize " << settings.MinCellSize << '\n';
    out << "LocalWeightMaxDist " << settings.LocalWeightMaxDist << '\n';
    // Output is buffered, so a full disk may show only on flushing; the stream is therefore tested
    // after this, which covers failures to open and to write alike.
    out.flush();
  }
  if (!out)
  {
    std::cerr << "Could not write to " << fileName << std::endl;
    return false;
  }
  return true;
}

void WritePointCloudStatistics(const std::string& fileName, const DistanceStatistics& statistics)
{
  std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
  if (out)
  {
    out << "Point cloud neighbour point distances: " << '\n';
    out << " Min: " << statistics.Min << '\n';
    out << " Max: " << statistics.Max << '\n';
    out << " Average: " << statistics.Average << '\n';
    out << " Sdev: " << statistics.Sdev << '\n';
    out << " Median: " << statistics.Median << '\n';
    out << " RMS: " << statistics.RMS << '\n';
    out << " 5% fractile: " << statistics.Fractile5 << '\n';
    out << " 95% fractile: " << statistics.Fractile95 << '\n';
    out << " 99% fractile: " << statistics.Fractile99 << '\n';
    out.flush();
  }
  if (!out)
  {
    std::cerr << "Could not write to " << fileName << std::endl;
  }
}

}
