#ifndef TESSELA_VTKARANZWRITER_H
#define TESSELA_VTKARANZWRITER_H

// vtkARANZWriter: writes the points of poly-data, and their double point scalars when there are
// any, in the ASCII variant of the ARANZ scanner format that vtkARANZReader reads:
//
//   %ARANZ-1.0
//   [index]
//   Location Double 3 <n>;
//   Value Double <n>;          (only with double point scalars)
//   [ascii]
//
// followed by x, y and z of every point, one number per line, and then every scalar, each with
// eight significant digits. Normals, cells and other arrays are not written.
//
// FileName, Write and the error codes are those of vtkTextPolyDataWriter: a writer without input
// points, without a file name or unable to create or fill the file raises a toolkit error, sets
// the error code and Write returns 0. A file left incomplete by a failed write is deleted.

#include "io/vtkTextPolyDataWriter.h"

namespace tessela
{

class vtkARANZWriter : public vtkTextPolyDataWriter
{
public:
  static vtkARANZWriter* New();
  vtkTypeMacro(vtkARANZWriter, vtkTextPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkARANZWriter(const vtkARANZWriter&) = delete;
  void operator=(const vtkARANZWriter&) = delete;

protected:
  vtkARANZWriter() = default;
  ~vtkARANZWriter() override = default;

  void WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file) override;
};

}

#endif
