#ifndef TESSELA_CTESSELAR_H
#define TESSELA_CTESSELAR_H

// CTesselar: the stateless run driver. Each run takes the command-line record and returns true
// on success; a failing run has printed one line on standard error.

#include "driver/RunOptions.h"

#include <string>

class vtkPolyData;

class CTesselar
{
public:
  CTesselar() = default;
  virtual ~CTesselar() = default;

  // One scan to one surface, plus the products asked for.
  bool RunSingleScan(const RunOptions& options);
  // A stored distance field (MetaImage or NIfTI) meshed and remeshed.
  bool RunDistanceFieldMeshing(const RunOptions& options);
  // A list of scans merged, reconstructed and aligned.
  bool RunMultiMerge(const RunOptions& options);
  // An XML collection of scans aligned by landmarks, merged and reconstructed.
  bool RunCollection(const RunOptions& options);

  // Gives every point of cloud the unit normal towards the camera position read from the text
  // file (three numbers); a point at the camera gets the zero vector. Replaces any normals.
  bool ComputeCameraNormals(const std::string& cameraFile, vtkPolyData* cloud);
};

#endif
