#include "io/vtkARANZWriter.h"

#include "io/TextFileWriting.h"

#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>

vtkStandardNewMacro(vtkARANZWriter);

void vtkARANZWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkARANZWriter::WriteData()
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

  const vtkIdType n = input->GetNumberOfPoints();
  vtkDoubleArray* scalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  const long long count = static_cast<long long>(n);
  file.Print("%%ARANZ-1.0\n[index]\nLocation Double 3 %lld;\n", count);
  if (scalars)
  {
    file.Print("Value Double %lld;\n", count);
  }
  file.Print("[ascii]\n");
  vtkPoints* points = input->GetPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    file.Print("%.8g\n%.8g\n%.8g\n", p[0], p[1], p[2]);
  }
  if (scalars)
  {
    for (vtkIdType i = 0; i < n; ++i)
    {
      file.Print("%.8g\n", scalars->GetComponent(i, 0));
    }
  }
  if (!file.Close())
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro("Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
  }
}
