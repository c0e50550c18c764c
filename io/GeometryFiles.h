#ifndef TESSELA_GEOMETRYFILES_H
#define TESSELA_GEOMETRYFILES_H

// Reading and writing points and surfaces by file extension (lower-cased): the toolkit's readers
// and writers, and the program's own text formats.

#include <string>

class vtkPolyData;

// A new poly-data owned by the caller (release it with Delete or hand it to a smart pointer with
// TakeReference), or null when the file cannot be read.
vtkPolyData* ReadGeometry(const std::string& fileName);

// Writes data by the extension of fileName; writeNormals and writeScalars matter only for "txt".
bool WriteGeometry(const std::string& fileName,
  vtkPolyData* data,
  bool writeNormals = false,
  bool writeScalars = false);

// The toolkit's legacy poly-data writer with its defaults; used for intermediate ".vtk" files.
bool WriteLegacyPolyData(vtkPolyData* data, const std::string& fileName);

#endif
