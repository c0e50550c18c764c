#ifndef TESSELA_VTKARANZREADER_H
#define TESSELA_VTKARANZREADER_H

// vtkARANZReader: reads the ASCII variant of the ARANZ scanner export into poly-data.
//
// The file starts with the line "%ARANZ-1.0", ignores everything up to a line "[index]", then
// takes declarations, one per line, up to "[ascii]": "Location <type> <components> <n>" (the
// vertex count), "Tri <type> <components> <t>" (triangle count), "Value" (one value per vertex)
// and "Gradient" (one vector per vertex). The data follow as white-space separated numbers: n
// vertices (x y z), then the values, the gradients and the triangles (three 0-based vertex
// indices each), in that order. Binary data ("[binary]") are not supported.
//
// Output: the vertices as points, with one vertex cell each when the file has no triangles; the
// values as unnamed double point scalars; the gradients as unit normals "Normals" (a zero vector
// stays zero) or, with GradientAsLines, as a line from each vertex to vertex + gradient; the
// triangles as polygons. A malformed file, a triangle naming a vertex that does not exist, or a
// number too large for a double fails the request with a toolkit error and leaves the output
// empty.
//
// Properties:
//   FileName         file to read; no default.
//   GradientAsLines  0 (default): gradients become unit normals; 1: gradients become line cells
//                    and each line's end point is appended as a new point.

#include "io/vtkTextPolyDataReader.h"

namespace tessela
{

class vtkARANZReader : public vtkTextPolyDataReader
{
public:
  static vtkARANZReader* New();
  vtkTypeMacro(vtkARANZReader, vtkTextPolyDataReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetMacro(GradientAsLines, vtkTypeBool);
  vtkGetMacro(GradientAsLines, vtkTypeBool);
  vtkBooleanMacro(GradientAsLines, vtkTypeBool);

  vtkARANZReader(const vtkARANZReader&) = delete;
  void operator=(const vtkARANZReader&) = delete;

protected:
  vtkARANZReader() = default;
  ~vtkARANZReader() override = default;

  int ReadText(std::istream& file, vtkPolyData* output) override;

  // A second error after a "Read error" in the data: how many of the declared items (what)
  // were read and where the numbers stopped. Nothing for a number out of range, whose message
  // says it all.
  void ReportWhere(const std::string& where,
    bool notFinite,
    const char* what,
    long long read,
    long long declared);
  const char* FileNameLabel() const override { return "File Name"; }

  vtkTypeBool GradientAsLines = 0;
};

}

#endif
