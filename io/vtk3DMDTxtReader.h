#ifndef TESSELA_VTK3DMDTXTREADER_H
#define TESSELA_VTK3DMDTXTREADER_H

// vtk3DMDTxtReader: reads the text export of 3DMD scanners into a point cloud.
//
// Lines before the first one containing "position" are skipped. From that line on, every line
// that contains "position" describes one point: after its lower-case words (all letters but 'e'
// and 'w'), parentheses, '=', ',', ':' and ';' are blanked, it holds an index, x y z, a normal
// nx ny nz, a value s, one more number and an integer. A line whose ten numbers do not all
// convert ends the reading, as does a number too large for a double, which also fails the
// request.
//
// Output: the points with one vertex cell each, unit normals "Normals" (a zero normal stays
// zero) and the values s as unnamed double point scalars.
//
// Properties:
//   FileName  file to read; no default.

#include "io/vtkTextPolyDataReader.h"

namespace tessela
{

class vtk3DMDTxtReader : public vtkTextPolyDataReader
{
public:
  static vtk3DMDTxtReader* New();
  vtkTypeMacro(vtk3DMDTxtReader, vtkTextPolyDataReader);

  vtk3DMDTxtReader(const vtk3DMDTxtReader&) = delete;
  void operator=(const vtk3DMDTxtReader&) = delete;

protected:
  vtk3DMDTxtReader() = default;
  ~vtk3DMDTxtReader() override = default;

  int ReadText(std::istream& file, vtkPolyData* output) override;
};

}

#endif
