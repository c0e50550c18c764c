#ifndef TESSELA_CRECONSTRUCTIONPIPELINE_H
#define TESSELA_CRECONSTRUCTIONPIPELINE_H

// CReconstructionPipeline: one reconstruction's settings and its products. Reconstruct copies a
// settings record in, releases the previous products and runs the stages in order, stopping at
// the first failure: point statistics, oriented normals, the multilevel distance field and, when
// ExtractSurface is set, iso-surface extraction and cropping. Each stage stores its product
// here; a stage that finds its product already present skips its work. The products are owned
// by the pipeline and released by the next reconstruction or by the destructor; the accessors
// hand them out without transferring ownership. The work of the normal stage lives in
// OrientedNormals, that of the distance-field stage in CMultilevelDistanceField.

#include "reconstruction/ReconstructionSettings.h"

#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

namespace tessela
{

class CReconstructionPipeline
{
public:
  CReconstructionPipeline();
  virtual ~CReconstructionPipeline();
  CReconstructionPipeline(const CReconstructionPipeline&) = delete;
  CReconstructionPipeline& operator=(const CReconstructionPipeline&) = delete;

  // The whole reconstruction of a cloud; false at the first failing stage, whose products so far
  // stay in place.
  bool Reconstruct(const ReconstructionSettings& settings, vtkPolyData* cloud);
  // The reconstruction up to the distance field, whatever ExtractSurface says.
  bool ReconstructField(const ReconstructionSettings& settings, vtkPolyData* cloud);

  // Writes one "key value" line per reported setting. An empty name writes
  // OutputDir + ShortInputName + "_parameters.txt".
  void WriteParameterReport(const std::string& fileName = std::string()) const;

  // --- Stages, in the order Reconstruct runs them ---
  // Neighbour-distance statistics of InputCloud and, when AdaptiveParameters is on, the
  // spacing-dependent settings derived from them.
  bool ComputePointCloudStatistics();
  // NormalData: the input with estimated, oriented normals and the noise removed.
  bool ComputeOrientedNormals();
  // DistanceField: the signed distance field regularised over the refinement levels.
  bool ComputeDistanceField();
  // FullSurface: the checked, repaired and remeshed iso-surface of DistanceField.
  bool ExtractIsoSurface();
  // Surface (and AggressiveCroppedSurface): FullSurface cropped to the data.
  bool CropSurface();

  ReconstructionSettings& GetSettings() { return this->Settings; }
  const ReconstructionSettings& GetSettings() const { return this->Settings; }

  // The median nearest-neighbour spacing of InputCloud that the statistics stage measured in
  // this reconstruction (measured in the working frame, so equal to the input's up to rounding);
  // 0 when the stage has not measured it.
  double GetMedianPointSpacing() const { return this->MedianPointSpacing; }

  vtkPolyData* GetInputCloud() const { return this->InputCloud; }
  vtkPolyData* GetNormalData() const { return this->NormalData; }
  vtkImageData* GetDistanceField() const { return this->DistanceField; }
  vtkPolyData* GetFullSurface() const { return this->FullSurface; }
  vtkPolyData* GetSurface() const { return this->Surface; }
  vtkPolyData* GetAggressiveCroppedSurface() const { return this->AggressiveCroppedSurface; }

  // Releases every product that is set.
  void ReleaseProducts();

  // --- The sensor a single view was taken from (see SensorViewpoint) ---
  // Where the scan was taken from, in the input's coordinates: the normal stage then turns the
  // voted normals of points without normals (InputType 0) to face it.
  void SetSensorPosition(const double position[3]);
  // Whether the normal stage may guess the sensor at the origin of the input's coordinates for
  // points without normals when no position is set; off by default.
  void SetEstimateSensorPosition(bool estimate) { this->EstimateSensorPosition = estimate; }
  // Whether the extraction remeshes only what the crop can keep (the surface near the data,
  // with a margin) instead of the whole level set; the cropped Surface is the same either way,
  // but FullSurface is then the trimmed remeshed surface. Off by default; runs that do not hand
  // out the full surface switch it on.
  void SetRemeshOnlyKept(bool only) { this->RemeshOnlyKept = only; }
  bool GetRemeshOnlyKept() const { return this->RemeshOnlyKept; }
  // What the last normal stage's normals face: no sensor, the position set, or the guess.
  enum class SensorUse
  {
    None,
    Given,
    Estimated,
  };
  SensorUse GetSensorUse() const { return this->UsedSensor; }
  // The position the normals face, in the input's coordinates (meaningful unless None).
  const double* GetUsedSensorPosition() const { return this->UsedSensorPosition; }

  // --- Further helpers of the extraction stage ---
  // The contour value of the extraction and, in report, the line that says how it was chosen:
  // IsoValue when the field is signed or an iso-value was given, else the given voxel spacing of
  // the unsigned field (whose contour at 0 would be the degenerate data surface itself).
  double SelectIsoValue(double spacing, std::string& report) const;

  // --- Further helpers of the cropping stage ---
  // Where the normal stage leaves its oriented cloud: OutputDir + ShortInputName +
  // "_Orientednormals.vtk" ("_Orientednormals_cut.vtk" with UseLeavePatchOut, else
  // "_Orientednormals_Noise.vtk" with AddNoise).
  std::string OrientedNormalsFileName() const;

  // The centre of the bounding box of the last reconstruction's cloud. The stages work on the
  // cloud moved by minus this offset, so that a scan far from the origin keeps the precision of
  // one at the origin (single-precision toolkit filters would otherwise round its coordinates
  // to a sizeable fraction of the point spacing); Reconstruct and ReconstructField move every
  // product back before they return, so callers always see the input's own coordinates.
  const double* GetWorkingFrameOffset() const { return this->WorkingFrameOffset; }

protected:
  // Copies the settings in, releases the products and copies the cloud into InputCloud.
  bool BeginReconstruction(const ReconstructionSettings& settings, vtkPolyData* cloud);
  // Moves InputCloud so that the centre of its bounding box is at the origin, and keeps the
  // offset that RestoreInputFrame undoes.
  void MoveToWorkingFrame();
  // The three stages every reconstruction runs; for a reconstruction that goes on to extract a
  // surface, the triangle budget is checked once the cloud's statistics are known.
  bool RunFieldStages(bool surfaceFollows);
  // False, with one line on standard error, when the uniform remeshing of the surface would aim
  // at an edge length that asks for more triangles than the mesh kernel can hold (see
  // TriangleBudget.h); true for runs that remesh otherwise or not at all.
  bool CheckTriangleBudget() const;
  // Moves the products that exist from the working frame back to the input's coordinates.
  void RestoreInputFrame();
  // The points whose neighbourhood counts as covered by data: the input cloud (every scanned
  // point, also those the normal stage set aside), or for a resumed run without it the oriented
  // points.
  vtkPolyData* CoveringPoints() const;
  // Moves the vertices of FullSurface onto a local fit of the oriented points, within a fraction
  // of the field's voxel spacing (SurfacePointFit.h), and reports how many moved.
  void FitSurfaceToData();
  // Turns the voted normals of points without normals to face the sensor, set or guessed.
  void FaceSensor(vtkPolyData* normalData);

  ReconstructionSettings Settings;
  vtkSmartPointer<vtkPolyData> InputCloud;
  vtkSmartPointer<vtkPolyData> NormalData;
  vtkSmartPointer<vtkImageData> DistanceField;
  vtkSmartPointer<vtkPolyData> FullSurface;
  vtkSmartPointer<vtkPolyData> Surface;
  vtkSmartPointer<vtkPolyData> AggressiveCroppedSurface;
  double WorkingFrameOffset[3] = { 0.0, 0.0, 0.0 };
  double MedianPointSpacing = 0.0;
  bool HasSensorPosition = false;
  double SensorPosition[3] = { 0.0, 0.0, 0.0 };
  bool EstimateSensorPosition = false;
  bool RemeshOnlyKept = false;
  SensorUse UsedSensor = SensorUse::None;
  double UsedSensorPosition[3] = { 0.0, 0.0, 0.0 };
};

}

#endif
