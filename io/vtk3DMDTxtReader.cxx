#include "io/vtk3DMDTxtReader.h"

#include "io/TextScanning.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>

namespace tessela
{

vtkStandardNewMacro(vtk3DMDTxtReader);

namespace
{
const char* const DataMarker = "position";
// Decoration around the numbers of a data line; 'e' stays for exponents.
const char* const BlankedCharacters = "abcdfghijklmnopqrstuvxyz()=,:;";

struct DataLine
{
  double Point[3];
  double Normal[3];
  double Value;
};

enum class LineResult
{
  Point,
  NotConverted,
  NotFinite
};

// Parses one data line: index, x y z, nx ny nz, s, one more number and an integer.
LineResult ParseDataLine(std::string& line, DataLine& data)
{
  for (char& c : line)
  {
    if (c != '\0' && std::strchr(BlankedCharacters, c))
    {
      c = ' ';
    }
  }
  const char* cursor = line.data();
  const char* end = cursor + line.size();
  std::int64_t ignoredInteger = 0;
  double ignoredNumber = 0.0;
  double* const doubles[] = { &data.Point[0], &data.Point[1], &data.Point[2], &data.Normal[0],
    &data.Normal[1], &data.Normal[2], &data.Value, &ignoredNumber };
  if (!TextScanning::ScanInteger(cursor, end, ignoredInteger))
  {
    return LineResult::NotConverted;
  }
  for (double* value : doubles)
  {
    if (!TextScanning::ScanDouble(cursor, end, *value))
    {
      return LineResult::NotConverted;
    }
  }
  if (!TextScanning::ScanInteger(cursor, end, ignoredInteger))
  {
    return LineResult::NotConverted;
  }
  for (const double* value : doubles)
  {
    if (!std::isfinite(*value))
    {
      return LineResult::NotFinite;
    }
  }
  return LineResult::Point;
}
}

int vtk3DMDTxtReader::ReadText(std::istream& file, vtkPolyData* output)
{

  // The data start at the first "position" line; one without a line end is the file's last
  // and holds no complete record.
  std::string line;
  bool endedWithLineFeed = false;
  bool found = false;
  while (TextScanning::ReadLine(file, line, endedWithLineFeed))
  {
    if (line.find(DataMarker) != std::string::npos)
    {
      found = endedWithLineFeed;
      break;
    }
  }
  if (!found)
  {
    vtkErrorMacro("Not a 3DMD. Missing data.");
    return 0;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  long long lineNumber = 0;
  do
  {
    ++lineNumber;
    DataLine data;
    const LineResult result = ParseDataLine(line, data);
    if (result == LineResult::NotFinite)
    {
      vtkErrorMacro("Number out of range in data line " << lineNumber << " of " << this->FileName);
      return 0;
    }
    // A line that does not hold a whole record ends the data rather than add made-up values.
    if (result == LineResult::NotConverted)
    {
      break;
    }
    const vtkIdType id = points->InsertNextPoint(data.Point);
    vertices->InsertNextCell(1, &id);
    const double length =
      std::sqrt(data.Normal[0] * data.Normal[0] + data.Normal[1] * data.Normal[1] +
                data.Normal[2] * data.Normal[2]);
    if (length > 0.0)
    {
      for (double& component : data.Normal)
      {
        component /= length;
      }
    }
    normals->InsertNextTuple(data.Normal);
    scalars->InsertNextValue(data.Value);
  } while (TextScanning::ReadLine(file, line) && line.find(DataMarker) != std::string::npos);

  output->SetPoints(points);
  output->SetVerts(vertices);
  output->GetPointData()->SetNormals(normals);
  output->GetPointData()->SetScalars(scalars);
  return 1;
}

}
