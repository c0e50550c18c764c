#include "io/vtkRawPolyWriter.h"

#include "io/TextFileWriting.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>

vtkStandardNewMacro(vtkRawPolyWriter);

void vtkRawPolyWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "WriteNormals: " << this->WriteNormals << "\n";
  os << indent << "WriteScalars: " << this->WriteScalars << "\n";
}

void vtkRawPolyWriter::WriteData()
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

  vtkDataArray* normals = this->WriteNormals ? input->GetPointData()->GetNormals() : nullptr;
  vtkDoubleArray* scalars = this->WriteScalars
                              ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())
                              : nullptr;
  vtkPoints* points = input->GetPoints();
  const vtkIdType n = input->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    file.Print("%.8g %.8g %.8g", p[0], p[1], p[2]);
    if (normals)
    {
      double normal[3];
      normals->GetTuple(i, normal);
      file.Print(" %.8g %.8g %.8g", normal[0], normal[1], normal[2]);
    }
    if (scalars)
    {
      file.Print(" %.8g", scalars->GetComponent(i, 0));
    }
    file.Print("\n");
  }
  if (!file.Close())
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro("Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
  }
}
