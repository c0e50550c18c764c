#include "io/GeometryFiles.h"

#include "common/FileNames.h"
#include "io/CLandmarkCollection.h"
#include "io/CToolkitMessageCapture.h"
#include "io/GeometryFileChecks.h"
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

namespace tessela
{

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

// A damaged file's one line on standard error: the file and what is wrong with it.
void ReportDamage(const std::string& fileName, const std::string& problem)
{
  std::cerr << "Could not read \"" << fileName << "\": " << problem << std::endl;
}

// Updates a reader whose input is set and hands out a copy of its output, or null when the file
// is damaged or failed() says so. Every error or warning the reader raises about a file that
// exists means the file is damaged: the toolkit's readers warn and carry on with what they
// could make of it. A read that only fails the test prints complaint first when it is set, the
// program's long-standing message for a missing or empty file.
template <typename Reader, typename FailureTest>
vtkSmartPointer<vtkPolyData> UpdateReader(Reader* reader,
  const std::string& fileName,
  FailureTest failed,
  bool complain)
{
  std::string problem;
  {
    CToolkitMessageCapture messages;
    reader->Update();
    problem = messages.Summary();
    if (!problem.empty() && !std::ifstream(fileName).good())
    {
      // A file that is not there is no damage: its complaint goes to the log as before.
      messages.Forward();
      problem.clear();
    }
  }
  if (!problem.empty())
  {
    ReportDamage(fileName, problem);
    return nullptr;
  }
  if (failed(reader))
  {
    if (complain)
    {
      std::cerr << "Could not read: " << fileName << std::endl;
    }
    return nullptr;
  }
  if (!GeometryFileChecks::CheckCellPoints(reader->GetOutput(), problem))
  {
    ReportDamage(fileName, problem);
    return nullptr;
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(reader->GetOutput());
  return data;
}

template <typename Reader, typename FailureTest>
vtkSmartPointer<vtkPolyData> RunReader(const std::string& fileName,
  FailureTest failed,
  bool complain)
{
  vtkNew<Reader> reader;
  reader->SetFileName(fileName.c_str());
  return UpdateReader(reader.Get(), fileName, failed, complain);
}

template <typename Reader>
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

// The toolkit's PLY reader fills a file that ends early with zeros and crashes on some damaged
// headers, so the whole file is checked against its header first. The reader also refuses a file
// whose name does not end in exactly ".ply", while the dispatch ignores case; such a file is
// handed to it as the in-memory copy made for the check.
vtkSmartPointer<vtkPolyData> ReadPLY(const std::string& fileName)
{
  std::ifstream file(fileName, std::ios::binary);
  if (!file)
  {
    return nullptr;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string problem;
  std::string arranged;
  if (!GeometryFileChecks::CheckAndArrangePLY(contents.str(), arranged, problem))
  {
    ReportDamage(fileName, problem);
    return nullptr;
  }
  vtkNew<vtkPLYReader> reader;
  if (!arranged.empty())
  {
    // Elements in another order than the reader's are read from a rearranged copy.
    reader->SetInputString(arranged);
    reader->ReadFromInputStringOn();
  }
  else if (HasPlainPLYSuffix(fileName))
  {
    reader->SetFileName(fileName.c_str());
  }
  else
  {
    reader->SetInputString(contents.str());
    reader->ReadFromInputStringOn();
  }
  return UpdateReader(reader.Get(), fileName, HasNoPoints<vtkPLYReader>, false);
}

// A binary STL that ends before its triangles do would be read up to where it ends, with one
// toolkit error per missing triangle.
vtkSmartPointer<vtkPolyData> ReadSTL(const std::string& fileName)
{
  std::string problem;
  if (!GeometryFileChecks::CheckSTLFile(fileName, problem))
  {
    ReportDamage(fileName, problem);
    return nullptr;
  }
  return RunReader<vtkSTLReader>(fileName, HasNoPoints<vtkSTLReader>, true);
}

// Reads a text format whose toolkit reader takes a word for 0 or crashes on a short file through
// check first; a file that cannot be opened is left to the reader's own message.
template <typename Reader>
vtkSmartPointer<vtkPolyData> ReadCheckedText(const std::string& fileName,
  bool (*check)(const std::string&, std::string&))
{
  std::ifstream file(fileName, std::ios::binary);
  if (file)
  {
    std::ostringstream contents;
    contents << file.rdbuf();
    std::string problem;
    if (!check(contents.str(), problem))
    {
      ReportDamage(fileName, problem);
      return nullptr;
    }
  }
  return RunReader<Reader>(fileName, HasNoPoints<Reader>, true);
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

template <typename Writer>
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
    return ReadCheckedText<vtkPolyDataReader>(fileName, GeometryFileChecks::CheckLegacyVTK);
  }
  if (extension == "vtp")
  {
    return RunReader<vtkXMLPolyDataReader>(fileName, HasNoPoints<vtkXMLPolyDataReader>, true);
  }
  if (extension == "stl")
  {
    return ReadSTL(fileName);
  }
  if (extension == "obj")
  {
    return ReadCheckedText<vtkOBJReader>(fileName, GeometryFileChecks::CheckOBJ);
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

}
