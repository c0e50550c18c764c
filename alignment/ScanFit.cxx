/*
 * Measures how closely each scan of an aligned set lies to the others, marks the ones to leave out
 * and reports the result as a table or CSV. MeasureScanFits fills one ScanFit per scan,
 * RejectPoorFits then sets Kept from its overlap and residual, and the two writers only read the
 * records. Names and fits are matched by index, and a fit without a name is shown by its index.
 * CopyPoints and RmsPointMove serve the caller, who takes a copy before a move and measures
 * against it afterwards.
 */
#include "alignment/ScanFit.h"

#include "alignment/COtherScansSurface.h"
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
// Points measured per work item of the parallel loop.
constexpr vtkIdType PointsPerItem = 4096;

// Quotes a field only when it holds a comma, quote or line feed, doubling inner quotes: a"b
// becomes "a""b", while plain text passes unchanged.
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
    // Must come before DeepCopy, which converts into the type the destination already has.
    copy->SetDataType(points->GetDataType());
    copy->DeepCopy(points);
  }
  return copy;
}

// Points are compared by index, so both lists must keep the same order. Two points moved by 3 and
// 4 give sqrt((9 + 16) / 2), about 3.54.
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
  const double centred = FitCentredSpacings * spacing;
  const double overlap = FitOverlapSpacings * spacing;
  for (std::size_t k = 0; k < scans.size(); ++k)
  {
    vtkPolyData* scan = scans[k];
    ScanFit& fit = fits[k];
    fit.Points = scan ? scan->GetNumberOfPoints() : 0;
    // Written as a negation so that a NaN spacing is skipped too. A skipped scan keeps an overlap
    // of 0, which RejectPoorFits turns down unless the scan is a reference.
    if (fit.Points == 0 || !(spacing > 0.0))
    {
      continue;
    }
    const COtherScansSurface others(scans, static_cast<int>(k), include);
    if (others.IsEmpty())
    {
      continue;
    }
    std::vector<double> distance(static_cast<std::size_t>(fit.Points));
    // Rounds up so the last, partly filled item is counted: 10000 points give 14095 / 4096 = 3
    // items, the third covering points 8192 to 9999.
    const int items = static_cast<int>((fit.Points + PointsPerItem - 1) / PointsPerItem);
    ParallelFor(items, 0,
      [&](int item)
      {
        const vtkIdType end = std::min<vtkIdType>(fit.Points, (item + 1) * PointsPerItem);
        for (vtkIdType i = item * PointsPerItem; i < end; ++i)
        {
          double p[3];
          double centre[3];
          double normal[3];
          scan->GetPoint(i, p);
          // Each item writes only the slots of its own points, so no lock is needed. The distance
          // is the offset from the centre projected on the normal; infinity marks a point that
          // found no plane.
          distance[static_cast<std::size_t>(i)] =
            others.LocalPlane(p, pairing, centred, centre, normal)
              ? std::abs(normal[0] * (p[0] - centre[0]) + normal[1] * (p[1] - centre[1]) +
                         normal[2] * (p[2] - centre[2]))
              : std::numeric_limits<double>::infinity();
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
    // Overlap divides by all points, the residual by the paired ones only. With 1000 points, 400
    // paired and 300 of them within the limit, overlap is 0.3 while the residual averages over
    // 400.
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
    // A non-empty list replaces the default entirely, so the first scan is then a reference only
    // if flagged; scans past the list's end are not.
    const bool reference = references.empty() ? k == 0 : k < references.size() && references[k];
    // Tested before the residual because an unmeasured scan has a residual of 0 and would pass
    // that test. An overlap exactly at the limit is accepted.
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
  // Precision and alignment stay set on a stream, unlike setw, so the caller's state is saved here
  // and restored at the end.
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
    // A separate stream keeps std::fixed away from the other columns and lets setw pad number and
    // sign as one text: 0.873 becomes "87.3 %".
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
    // Overlap is written as a share from 0 to 1 here, not in per cent as in the printed table.
    file << CsvField(k < names.size() ? names[k] : std::to_string(k)) << "," << fit.Points << ","
         << fit.PointsPaired << "," << fit.Overlap << "," << fit.Residual << ","
         << fit.ResidualSpacings << "," << fit.Motion << "," << fit.LastMove << ","
         << (fit.Converged ? 1 : 0) << "," << (fit.Kept ? 1 : 0) << std::endl;
  }
  // Closing flushes the buffer, so a late write error still shows in the state returned below, as
  // does a failed open.
  file.close();
  return static_cast<bool>(file);
}

}
