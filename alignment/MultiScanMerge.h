#ifndef TESSELA_MULTISCANMERGE_H
#define TESSELA_MULTISCANMERGE_H

// The pieces of the alignment runs that reconstruct a surface from several scans of one object
// and align the scans to it: merging the scans into one cloud, their centroids, the rigid
// alignment of one scan to the implicit surface of the current merged field, and the outward
// facing surfaces extracted from a merged field, which both the merge loop and the collection
// run write.
//
// RunMultiScanMerge is the whole merge loop over a list of scans: five iterations of merge,
// reconstruct the field, extract a surface for inspection and align every scan but the first to
// the field by implicit-surface ICP, with rising resolution and data weight.

#include "reconstruction/ReconstructionSettings.h"
#include "reconstruction/SurfaceOrientation.h"
#include "remesh/GradientDirection.h"

#include <vtkSmartPointer.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class vtkDataSet;
class vtkImageData;
class vtkImplicitFunction;
class vtkImplicitVolume;
class vtkPolyData;

namespace tessela
{

// One new cloud of every point of every scan, in list order, each with its own vertex cell.
// The scans' point normals become the cloud's "Normals" only when every scan with points has
// them (otherwise prints "Not all input clouds had normals - no normals used"); no other point
// array is carried over. With maxN of 1 or more the cloud is thinned to maxN points by
// vtkPolyDataResamplePoints ("Reduced multimerged cloud from <n> to <m> points"). The result is
// copied into merged. Always true.
bool MergeClouds(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  vtkPolyData* merged,
  int maxN);

// The mean of the points; (0, 0, 0) for a missing or empty set.
std::array<double, 3> ComputeCentroid(vtkDataSet* points);

// Outcome of aligning one scan.
struct ScanAlignment
{
  bool Moved = false;        // false when ICP found no pair and the scan kept its place
  int Iterations = 0;        // ICP fits made
  double MeanDistance = 0.0; // last measured RMS move of an ICP iteration
  std::array<double, 3> CentroidBefore{ { 0.0, 0.0, 0.0 } };
  std::array<double, 3> CentroidAfter{ { 0.0, 0.0, 0.0 } };
  double CentroidMove() const;
};

// Aligns scan rigidly to the zero level of target by vtkImplicitICPTransform (500 iterations,
// 5000 landmarks, RMS mean-move check) and replaces the scan's points by the moved ones.
// targetGradient says which way target's reported gradient points (Downhill for the implicit
// volume of a field).
// pointSpacing (the mean point spacing of the merged data, in the scan's units) scales the
// projection limits and the stop threshold, whose defaults assume a spacing of 1; 0 or less keeps
// those defaults. Prints the centroid before and after, as "Surface <k> CM (...)" and
// "After ICP <k> CM (...) moved: <m>" with k = scanIndex.
ScanAlignment AlignScanToImplicitSurface(vtkPolyData* scan,
  vtkImplicitFunction* target,
  GradientDirection targetGradient,
  double pointSpacing,
  int scanIndex);

// Where the aligned copy of a listed scan goes: outputDir + the listed name + "_ICPAlign.vtk",
// where a listed name with a directory part keeps that part as sub-folders of outputDir. A root
// and "." or ".." parts are dropped, so the file always lies inside outputDir.
std::string AlignedScanFileName(const std::string& outputDir, const std::string& listedName);

// Extracts the zero level of field into surface with the polygoniser, cell size and remesh mode
// of settings, and turns it to face outwards. Returns the ExtractRemeshedSurface result; on
// ExtractionFailed the surface is untouched. message says what the extraction did.
int ExtractOutwardSurface(vtkImageData* field,
  vtkImplicitVolume* function,
  const ReconstructionSettings& settings,
  const OutsideReference& outside,
  vtkPolyData* surface,
  std::string& message);

// Writes data to fileName; false (after saying so) when it could not.
using PolyDataWriter = std::function<bool(vtkPolyData* data, const std::string& fileName)>;

// The surface of one iteration for inspection, written by write: outputDir + "Surface_it_<it>.vtk",
// its vertices weighed by their distance to the merged cloud as "Surface_Weights_it_<it>.vtk",
// and the same for the surface cropped to the cloud as "Surface_Weights_it_<it>_cropped.vtk". An
// extraction that fails writes nothing and is no failure; a write that fails returns false at
// once.
bool WriteIterationSurfaces(vtkImageData* field,
  vtkImplicitVolume* function,
  vtkPolyData* merged,
  const ReconstructionSettings& settings,
  const OutsideReference& outside,
  const std::string& outputDir,
  const std::string& iteration,
  const PolyDataWriter& write);

// What a merge run needs: the list of scans, where to write, the point limit of the merged cloud
// and the settings the loop starts from (the round schedule overrides the volume size and the
// data weight).
struct MergeRunRequest
{
  std::string ListFile;        // one scan file per line
  std::string OutputDirectory; // created when missing
  int MaxPoints = -1;          // the merged cloud is thinned to this many points; < 1 keeps all
  ReconstructionSettings Settings;
};

// The merge loop over the scans listed in request.ListFile, writing into
// request.OutputDirectory. After the last alignment every scan is measured against the others
// (ScanFit); a scan without usable overlap or too far from the others is named on standard error
// and left out of the final field, and the fit table is printed at the end and written as
// "ScanFit.csv". True when every scan was read, every iteration reconstructed its field, at
// least two scans fit (when two or more were listed), every output was written and the final
// surface was extracted; otherwise false after one line on standard error.
bool RunMultiScanMerge(const MergeRunRequest& request);

}

#endif
