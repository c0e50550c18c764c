#ifndef TESSELA_SINGLESCANRUN_H
#define TESSELA_SINGLESCANRUN_H

// The single-scan run: one scan read, reconstructed, its surfaces turned to face outwards and
// written with the products asked for, and the share of the scan the surface leaves out reported
// ("Points left out: N of M (p %) farther than d from the surface").
//
// Files, for OutputName "Result.ext": Result.ext (the cropped surface), Result_FullSurface.ext,
// Result_NormalData.ext, Result_AgressiveCrop.ext, Result_DistanceField.mhd and .nii,
// Result_DistanceField_mask.mhd. An OutputName without extension computes the field only.
//
// Which way the surfaces face (see SurfaceOrientation) is printed as one line. For points
// without normals (input type 0) the normals face a sensor when one is known: the camera file's,
// else the one the input file records, else the origin when the scan looks like a single view
// from there (see SensorViewpoint).

#include "reconstruction/ReconstructionSettings.h"
#include "reconstruction/SurfaceCropping.h"

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

namespace tessela
{

struct SingleScanRequest
{
  std::string InputName;
  std::string OutputName;
  std::string CameraFile;          // three numbers; empty for none
  int MaxPoints = -1;              // the scan is thinned to this many points; < 1 keeps all
  bool WriteFullSurface = false;   // Result_FullSurface
  bool WriteNormalData = false;    // Result_NormalData
  bool WriteDistanceField = false; // Result_DistanceField.mhd and .nii
  double DistanceMaskValue = -1.0; // > 0 writes the band |d| <= value as a mask
  ReconstructionSettings Settings;
};

// True on success; a failing run has printed one line on standard error. No output may name the
// input. Reads the scan, thins it (ThinScanCloud), reconstructs it (ReconstructSingleScan) and
// writes the products.
bool RunSingleScan(const SingleScanRequest& request);

class CReconstructionPipeline;

// A copy of data, thinned to maxPoints points when maxPoints is 1 or more ("Reduced  cloud from
// <n> to <m> points").
vtkSmartPointer<vtkPolyData> ThinScanCloud(vtkPolyData* data, int maxPoints);

// The part of the single-scan run that works in memory, shared by the file run and the Python
// module so that both give the same surfaces: reconstructs cloud with settings in pipeline, turns
// the surfaces to face outwards (cameraNormals: the cloud's normals point at the camera) and
// counts the points the surface leaves out, into leftOut when given (left as it is when they
// cannot be counted). The products stay in pipeline. True on success; false after one line on
// standard error, for an empty surface among others. Without surface extraction in the settings
// only the field is made.
bool ReconstructSingleScan(vtkPolyData* cloud,
  const ReconstructionSettings& settings,
  bool cameraNormals,
  CReconstructionPipeline& pipeline,
  LeftOutPoints* leftOut);

// Gives every point of cloud the unit normal towards the camera position read from the text
// file (three numbers); a point at the camera gets the zero vector. Replaces any normals.
bool ComputeCameraNormals(const std::string& cameraFile, vtkPolyData* cloud);

// The camera position of a camera file (three finite numbers); false after one line on standard
// error when the file cannot be opened or read.
bool ReadCameraFile(const std::string& cameraFile, double position[3]);

// Gives every point of cloud the unit normal towards position (the zero vector at position
// itself), replacing any normals.
void ComputeSensorNormals(const double position[3], vtkPolyData* cloud);

// The sensor position a scan's file records (a PCD file's VIEWPOINT), true when there is one
// that says something: the identity pose, which PCL writes when no sensor pose was recorded, is
// taken as none.
bool GetRecordedSensorPosition(vtkPolyData* data, double position[3]);

}

#endif
