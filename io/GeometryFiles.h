#ifndef TESSELA_GEOMETRYFILES_H
#define TESSELA_GEOMETRYFILES_H

// Reading and writing points and surfaces by file extension (lower-cased): the toolkit's readers
// and writers, and the program's own text formats.

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>

namespace tessela
{

// The points or surface in fileName, or null when the file cannot be read. Keep the result in a
// vtkSmartPointer: it holds the only reference, so a raw pointer taken from a temporary result
// dangles at once.
vtkSmartPointer<vtkPolyData> ReadGeometry(const std::string& fileName);

// The writers take the file name first, like ReadGeometry and the other file functions here.

// Writes data by the extension of fileName; writeNormals and writeScalars matter only for "txt".
bool WriteGeometry(const std::string& fileName,
  vtkPolyData* data,
  bool writeNormals = false,
  bool writeScalars = false);

// The toolkit's legacy poly-data writer with its defaults; used for intermediate ".vtk" files.
bool WriteLegacyPolyData(const std::string& fileName, vtkPolyData* data);

}

#endif
