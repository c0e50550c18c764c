#ifndef TESSELA_VTKTEXTPOLYDATAREADER_H
#define TESSELA_VTKTEXTPOLYDATAREADER_H

// vtkTextPolyDataReader: what the text readers of point data share: the FileName property, no
// input ports, and opening the file. RequestData opens FileName in binary mode, so that line ends
// arrive as written, and hands the stream to the subclass's ReadText. Without a file name, or
// when the file cannot be opened, it raises a toolkit error ("A FileName must be specified.",
// "File <name> not found") and the request fails.
//
// Properties:
//   FileName  file to read; no default.

#include <vtkPolyDataAlgorithm.h>

#include <istream>

namespace tessela
{

class vtkTextPolyDataReader : public vtkPolyDataAlgorithm
{
public:
  vtkAbstractTypeMacro(vtkTextPolyDataReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  vtkTextPolyDataReader(const vtkTextPolyDataReader&) = delete;
  void operator=(const vtkTextPolyDataReader&) = delete;

protected:
  vtkTextPolyDataReader();
  ~vtkTextPolyDataReader() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  // Reads the opened file into output: 1 on success; 0 on failure, after a toolkit error where
  // there is something to say.
  virtual int ReadText(std::istream& file, vtkPolyData* output) = 0;

  // The label PrintSelf puts before the file name; the ARANZ reader has always printed its own.
  virtual const char* FileNameLabel() const { return "FileName"; }

  char* FileName = nullptr;
};

}

#endif
