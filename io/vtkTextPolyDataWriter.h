#ifndef TESSELA_VTKTEXTPOLYDATAWRITER_H
#define TESSELA_VTKTEXTPOLYDATAWRITER_H

// vtkTextPolyDataWriter: what the text writers of point data share around their own lines.
// WriteData checks that the input has points and that a file name is set, creates the file,
// lets the subclass write its lines (WriteText) and closes the file. A failure at any step
// raises a toolkit error and sets the error code, so that Write returns 0: UnknownError without
// input points ("No data to write!"), NoFileNameError without a file name, CannotOpenFileError
// when the file cannot be created, and OutOfDiskSpaceError when a write or the close fails; the
// incomplete file is then deleted, so that no half-written file is taken for a result.
//
// FileName, Write and the error codes are those of vtkPolyDataWriter. No properties of its own.

#include "io/TextFileWriting.h"

#include <vtkPolyDataWriter.h>

namespace tessela
{

class vtkTextPolyDataWriter : public vtkPolyDataWriter
{
public:
  vtkAbstractTypeMacro(vtkTextPolyDataWriter, vtkPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkTextPolyDataWriter(const vtkTextPolyDataWriter&) = delete;
  void operator=(const vtkTextPolyDataWriter&) = delete;

protected:
  vtkTextPolyDataWriter() = default;
  ~vtkTextPolyDataWriter() override = default;

  void WriteData() final;
  // Writes the file's lines for input, which has at least one point.
  virtual void WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file) = 0;
};

}

#endif
