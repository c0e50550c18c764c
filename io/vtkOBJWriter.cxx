/*
 * Turns one poly-data into text in a single pass of the request: points first, then the optional
 * normals and texture coordinates, then the cells that refer to them. The presence of the two
 * attribute arrays is turned into flags that decide the shape of each corner, which WriteCorner
 * prints for WriteCells and for the strip loop alike. The output stream remembers a failure, so
 * the writes are not checked one by one but together after the file is closed.
 */
#include "io/vtkOBJWriter.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>
#include <fstream>

namespace tessela
{
vtkStandardNewMacro(vtkOBJWriter);

namespace
{
// How the corners of a face are written, by the attributes the data carry.
void WriteCorner(std::ostream& out, vtkIdType pointId, bool normals, bool textureCoordinates)
{
  // OBJ counts from 1, so point id 0 is written as 1. The same number serves position, texture
  // coordinate and normal because each list is written in point order, one entry per point.
  const vtkIdType i = pointId + 1;
  if (normals && textureCoordinates)
  {
    out << i << "/" << i << "/" << i << " ";
  }
  else if (normals)
  {
    out << i << "//" << i << " ";
  }
  else if (textureCoordinates)
  {
    out << i << "/" << i << " ";
  }
  else
  {
    out << i << " ";
  }
}

void WriteCells(std::ostream& out,
  vtkCellArray* cells,
  const char* keyword,
  bool normals,
  bool textureCoordinates)
{
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  for (cells->InitTraversal(); cells->GetNextCell(count, ids);)
  {
    out << keyword;
    for (vtkIdType j = 0; j < count; ++j)
    {
      WriteCorner(out, ids[j], normals, textureCoordinates);
    }
    out << "\n";
  }
}
}

vtkOBJWriter::vtkOBJWriter()
{
  // The result is a file, so the pipeline gets no output from this filter.
  this->SetNumberOfOutputPorts(0);
}

vtkOBJWriter::~vtkOBJWriter()
{
  // Setting null releases the string that the set macro allocated.
  this->SetFileName(nullptr);
}

void vtkOBJWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->FileName)
  {
    os << indent << "FileName: " << this->FileName << "\n";
  }
  else
  {
    os << indent << "FileName: (null)\n";
  }
}

int vtkOBJWriter::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector*)
{
  // Clears the code of an earlier run, so that a failure then is not reported after a success now.
  this->SetErrorCode(vtkErrorCode::NoError);
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  if (!input)
  {
    vtkErrorMacro("No input to write");
    this->SetErrorCode(vtkErrorCode::UnknownError);
    return 0;
  }
  if (!this->FileName)
  {
    vtkErrorMacro("Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return 0;
  }
  std::ofstream out(this->FileName, std::ios::out | std::ios::trunc);
  if (!out)
  {
    // Saying nothing here would let callers report a file that was never made.
    vtkErrorMacro("Couldn't open file: " << this->FileName);
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return 0;
  }

  out << "# wavefront obj file written by the visualization toolkit\n\n";
  out << "mtllib NONE\n\n";
  const vtkIdType pointCount = input->GetNumberOfPoints();
  for (vtkIdType i = 0; i < pointCount; ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (normals)
  {
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    {
      double n[3];
      normals->GetTuple(i, n);
      out << "vn " << n[0] << " " << n[1] << " " << n[2] << "\n";
    }
  }
  vtkDataArray* textureCoordinates = input->GetPointData()->GetTCoords();
  if (textureCoordinates)
  {
    for (vtkIdType i = 0; i < textureCoordinates->GetNumberOfTuples(); ++i)
    {
      // Only u and v are written; an OBJ file takes them from the first two components.
      out << "vt " << textureCoordinates->GetComponent(i, 0) << " "
          << (textureCoordinates->GetNumberOfComponents() > 1
                 ? textureCoordinates->GetComponent(i, 1)
                 : 0.0)
          << "\n";
    }
  }
  const bool hasNormals = normals != nullptr;
  const bool hasTextureCoordinates = textureCoordinates != nullptr;
  out << "\ng grp" << 1 << "\n";
  out << "usemtl mtlNONE\n";

  // The attribute flags differ by cell kind: OBJ points take no attributes, and lines accept
  // texture coordinates but no normals.
  WriteCells(out, input->GetVerts(), "p ", false, false);
  WriteCells(out, input->GetLines(), "l ", false, hasTextureCoordinates);
  WriteCells(out, input->GetPolys(), "f ", hasNormals, hasTextureCoordinates);

  // The triangles of a strip alternate in winding: triangle k is (k, k+1, k+2) for even k and
  // (k+1, k, k+2) for odd k, so all of them face the way the strip's first triangle does.
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  vtkCellArray* strips = input->GetStrips();
  for (strips->InitTraversal(); strips->GetNextCell(count, ids);)
  {
    // A strip of ids 10, 11, 12, 13 gives (10, 11, 12) for k = 0 and (12, 11, 13) for k = 1,
    // written as 11 12 13 and 13 12 14. A strip of fewer than three points gives nothing.
    for (vtkIdType k = 0; k + 2 < count; ++k)
    {
      const bool odd = (k % 2) == 1;
      out << "f ";
      WriteCorner(out, ids[odd ? k + 1 : k], hasNormals, hasTextureCoordinates);
      WriteCorner(out, ids[odd ? k : k + 1], hasNormals, hasTextureCoordinates);
      WriteCorner(out, ids[k + 2], hasNormals, hasTextureCoordinates);
      out << "\n";
    }
  }

  // Closing flushes what is still buffered, so the test that follows also sees a failure of the
  // last write. It has to come before the file is removed.
  out.close();
  if (!out)
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro("Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
    return 0;
  }
  return 1;
}
}
