#include "io/vtkARANZReader.h"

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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <istream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkARANZReader);

namespace
{
const char* const HeaderLine = "%ARANZ-1.0";
const char* const IndexLine = "[index]";

// What the index section declares.
struct ARANZIndex
{
  std::int64_t VertexCount = 0;
  std::int64_t TriangleCount = 0;
  bool HasTriangles = false;
  bool HasValues = false;
  bool HasGradients = false;
};

// The count that follows the type and component words of a "Location" or "Tri" line; the
// integer ends at the first character that cannot belong to it (so "12;" gives 12). A count
// that does not convert leaves the previous one.
void ParseCount(const std::vector<std::string>& words, std::int64_t& count)
{
  if (words.size() < 4)
  {
    return;
  }
  const char* cursor = words[3].data();
  std::int64_t parsed = 0;
  if (TextScanning::ScanInteger(cursor, words[3].data() + words[3].size(), parsed))
  {
    count = parsed;
  }
}

// Reads the numbers of the data section in order. The whole rest of the file is scanned from
// memory, so the reader's cost is that of the conversion alone.
class NumberStream
{
public:
  // firstLine: the file's line number of the first character of text.
  NumberStream(std::string text, long long firstLine)
    : Text(std::move(text)), Cursor(Text.data()), End(Text.data() + Text.size()),
      FirstLine(firstLine)
  {
  }

  NumberStream(const NumberStream&) = delete;
  NumberStream& operator=(const NumberStream&) = delete;

  // False when the next word is not a number or the data have ended.
  bool Next(double& value) { return TextScanning::ScanDouble(this->Cursor, this->End, value); }
  bool Next(std::int64_t& value)
  {
    return TextScanning::ScanInteger(this->Cursor, this->End, value);
  }

  // Where the last failed Next stopped, for a message: the file's line and the word found
  // there, or that the file ended.
  std::string Where() const
  {
    const long long line = this->FirstLine + std::count(this->Text.data(), this->Cursor, '\n');
    const char* wordEnd = this->Cursor;
    while (wordEnd != this->End && !TextScanning::IsSpace(*wordEnd))
    {
      ++wordEnd;
    }
    if (wordEnd == this->Cursor)
    {
      return "the file ends on line " + std::to_string(line);
    }
    constexpr std::ptrdiff_t LongestWordShown = 40;
    const std::string word(this->Cursor, std::min(wordEnd - this->Cursor, LongestWordShown));
    return "line " + std::to_string(line) + " has \"" + word + "\" where a number belongs";
  }

private:
  std::string Text;
  const char* Cursor;
  const char* End;
  long long FirstLine;
};

// Reads count numbers into values; false when one is missing. Stops at a non-finite number
// and reports it through notFinite.
bool ReadDoubles(NumberStream& numbers, double* values, int count, bool& notFinite)
{
  for (int i = 0; i < count; ++i)
  {
    if (!numbers.Next(values[i]))
    {
      return false;
    }
    if (!std::isfinite(values[i]))
    {
      notFinite = true;
      return false;
    }
  }
  return true;
}
}

void vtkARANZReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Gradient As Lines: " << this->GradientAsLines << "\n";
}

void vtkARANZReader::ReportWhere(const std::string& where,
  bool notFinite,
  const char* what,
  long long read,
  long long declared)
{
  if (!notFinite)
  {
    vtkErrorMacro("The index declares " << declared << " " << what << " records, " << read
                                        << " were read: " << where);
  }
}

int vtkARANZReader::ReadText(std::istream& file, vtkPolyData* output)
{

  // Header and index; linesRead counts the lines before the data for the data's messages.
  std::string line;
  long long linesRead = 1;
  if (!TextScanning::ReadLine(file, line) || line != HeaderLine)
  {
    vtkErrorMacro("Not an ARANZ file. Missing header.");
    return 0;
  }
  bool foundIndex = false;
  while (TextScanning::ReadLine(file, line))
  {
    ++linesRead;
    if (line == IndexLine)
    {
      foundIndex = true;
      break;
    }
  }
  if (!foundIndex)
  {
    vtkErrorMacro("Read error");
    return 0;
  }
  ARANZIndex index;
  bool foundData = false;
  while (!foundData && TextScanning::ReadLine(file, line))
  {
    ++linesRead;
    const std::vector<std::string> words = TextScanning::SplitWords(line);
    if (words.empty())
    {
      continue;
    }
    const std::string& key = words[0];
    if (key == "Location")
    {
      ParseCount(words, index.VertexCount);
    }
    else if (key == "Tri")
    {
      index.HasTriangles = true;
      ParseCount(words, index.TriangleCount);
    }
    else if (key == "Value")
    {
      index.HasValues = true;
    }
    else if (key == "Gradient")
    {
      index.HasGradients = true;
    }
    else if (key == "[ascii]")
    {
      foundData = true;
    }
    else if (key == "[binary]")
    {
      vtkErrorMacro("Binary format not supported");
      return 0;
    }
  }
  if (!foundData)
  {
    vtkErrorMacro("Read error");
    return 0;
  }
  // A negative count is as meaningless as a missing one.
  if (index.VertexCount <= 0)
  {
    vtkErrorMacro("Read error (nverts = " << index.VertexCount << ")");
    return 0;
  }
  if (index.HasTriangles && index.TriangleCount <= 0)
  {
    vtkErrorMacro("Read error (ntriangles = " << index.TriangleCount << ")");
    return 0;
  }

  // The counts come from the file: nothing is reserved from them, so a file announcing more
  // than it holds costs no more memory than it has numbers.
  NumberStream numbers{ std::string{
                          std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() },
    linesRead + 1 };
  bool notFinite = false;
  const std::int64_t n = index.VertexCount;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (std::int64_t j = 0; j < n; ++j)
  {
    double p[3];
    if (!ReadDoubles(numbers, p, 3, notFinite))
    {
      break;
    }
    const vtkIdType id = points->InsertNextPoint(p);
    if (!index.HasTriangles)
    {
      vertices->InsertNextCell(1, &id);
    }
  }
  if (points->GetNumberOfPoints() != n)
  {
    vtkErrorMacro(<< (notFinite ? "Read error (number out of range)" : "Read error"));
    this->ReportWhere(numbers.Where(), notFinite, "vertex", points->GetNumberOfPoints(), n);
    return 0;
  }

  vtkSmartPointer<vtkDoubleArray> values;
  if (index.HasValues)
  {
    values = vtkSmartPointer<vtkDoubleArray>::New();
    for (std::int64_t j = 0; j < n; ++j)
    {
      double value;
      if (!ReadDoubles(numbers, &value, 1, notFinite))
      {
        vtkErrorMacro(<< (notFinite ? "Read error (scalars: number out of range)"
                                    : "Read error (scalars)"));
        this->ReportWhere(numbers.Where(), notFinite, "value", j, n);
        return 0;
      }
      values->InsertNextValue(value);
    }
  }

  vtkSmartPointer<vtkCellArray> lines;
  vtkSmartPointer<vtkDoubleArray> normals;
  if (index.HasGradients)
  {
    if (this->GradientAsLines)
    {
      lines = vtkSmartPointer<vtkCellArray>::New();
    }
    else
    {
      normals = vtkSmartPointer<vtkDoubleArray>::New();
      normals->SetName("Normals");
      normals->SetNumberOfComponents(3);
    }
    for (std::int64_t j = 0; j < n; ++j)
    {
      double g[3];
      if (!ReadDoubles(numbers, g, 3, notFinite))
      {
        vtkErrorMacro(<< (notFinite ? "Read error (gradient: number out of range)"
                                    : "Read error (gradient)"));
        this->ReportWhere(numbers.Where(), notFinite, "gradient", j, n);
        return 0;
      }
      if (lines)
      {
        double p[3];
        points->GetPoint(j, p);
        const double tip[3] = { p[0] + g[0], p[1] + g[1], p[2] + g[2] };
        const vtkIdType ends[2] = { static_cast<vtkIdType>(j), points->InsertNextPoint(tip) };
        lines->InsertNextCell(2, ends);
        // Every point, the tips included, keeps a value.
        if (values)
        {
          values->InsertNextValue(values->GetValue(j));
        }
      }
      else
      {
        vtkMath::Normalize(g);
        normals->InsertNextTuple(g);
      }
    }
  }

  vtkSmartPointer<vtkCellArray> triangles;
  if (index.HasTriangles)
  {
    triangles = vtkSmartPointer<vtkCellArray>::New();
    for (std::int64_t t = 0; t < index.TriangleCount; ++t)
    {
      vtkIdType corners[3];
      for (vtkIdType& corner : corners)
      {
        std::int64_t vertex = 0;
        if (!numbers.Next(vertex))
        {
          vtkErrorMacro("Read error (triangles)");
          this->ReportWhere(numbers.Where(), false, "triangle", t, index.TriangleCount);
          return 0;
        }
        // An index outside the vertices would make every later user of the mesh read out of
        // bounds.
        if (vertex < 0 || vertex >= n)
        {
          vtkErrorMacro("Read error (triangle " << t << " has vertex index " << vertex
                                                << " outside 0.." << n - 1 << ")");
          return 0;
        }
        corner = static_cast<vtkIdType>(vertex);
      }
      triangles->InsertNextCell(3, corners);
    }
  }

  output->SetPoints(points);
  if (!index.HasTriangles)
  {
    output->SetVerts(vertices);
  }
  if (lines)
  {
    output->SetLines(lines);
  }
  if (values)
  {
    output->GetPointData()->SetScalars(values);
  }
  if (triangles)
  {
    output->SetPolys(triangles);
  }
  if (normals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  return 1;
}

}
