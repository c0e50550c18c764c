/*
 * Wraps a subclass's WriteText in the checks, creation and closing of the file, with an error code
 * for each way to fail. The tests come before creation, so a request without points or name
 * touches no file.
 */
#include "io/vtkTextPolyDataWriter.h"

#include <vtkErrorCode.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

void vtkTextPolyDataWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkTextPolyDataWriter::WriteData()
{
  vtkPolyData* input = this->GetInput();
  if (!input || input->GetNumberOfPoints() < 1)
  {
    // Without a code Write would report success for a file that was never made.
    vtkErrorMacro("No data to write!");
    this->SetErrorCode(vtkErrorCode::UnknownError);
    return;
  }
  if (!this->FileName)
  {
    vtkErrorMacro("Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return;
  }
  TextFileWriting::OutputFile file(this->FileName);
  if (!file.IsOpen())
  {
    vtkErrorMacro("Couldn't open file: " << this->FileName);
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return;
  }
  this->WriteText(input, file);
  // WriteText returns nothing, so a failed write is noticed here.
  if (!file.Close())
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro("Ran out of disk space; deleting file: " << this->FileName);
    // Deleting follows closing because some platforms refuse to remove an open file.
    std::remove(this->FileName);
  }
}

}
