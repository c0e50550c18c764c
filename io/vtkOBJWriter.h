#ifndef TESSELA_VTKOBJWRITER_H
#define TESSELA_VTKOBJWRITER_H

// vtkOBJWriter: writes poly-data as a Wavefront OBJ file with one group "grp1" and the material
// "mtlNONE": "v" lines for the points, "vn" for point normals and "vt" for texture
// coordinates when the data have them, then "p" lines for vertex cells, "l" for lines and "f"
// for polygons and for the triangles of strips. Indices are 1-based; a polygon corner is
// written as i/i/i with normals and texture coordinates, i//i with normals only, i/i with
// texture coordinates only and i otherwise. Numbers use the stream's default six significant
// digits. Strip triangle k names the strip's points k, k+1, k+2 for even k and k+1, k, k+2 for
// odd k, the toolkit's own decomposition, so that a strip's triangles keep one orientation.
//
// The writing happens in the request (Update). A missing input or file name, a file that cannot
// be created and a failed write raise a toolkit error, fail the request and set the error code
// (vtkErrorCode); a file left incomplete by a failed write is deleted.
//
// The toolkit ships a class of the same name, so this one lives in the namespace tessela; its
// class name for the toolkit is still "vtkOBJWriter".
//
// Properties:
//   FileName  file to write; no default.

#include <vtkPolyDataAlgorithm.h>

namespace tessela
{
class vtkOBJWriter : public vtkPolyDataAlgorithm
{
public:
  static vtkOBJWriter* New();
  vtkTypeMacro(vtkOBJWriter, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  vtkOBJWriter(const vtkOBJWriter&) = delete;
  void operator=(const vtkOBJWriter&) = delete;

protected:
  vtkOBJWriter();
  ~vtkOBJWriter() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
};
}

#endif
