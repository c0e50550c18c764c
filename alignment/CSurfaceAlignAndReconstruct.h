#ifndef TESSELA_CSURFACEALIGNANDRECONSTRUCT_H
#define TESSELA_CSURFACEALIGNANDRECONSTRUCT_H

// CSurfaceAlignAndReconstruct: one surface from a collection of scans of one object (a collection
// file read by CMarkedMeshCollection). One scan is the reference (role 1) and fixes the frame of
// the result. Every scan to align (role 0) is first moved onto the reference by a rigid
// least-squares fit of the landmarks that both scans mark as active (at least three, not in a
// line). Then six rounds alternate between reconstructing a regularised signed distance field
// from all scans merged and aligning every scan but the reference to the zero level of that field
// by implicit-surface ICP, with a volume size and a data weight that rise from round to round.
// The last field gives the merged surface; on request the surface is coloured from the scans'
// textured OBJ exports (the retexturing steps below).
//
// File names in the collection and landmark files are taken relative to InputDirectory; a name
// that is not found there is looked up next to the collection file, so a collection runs from any
// working folder. Every output goes to OutputDirectory, which ends with a separator.
//
// Output names: scan i is written, in the reference frame after the landmark fit, to
// OutputDirectory + prefix + (i + 10000) + "_" + short name of its mesh file + ".vtk", the prefix
// chosen by its role: 0 "ExtractedAreasAligned_", 1 "ReferenceMesh_", 2 "FixedMesh_",
// 3 "ICPReferenceMesh_". s(i) below is that name without directory and extension.
//
// Files of a run, all in OutputDirectory:
//   LandmarksAsSpheres_<10000+i>_<short name>.vtk  the landmarks of scan i as small spheres
//   s(i).vtk                                        scan i after the landmark fit
//   ImplicitParameters_it_<k>.txt                   the settings of round k (0..5)
//   Surface_NormalData_it_<k>.vtk, Surface_it_<k>.vtk, Surface_Weights_it_<k>.vtk,
//   Surface_Weights_it_<k>_cropped.vtk              round k's merged cloud and surfaces
//   RMSchange.csv                                   one line per aligning round (0..4): the mean
//                                                   squared move of the scans' centroids
//   s(i)_ICPAlign.vtk                               scan i as finally aligned
//   MultiMerged.vtk, MultiMerged_SDF.vti, MultiMerged_SDF_Bounds.vtk
//                                                   the last merged cloud, field and its box
//   MultiMergedSurface.vtk                          the merged surface
// and, with retexturing, the files listed with the retexturing steps below.

#include "io/CLandmarkCollection.h"
#include "io/CMarkedMeshCollection.h"

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkImageData;
class vtkLandmarkTransform;
class vtkPolyData;

namespace tessela
{

class CSurfaceAlignAndReconstruct
{
public:
  CSurfaceAlignAndReconstruct() = default;
  virtual ~CSurfaceAlignAndReconstruct() = default;
  CSurfaceAlignAndReconstruct(const CSurfaceAlignAndReconstruct&) = delete;
  CSurfaceAlignAndReconstruct& operator=(const CSurfaceAlignAndReconstruct&) = delete;

  // The whole collection run. False, after one line on standard error, when the collection
  // cannot be read or is unusable (no reference, a role outside 0..3, an output that would
  // replace an input), when the alignment rounds stop early, when the merged surface cannot be
  // extracted, when a requested retexturing step fails, or when a write fails. Scans that cannot
  // take part (unreadable, too few landmarks) are named on one line of standard error and left
  // out; the run goes on without them.
  bool Run(const std::string& collectionFile,
    const std::string& inputDirectory,
    const std::string& outputDirectory,
    bool retexture,
    int padVoxels);

  // The index of the first scan with role 1; -1 after "No reference mesh found" on standard
  // error.
  int FindReferenceMesh();

  // Scan i's mesh as read. When the mesh has point scalars and marker values other than just {0}
  // are given, only the points whose scalar matches a marker value are kept (as a point set with
  // their normals); dropScalars then removes the marker scalars. Null, after "Could not read
  // <file>" on standard error, when the file cannot be read.
  vtkSmartPointer<vtkPolyData> ReadMesh(int i, bool dropScalars);

  // The output name of scan i (see above); empty for a role outside 0..3 or an index outside the
  // collection.
  std::string GetOutputName(int i) const;

  // Colours mesh from scan i's textured export (Colors point scalars). False, with a message,
  // when the scan has no export or its colours cannot be transferred.
  bool RetextureFromScanTexture(int i, vtkPolyData* mesh);

  // Moves scan i onto the reference by the rigid fit of their common active landmarks and writes
  // it to GetOutputName(i). False (the mesh then is not written) when a landmark file or the mesh
  // cannot be read, when fewer than three common active landmarks exist, or when they lie in a
  // line; reason, when given, receives a short account of why.
  bool AlignByLandmarks(int referenceIndex, int i, std::string* reason = nullptr);

  // One point set of every non-null scan in list order: a vertex cell per point, the normals as
  // "Normals" and each point's scan index as double point scalars. False, after "No normals" on
  // standard error, when a scan has no point normals; output is then left as it was.
  bool MergeScans(const std::vector<vtkSmartPointer<vtkPolyData>>& scans, vtkPolyData* output);

  // The six reconstruct-and-align rounds over the scans written by the landmark step, then the
  // final outputs. False, after a line on standard error that names the step, when a round or
  // the final extraction fails (no final outputs then) or a write fails.
  bool AlignAndReconstruct(int padVoxels);

  // Writes the landmarks of scan i as spheres (radius 0.005 of their bounding-box diagonal;
  // inactive landmarks left out). False when the scan has no landmark file, it cannot be read,
  // or the file cannot be written.
  bool VisualiseLandmarks(int i);

  // Writes image to prefix + "_SDF.vti" and the box of its bounds to prefix + "_SDF_Bounds.vtk".
  bool WriteSignedDistanceField(vtkImageData* image, const std::string& prefix);

  // The rigid transform that takes scan i from its aligned place (s(i) + "_ICPAlign.vtk") back
  // to its pose as scanned (its mesh file), fitted to the points paired by index. Null, with a
  // message, when either cannot be read or their point counts differ.
  vtkSmartPointer<vtkLandmarkTransform> GetScanPoseTransform(int i);

  // --- Retexturing of the merged surface ---
  // Files, in OutputDirectory, with n = i + 10000 and s the short name of scan i's mesh file:
  //   MultiMergedSurface_Retextured.vtk        the merged surface coloured from the reference
  //   MultiMergedSurface_Retexture_<n>_<s>.vtk the merged surface in scan i's pose as scanned,
  //                                            coloured from scan i
  //   Transformation_<n>_<s>.txt               the 4x4 matrix of that move, one row per line
  //   MultiMergedSurface_CombinedRetexture.vtk the merged surface with the combined colours
  // Colours from the reference scan's export. False when it has none or a step fails.
  bool RetextureMergedSurface();
  // Colours a copy of the merged surface, moved into scan i's pose as scanned, from scan i's
  // export. True, doing nothing, for a scan without an export or one left out of the
  // reconstruction.
  bool RetextureFromScan(int i);
  // Per point, the brightest of the scans' colours (green, no texture, is skipped): the
  // channel-wise maximum over the scans whose luminance raises the running maximum.
  bool CombineRetexturedSurfaces();

  // --- Access for tests and callers ---
  const CMarkedMeshCollection& GetCollection() const { return this->Collection; }
  int GetReferenceIndex() const { return this->ReferenceIndex; }
  // Sets the collection, directories and the folder of the collection file without a run.
  void SetUp(const CMarkedMeshCollection& collection,
    const std::string& inputDirectory,
    const std::string& outputDirectory,
    const std::string& collectionDirectory = std::string());

protected:
  // InputDirectory + name when that file exists, else the collection file's folder + name when
  // that does, else InputDirectory + name (whose reading then fails with that name).
  std::string ResolveInputFile(const std::string& name) const;
  // s(i): the output name of scan i without directory and extension.
  std::string GetOutputShortName(int i) const;
  // Writes data by extension; on failure removes the partial file, prints "Could not write
  // <file>" on standard error, notes the failure in WriteFailed and returns false.
  bool WriteOutput(const std::string& fileName, vtkPolyData* data);
  // Removes, before a run writes them, the products an earlier run left under the same names,
  // so that a scan left out now is not read from a stale file. Inputs are never removed.
  void RemoveStaleOutputs() const;
  // Every input file name of the collection as it will be opened.
  std::vector<std::string> InputFiles() const;
  // Every output name of a run for this collection.
  std::vector<std::string> PlannedOutputs() const;

  CMarkedMeshCollection Collection;
  int ReferenceIndex = -1;
  std::string InputDirectory;
  std::string OutputDirectory;
  std::string CollectionDirectory;
  // Per scan: written by the landmark step of this run (so taken into the rounds). Empty when
  // no landmark step ran; then every scan whose file exists is taken.
  std::vector<bool> Prepared;
  // Per scan: its aligned file was written by this run's rounds. Empty before the rounds.
  std::vector<bool> Aligned;
  // Set by a failed write; the run ends as a failure.
  bool WriteFailed = false;
};

}

#endif
