/*
 * Prints one text row per point with the columns the two switches ask for. The base class calls
 * WriteText after checking that there are points, and looks for failed writes when it closes the
 * file, so the loop carries no error handling.
 */
#include "io/vtkRawPolyWriter.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace tessela
{

vtkStandardNewMacro(vtkRawPolyWriter);

void vtkRawPolyWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "WriteNormals: " << this->WriteNormals << "\n";
  os << indent << "WriteScalars: " << this->WriteScalars << "\n";
}

void vtkRawPolyWriter::WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file)
{
  vtkDataArray* normals = this->WriteNormals ? input->GetPointData()->GetNormals() : nullptr;
  // The cast gives null for scalars of another type, which leaves the column out of every row.
  vtkDoubleArray* scalars = this->WriteScalars
                              ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())
                              : nullptr;
  vtkPoints* points = input->GetPoints();
  const vtkIdType n = input->GetNumberOfPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    // Eight digits turn 1234567.891 into 1234567.9.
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
}

}
