#ifndef TESSELA_SCANFIT_H
#define TESSELA_SCANFIT_H

// How well each scan of an aligned set fits the others, and which scans are too poor to keep.
//
// A scan is measured against the surface of the other scans only, never against a surface it
// helped to build: that one follows the scan wherever it lies and would report a perfect fit for
// a scan that sits a few spacings off. The others' surface near a point is the plane through its
// nearest points of the other scans (their principal plane), so no normals are needed and the
// measure is the same for every scanner.

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <ostream>
#include <string>
#include <vector>

class vtkPoints;
class vtkPolyData;

namespace tessela
{

// A point pairs with the others' surface when its nearest point of another scan lies within
// this many point spacings; farther, the others have no data there to judge by.
constexpr double FitPairingSpacings = 3.0;
// ... and when their nearest points surround it: the centre of those points lies within this many
// spacings of it along their plane. Beyond the rim of the others' data the centre lies inwards,
// and the distance to their plane there is a guess.
constexpr double FitCentredSpacings = 1.5;
// A point overlaps the others when it lies within this many spacings of their surface.
constexpr double FitOverlapSpacings = 2.0;
// A scan that moved less than this (RMS over its points, spacings) in the last alignment round
// has settled.
constexpr double FitSettledSpacings = 0.05;
// A scan whose points overlap the others for less than this share has no usable overlap: a few
// stray points near another scan do not tell where it belongs.
constexpr double FitSmallestOverlap = 0.05;
// A scan whose paired points lie farther than this from the others' surface (RMS, spacings) does
// not fit. Scans in place sit within the scanner noise of each other, well under a spacing; two
// spacings apart, a scan forms a second wall beside the others that the field would merge into a
// surface lying off both.
constexpr double FitLargestResidualSpacings = 2.0;

struct ScanFit
{
  vtkIdType Points = 0;          // the scan's points
  vtkIdType PointsPaired = 0;    // points near enough to the other scans' data to be measured
  double Overlap = 0.0;          // share of all the scan's points within 2 spacings of the others
  double Residual = 0.0;         // RMS distance of the paired points to the others' surface
  double ResidualSpacings = 0.0; // the same in point spacings
  double Motion = 0.0;           // RMS distance the alignment moved the scan's points, all rounds
  double LastMove = 0.0;         // the same for the last alignment round alone
  bool Converged = false;        // the last round moved it less than FitSettledSpacings
  bool Kept = true;              // the scan goes into the final field
};

// A copy of points in their own precision (a plain DeepCopy into new points rounds double
// coordinates to float), to measure later moves against.
vtkSmartPointer<vtkPoints> CopyPoints(vtkPoints* points);

// RMS distance between the points of two lists of the same scan (before and after a move); 0
// when the lists differ in size or are empty.
double RmsPointMove(vtkPoints* before, vtkPoints* after);

// Measures every scan against the other scans whose include flag is set (all when include is
// empty). spacing is the mean point spacing of the merged data, the unit of the limits. Motion,
// LastMove and Converged are left for the caller, who knows the moves.
std::vector<ScanFit> MeasureScanFits(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  double spacing,
  const std::vector<bool>& include = {});

// Marks Kept false, and names the scan on standard error with its reason, for every scan that is
// no reference (references always stay; without the list only the first scan is one) whose
// overlap is below FitSmallestOverlap or whose residual is above FitLargestResidualSpacings.
// Returns the number of scans kept.
int RejectPoorFits(const std::vector<std::string>& names,
  std::vector<ScanFit>& fits,
  const std::vector<bool>& references = {});

// The fit table for people: a header line, then one line per scan with its name, points paired,
// overlap in per cent, RMS residual in units and spacings, motion, converged and kept.
void PrintScanFits(std::ostream& out,
  const std::vector<std::string>& names,
  const std::vector<ScanFit>& fits);

// The same table as comma-separated values with the header
// "scan,points,points_paired,overlap,residual,residual_spacings,motion,last_move,converged,kept";
// false when the file could not be written.
bool WriteScanFits(const std::string& fileName,
  const std::vector<std::string>& names,
  const std::vector<ScanFit>& fits);

}

#endif
