/*
 * Holds the file name and opens the file, then passes the stream and the output to the subclass's
 * ReadText, whose result becomes that of the request.
 */
#include "io/vtkTextPolyDataReader.h"

#include <vtkInformationVector.h>
#include <vtkPolyData.h>

#include <fstream>

namespace tessela
{

vtkTextPolyDataReader::vtkTextPolyDataReader()
{
  // The algorithm base class would otherwise expect one input.
  this->SetNumberOfInputPorts(0);
}

vtkTextPolyDataReader::~vtkTextPolyDataReader()
{
  // Frees the copy that the string setter made.
  this->SetFileName(nullptr);
}

void vtkTextPolyDataReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << this->FileNameLabel() << ": " << (this->FileName ? this->FileName : "(none)")
     << "\n";
}

int vtkTextPolyDataReader::RequestData(vtkInformation*,
  vtkInformationVector**,
  vtkInformationVector* outputVector)
{
  if (!this->FileName)
  {
    vtkErrorMacro("A FileName must be specified.");
    return 0;
  }
  std::ifstream file(this->FileName, std::ios::binary);
  if (!file)
  {
    vtkErrorMacro("File " << this->FileName << " not found");
    return 0;
  }
  return this->ReadText(file, vtkPolyData::GetData(outputVector, 0));
}

}
