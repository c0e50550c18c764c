/*
 * Parses a text file of number columns into points, each with a vertex cell, plus optional normals
 * and scalars or colours. RequestData leaves opening the file to the base class, which calls back
 * into ReadText, and then records the outcome. ReadText takes the separator and the column count
 * from the first line and holds later lines to both. Rows gather in local arrays that reach the
 * output after the loop has ended well, so a failed read attaches nothing to it.
 */
#include "io/vtkPolyDataTextReader.h"

#include "common/FileNames.h"
#include "io/TextScanning.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <istream>
#include <string>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataTextReader);

namespace
{
constexpr int MinimumColumns = 3;
constexpr int MaximumColumns = 9;
// Colour columns are fractions of full intensity; a byte holds 0..255.
constexpr double ColourScale = 255.0;

// The separator of a file, chosen from its first line; '\0' for white space.
char ChooseSeparator(const std::string& line)
{
  // The order matters when a line holds several candidates: 1,5;2;3 is cut at its comma into two
  // pieces, which is too few columns, although semicolons would give three.
  for (const char candidate : { ',', ';', '\t' })
  {
    if (line.find(candidate) != std::string::npos)
    {
      return candidate;
    }
  }
  return '\0';
}

// The numbers of one line. Stops collecting past MaximumColumns + 1 since such a line is
// rejected whatever follows, which keeps a huge line from costing memory.
void SplitNumbers(const std::string& line, char separator, std::vector<double>& numbers)
{
  numbers.clear();
  const char* cursor = line.data();
  const char* end = cursor + line.size();
  if (separator != '\0')
  {
    // Each separator ends a piece, so a trailing one adds a last, empty piece: "1,2," gives 1, 2
    // and 0. The bound lets a tenth number in, enough for ReadText to see that the line is too
    // long.
    while (numbers.size() <= MaximumColumns)
    {
      const char* piece = cursor;
      while (cursor != end && *cursor != separator)
      {
        ++cursor;
      }
      numbers.push_back(TextScanning::ConvertLikeAtof(piece, cursor));
      if (cursor == end)
      {
        break;
      }
      ++cursor;
    }
    return;
  }
  double value = 0.0;
  while (numbers.size() <= MaximumColumns && TextScanning::ScanDouble(cursor, end, value))
  {
    numbers.push_back(value);
  }
}

bool AllFinite(const std::vector<double>& numbers)
{
  for (const double value : numbers)
  {
    if (!std::isfinite(value))
    {
      return false;
    }
  }
  return true;
}

// The low eight bits of the colour fraction scaled to 0..255 and truncated, computed without
// an out-of-range conversion for values far outside 0..1.
unsigned char ColourByte(double fraction)
{
  // fmod keeps the sign of its first operand, hence the step below: 0.5 gives 127, 1.01 gives 257
  // and so 1, and -0.01 gives -2 and so 254.
  double byte = std::fmod(std::trunc(fraction * ColourScale), 256.0);
  if (byte < 0.0)
  {
    byte += 256.0;
  }
  return static_cast<unsigned char>(byte);
}
}

void vtkPolyDataTextReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ReadError: " << this->ReadError << "\n";
}

int vtkPolyDataTextReader::RequestData(vtkInformation* request,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  const int succeeded = this->Superclass::RequestData(request, inputVector, outputVector);
  this->ReadError = succeeded ? 0 : 1;
  return succeeded;
}

int vtkPolyDataTextReader::ReadText(std::istream& file, vtkPolyData* output)
{
  const std::string extension = GetExtension(this->FileName);
  const bool labelled = extension == "bnd" || extension == "pse";
  const bool stopAtLetterN = extension == "pse";
  std::string line;
  if (!TextScanning::ReadLine(file, line))
  {
    vtkErrorMacro("File " << this->FileName << " is empty");
    return 0;
  }
  const char separator = ChooseSeparator(line);
  std::vector<double> numbers;
  // This split serves to count; the loop splits the same line again to store it.
  SplitNumbers(line, separator, numbers);
  const int k = static_cast<int>(numbers.size());
  // Five and eight columns match no layout; reading them as nothing would hand an empty
  // cloud on as if it were data.
  if (k < MinimumColumns || k > MaximumColumns || k == 5 || k == 8)
  {
    vtkErrorMacro("Expected 3, 4, 6, 7 or 9 numbers on the first line of " << this->FileName
                                                                           << ", found " << k);
    return 0;
  }

  const bool hasNormals = k >= 6;
  const bool hasScalars = k == 7 || (k == 4 && !labelled);
  const bool hasColours = k == 9;
  const int firstCoordinate = (k == 4 && labelled) ? 1 : 0;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  bool keepNormals = hasNormals;

  long long lineNumber = 1;
  do
  {
    if (stopAtLetterN && k == 4 && line.find('n') != std::string::npos)
    {
      break;
    }
    SplitNumbers(line, separator, numbers);
    // A blank line ends the reading here too, as it gives no number without a separator and one
    // with it. Points read so far are kept, unlike after a number that is not finite.
    if (static_cast<int>(numbers.size()) != k)
    {
      break;
    }
    if (!AllFinite(numbers))
    {
      vtkErrorMacro("Number out of range on line " << lineNumber << " of " << this->FileName);
      return 0;
    }
    // Three values are read from this address: indices 0 to 2, or 1 to 3 when a label comes first.
    const vtkIdType id = points->InsertNextPoint(&numbers[firstCoordinate]);
    vertices->InsertNextCell(1, &id);
    if (hasNormals && keepNormals)
    {
      double normal[3] = { numbers[3], numbers[4], numbers[5] };
      if (hasColours && normal[0] == 0.0 && normal[1] == 0.0 && normal[2] == 0.0)
      {
        // From here normals has fewer tuples than there are points, so the flag is never set back
        // and the array is not attached.
        keepNormals = false;
      }
      else
      {
        vtkMath::Normalize(normal);
        normals->InsertNextTuple(normal);
      }
    }
    if (hasScalars)
    {
      scalars->InsertNextValue(numbers[k - 1]);
    }
    if (hasColours)
    {
      colours->InsertNextTuple3(
        ColourByte(numbers[6]), ColourByte(numbers[7]), ColourByte(numbers[8]));
    }
    ++lineNumber;
  } while (TextScanning::ReadLine(file, line));

  // The first line either adds a point or fails, so there are none here only when the letter test
  // stopped at that line.
  if (points->GetNumberOfPoints() < 1)
  {
    vtkErrorMacro("No points in " << this->FileName);
    return 0;
  }
  output->SetPoints(points);
  output->SetVerts(vertices);
  if (hasNormals && keepNormals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  if (hasScalars)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  if (hasColours)
  {
    output->GetPointData()->SetScalars(colours);
  }
  return 1;
}

}
