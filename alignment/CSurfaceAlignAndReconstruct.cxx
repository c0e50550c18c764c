#include "alignment/CSurfaceAlignAndReconstruct.h"

#include "common/FileNames.h"
#include "io/GeometryFiles.h"
#include "vtkExtensionLib/vtkScalarPointFilter.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLandmarkTransform.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkXMLImageDataWriter.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{
// Scan i is written as (i + 10000), so that names sort in collection order.
constexpr int ScanNumberOffset = 10000;

// Landmark spheres: radius as a fraction of the landmarks' bounding-box diagonal, and the
// resolution of both angular directions.
constexpr double LandmarkSphereRadiusFraction = 0.005;
constexpr int LandmarkSphereResolution = 20;

// A rigid fit needs three landmark pairs that span a plane.
constexpr int MinimumCommonLandmarks = 3;
// Landmarks count as lying in a line when every one of them is closer to the line through the
// two farthest apart than this fraction of their distance; the fitted rotation about that line
// would then be arbitrary.
constexpr double CollinearityTolerance = 1e-6;

bool IsAbsolutePath(const std::string& name)
{
  return !name.empty() &&
         (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

bool FileExists(const std::string& name)
{
  std::error_code error;
  return std::filesystem::is_regular_file(name, error);
}

// The points of the landmarks at the given indices, in that order.
vtkSmartPointer<vtkPoints> LandmarkPoints(const CLandmarkCollection& landmarks,
  const std::vector<int>& indices)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (int index : indices)
  {
    points->InsertNextPoint(landmarks.GetLandmark(index).Position);
  }
  return points;
}

double SquaredDistance(const double a[3], const double b[3])
{
  const double d[3] = { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// True when the points lie (nearly) in one line or coincide.
bool AreCollinear(vtkPoints* points)
{
  const vtkIdType n = points->GetNumberOfPoints();
  double a[3], b[3];
  double longest = 0.0;
  vtkIdType first = 0;
  vtkIdType second = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, a);
    for (vtkIdType j = i + 1; j < n; ++j)
    {
      points->GetPoint(j, b);
      const double d = SquaredDistance(a, b);
      if (d > longest)
      {
        longest = d;
        first = i;
        second = j;
      }
    }
  }
  if (longest <= 0.0)
  {
    return true;
  }
  points->GetPoint(first, a);
  points->GetPoint(second, b);
  const double axis[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double length = std::sqrt(longest);
  double farthest = 0.0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    const double v[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
    const double cross[3] = { v[1] * axis[2] - v[2] * axis[1],
      v[2] * axis[0] - v[0] * axis[2],
      v[0] * axis[1] - v[1] * axis[0] };
    const double distance =
      std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / length;
    farthest = std::max(farthest, distance);
  }
  return farthest < CollinearityTolerance * length;
}

// The root mean square distance between the moved source landmarks and their targets.
double FitResidual(vtkLandmarkTransform* transform, vtkPoints* source, vtkPoints* target)
{
  double sum = 0.0;
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); ++i)
  {
    double moved[3];
    transform->TransformPoint(source->GetPoint(i), moved);
    sum += SquaredDistance(moved, target->GetPoint(i));
  }
  return source->GetNumberOfPoints() > 0
           ? std::sqrt(sum / static_cast<double>(source->GetNumberOfPoints()))
           : 0.0;
}

vtkSmartPointer<vtkPolyData> TransformCopy(vtkPolyData* data, vtkLinearTransform* transform)
{
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(data);
  filter->SetTransform(transform);
  filter->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(filter->GetOutput());
  return moved;
}
}

void CSurfaceAlignAndReconstruct::SetUp(const CMarkedMeshCollection& collection,
  const std::string& inputDirectory,
  const std::string& outputDirectory,
  const std::string& collectionDirectory)
{
  this->Collection = collection;
  this->InputDirectory = inputDirectory;
  this->OutputDirectory = outputDirectory;
  this->CollectionDirectory = collectionDirectory;
  this->ReferenceIndex = -1;
  this->Prepared.clear();
  this->Aligned.clear();
}

std::string CSurfaceAlignAndReconstruct::ResolveInputFile(const std::string& name) const
{
  const std::string given = this->InputDirectory + name;
  if (name.empty() || FileExists(given) || IsAbsolutePath(name) ||
      this->CollectionDirectory.empty())
  {
    return given;
  }
  const std::string besideCollection = this->CollectionDirectory + name;
  return FileExists(besideCollection) ? besideCollection : given;
}

int CSurfaceAlignAndReconstruct::FindReferenceMesh()
{
  for (int i = 0; i < this->Collection.GetNumberOfMeshes(); ++i)
  {
    if (this->Collection.GetMesh(i).Reference == 1)
    {
      return i;
    }
  }
  std::cerr << "No reference mesh found" << std::endl;
  return -1;
}

vtkSmartPointer<vtkPolyData> CSurfaceAlignAndReconstruct::ReadMesh(int i, bool dropScalars)
{
  const CMarkedMesh mesh = this->Collection.GetMesh(i);
  const std::string fileName = this->ResolveInputFile(mesh.Name);
  vtkSmartPointer<vtkPolyData> data;
  if (!mesh.Name.empty())
  {
    data.TakeReference(ReadGeometry(fileName));
  }
  if (!data)
  {
    std::cerr << "Could not read " << fileName << std::endl;
    return nullptr;
  }
  const bool onlyZero = mesh.MarkerValues.size() == 1 && mesh.MarkerValues[0] == 0;
  if (!data->GetPointData()->GetScalars() || mesh.MarkerValues.empty() || onlyZero)
  {
    std::cout << "No scalars found or only scalar value 0 requested: Copying mesh raw" << std::endl;
    return data;
  }
  vtkNew<vtkScalarPointFilter> filter;
  filter->SetInputData(data);
  filter->SetScalarValues(std::vector<double>(mesh.MarkerValues.begin(), mesh.MarkerValues.end()));
  filter->Update();
  auto marked = vtkSmartPointer<vtkPolyData>::New();
  marked->DeepCopy(filter->GetOutput());
  if (dropScalars)
  {
    marked->GetPointData()->SetScalars(nullptr);
  }
  return marked;
}

std::string CSurfaceAlignAndReconstruct::GetOutputName(int i) const
{
  if (i < 0 || i >= this->Collection.GetNumberOfMeshes())
  {
    return std::string();
  }
  const CMarkedMesh mesh = this->Collection.GetMesh(i);
  static const char* const prefixes[] = {
    "ExtractedAreasAligned_", "ReferenceMesh_", "FixedMesh_", "ICPReferenceMesh_"
  };
  if (mesh.Reference < 0 || mesh.Reference > 3)
  {
    return std::string();
  }
  return this->OutputDirectory + prefixes[mesh.Reference] + std::to_string(i + ScanNumberOffset) +
         "_" + GetShortName(mesh.Name) + ".vtk";
}

std::string CSurfaceAlignAndReconstruct::GetOutputShortName(int i) const
{
  return GetShortName(this->GetOutputName(i));
}

bool CSurfaceAlignAndReconstruct::WriteOutput(const std::string& fileName, vtkPolyData* data)
{
  if (!data || !WriteGeometry(fileName, data))
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

bool CSurfaceAlignAndReconstruct::AlignByLandmarks(int referenceIndex, int i, std::string* reason)
{
  auto refuse = [reason](const std::string& why)
  {
    if (reason)
    {
      *reason = why;
    }
    return false;
  };
  const CMarkedMesh scan = this->Collection.GetMesh(i);
  const CMarkedMesh reference = this->Collection.GetMesh(referenceIndex);
  CLandmarkCollection scanLandmarks;
  CLandmarkCollection referenceLandmarks;
  if (scan.LandmarkFile.empty())
  {
    return refuse("it has no landmark file");
  }
  if (!scanLandmarks.Read(this->ResolveInputFile(scan.LandmarkFile)))
  {
    return refuse("its landmark file " + scan.LandmarkFile + " could not be read");
  }
  if (reference.LandmarkFile.empty())
  {
    return refuse("the reference has no landmark file");
  }
  if (!referenceLandmarks.Read(this->ResolveInputFile(reference.LandmarkFile)))
  {
    return refuse("the reference's landmark file " + reference.LandmarkFile + " could not be read");
  }

  const std::vector<int> common = referenceLandmarks.CommonActiveIndices(scanLandmarks);
  std::cout << common.size() << " overlapping landmarks" << std::endl;
  if (static_cast<int>(common.size()) < MinimumCommonLandmarks)
  {
    std::cerr << "Scan " << scan.Name << " shares " << common.size()
              << " active landmarks with the reference; a rigid fit needs at least "
              << MinimumCommonLandmarks << std::endl;
    return refuse("only " + std::to_string(common.size()) + " common active landmarks, at least " +
                  std::to_string(MinimumCommonLandmarks) + " needed");
  }
  vtkSmartPointer<vtkPoints> source = LandmarkPoints(scanLandmarks, common);
  vtkSmartPointer<vtkPoints> target = LandmarkPoints(referenceLandmarks, common);
  if (AreCollinear(source) || AreCollinear(target))
  {
    std::cerr << "The common active landmarks of scan " << scan.Name
              << " and the reference lie in a line; they do not fix a rotation" << std::endl;
    return refuse("its common active landmarks lie in a line");
  }

  vtkSmartPointer<vtkPolyData> mesh = this->ReadMesh(i, true);
  if (!mesh)
  {
    return refuse("its mesh " + scan.Name + " could not be read");
  }

  vtkNew<vtkLandmarkTransform> fit;
  fit->SetModeToRigidBody();
  fit->SetSourceLandmarks(source);
  fit->SetTargetLandmarks(target);
  fit->Update();
  std::cout << "Landmark fit RMS residual " << FitResidual(fit, source, target) << std::endl;

  vtkSmartPointer<vtkPolyData> moved = TransformCopy(mesh, fit);
  if (!WriteOutput(this->GetOutputName(i), moved))
  {
    return refuse("its landmark-aligned copy could not be written");
  }
  return true;
}

bool CSurfaceAlignAndReconstruct::VisualiseLandmarks(int i)
{
  const CMarkedMesh scan = this->Collection.GetMesh(i);
  if (scan.LandmarkFile.empty())
  {
    return false;
  }
  vtkSmartPointer<vtkPolyData> landmarks;
  landmarks.TakeReference(ReadGeometry(this->ResolveInputFile(scan.LandmarkFile)));
  if (!landmarks)
  {
    return false;
  }
  std::cout << "Visualising landmarks: " << GetShortName(scan.Name) << std::endl;
  const double radius = LandmarkSphereRadiusFraction * landmarks->GetLength();
  vtkDataArray* active = landmarks->GetPointData()->GetScalars();
  vtkNew<vtkAppendPolyData> append;
  for (vtkIdType p = 0; p < landmarks->GetNumberOfPoints(); ++p)
  {
    if (active && active->GetComponent(p, 0) == 0.0)
    {
      continue;
    }
    vtkNew<vtkSphereSource> sphere;
    sphere->SetCenter(landmarks->GetPoint(p));
    sphere->SetRadius(radius);
    sphere->SetThetaResolution(LandmarkSphereResolution);
    sphere->SetPhiResolution(LandmarkSphereResolution);
    sphere->Update();
    append->AddInputData(sphere->GetOutput());
  }
  auto spheres = vtkSmartPointer<vtkPolyData>::New();
  if (append->GetNumberOfInputConnections(0) > 0)
  {
    append->Update();
    spheres->DeepCopy(append->GetOutput());
  }
  return WriteOutput(this->OutputDirectory + "LandmarksAsSpheres_" +
                       std::to_string(i + ScanNumberOffset) + "_" + GetShortName(scan.Name) +
                       ".vtk",
    spheres);
}

bool CSurfaceAlignAndReconstruct::MergeScans(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  vtkPolyData* output)
{
  vtkIdType total = 0;
  for (const auto& scan : scans)
  {
    if (!scan)
    {
      continue;
    }
    if (!scan->GetPointData()->GetNormals())
    {
      std::cerr << "No normals" << std::endl;
      return false;
    }
    total += scan->GetNumberOfPoints();
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> scanIndices;
  scanIndices->SetNumberOfComponents(1);
  scanIndices->SetNumberOfTuples(total);
  vtkNew<vtkCellArray> vertices;
  vertices->AllocateExact(total, total);

  vtkIdType next = 0;
  for (std::size_t s = 0; s < scans.size(); ++s)
  {
    vtkPolyData* scan = scans[s];
    if (!scan)
    {
      continue;
    }
    vtkDataArray* scanNormals = scan->GetPointData()->GetNormals();
    for (vtkIdType p = 0; p < scan->GetNumberOfPoints(); ++p, ++next)
    {
      points->SetPoint(next, scan->GetPoint(p));
      normals->SetTuple(next, scanNormals->GetTuple(p));
      scanIndices->SetValue(next, static_cast<double>(s));
      vertices->InsertNextCell(1, &next);
    }
  }
  vtkNew<vtkPolyData> merged;
  merged->SetPoints(points);
  merged->SetVerts(vertices);
  merged->GetPointData()->SetNormals(normals);
  merged->GetPointData()->SetScalars(scanIndices);
  output->DeepCopy(merged);
  return true;
}

bool CSurfaceAlignAndReconstruct::WriteSignedDistanceField(vtkImageData* image,
  const std::string& prefix)
{
  const std::string fieldName = prefix + "_SDF.vti";
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName(fieldName.c_str());
  if (writer->Write() != 1 || writer->GetErrorCode() != 0)
  {
    std::remove(fieldName.c_str());
    std::cerr << "Could not write " << fieldName << std::endl;
    return false;
  }
  double bounds[6];
  image->GetBounds(bounds);
  vtkNew<vtkCubeSource> box;
  box->SetBounds(bounds);
  box->Update();
  return WriteOutput(prefix + "_SDF_Bounds.vtk", box->GetOutput());
}

vtkSmartPointer<vtkLandmarkTransform> CSurfaceAlignAndReconstruct::GetScanPoseTransform(int i)
{
  vtkSmartPointer<vtkPolyData> scanned = this->ReadMesh(i, true);
  if (!scanned)
  {
    return nullptr;
  }
  const std::string alignedName =
    this->OutputDirectory + this->GetOutputShortName(i) + "_ICPAlign.vtk";
  vtkSmartPointer<vtkPolyData> aligned;
  aligned.TakeReference(ReadGeometry(alignedName));
  if (!aligned)
  {
    std::cerr << "Could not read " << alignedName << std::endl;
    return nullptr;
  }
  if (aligned->GetNumberOfPoints() != scanned->GetNumberOfPoints())
  {
    std::cerr << "The aligned scan " << alignedName << " has " << aligned->GetNumberOfPoints()
              << " points and the scan as read " << scanned->GetNumberOfPoints()
              << "; its pose cannot be recovered" << std::endl;
    return nullptr;
  }
  auto transform = vtkSmartPointer<vtkLandmarkTransform>::New();
  transform->SetModeToRigidBody();
  transform->SetSourceLandmarks(aligned->GetPoints());
  transform->SetTargetLandmarks(scanned->GetPoints());
  transform->Update();
  return transform;
}
