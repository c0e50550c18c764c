#ifndef TESSELA_SINGLESCANRUN_H
#define TESSELA_SINGLESCANRUN_H

// The single-scan run: one scan read, reconstructed, its surfaces turned to face outwards and
// written with the products asked for, and the share of the scan the surface leaves out reported
// ("Points left out: N of M (p %) farther than d from the surface").
//
// Files, for OutputName "Result.ext": Result.ext (the cropped surface), Result_FullSurface.ext,
// Result_NormalData.ext, Result_AgressiveCrop.ext, Result_DistanceField.mhd and .nii,
// Result_DistanceField_mask.mhd. An OutputName without extension computes the field only.

#include "reconstruction/ReconstructionSettings.h"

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
// input.
bool RunSingleScan(const SingleScanRequest& request);

// Gives every point of cloud the unit normal towards the camera position read from the text
// file (three numbers); a point at the camera gets the zero vector. Replaces any normals.
bool ComputeCameraNormals(const std::string& cameraFile, vtkPolyData* cloud);

}

#endif
