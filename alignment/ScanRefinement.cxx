#include "alignment/ScanRefinement.h"

#include "alignment/COtherScansSurface.h"
#include "alignment/MultiScanMerge.h"
#include "alignment/ScanFit.h"
#include "common/CPointKdTree.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"

#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessela
{

namespace
{
// Points of a scan that take part in its fit: all of a small scan, an even spread of a large
// one; more add time, not accuracy.
constexpr vtkIdType FitSamples = 20000;
// Gauss-Newton steps of one scan in one sweep, and the step (RMS over the samples, spacings)
// below which it stops early.
constexpr int StepsPerSweep = 10;
constexpr double SmallestStepSpacings = 1e-3;
// Pairs farther from the others' plane than this many times the RMS of all pairs are outliers
// (another part of the object, a stray point), never closer than the floor (spacings).
constexpr double OutlierResiduals = 3.0;
constexpr double OutlierFloorSpacings = 0.1;
// Fewer pairs than this fix no motion.
constexpr int FewestPairs = 12;
constexpr int SamplesPerItem = 1024;

using Rotation = std::array<std::array<double, 3>, 3>;

// The rotation by the angle |w| about w (Rodrigues).
Rotation RotationOf(const double w[3])
{
  const double angle = vtkMath::Norm(w);
  Rotation r = { { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } } };
  if (angle < 1e-300)
  {
    return r;
  }
  const double k[3] = { w[0] / angle, w[1] / angle, w[2] / angle };
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  r[0] = { c + k[0] * k[0] * t, k[0] * k[1] * t - k[2] * s, k[0] * k[2] * t + k[1] * s };
  r[1] = { k[1] * k[0] * t + k[2] * s, c + k[1] * k[1] * t, k[1] * k[2] * t - k[0] * s };
  r[2] = { k[2] * k[0] * t - k[1] * s, k[2] * k[1] * t + k[0] * s, c + k[2] * k[2] * t };
  return r;
}

// Solves the symmetric 6 x 6 system a x = b by Gaussian elimination with partial pivoting;
// false when it is singular (a motion the pairs do not fix).
bool Solve6(double a[6][6], double b[6], double x[6])
{
  for (int c = 0; c < 6; ++c)
  {
    int pivot = c;
    for (int r = c + 1; r < 6; ++r)
    {
      if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
      {
        pivot = r;
      }
    }
    if (std::abs(a[pivot][c]) < 1e-300)
    {
      return false;
    }
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < 6; ++r)
    {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 6; ++k)
      {
        a[r][k] -= f * a[c][k];
      }
      b[r] -= f * b[c];
    }
  }
  for (int r = 5; r >= 0; --r)
  {
    double sum = b[r];
    for (int k = r + 1; k < 6; ++k)
    {
      sum -= a[r][k] * x[k];
    }
    x[r] = sum / a[r][r];
  }
  return true;
}

struct Pair
{
  bool Found = false;
  double Normal[3];
  double Distance; // signed, along Normal, from the others' plane to the sample
};

// Fits one scan's samples to the others' surface; returns the rigid motion (x -> r x + t) that
// carries the samples to their fitted places, and moves the samples with it.
void FitToOthers(std::vector<double>& samples,
  const COtherScansSurface& others,
  double pairing,
  double spacing,
  Rotation& rotation,
  double translation[3])
{
  rotation = { { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } } };
  translation[0] = translation[1] = translation[2] = 0.0;
  const int count = static_cast<int>(samples.size() / 3);
  const double centred = FitCentredSpacings * spacing;
  std::vector<Pair> pairs(static_cast<std::size_t>(count));
  for (int step = 0; step < StepsPerSweep; ++step)
  {
    ThrowIfCancelled();
    ParallelFor((count + SamplesPerItem - 1) / SamplesPerItem, 0,
      [&](int item)
      {
        const int end = std::min(count, (item + 1) * SamplesPerItem);
        for (int i = item * SamplesPerItem; i < end; ++i)
        {
          const double* p = &samples[3 * static_cast<std::size_t>(i)];
          double centre[3];
          Pair& pair = pairs[static_cast<std::size_t>(i)];
          pair.Found = others.LocalPlane(p, pairing, centred, centre, pair.Normal);
          if (pair.Found)
          {
            pair.Distance = pair.Normal[0] * (p[0] - centre[0]) +
                            pair.Normal[1] * (p[1] - centre[1]) +
                            pair.Normal[2] * (p[2] - centre[2]);
          }
        }
      });
    // Sums in sample order, so that the motion does not depend on the threads.
    double squared = 0.0;
    int found = 0;
    for (const Pair& pair : pairs)
    {
      if (pair.Found)
      {
        squared += pair.Distance * pair.Distance;
        ++found;
      }
    }
    if (found < FewestPairs)
    {
      return;
    }
    const double limit =
      std::max(OutlierResiduals * std::sqrt(squared / found), OutlierFloorSpacings * spacing);
    double a[6][6] = { { 0.0 } };
    double b[6] = { 0.0 };
    int used = 0;
    for (int i = 0; i < count; ++i)
    {
      const Pair& pair = pairs[static_cast<std::size_t>(i)];
      if (!pair.Found || std::abs(pair.Distance) > limit)
      {
        continue;
      }
      const double* p = &samples[3 * static_cast<std::size_t>(i)];
      double row[6];
      vtkMath::Cross(p, pair.Normal, row);
      row[3] = pair.Normal[0];
      row[4] = pair.Normal[1];
      row[5] = pair.Normal[2];
      for (int r = 0; r < 6; ++r)
      {
        for (int c = 0; c < 6; ++c)
        {
          a[r][c] += row[r] * row[c];
        }
        b[r] -= row[r] * pair.Distance;
      }
      ++used;
    }
    double x[6];
    if (used < FewestPairs || !Solve6(a, b, x))
    {
      return;
    }
    const Rotation r = RotationOf(x);
    const double t[3] = { x[3], x[4], x[5] };
    double moved = 0.0;
    for (int i = 0; i < count; ++i)
    {
      double* p = &samples[3 * static_cast<std::size_t>(i)];
      double q[3];
      for (int k = 0; k < 3; ++k)
      {
        q[k] = r[k][0] * p[0] + r[k][1] * p[1] + r[k][2] * p[2] + t[k];
      }
      moved += vtkMath::Distance2BetweenPoints(p, q);
      std::copy(q, q + 3, p);
    }
    // Compose: the new motion is r (rotation x + translation) + t.
    Rotation composed;
    double shifted[3];
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        composed[i][j] =
          r[i][0] * rotation[0][j] + r[i][1] * rotation[1][j] + r[i][2] * rotation[2][j];
      }
      shifted[i] =
        r[i][0] * translation[0] + r[i][1] * translation[1] + r[i][2] * translation[2] + t[i];
    }
    rotation = composed;
    std::copy(shifted, shifted + 3, translation);
    if (std::sqrt(moved / count) < SmallestStepSpacings * spacing)
    {
      return;
    }
  }
}

}

double SparsestScanSpacing(const std::vector<vtkSmartPointer<vtkPolyData>>& scans)
{
  constexpr vtkIdType Probes = 10000;
  double sparsest = 0.0;
  for (vtkPolyData* scan : scans)
  {
    if (!scan || scan->GetNumberOfPoints() < 2)
    {
      continue;
    }
    const vtkIdType n = scan->GetNumberOfPoints();
    std::vector<double> coordinates(static_cast<std::size_t>(3 * n));
    for (vtkIdType i = 0; i < n; ++i)
    {
      scan->GetPoint(i, &coordinates[static_cast<std::size_t>(3 * i)]);
    }
    const CPointKdTree tree(coordinates.data(), n);
    const vtkIdType stride = std::max<vtkIdType>(1, (n + Probes - 1) / Probes);
    std::vector<std::pair<double, CPointKdTree::PointId>> nearest;
    double sum = 0.0;
    vtkIdType probes = 0;
    for (vtkIdType i = 0; i < n; i += stride)
    {
      // The nearest point is the probe itself; the second nearest is its neighbour.
      tree.FindClosestNPoints(2, &coordinates[static_cast<std::size_t>(3 * i)], nearest);
      if (nearest.size() == 2 && std::isfinite(nearest[1].first))
      {
        sum += std::sqrt(nearest[1].first);
        ++probes;
      }
    }
    if (probes > 0)
    {
      sparsest = std::max(sparsest, sum / static_cast<double>(probes));
    }
  }
  return sparsest;
}

RefinementResult RefineScansAgainstEachOther(std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  const std::vector<bool>& fixed,
  double spacing,
  const std::vector<bool>& include,
  const std::function<void(const RefinementSweep&)>& afterSweep)
{
  RefinementResult result;
  if (!(spacing > 0.0))
  {
    return result;
  }
  for (int sweep = 0; sweep < RefinementMaxSweeps; ++sweep)
  {
    const double pairing =
      (sweep < RefinementWideSweeps ? RefinementFirstPairingSpacings : RefinementPairingSpacings) *
      spacing;
    RefinementSweep done;
    done.Moves.assign(scans.size(), 0.0);
    done.CentroidMoves.assign(scans.size(), 0.0);
    for (std::size_t k = 0; k < scans.size(); ++k)
    {
      vtkPolyData* scan = scans[k];
      const bool included = include.empty() || (k < include.size() && include[k]);
      if (!scan || !included || (k < fixed.size() && fixed[k]) || scan->GetNumberOfPoints() == 0)
      {
        continue;
      }
      const COtherScansSurface others(scans, static_cast<int>(k), include);
      if (others.IsEmpty())
      {
        continue;
      }
      const vtkIdType n = scan->GetNumberOfPoints();
      const vtkIdType stride = std::max<vtkIdType>(1, (n + FitSamples - 1) / FitSamples);
      std::vector<double> samples;
      for (vtkIdType i = 0; i < n; i += stride)
      {
        double p[3];
        scan->GetPoint(i, p);
        samples.insert(samples.end(), p, p + 3);
      }
      Rotation rotation;
      double translation[3];
      FitToOthers(samples, others, pairing, spacing, rotation, translation);

      vtkNew<vtkMatrix4x4> matrix;
      for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 3; ++c)
        {
          matrix->SetElement(
            r, c, rotation[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        }
        matrix->SetElement(r, 3, translation[r]);
      }
      vtkNew<vtkTransform> transform;
      transform->SetMatrix(matrix);
      vtkSmartPointer<vtkPoints> before = CopyPoints(scan->GetPoints());
      const std::array<double, 3> centroidBefore = ComputeCentroid(scan);
      vtkNew<vtkTransformPolyDataFilter> move;
      move->SetInputData(scan);
      move->SetTransform(transform);
      move->SetOutputPointsPrecision(before->GetDataType() == VTK_DOUBLE
                                       ? vtkAlgorithm::DOUBLE_PRECISION
                                       : vtkAlgorithm::SINGLE_PRECISION);
      move->Update();
      scan->DeepCopy(move->GetOutput());
      done.Moves[k] = RmsPointMove(before, scan->GetPoints());
      const std::array<double, 3> centroidAfter = ComputeCentroid(scan);
      done.CentroidMoves[k] =
        std::sqrt(vtkMath::Distance2BetweenPoints(centroidBefore.data(), centroidAfter.data()));
      done.LargestMove = std::max(done.LargestMove, done.Moves[k]);
    }
    result.Sweeps.push_back(done);
    if (afterSweep)
    {
      afterSweep(done);
    }
    if (done.LargestMove < RefinementSettledSpacings * spacing)
    {
      result.Settled = true;
      break;
    }
  }
  return result;
}

}
