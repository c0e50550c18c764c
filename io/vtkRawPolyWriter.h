#ifndef TESSELA_VTKRAWPOLYWRITER_H
#define TESSELA_VTKRAWPOLYWRITER_H

// vtkRawPolyWriter: writes the points of poly-data as text columns, one point per line:
// "x y z", followed by " nx ny nz" when WriteNormals is on and the data have point normals, and
// by " s" when WriteScalars is on and the point scalars are a double array. Numbers have eight
// significant digits; cells are not written. vtkPolyDataTextReader reads the result back.
//
// FileName, Write and the error codes are those of vtkTextPolyDataWriter: a writer without input
// points, without a file name or unable to create or fill the file raises a toolkit error, sets
// the error code and Write returns 0. A file left incomplete by a failed write is deleted.
//
// Properties:
//   WriteNormals  append the point normal to each line; default 0 (off).
//   WriteScalars  append the point scalar to each line; default 0 (off).

#include "io/vtkTextPolyDataWriter.h"

namespace tessela
{

class vtkRawPolyWriter : public vtkTextPolyDataWriter
{
public:
  static vtkRawPolyWriter* New();
  vtkTypeMacro(vtkRawPolyWriter, vtkTextPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetMacro(WriteNormals, vtkTypeBool);
  vtkGetMacro(WriteNormals, vtkTypeBool);
  vtkBooleanMacro(WriteNormals, vtkTypeBool);

  vtkSetMacro(WriteScalars, vtkTypeBool);
  vtkGetMacro(WriteScalars, vtkTypeBool);
  vtkBooleanMacro(WriteScalars, vtkTypeBool);

  vtkRawPolyWriter(const vtkRawPolyWriter&) = delete;
  void operator=(const vtkRawPolyWriter&) = delete;

protected:
  vtkRawPolyWriter() = default;
  ~vtkRawPolyWriter() override = default;

  void WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file) override;

  vtkTypeBool WriteNormals = 0;
  vtkTypeBool WriteScalars = 0;
};

}

#endif
