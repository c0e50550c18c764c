#ifndef TESSELA_DISTANCEFIELDMESHING_H
#define TESSELA_DISTANCEFIELDMESHING_H

// The distance-field run: a stored field (MetaImage or NIfTI) contoured by marching cubes at the
// chosen iso-value, remeshed onto that level, turned to face the field's positive side and
// written in the file's own coordinates.

#include <string>

class vtkImageData;
class vtkPolyData;

namespace tessela
{

struct DistanceFieldMeshingRequest
{
  std::string InputName; // ".mhd" or ".nii"
  std::string OutputName;
  bool SignedDistance = true;    // false: an unsigned field, contoured one voxel from the data
  double IsoValue = 0.0;         // 0 chooses by the field's kind
  double EdgeLength = -1.0;      // target edge length; <= 0 the mean edge length
  bool LargestPieceOnly = false; // keep only the largest connected piece
};

// True on success; a failing run has printed one line on standard error.
bool RunDistanceFieldMeshing(const DistanceFieldMeshingRequest& request);

// The part of the run that works in memory: contours volume (point scalars) with the iso-value,
// edge length and piece choice of request, remeshes and orients the surface into surface, in the
// volume's own coordinates. request.InputName only names the field in messages. True on success;
// false after one line on standard error.
bool MeshDistanceField(vtkImageData* volume,
  const DistanceFieldMeshingRequest& request,
  vtkPolyData* surface);

}

#endif
