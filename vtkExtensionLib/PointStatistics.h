#ifndef TESSELA_POINTSTATISTICS_H
#define TESSELA_POINTSTATISTICS_H

// Statistics of a list of doubles and the nearest-neighbour distances of a point cloud, from
// which the reconstruction derives its length parameters (point spacing and noise vary by orders
// of magnitude between scanners).
//
// Every function leaves its outputs untouched for an empty list, so a caller that starts from
// zeros reports zeros.

#include <vector>

class vtkPoints;

namespace tessela
{

// Arithmetic mean and population standard deviation, sqrt(mean of squares - mean^2); the
// difference is clamped at zero, since rounding can make it slightly negative for equal values.
void MeanAndSdev(const std::vector<double>& values, double& mean, double& sdev);

// Smallest and largest value.
void MinMax(const std::vector<double>& values, double& min, double& max);

// The value at index trunc(n * fraction) of the ascending list. Sorts values in place (so a run
// of fractiles sorts once). An index outside 0..n-1 (including a NaN fraction) prints
// "fractile incorrect" on standard error and leaves value untouched.
void Fractile(std::vector<double>& values, double fraction, double& value);

// sqrt(mean of squares); 0 for an empty list.
double RootMeanSquare(const std::vector<double>& values);

// The summary of a distance list that the statistics report holds; all 0 for an empty list.
struct DistanceStatistics
{
  double Min = 0.0;
  double Max = 0.0;
  double Average = 0.0;
  double Sdev = 0.0;
  double Median = 0.0;
  double RMS = 0.0;
  double Fractile5 = 0.0;
  double Fractile95 = 0.0;
  double Fractile99 = 0.0;
};

// Computes the whole summary, with the fractiles Fractile gives; reorders distances (without
// sorting them all).
DistanceStatistics SummariseDistances(std::vector<double>& distances);

// True when no coordinate of any point is NaN or infinite (true for no points at all).
bool AllCoordinatesFinite(vtkPoints* points);

// For every point in index order, the distance to its nearest other point, found by a
// 2-nearest query; a point whose nearest neighbour coincides with it adds nothing, so exact
// duplicates do not pull the spacing towards zero. The points must be finite.
void ComputeNearestNeighbourDistances(vtkPoints* points, std::vector<double>& distances);

}

#endif
