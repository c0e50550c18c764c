/*
 * Prints a header that declares the counts, then the coordinates and the optional scalars as plain
 * text, in the order the header declared them.
 */
#include "io/vtkARANZWriter.h"

#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace tessela
{

vtkStandardNewMacro(vtkARANZWriter);

void vtkARANZWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkARANZWriter::WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file)
{
  const vtkIdType n = input->GetNumberOfPoints();
  // The cast gives null for scalars of another type, so the Value declaration and its numbers
  // below are left out together.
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
      // Only the first component of a scalar tuple is written.
      file.Print("%.8g\n", scalars->GetComponent(i, 0));
    }
  }
}

}
