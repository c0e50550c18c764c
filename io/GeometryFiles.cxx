#include "io/GeometryFiles.h"

#include "common/FileNames.h"
#include "io/CLandmarkCollection.h"
#include "io/vtk3DMDTxtReader.h"
#include "io/vtkARANZReader.h"
#include "io/vtkARANZWriter.h"
#include "io/vtkOBJWriter.h"
#include "io/vtkPolyDataTextReader.h"
#include "io/vtkRawPolyWriter.h"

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

#include <iostream>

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
template <typename Reader, typename FailureTest>
vtkPolyData* RunReader(const std::string& fileName, FailureTest failed, bool complain)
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
  vtkPolyData* data = vtkPolyData::New();
  data->DeepCopy(reader->GetOutput());
  return data;
}

template <typename Reader>
bool HasNoPoints(Reader* reader)
{
  return reader->GetOutput()->GetNumberOfPoints() < 1;
}

vtkPolyData* ReadLandmarks(const std::string& fileName)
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
  vtkPolyData* data = vtkPolyData::New();
  data->DeepCopy(points);
  return data;
}

// Colours are point scalars that are three components of an integer type.
bool CarriesColours(vtkPolyData* data)
{
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  return scalars && !vtkDoubleArray::SafeDownCast(scalars) &&
    scalars->GetNumberOfComponents() == 3;
}

bool WritePLY(const std::string& fileName, vtkPolyData* data)
{
  vtkNew<vtkPLYWriter> writer;
  writer->SetFileName(fileName.c_str());
  if (!CarriesColours(data))
  {
    writer->SetInputData(data);
    return writer->Write() == 1;
  }
  // The writer finds colours by name: hand it a shallow copy whose scalars carry the system's
  // colour name, so colours under any name are written and the caller's data stay as they are.
  vtkNew<vtkPolyData> named;
  named->ShallowCopy(data);
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  vtkSmartPointer<vtkDataArray> colours;
  colours.TakeReference(scalars->NewInstance());
  colours->ShallowCopy(scalars);
  colours->SetName(ColourArrayName);
  named->GetPointData()->SetScalars(colours);
  writer->SetInputData(named);
  writer->SetArrayName(ColourArrayName);
  writer->SetColorModeToDefault();
  return writer->Write() == 1;
}

template <typename Writer>
bool RunWriter(const std::string& fileName, vtkPolyData* data)
{
  vtkNew<Writer> writer;
  writer->SetInputData(data);
  writer->SetFileName(fileName.c_str());
  return writer->Write() == 1;
}
}

vtkPolyData* ReadGeometry(const std::string& fileName)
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
    return RunReader<vtkPLYReader>(fileName, HasNoPoints<vtkPLYReader>, false);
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
  std::cout << "Unknown extension " << extension << std::endl;
  return nullptr;
}

bool WriteGeometry(
  const std::string& fileName, vtkPolyData* data, bool writeNormals, bool writeScalars)
{
  const std::string extension = GetExtension(fileName);
  if (extension == "vtk")
  {
    return WriteLegacyPolyData(data, fileName);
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

bool WriteLegacyPolyData(vtkPolyData* data, const std::string& fileName)
{
  return RunWriter<vtkPolyDataWriter>(fileName, data);
}
