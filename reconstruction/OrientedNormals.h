#ifndef TESSELA_ORIENTEDNORMALS_H
#define TESSELA_ORIENTEDNORMALS_H

// The oriented-normal stage of a reconstruction: normals estimated by PCA (Hoppe 1992) where the
// input has none or they are not trusted, oriented consistently by voting within cliques of
// neighbouring points, and the noise (isolated points, small groups) removed on the way. Every
// function returns a new cloud owned by the caller, or null after a line on standard error when
// nothing usable is left (fewer than 5 oriented points, or no normals for a signed field). Above
// WriteLevel 2 the PCA normals are written to pcaFileName.

#include "reconstruction/ReconstructionSettings.h"

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

namespace tessela
{

// The oriented cloud of the input as its InputType asks: points go through cleaning, PCA and
// voting; data with normals (and meshes, with their polygon normals) through PCA and voting only
// as EstimateNormals and ConnectedComponentAnalysis say. knownInputType is false, and the result
// null, for an InputType outside 0..5.
vtkSmartPointer<vtkPolyData> OrientNormalsOfInput(vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName,
  bool& knownInputType);

// Points without (usable) normals: clean, PCA normals, voting (against the input's own normals
// when the input has approximate normals and UseReferenceNormalsInVoting is set).
vtkSmartPointer<vtkPolyData> OrientPointCloudNormals(vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName);

// Data that brings its own normals (source, the input or the input with polygon normals): PCA and
// voting only as the flags ask.
vtkSmartPointer<vtkPolyData> OrientSurfaceNormals(vtkPolyData* source,
  vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName);

// The mesh with consistent polygon-derived point normals, for a mesh that has none.
vtkSmartPointer<vtkPolyData> WithPolygonNormals(vtkPolyData* mesh);

}

#endif
