#include "io/vtkPCDWriter.h"

#include "io/PCDFiles.h"

#include <vtkDataArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkPCDWriter);

namespace
{
// Records gathered before each binary write, so a large cloud costs few system calls.
constexpr vtkIdType RecordsPerWrite = 4096;
// PCL's coloured points are opaque: alpha 255 in the high byte.
constexpr std::uint32_t OpaqueAlpha = 0xFF000000u;

// The shortest decimal text that reads back as the same double, so a pose of 0.1 stays "0.1".
std::string ExactText(double value)
{
  char text[32];
  for (int digits = 15; digits <= 17; ++digits)
  {
    std::snprintf(text, sizeof(text), "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value)
    {
      break;
    }
  }
  return text;
}

vtkDataArray* NormalsOf(vtkPolyData* input)
{
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (!normals)
  {
    normals = input->GetPointData()->GetArray("Normals");
  }
  return normals && normals->GetNumberOfComponents() == 3 ? normals : nullptr;
}

vtkUnsignedCharArray* ColoursOf(vtkPolyData* input)
{
  auto* colours = vtkUnsignedCharArray::SafeDownCast(input->GetPointData()->GetScalars());
  const int components = colours ? colours->GetNumberOfComponents() : 0;
  return components == 3 || components == 4 ? colours : nullptr;
}

std::uint32_t PackedColour(vtkUnsignedCharArray* colours, vtkIdType i)
{
  return OpaqueAlpha | (std::uint32_t{ colours->GetTypedComponent(i, 0) } << 16) |
         (std::uint32_t{ colours->GetTypedComponent(i, 1) } << 8) |
         colours->GetTypedComponent(i, 2);
}

// A double as the nearest float; beyond the float range (where the conversion is undefined) the
// infinity of its sign.
float ToFloat(double value)
{
  if (std::fabs(value) > std::numeric_limits<float>::max())
  {
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The float values of point i in field order: x y z, then the normal; returns their number.
int FloatsOf(vtkPolyData* input, vtkDataArray* normals, vtkIdType i, float values[6])
{
  double p[3];
  input->GetPoint(i, p);
  int count = 0;
  for (const double c : p)
  {
    values[count++] = ToFloat(c);
  }
  if (normals)
  {
    double n[3];
    normals->GetTuple(i, n);
    for (const double c : n)
    {
      values[count++] = ToFloat(c);
    }
  }
  return count;
}
}

vtkPCDWriter::vtkPCDWriter()
{
  this->FileType = VTK_BINARY;
}

void vtkPCDWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkPCDWriter::WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file)
{
  const vtkIdType n = input->GetNumberOfPoints();
  vtkDataArray* normals = NormalsOf(input);
  vtkUnsignedCharArray* colours = ColoursOf(input);

  std::string fields = "x y z";
  if (normals)
  {
    fields += " normal_x normal_y normal_z";
  }
  if (colours)
  {
    fields += " rgb";
  }
  const int fieldCount = 3 + (normals ? 3 : 0) + (colours ? 1 : 0);
  std::string sizes, types, counts;
  for (int k = 0; k < fieldCount; ++k)
  {
    sizes += k ? " 4" : "4";
    types += k ? " F" : "F";
    counts += k ? " 1" : "1";
  }
  double position[3] = { 0, 0, 0 };
  double orientation[4] = { 1, 0, 0, 0 };
  GetSensorViewpoint(input, position, orientation);
  std::string viewpoint;
  for (const double value : { position[0], position[1], position[2], orientation[0], orientation[1],
         orientation[2], orientation[3] })
  {
    viewpoint += (viewpoint.empty() ? "" : " ") + ExactText(value);
  }
  const bool binary = this->FileType == VTK_BINARY;
  const long long count = static_cast<long long>(n);
  file.Print("# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
             "FIELDS %s\nSIZE %s\nTYPE %s\nCOUNT %s\nWIDTH %lld\nHEIGHT 1\n"
             "VIEWPOINT %s\nPOINTS %lld\nDATA %s\n",
    fields.c_str(), sizes.c_str(), types.c_str(), counts.c_str(), count, viewpoint.c_str(), count,
    binary ? "binary" : "ascii");

  float values[6];
  if (binary)
  {
    // The colour is kept as its integer bits: a packed colour read as a float may be a NaN,
    // which must not pass through floating-point registers.
    std::vector<unsigned char> block;
    block.reserve(static_cast<std::size_t>(RecordsPerWrite * fieldCount * 4));
    for (vtkIdType i = 0; i < n; ++i)
    {
      const int floats = FloatsOf(input, normals, i, values);
      const auto* bytes = reinterpret_cast<const unsigned char*>(values);
      block.insert(block.end(), bytes, bytes + floats * sizeof(float));
      if (colours)
      {
        const std::uint32_t packed = PackedColour(colours, i);
        const auto* colourBytes = reinterpret_cast<const unsigned char*>(&packed);
        block.insert(block.end(), colourBytes, colourBytes + sizeof(packed));
      }
      if ((i + 1) % RecordsPerWrite == 0 || i + 1 == n)
      {
        file.Write(block.data(), block.size());
        block.clear();
      }
    }
    return;
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    const int floats = FloatsOf(input, normals, i, values);
    for (int k = 0; k < floats; ++k)
    {
      file.Print(k ? " %.9g" : "%.9g", static_cast<double>(values[k]));
    }
    if (colours)
    {
      file.Print(" %u\n", PackedColour(colours, i));
    }
    else
    {
      file.Print("\n");
    }
  }
}

}
