#ifndef TESSELA_SCANREFINEMENT_H
#define TESSELA_SCANREFINEMENT_H

// Aligning the scans of a set to each other until none moves.
//
// A scan aligned to a field it helped to build is held where it lies by its own data: where no
// other scan overlaps, the field follows the scan. Here every scan is aligned only to the
// surface of the other scans (COtherScansSurface), by point-to-plane ICP, one scan after the
// other in list order (each sees the others' newest places), sweep after sweep until the
// largest move of any scan in a sweep falls below RefinementSettledSpacings. The fixed scans (the
// first of a merge, the references of a collection) never move, so the set cannot drift.

#include <vtkSmartPointer.h>

#include <functional>
#include <vector>

class vtkPolyData;

namespace tessela
{

// A sweep in which no scan moved farther than this many spacings (RMS over its points) ends the
// refinement: the set has settled well inside the noise of a scan.
constexpr double RefinementSettledSpacings = 0.05;
// At most this many sweeps. Each sweep removes a steady share of what is left (the scans pull
// on each other as in block Gauss-Seidel), so a set that has not settled after this many is
// sliding along a surface that does not hold it (a plane, a cylinder) and more sweeps would not
// tell it where to stop.
constexpr int RefinementMaxSweeps = 30;
// Pairing limits in spacings: wide in the first sweeps to catch scans the coarse rounds left a
// few spacings off, narrow after.
constexpr double RefinementFirstPairingSpacings = 6.0;
constexpr double RefinementPairingSpacings = 3.0;
constexpr int RefinementWideSweeps = 2;

struct RefinementSweep
{
  std::vector<double> Moves;         // RMS move of every scan's points in the sweep (0 if fixed)
  std::vector<double> CentroidMoves; // how far every scan's centroid moved in the sweep
  double LargestMove = 0.0;
};

struct RefinementResult
{
  std::vector<RefinementSweep> Sweeps;
  bool Settled = false; // the last sweep moved no scan farther than the settled limit
};

// The mean distance from a point of a scan to its nearest neighbour in the same scan, for the
// sparsest scan of the set (measured on an even spread of at most 10,000 points a scan). It is
// the length scale of aligning scans to each other: where a point's neighbours come from only
// one other scan, they lie that far apart, however dense the merged cloud is.
double SparsestScanSpacing(const std::vector<vtkSmartPointer<vtkPolyData>>& scans);

// Refines the places of scans (points and point normals move together) that are not fixed and
// whose include flag is set (all when include is empty), against the included others. spacing
// is the mean point spacing of the merged data. afterSweep, when set, is called after every
// sweep with it.
RefinementResult RefineScansAgainstEachOther(std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  const std::vector<bool>& fixed,
  double spacing,
  const std::vector<bool>& include = {},
  const std::function<void(const RefinementSweep&)>& afterSweep = {});

}

#endif
