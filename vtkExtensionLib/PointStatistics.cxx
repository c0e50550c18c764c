#include "vtkExtensionLib/PointStatistics.h"

#include "common/ParallelFor.h"
#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tessela
{

void MeanAndSdev(const std::vector<double>& values, double& mean, double& sdev)
{
  if (values.empty())
  {
    return;
  }
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (double v : values)
  {
    sum += v;
    sumOfSquares += v * v;
  }
  const double n = static_cast<double>(values.size());
  mean = sum / n;
  sdev = std::sqrt(std::max(0.0, sumOfSquares / n - mean * mean));
}

void MinMax(const std::vector<double>& values, double& min, double& max)
{
  if (values.empty())
  {
    return;
  }
  const auto extremes = std::minmax_element(values.begin(), values.end());
  min = *extremes.first;
  max = *extremes.second;
}

void Fractile(std::vector<double>& values, double fraction, double& value)
{
  if (values.empty())
  {
    return;
  }
  const double n = static_cast<double>(values.size());
  const double position = std::trunc(n * fraction);
  // Compared as doubles: converting an out-of-range or NaN position to an integer is undefined.
  if (!(position >= 0.0 && position < n))
  {
    std::cerr << "fractile incorrect" << std::endl;
    return;
  }
  if (!std::is_sorted(values.begin(), values.end()))
  {
    std::sort(values.begin(), values.end());
  }
  value = values[static_cast<size_t>(position)];
}

double RootMeanSquare(const std::vector<double>& values)
{
  if (values.empty())
  {
    return 0.0;
  }
  double sumOfSquares = 0.0;
  for (double v : values)
  {
    sumOfSquares += v * v;
  }
  return std::sqrt(sumOfSquares / static_cast<double>(values.size()));
}

DistanceStatistics SummariseDistances(std::vector<double>& distances)
{
  DistanceStatistics s;
  MeanAndSdev(distances, s.Average, s.Sdev);
  MinMax(distances, s.Min, s.Max);
  s.RMS = RootMeanSquare(distances);
  if (distances.empty())
  {
    return s;
  }
  // The four fractiles Fractile would read from the sorted list, found by selection instead of a
  // sort of the whole list (which costs a second at ten million points): each selection puts
  // its element where sorting would and splits the list around it, so the next one only needs
  // to search the part on its side. Indices as Fractile's: trunc(n * f), all within the list.
  struct Wanted
  {
    double Fraction;
    double* Value;
  };
  const Wanted wanted[] = { { 0.05, &s.Fractile5 }, { 0.5, &s.Median }, { 0.95, &s.Fractile95 },
    { 0.99, &s.Fractile99 } };
  const double n = static_cast<double>(distances.size());
  auto begin = distances.begin();
  for (const Wanted& w : wanted)
  {
    const auto at = distances.begin() + static_cast<std::ptrdiff_t>(std::trunc(n * w.Fraction));
    std::nth_element(begin, at, distances.end());
    *w.Value = *at;
    begin = at;
  }
  return s;
}

bool AllCoordinatesFinite(vtkPoints* points)
{
  if (!points)
  {
    return true;
  }
  double p[3];
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      return false;
    }
  }
  return true;
}

void ComputeNearestNeighbourDistances(vtkPoints* points, std::vector<double>& distances)
{
  distances.clear();
  if (!points || points->GetNumberOfPoints() == 0)
  {
    return;
  }
  const vtkIdType count = points->GetNumberOfPoints();
  CPointNeighbourSearch search(points);
  // Blocks of points on all threads; each point's distance has its own slot (0 when it has no
  // distinct neighbour), so the list below comes out in point order on any number of threads.
  constexpr vtkIdType BlockSize = 4096;
  std::vector<double> perPoint(static_cast<std::size_t>(count), 0.0);
  const int blocks = static_cast<int>((count + BlockSize - 1) / BlockSize);
  ParallelFor(blocks, 0,
    [&](int block)
    {
      vtkNew<vtkIdList> closest;
      double p[3];
      double q[3];
      const vtkIdType end = std::min(count, (block + 1) * BlockSize);
      for (vtkIdType i = block * BlockSize; i < end; ++i)
      {
        points->GetPoint(i, p);
        search.FindClosestNPoints(2, p, closest);
        if (closest->GetNumberOfIds() == 2)
        {
          points->GetPoint(closest->GetId(1), q);
          perPoint[static_cast<std::size_t>(i)] = std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
        }
      }
    });
  distances.reserve(static_cast<std::size_t>(count));
  for (const double d : perPoint)
  {
    if (d > 0.0)
    {
      distances.push_back(d);
    }
  }
}

}
