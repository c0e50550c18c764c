#include "io/GeometryFiles.h"

#include "common/FileNames.h"
#include "io/CLandmarkCollection.h"
#include "io/PCDFiles.h"
#include "io/vtk3DMDTxtReader.h"
#include "io/vtkARANZReader.h"
#include "io/vtkARANZWriter.h"
#include "io/vtkOBJWriter.h"
#include "io/vtkPCDWriter.h"
#include "io/vtkPolyDataTextReader.h"
#include "io/vtkRawPolyWriter.h"

#include <vtkAlgorithm.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
// The name the system gives to per-point colours.
const char* const ColourArrayName = "Colors";

bool IsTextPointExtension(const std::string& extension)
{
  for (const char* candidate : { "dat", "csv", "pts", "txt", "bnd", "pse", "anno" })
  {
    if (extension == candidate)
    {
      return true;
    }
  }
  return false;
}

// Runs a reader and hands out a copy of its output, or null when failed() says so; complaint
// is printed on standard error first when it is not empty.
template<typename Reader, typename FailureTest>
vtkSmartPointer<vtkPolyData> RunReader(const std::string& fileName,
  FailureTest failed,
  bool complain)
{
  vtkNew<Reader> reader;
  reader->SetFileName(fileName.c_str());
  reader->Update();
  if (failed(reader.Get()))
  {
    if (complain)
    {
      std::cerr << "Could not read: " << fileName << std::endl;
    }
    return nullptr;
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(reader->GetOutput());
  return data;
}

template<typename Reader>
bool HasNoPoints(Reader* reader)
{
  return reader->GetOutput()->GetNumberOfPoints() < 1;
}

bool HasPlainPLYSuffix(const std::string& fileName)
{
  const std::string suffix = ".ply";
  return fileName.size() >= suffix.size() &&
         fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether the header of a PLY file declares vertices with x, y and z. The toolkit's PLY reader
// (9.1) crashes on a file whose vertices lack a coordinate, so such a file is turned away here.
bool HasPLYVertexCoordinates(std::istream& in)
{
  // A header is a handful of short lines; a bound keeps a file without "end_header" from being
  // scanned to its end.
  constexpr int MaximumHeaderLines = 10000;
  std::string line;
  bool inVertexElement = false;
  bool hasCoordinate[3] = { false, false, false };
  for (int count = 0; count < MaximumHeaderLines && std::getline(in, line); ++count)
  {
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (count == 0 && keyword != "ply")
    {
      return false;
    }
    if (keyword == "end_header")
    {
      return hasCoordinate[0] && hasCoordinate[1] && hasCoordinate[2];
    }
    if (keyword == "element")
    {
      std::string name;
      words >> name;
      inVertexElement = name == "vertex";
    }
    else if (keyword == "property" && inVertexElement)
    {
      std::string type, name;
      words >> type >> name;
      for (int axis = 0; axis < 3; ++axis)
      {
        if (type != "list" && name == std::string(1, static_cast<char>('x' + axis)))
        {
          hasCoordinate[axis] = true;
        }
      }
    }
  }
  return false;
}

// The toolkit's PLY reader refuses a file whose name does not end in exactly ".ply", while the
// dispatch ignores case; such a file is handed to the reader as an in-memory copy.
vtkSmartPointer<vtkPolyData> ReadPLY(const std::string& fileName)
{
  std::ifstream file(fileName, std::ios::binary);
  if (!file || !HasPLYVertexCoordinates(file))
  {
    return nullptr;
  }
  if (HasPlainPLYSuffix(fileName))
  {
    return RunReader<vtkPLYReader>(fileName, HasNoPoints<vtkPLYReader>, false);
  }
  file.clear();
  file.seekg(0);
  std::ostringstream contents;
  contents << file.rdbuf();
  vtkNew<vtkPLYReader> reader;
  reader->SetInputString(contents.str());
  reader->ReadFromInputStringOn();
  reader->Update();
  if (HasNoPoints(reader.Get()))
  {
    return nullptr;
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(reader->GetOutput());
  return data;
}

vtkSmartPointer<vtkPolyData> ReadLandmarks(const std::string& fileName)
{
  CLandmarkCollection landmarks;
  if (!landmarks.Read(fileName))
  {
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> points = landmarks.ToPolyData();
  if (!points)
  {
    return nullptr;
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(points);
  return data;
}

// Colours are point scalars that are three components of an integer type.
bool CarriesColours(vtkPolyData* data)
{
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  return scalars && !vtkDoubleArray::SafeDownCast(scalars) && scalars->GetNumberOfComponents() == 3;
}

// Some toolkit writers (XML, PLY) return 1 from Write even when they could not create the file;
// their error code, and the file itself, tell the truth.
bool WriteSucceeded(vtkAlgorithm* writer, int writeResult, const std::string& fileName)
{
  return writeResult == 1 && writer->GetErrorCode() == vtkErrorCode::NoError &&
         std::ifstream(fileName).good();
}

bool WritePLY(const std::string& fileName, vtkPolyData* data)
{
  vtkNew<vtkPLYWriter> writer;
  vtkSmartPointer<vtkPolyData> input = data;
  if (CarriesColours(data))
  {
    // The writer finds colours by name: hand it a shallow copy whose scalars carry the system's
    // colour name, so colours under any name are written and the caller's data stay as they
    // are.
    input = vtkSmartPointer<vtkPolyData>::New();
    input->ShallowCopy(data);
    vtkDataArray* scalars = data->GetPointData()->GetScalars();
    vtkSmartPointer<vtkDataArray> colours;
    colours.TakeReference(scalars->NewInstance());
    colours->ShallowCopy(scalars);
    colours->SetName(ColourArrayName);
    input->GetPointData()->SetScalars(colours);
    writer->SetArrayName(ColourArrayName);
    writer->SetColorModeToDefault();
  }
  writer->SetInputData(input);
  if (HasPlainPLYSuffix(fileName))
  {
    writer->SetFileName(fileName.c_str());
    return WriteSucceeded(writer, writer->Write(), fileName);
  }
  // The toolkit's PLY writer appends ".ply" to any other name ("scan.PLY" would become
  // "scan.PLY.ply"), so it writes to a name of that form next to the file, which is then moved
  // into place.
  const std::string temporary = fileName + ".partial.ply";
  writer->SetFileName(temporary.c_str());
  if (!WriteSucceeded(writer, writer->Write(), temporary))
  {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0)
  {
    std::remove(temporary.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

template<typename Writer>
bool RunWriter(const std::string& fileName, vtkPolyData* data)
{
  vtkNew<Writer> writer;
  writer->SetInputData(data);
  writer->SetFileName(fileName.c_str());
  return WriteSucceeded(writer, writer->Write(), fileName);
}
}

vtkSmartPointer<vtkPolyData> ReadGeometry(const std::string& fileName)
{
  const std::string extension = GetExtension(fileName);
  if (extension == "vtk")
  {
    return RunReader<vtkPolyDataReader>(fileName, HasNoPoints<vtkPolyDataReader>, true);
  }
  if (extension == "vtp")
  {
    return RunReader<vtkXMLPolyDataReader>(fileName, HasNoPoints<vtkXMLPolyDataReader>, true);
  }
  if (extension == "stl")
  {
    return RunReader<vtkSTLReader>(fileName, HasNoPoints<vtkSTLReader>, true);
  }
  if (extension == "obj")
  {
    return RunReader<vtkOBJReader>(fileName, HasNoPoints<vtkOBJReader>, true);
  }
  if (extension == "aranz")
  {
    return RunReader<vtkARANZReader>(fileName, HasNoPoints<vtkARANZReader>, false);
  }
  if (extension == "ply")
  {
    return ReadPLY(fileName);
  }
  if (extension == "3dmtxt")
  {
    return RunReader<vtk3DMDTxtReader>(fileName, HasNoPoints<vtk3DMDTxtReader>, false);
  }
  if (IsTextPointExtension(extension))
  {
    return RunReader<vtkPolyDataTextReader>(
      fileName, [](vtkPolyDataTextReader* reader) { return reader->GetReadError() != 0; }, false);
  }
  if (extension == "pp")
  {
    return ReadLandmarks(fileName);
  }
  if (extension == "pcd")
  {
    return ReadPCDGeometry(fileName);
  }
  std::cout << "Unknown extension " << extension << std::endl;
  return nullptr;
}

bool WriteGeometry(const std::string& fileName,
  vtkPolyData* data,
  bool writeNormals,
  bool writeScalars)
{
  const std::string extension = GetExtension(fileName);
  if (extension == "vtk")
  {
    return WriteLegacyPolyData(fileName, data);
  }
  if (extension == "vtp")
  {
    return RunWriter<vtkXMLPolyDataWriter>(fileName, data);
  }
  if (extension == "stl")
  {
    return RunWriter<vtkSTLWriter>(fileName, data);
  }
  if (extension == "aranz")
  {
    return RunWriter<vtkARANZWriter>(fileName, data);
  }
  if (extension == "ply")
  {
    return WritePLY(fileName, data);
  }
  if (extension == "obj")
  {
    vtkNew<tessela::vtkOBJWriter> writer;
    writer->SetInputData(data);
    writer->SetFileName(fileName.c_str());
    writer->Update();
    return writer->GetErrorCode() == vtkErrorCode::NoError;
  }
  if (extension == "pcd")
  {
    return RunWriter<vtkPCDWriter>(fileName, data);
  }
  if (extension == "txt")
  {
    vtkNew<vtkRawPolyWriter> writer;
    writer->SetInputData(data);
    writer->SetFileName(fileName.c_str());
    writer->SetWriteNormals(writeNormals);
    writer->SetWriteScalars(writeScalars);
    return writer->Write() == 1;
  }
  std::cout << "Unknown extension " << extension << std::endl;
  return false;
}

bool WriteLegacyPolyData(const std::string& fileName, vtkPolyData* data)
{
  return RunWriter<vtkPolyDataWriter>(fileName, data);
}
