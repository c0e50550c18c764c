#include "alignment/ScanFit.h"

#include "common/CPointKdTree.h"
#include "common/ParallelFor.h"

#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

namespace tessela
{

namespace
{
// Neighbours of the other scans that span the plane a point is measured against: enough that
// their noise averages out and that they span more than one scan line, few enough that the plane
// stays local on a curved surface.
constexpr int PlaneNeighbours = 16;
// Neighbours whose spread across their main direction is below this share of the spread along
// it lie on one line (a single scan row, the rim of the data) and fix no plane.
constexpr double FlatSpreadRatio = 1e-2;
// Points measured per work item of the parallel loop.
constexpr vtkIdType PointsPerItem = 4096;

// Distance from p to the principal plane of the given neighbours (squared distance, index into
// coordinates) that lie within limit of p, or +infinity where the others have no surface to judge
// by: no neighbour that near, too few to fix a plane, neighbours on a line, or neighbours all to
// one side of p along their plane (p lies beyond the rim of their data, where their plane is a
// guess, and measuring to the nearest of them would count the gap as misfit).
double DistanceToLocalPlane(const double p[3],
  const std::vector<std::pair<double, CPointKdTree::PointId>>& neighbours,
  const std::vector<double>& coordinates,
  double limit,
  double spacing)
{
  const double infinity = std::numeric_limits<double>::infinity();
  double centre[3] = { 0.0, 0.0, 0.0 };
  int used = 0;
  for (const auto& neighbour : neighbours)
  {
    if (neighbour.first > limit * limit)
    {
      break;
    }
    const double* q = &coordinates[3 * neighbour.second];
    for (int a = 0; a < 3; ++a)
    {
      centre[a] += q[a];
    }
    ++used;
  }
  if (used < 3)
  {
    return infinity;
  }
  for (double& c : centre)
  {
    c /= used;
  }
  double covariance[3][3] = { { 0.0 } };
  for (int i = 0; i < used; ++i)
  {
    const double* q = &coordinates[3 * neighbours[static_cast<std::size_t>(i)].second];
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        covariance[r][c] += (q[r] - centre[r]) * (q[c] - centre[c]);
      }
    }
  }
  double* rows[3] = { covariance[0], covariance[1], covariance[2] };
  double eigenvalues[3];
  double vectorStorage[3][3];
  double* vectors[3] = { vectorStorage[0], vectorStorage[1], vectorStorage[2] };
  vtkMath::Jacobi(rows, eigenvalues, vectors);
  // Jacobi sorts the eigenvalues in decreasing order and returns the vectors as columns.
  if (!(eigenvalues[1] > FlatSpreadRatio * eigenvalues[0]))
  {
    return infinity;
  }
  const double normal[3] = { vectors[0][2], vectors[1][2], vectors[2][2] };
  const double offset[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
  const double distance = vtkMath::Dot(normal, offset);
  const double along = vtkMath::Dot(offset, offset) - distance * distance;
  if (along > FitCentredSpacings * FitCentredSpacings * spacing * spacing)
  {
    return infinity;
  }
  return std::abs(distance);
}

std::string CsvField(const std::string& text)
{
  if (text.find_first_of(",\"\n") == std::string::npos)
  {
    return text;
  }
  std::string quoted = "\"";
  for (char c : text)
  {
    quoted += c;
    if (c == '"')
    {
      quoted += '"';
    }
  }
  return quoted + "\"";
}
}

vtkSmartPointer<vtkPoints> CopyPoints(vtkPoints* points)
{
  auto copy = vtkSmartPointer<vtkPoints>::New();
  if (points)
  {
    copy->SetDataType(points->GetDataType());
    copy->DeepCopy(points);
  }
  return copy;
}

double RmsPointMove(vtkPoints* before, vtkPoints* after)
{
  if (!before || !after || before->GetNumberOfPoints() != after->GetNumberOfPoints() ||
      before->GetNumberOfPoints() == 0)
  {
    return 0.0;
  }
  double squared = 0.0;
  for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double q[3];
    before->GetPoint(i, p);
    after->GetPoint(i, q);
    squared += vtkMath::Distance2BetweenPoints(p, q);
  }
  return std::sqrt(squared / static_cast<double>(before->GetNumberOfPoints()));
}

std::vector<ScanFit> MeasureScanFits(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  double spacing,
  const std::vector<bool>& include)
{
  std::vector<ScanFit> fits(scans.size());
  const double pairing = FitPairingSpacings * spacing;
  const double overlap = FitOverlapSpacings * spacing;
  for (std::size_t k = 0; k < scans.size(); ++k)
  {
    vtkPolyData* scan = scans[k];
    ScanFit& fit = fits[k];
    fit.Points = scan ? scan->GetNumberOfPoints() : 0;
    std::vector<double> others;
    for (std::size_t j = 0; j < scans.size(); ++j)
    {
      const bool included = include.empty() || (j < include.size() && include[j]);
      if (j == k || !included || !scans[j])
      {
        continue;
      }
      for (vtkIdType i = 0; i < scans[j]->GetNumberOfPoints(); ++i)
      {
        double p[3];
        scans[j]->GetPoint(i, p);
        others.insert(others.end(), p, p + 3);
      }
    }
    if (fit.Points == 0 || others.empty() || !(spacing > 0.0))
    {
      continue;
    }
    const CPointKdTree tree(others.data(), static_cast<CPointKdTree::PointId>(others.size() / 3));
    std::vector<double> distance(static_cast<std::size_t>(fit.Points));
    const int items = static_cast<int>((fit.Points + PointsPerItem - 1) / PointsPerItem);
    ParallelFor(items, 0,
      [&](int item)
      {
        std::vector<std::pair<double, CPointKdTree::PointId>> neighbours;
        const vtkIdType end = std::min<vtkIdType>(fit.Points, (item + 1) * PointsPerItem);
        for (vtkIdType i = item * PointsPerItem; i < end; ++i)
        {
          double p[3];
          scan->GetPoint(i, p);
          tree.FindClosestNPoints(PlaneNeighbours, p, neighbours);
          distance[static_cast<std::size_t>(i)] =
            DistanceToLocalPlane(p, neighbours, others, pairing, spacing);
        }
      });
    // Summed in point order, so the figures do not depend on the threads.
    double squared = 0.0;
    vtkIdType within = 0;
    for (double d : distance)
    {
      if (!std::isfinite(d))
      {
        continue;
      }
      ++fit.PointsPaired;
      squared += d * d;
      within += d <= overlap ? 1 : 0;
    }
    fit.Overlap = static_cast<double>(within) / static_cast<double>(fit.Points);
    if (fit.PointsPaired > 0)
    {
      fit.Residual = std::sqrt(squared / static_cast<double>(fit.PointsPaired));
      fit.ResidualSpacings = fit.Residual / spacing;
    }
  }
  return fits;
}

int RejectPoorFits(const std::vector<std::string>& names,
  std::vector<ScanFit>& fits,
  const std::vector<bool>& references)
{
  int kept = 0;
  for (std::size_t k = 0; k < fits.size(); ++k)
  {
    ScanFit& fit = fits[k];
    const std::string& name = k < names.size() ? names[k] : std::to_string(k);
    const bool reference = references.empty() ? k == 0 : k < references.size() && references[k];
    if (!reference && fit.Overlap < FitSmallestOverlap)
    {
      std::cerr << "Scan " << name << " left out of the final surface: no usable overlap with the "
                << "other scans (" << 100.0 * fit.Overlap << " % of its points within "
                << FitOverlapSpacings << " spacings of them)" << std::endl;
      fit.Kept = false;
    }
    else if (!reference && fit.ResidualSpacings > FitLargestResidualSpacings)
    {
      std::cerr << "Scan " << name << " left out of the final surface: it lies "
                << fit.ResidualSpacings << " spacings RMS from the other scans, more than "
                << FitLargestResidualSpacings << std::endl;
      fit.Kept = false;
    }
    else
    {
      fit.Kept = true;
      ++kept;
    }
  }
  return kept;
}

void PrintScanFits(std::ostream& out,
  const std::vector<std::string>& names,
  const std::vector<ScanFit>& fits)
{
  std::size_t width = 4;
  for (const std::string& name : names)
  {
    width = std::max(width, name.size());
  }
  const std::ios::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  out << "Fit of every scan to the others" << std::endl;
  out << std::left << std::setw(static_cast<int>(width)) << "Scan" << std::right << std::setw(10)
      << "Paired" << std::setw(10) << "Overlap" << std::setw(12) << "Residual" << std::setw(10)
      << "Spacings" << std::setw(12) << "Motion" << std::setw(11) << "Converged" << std::setw(6)
      << "Kept" << std::endl;
  for (std::size_t k = 0; k < fits.size(); ++k)
  {
    const ScanFit& fit = fits[k];
    std::ostringstream overlap;
    overlap << std::fixed << std::setprecision(1) << 100.0 * fit.Overlap << " %";
    out << std::left << std::setw(static_cast<int>(width))
        << (k < names.size() ? names[k] : std::to_string(k)) << std::right << std::setw(10)
        << fit.PointsPaired << std::setw(10) << overlap.str() << std::setw(12)
        << std::setprecision(4) << fit.Residual << std::setw(10) << std::setprecision(3)
        << fit.ResidualSpacings << std::setw(12) << std::setprecision(4) << fit.Motion
        << std::setw(11) << (fit.Converged ? "yes" : "no") << std::setw(6)
        << (fit.Kept ? "yes" : "no") << std::endl;
  }
  out.flags(flags);
  out.precision(precision);
}

bool WriteScanFits(const std::string& fileName,
  const std::vector<std::string>& names,
  const std::vector<ScanFit>& fits)
{
  std::ofstream file(fileName.c_str());
  file << "scan,points,points_paired,overlap,residual,residual_spacings,motion,last_move,"
          "converged,kept"
       << std::endl;
  file << std::setprecision(10);
  for (std::size_t k = 0; k < fits.size(); ++k)
  {
    const ScanFit& fit = fits[k];
    file << CsvField(k < names.size() ? names[k] : std::to_string(k)) << "," << fit.Points << ","
         << fit.PointsPaired << "," << fit.Overlap << "," << fit.Residual << ","
         << fit.ResidualSpacings << "," << fit.Motion << "," << fit.LastMove << ","
         << (fit.Converged ? 1 : 0) << "," << (fit.Kept ? 1 : 0) << std::endl;
  }
  file.close();
  return static_cast<bool>(file);
}

}
