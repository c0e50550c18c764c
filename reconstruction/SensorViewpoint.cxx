#include "reconstruction/SensorViewpoint.h"

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

namespace tessela
{

namespace
{
// Points per cell of the direction grid when the cloud fills its window evenly: enough for a
// nearest point to stand for the first surface along the cell's lines of sight.
constexpr double PointsPerDirectionCell = 6.0;
// How far behind the nearest point of its cell a point must lie to count as hidden, in widths of
// the cell at that distance: a surface seen at up to atan(5) = 79 degrees from head-on stays
// within, the back of a closed object lies far beyond.
constexpr double HiddenDepthInCellWidths = 5.0;
// A piece counts as curved when moving its points along their normals by a tenth of its spread
// changes the spread by more than 5 % of that move: about 3 degrees of turning across the piece.
// Noise on a flat piece changes it by the square of the normals' scatter, far less.
constexpr double CurvedPieceMeasure = 0.05;
constexpr double CurvatureProbeShare = 0.1;

// The points of each piece: the groups of equal scalar value, or the whole cloud.
std::vector<std::vector<vtkIdType>> Pieces(vtkPolyData* cloud)
{
  const vtkIdType count = cloud->GetNumberOfPoints();
  vtkDataArray* labels = cloud->GetPointData()->GetScalars();
  if (!labels || labels->GetNumberOfComponents() != 1 || labels->GetNumberOfTuples() != count)
  {
    std::vector<vtkIdType> all(static_cast<size_t>(count));
    for (vtkIdType i = 0; i < count; ++i)
    {
      all[static_cast<size_t>(i)] = i;
    }
    return { all };
  }
  // In order of first appearance, so that the result does not depend on the label values.
  std::map<double, size_t> pieceOf;
  std::vector<std::vector<vtkIdType>> pieces;
  for (vtkIdType i = 0; i < count; ++i)
  {
    const auto [it, added] = pieceOf.emplace(labels->GetTuple1(i), pieces.size());
    if (added)
    {
      pieces.emplace_back();
    }
    pieces[it->second].push_back(i);
  }
  return pieces;
}

// +1 when at least as many of the piece's normals face viewpoint as face away, else -1.
double FacingSign(vtkPolyData* cloud,
  vtkDataArray* normals,
  const std::vector<vtkIdType>& piece,
  const double viewpoint[3])
{
  long balance = 0;
  for (vtkIdType id : piece)
  {
    double p[3];
    double n[3];
    cloud->GetPoint(id, p);
    normals->GetTuple(id, n);
    const double towards[3] = { viewpoint[0] - p[0], viewpoint[1] - p[1], viewpoint[2] - p[2] };
    const double dot = vtkMath::Dot(n, towards);
    balance += dot > 0.0 ? 1 : (dot < 0.0 ? -1 : 0);
  }
  return balance >= 0 ? 1.0 : -1.0;
}

// Mean distance of the piece's points from their centroid after each has moved by step along its
// normal turned towards viewpoint.
double Spread(vtkPolyData* cloud,
  vtkDataArray* normals,
  const std::vector<vtkIdType>& piece,
  const double viewpoint[3],
  double step)
{
  std::vector<double> moved(3 * piece.size());
  double centroid[3] = { 0.0, 0.0, 0.0 };
  for (size_t k = 0; k < piece.size(); ++k)
  {
    double p[3];
    double n[3];
    cloud->GetPoint(piece[k], p);
    normals->GetTuple(piece[k], n);
    const double towards[3] = { viewpoint[0] - p[0], viewpoint[1] - p[1], viewpoint[2] - p[2] };
    const double signedStep = vtkMath::Dot(n, towards) < 0.0 ? -step : step;
    for (int c = 0; c < 3; ++c)
    {
      moved[3 * k + c] = p[c] + signedStep * n[c];
      centroid[c] += moved[3 * k + c];
    }
  }
  for (double& c : centroid)
  {
    c /= static_cast<double>(piece.size());
  }
  double total = 0.0;
  for (size_t k = 0; k < piece.size(); ++k)
  {
    total += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[3 * k], centroid));
  }
  return total / static_cast<double>(piece.size());
}

// Share of the points that lie well behind the nearest point seen in nearly the same direction
// from viewpoint. Directions are mapped to the plane one unit along axis (gnomonic projection),
// where a grid groups them.
double HiddenShare(const std::vector<double>& directions,
  const std::vector<double>& distances,
  const double axis[3])
{
  double first[3];
  double second[3];
  vtkMath::Perpendiculars(axis, first, second, 0.0);
  const size_t count = distances.size();
  std::vector<double> x(count);
  std::vector<double> y(count);
  double low[2] = { VTK_DOUBLE_MAX, VTK_DOUBLE_MAX };
  double high[2] = { VTK_DOUBLE_MIN, VTK_DOUBLE_MIN };
  for (size_t i = 0; i < count; ++i)
  {
    const double* u = &directions[3 * i];
    const double along = vtkMath::Dot(u, axis);
    x[i] = vtkMath::Dot(u, first) / along;
    y[i] = vtkMath::Dot(u, second) / along;
    low[0] = std::min(low[0], x[i]);
    low[1] = std::min(low[1], y[i]);
    high[0] = std::max(high[0], x[i]);
    high[1] = std::max(high[1], y[i]);
  }
  const double area = std::max(high[0] - low[0], 1e-12) * std::max(high[1] - low[1], 1e-12);
  const double cell = std::sqrt(area * PointsPerDirectionCell / static_cast<double>(count));
  auto key = [&](size_t i)
  {
    const auto column = static_cast<long long>((x[i] - low[0]) / cell);
    const auto row = static_cast<long long>((y[i] - low[1]) / cell);
    return row * (1LL << 31) + column;
  };
  std::unordered_map<long long, double> nearest;
  for (size_t i = 0; i < count; ++i)
  {
    auto [it, added] = nearest.emplace(key(i), distances[i]);
    if (!added)
    {
      it->second = std::min(it->second, distances[i]);
    }
  }
  size_t hidden = 0;
  for (size_t i = 0; i < count; ++i)
  {
    const double front = nearest[key(i)];
    if (distances[i] > front + HiddenDepthInCellWidths * cell * front)
    {
      ++hidden;
    }
  }
  return static_cast<double>(hidden) / static_cast<double>(count);
}

ViewpointEstimate Declined(const std::string& reason)
{
  ViewpointEstimate estimate;
  estimate.Reason = reason;
  return estimate;
}
}

ViewpointEstimate EstimateViewpoint(vtkPolyData* orientedCloud, const double candidate[3])
{
  vtkDataArray* normals = orientedCloud ? orientedCloud->GetPointData()->GetNormals()
                                        : static_cast<vtkDataArray*>(nullptr);
  if (!orientedCloud || !normals ||
      orientedCloud->GetNumberOfPoints() < static_cast<vtkIdType>(MinimumPointsForViewpoint))
  {
    return Declined("too few points with normals");
  }
  const vtkIdType count = orientedCloud->GetNumberOfPoints();

  double bounds[6];
  orientedCloud->GetBounds(bounds);
  if (candidate[0] >= bounds[0] && candidate[0] <= bounds[1] && candidate[1] >= bounds[2] &&
      candidate[1] <= bounds[3] && candidate[2] >= bounds[4] && candidate[2] <= bounds[5])
  {
    return Declined("it lies within the bounding box of the cloud");
  }

  // Lines of sight and the mean viewing direction.
  std::vector<double> directions(static_cast<size_t>(3 * count));
  std::vector<double> distances(static_cast<size_t>(count));
  double axis[3] = { 0.0, 0.0, 0.0 };
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    orientedCloud->GetPoint(i, p);
    double* u = &directions[static_cast<size_t>(3 * i)];
    vtkMath::Subtract(p, candidate, u);
    distances[static_cast<size_t>(i)] = vtkMath::Normalize(u);
    vtkMath::Add(axis, u, axis);
  }
  if (!(vtkMath::Normalize(axis) > 0.0))
  {
    return Declined("the cloud surrounds it");
  }
  const double coneCosine = std::cos(vtkMath::RadiansFromDegrees(MaximumViewConeDegrees));
  std::vector<double> inConeDirections;
  std::vector<double> inConeDistances;
  std::vector<double> viewAngles;
  for (vtkIdType i = 0; i < count; ++i)
  {
    const double* u = &directions[static_cast<size_t>(3 * i)];
    if (vtkMath::Dot(u, axis) < coneCosine)
    {
      continue;
    }
    inConeDirections.insert(inConeDirections.end(), u, u + 3);
    inConeDistances.push_back(distances[static_cast<size_t>(i)]);
    double n[3];
    normals->GetTuple(i, n);
    const double length = vtkMath::Norm(n);
    const double cosine = length > 0.0 ? std::fabs(vtkMath::Dot(n, u)) / length : 0.0;
    viewAngles.push_back(vtkMath::DegreesFromRadians(std::acos(std::min(1.0, cosine))));
  }
  const double outside =
    1.0 - static_cast<double>(inConeDistances.size()) / static_cast<double>(count);
  if (outside > MaximumShareOutsideCone || inConeDistances.empty())
  {
    return Declined("the cloud surrounds it (wider than one sensor's view)");
  }

  if (HiddenShare(inConeDirections, inConeDistances, axis) > MaximumHiddenShare)
  {
    return Declined("the cloud is seen twice along the lines of sight from it (a closed object)");
  }

  auto median = viewAngles.begin() + static_cast<std::ptrdiff_t>(viewAngles.size() / 2);
  std::nth_element(viewAngles.begin(), median, viewAngles.end());
  if (*median > MaximumMedianViewAngleDegrees)
  {
    return Declined("the cloud is seen edge-on from it");
  }

  // Curved pieces with every normal turned to the candidate (as all normals of a single view
  // face its sensor): bulging towards it, moving the points along the normals spreads them; seen
  // from the inside, it gathers them.
  double convex = 0.0;
  double concave = 0.0;
  for (const std::vector<vtkIdType>& piece : Pieces(orientedCloud))
  {
    if (piece.size() < 3)
    {
      continue;
    }
    const double spread = Spread(orientedCloud, normals, piece, candidate, 0.0);
    if (!(spread > 0.0))
    {
      continue;
    }
    const double step = CurvatureProbeShare * spread;
    const double measure = (Spread(orientedCloud, normals, piece, candidate, step) - spread) / step;
    if (std::fabs(measure) > CurvedPieceMeasure)
    {
      (measure > 0.0 ? convex : concave) += std::fabs(measure) * static_cast<double>(piece.size());
    }
  }
  if (concave > convex)
  {
    return Declined("the curved parts of the cloud are concave as seen from it");
  }

  ViewpointEstimate estimate;
  estimate.Accepted = true;
  std::copy(candidate, candidate + 3, estimate.Position);
  return estimate;
}

long FaceViewpoint(vtkPolyData* cloud, const double viewpoint[3])
{
  vtkDataArray* normals = cloud ? cloud->GetPointData()->GetNormals() : nullptr;
  if (!normals)
  {
    return 0;
  }
  long negated = 0;
  for (const std::vector<vtkIdType>& piece : Pieces(cloud))
  {
    if (FacingSign(cloud, normals, piece, viewpoint) > 0.0)
    {
      continue;
    }
    for (vtkIdType id : piece)
    {
      double n[3];
      normals->GetTuple(id, n);
      vtkMath::MultiplyScalar(n, -1.0);
      normals->SetTuple(id, n);
    }
    negated += static_cast<long>(piece.size());
  }
  if (negated > 0)
  {
    normals->Modified();
  }
  return negated;
}

}
