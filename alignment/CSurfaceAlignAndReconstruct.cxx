/*
 * Takes a collection of 3D scans from their separate scanner positions to one merged surface, and
 * on request colours that surface from the scans' textured exports. Run drives the stages in
 * order: it checks the collection, writes a prepared copy of each usable scan, lets
 * AlignAndReconstruct alternate between building a distance field and moving the scans, and then
 * retextures. The stages hand their results on mainly as files in the output directory, so the
 * naming methods are the contract between them. Prepared and Aligned record per scan how far it
 * got, and WriteFailed tells a failed write, which ends the run, from a scan that is merely left
 * out.
 */
#include "alignment/CSurfaceAlignAndReconstruct.h"

#include "alignment/MultiScanMerge.h"
#include "alignment/ScanFit.h"
#include "alignment/ScanRefinement.h"
#include "common/FileNames.h"
#include "io/GeometryFiles.h"
#include "reconstruction/AdaptiveParameters.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "retexture/CMultiOBJRetexture.h"
#include "retexture/MergedSurfaceRetexturing.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"
#include "vtkExtensionLib/vtkScalarPointFilter.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLImageDataWriter.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tessela
{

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
  // The test looks at the text alone and knows both path styles on every platform: a leading slash
  // or backslash, or a colon as second character. "C:scan.vtk" therefore counts as absolute too,
  // and an empty name does not.
  return !name.empty() &&
         (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

// The error_code overload makes an unreadable or malformed path come back as false where the other
// overload would throw. A directory of that name is not a regular file and also gives false, which
// keeps RemoveStaleOutputs away from directories.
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
  // vtkPoints stores floats unless told otherwise, which would round the landmark positions before
  // the fit and the collinearity test.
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
  // The first pass finds the two points farthest apart, the second measures how far the others lie
  // from the line through them. The farthest pair gives the longest baseline and so the steadiest
  // line direction. Comparing every pair is quadratic in the number of points, which suits
  // landmark sets but not whole scans.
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
  // The distance stays zero when all points coincide or there are fewer than two. Returning here
  // also keeps the division by length below away from zero.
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
    const double cross[3] = { v[1] * axis[2] - v[2] * axis[1], v[2] * axis[0] - v[0] * axis[2],
      v[0] * axis[1] - v[1] * axis[0] };
    // The length of the cross product divided by the axis length is the distance from the line.
    // For (0,0,0), (10,0,0) and (5,1,0) the axis is (10,0,0); the third point gives a cross
    // product of length 10, and 10 / 10 = 1. That is far above the tolerance of 1e-6 * 10, so the
    // three points span a plane.
    const double distance =
      std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / length;
    farthest = std::max(farthest, distance);
  }
  return farthest < CollinearityTolerance * length;
}

// The root mean square distance between the moved source landmarks and their targets.
double FitResidual(vtkLandmarkTransform* transform, vtkPoints* source, vtkPoints* target)
{
  // Point i of source is paired with point i of target, so both must come from the same index
  // list. Distances of 0, 3 and 4 give sqrt(25 / 3), about 2.89. Without any points the result is
  // 0.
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
  // The input mesh stays as it was. The deep copy gives the caller a mesh of its own that shares
  // no arrays with the filter's output.
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(data);
  filter->SetTransform(transform);
  filter->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(filter->GetOutput());
  return moved;
}
}

// Puts the object in the state before any stage has run. A ReferenceIndex of -1 means not looked
// up yet, and empty Prepared and Aligned lists mean that nothing is known about the scans, which
// later stages read as "try them all" and not as "none is usable". Directories are joined to file
// names by plain concatenation, so a directory that is not empty has to end in its separator.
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

// The input directory has precedence, and the collection file's own directory is tried only for a
// relative name that is not found there. When neither place has the file, the path in the input
// directory is returned, so that the caller's error message names the expected place. An empty
// name yields the bare directory, which is why callers test for empty names themselves.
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

// The first scan with the reference role wins. Later scans of the same role are not used as the
// landmark target, but AlignAndReconstruct tests the role and not this index, so they keep their
// place in the rounds as well.
int CSurfaceAlignAndReconstruct::FindReferenceMesh()
{
  for (int i = 0; i < this->Collection.GetNumberOfMeshes(); ++i)
  {
    if (this->Collection.GetMesh(i).Reference == CMarkedMesh::ReferenceScan)
    {
      return i;
    }
  }
  std::cerr << "No reference mesh found" << std::endl;
  return -1;
}

// Returns the part of scan i that its marker values select, or the whole mesh when there is
// nothing to select by. GetScanPoseTransform calls this again after the alignment and pairs the
// result point by point with the aligned file, so the same scan has to give the same points in the
// same order on each call. A null result means that the file could not be read or the scan has no
// name.
vtkSmartPointer<vtkPolyData> CSurfaceAlignAndReconstruct::ReadMesh(int i, bool dropScalars)
{
  const CMarkedMesh mesh = this->Collection.GetMesh(i);
  const std::string fileName = this->ResolveInputFile(mesh.Name);
  vtkSmartPointer<vtkPolyData> data;
  if (!mesh.Name.empty())
  {
    data = ReadGeometry(fileName);
  }
  if (!data)
  {
    std::cerr << "Could not read " << fileName << std::endl;
    return nullptr;
  }
  // A marker list holding just the value 0 is a request for the whole mesh: {0} copies it raw,
  // while {0, 2} goes through the filter.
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
  // Once the filter has used the marker values they are of no further use to the callers that pass
  // true. Removing them keeps them from being taken for colours later on.
  if (dropScalars)
  {
    marked->GetPointData()->SetScalars(nullptr);
  }
  return marked;
}

// The name carries the role, the position in the collection and the scan's short name, so two
// scans with the same file name still get different outputs: indices 2 and 3 are numbered 10002
// and 10003. An index out of range or an unknown role gives an empty string, which
// AlignAndReconstruct treats as a scan that cannot be read.
std::string CSurfaceAlignAndReconstruct::GetOutputName(int i) const
{
  if (i < 0 || i >= this->Collection.GetNumberOfMeshes())
  {
    return std::string();
  }
  const CMarkedMesh mesh = this->Collection.GetMesh(i);
  // Indexed by the scan's role.
  static const char* const prefixes[] = { "ExtractedAreasAligned_", "ReferenceMesh_", "FixedMesh_",
    "ICPReferenceMesh_" };
  // This catches a role added without a prefix, or the reverse, at compile time. It does not check
  // the order, which has to follow the numeric values of the roles.
  static_assert(std::size(prefixes) == CMarkedMesh::LastScanRole + 1);
  if (mesh.Reference < CMarkedMesh::FirstScanRole || mesh.Reference > CMarkedMesh::LastScanRole)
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

// A failed write must not leave a truncated file that a later stage or the user takes for a
// result, so whatever was written is removed. WriteFailed stays set until Run clears it, which
// lets callers several levels up stop the run even where the return value in between only means
// that a scan was left out.
bool CSurfaceAlignAndReconstruct::WriteOutput(const std::string& fileName, vtkPolyData* data)
{
  if (!data || !WriteGeometry(fileName, data))
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    this->WriteFailed = true;
    return false;
  }
  return true;
}

// Moves scan i onto the reference by a rigid fit of their shared landmarks and writes the moved
// copy under GetOutputName(i). The landmark checks come before the mesh is read, so an unusable
// scan is refused without loading its geometry. On failure the reason is worded to follow the
// scan's name in Run's summary. If the failure was a write, WriteFailed is set as well and Run
// stops there.
bool CSurfaceAlignAndReconstruct::AlignByLandmarks(int referenceIndex, int i, std::string* reason)
{
  // Returning false from here lets each failing check store its reason and leave in one statement.
  // The caller may pass a null pointer when it does not want the reason.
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

  // An index stands for the same landmark in both files. Using this one list to pick the points
  // from both sides is what makes point k of source the partner of point k of target.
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
  // Both sides are tested because one degenerate set is enough to leave the turn about its line
  // open, even when the other set spans a plane.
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
  if (mesh->GetNumberOfPoints() == 0)
  {
    std::cerr << "Scan " << scan.Name << " holds no points to align" << std::endl;
    return refuse("it holds no points");
  }
  // The colours are taken before the mesh is moved, while it still lies in the coordinates of its
  // own textured export. After the landmark fit the two would no longer coincide.
  if (!scan.OrgName.empty())
  {
    // The colours only decorate the aligned scan; the alignment does not depend on them.
    this->RetextureFromScanTexture(i, mesh);
  }

  // Rigid mode allows rotation and translation but no scaling, so the scan keeps its measured
  // size. The residual is only printed; no threshold rejects a poor landmark fit here.
  vtkNew<vtkLandmarkTransform> fit;
  fit->SetModeToRigidBody();
  fit->SetSourceLandmarks(source);
  fit->SetTargetLandmarks(target);
  fit->Update();
  std::cout << "Landmark fit RMS residual " << FitResidual(fit, source, target) << std::endl;

  vtkSmartPointer<vtkPolyData> moved = TransformCopy(mesh, fit);
  if (!this->WriteOutput(this->GetOutputName(i), moved))
  {
    return refuse("its landmark-aligned copy could not be written");
  }
  return true;
}

// Writes a small sphere at each active landmark of scan i for viewing. A scan without a readable
// landmark file returns false, which Run ignores; Run looks at WriteFailed instead, so only a
// failed write counts.
bool CSurfaceAlignAndReconstruct::VisualiseLandmarks(int i)
{
  const CMarkedMesh scan = this->Collection.GetMesh(i);
  if (scan.LandmarkFile.empty())
  {
    return false;
  }
  vtkSmartPointer<vtkPolyData> landmarks;
  landmarks = ReadGeometry(this->ResolveInputFile(scan.LandmarkFile));
  if (!landmarks)
  {
    return false;
  }
  std::cout << "Visualising landmarks: " << GetShortName(scan.Name) << std::endl;
  // GetLength is the diagonal of the bounding box, so the spheres scale with the object: a
  // diagonal of 200 gives a radius of 1.
  const double radius = LandmarkSphereRadiusFraction * landmarks->GetLength();
  vtkDataArray* active = landmarks->GetPointData()->GetScalars();
  vtkNew<vtkAppendPolyData> append;
  for (vtkIdType p = 0; p < landmarks->GetNumberOfPoints(); ++p)
  {
    // A scalar of 0 marks a landmark as inactive. Without scalars every landmark is drawn.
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
  // With no active landmark the append filter has no input to work on. The update is skipped then,
  // and an empty mesh is written.
  if (append->GetNumberOfInputConnections(0) > 0)
  {
    append->Update();
    spheres->DeepCopy(append->GetOutput());
  }
  return this->WriteOutput(this->OutputDirectory + "LandmarksAsSpheres_" +
                             std::to_string(i + ScanNumberOffset) + "_" + GetShortName(scan.Name) +
                             ".vtk",
    spheres);
}

// Pours the points of all scans into one cloud with normals. The first pass checks the normals and
// counts the points, so the arrays are sized once and output stays untouched if a scan has no
// normals. Null scans are passed over, which is how AlignAndReconstruct keeps a scan out of the
// field. Polygons and colours are not carried over.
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
  // Each point gets one vertex cell with one point id, so the number of cells and the number of
  // ids are both the number of points.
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
      // The scalar is the scan's position in the list with null entries counted, so it stays the
      // collection index: in {A, null, C} the points of C get 2, not 1.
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

// Writes the field and, beside it, a box showing the volume it covers. The image needs its own
// writer, so the failure handling of WriteOutput is repeated here: remove the partial file, report
// it and set WriteFailed.
bool CSurfaceAlignAndReconstruct::WriteSignedDistanceField(vtkImageData* image,
  const std::string& prefix)
{
  const std::string fieldName = prefix + "_SDF.vti";
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName(fieldName.c_str());
  // The return value and the error code are both checked, so a failure that shows up in just one
  // of them, such as a disk that fills up while writing, is still caught.
  if (writer->Write() != 1 || writer->GetErrorCode() != 0)
  {
    std::remove(fieldName.c_str());
    std::cerr << "Could not write " << fieldName << std::endl;
    this->WriteFailed = true;
    return false;
  }
  double bounds[6];
  image->GetBounds(bounds);
  vtkNew<vtkCubeSource> box;
  box->SetBounds(bounds);
  box->Update();
  return this->WriteOutput(prefix + "_SDF_Bounds.vtk", box->GetOutput());
}

// Recovers the pose of scan i by comparing its aligned file with the scan as read from the input.
// The result leads from the common frame of the merged surface back to the scan's own frame, the
// direction RetextureFromScan needs. It relies on point k being the same physical point in both
// meshes, and on AlignAndReconstruct having written the _ICPAlign file.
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
  aligned = ReadGeometry(alignedName);
  if (!aligned)
  {
    std::cerr << "Could not read " << alignedName << std::endl;
    return nullptr;
  }
  // The fit pairs points by number, so different counts mean that the two meshes do not
  // correspond, for example because the input or its marker values changed in between.
  if (aligned->GetNumberOfPoints() != scanned->GetNumberOfPoints())
  {
    std::cerr << "The aligned scan " << alignedName << " has " << aligned->GetNumberOfPoints()
              << " points and the scan as read " << scanned->GetNumberOfPoints()
              << "; its pose cannot be recovered" << std::endl;
    return nullptr;
  }
  auto transform = vtkSmartPointer<vtkLandmarkTransform>::New();
  transform->SetModeToRigidBody();
  // The aligned points are the source and the scanned ones the target. Swapping them would give
  // the inverse pose.
  transform->SetSourceLandmarks(aligned->GetPoints());
  transform->SetTargetLandmarks(scanned->GetPoints());
  transform->Update();
  return transform;
}

namespace
{
// The rounds of the collection run: the volume limit and the data weight rise from round to
// round; every round but the last aligns the scans to its field, the last one gives the final
// field.
struct CollectionRound
{
  int MaxVolumeSize;
  double GlobalBeta;
};
constexpr CollectionRound Rounds[] = {
  { 500000, 0.1 },
  { 500000, 0.2 },
  { 500000, 0.4 },
  { 1000000, 0.8 },
  { 1000000, 0.9 },
  { 30000000, 0.9 },
};
// With six rounds, 0 to 4 move the scans, 4 also measures how well they fit, and 5 only builds the
// final field. AlignAndReconstruct finds these special rounds by counting back from the end, and
// PlannedOutputs uses the same count for the file names, so rows can be added to the table without
// touching either.
constexpr int RoundCount = sizeof(Rounds) / sizeof(Rounds[0]);

// The reconstruction settings of the rounds (before the schedule): scans come with good normals,
// the field is computed over several levels with local data weights.
ReconstructionSettings MakeCollectionSettings(int padVoxels, const std::string& outputDirectory)
{
  ReconstructionSettings settings;
  SetInputType(settings, ReconstructionSettings::PointsWithGoodNormals);
  // This value and MaxVolumeSize below are only starting values; AlignAndReconstruct replaces both
  // from the table at the start of each round.
  settings.GlobalBeta = 0.1;
  settings.WeightMode = 1;
  settings.LocalWeightMaxDist = 3.0;
  settings.PriorType = 0;
  settings.Optimisation = 0;
  settings.DistanceMode = 3;
  settings.UseLocalWeights = true;
  settings.MultiLevel = true;
  settings.MaxVolumeSize = 100000;
  settings.Remesh = 1;
  settings.CloneTextures = false;
  settings.Polygoniser = 1;
  settings.WriteLevel = 0;
  // A value below 1 means that the caller has no wish, and the default of ReconstructionSettings
  // stays.
  if (padVoxels >= 1)
  {
    settings.PadVoxels = padVoxels;
  }
  settings.SampleFactor = 1.0;
  settings.NumberOfDistances = 25;
  settings.CellSizeFactor = 1.2;
  settings.OutputDir = outputDirectory;
  return settings;
}

// The merged scans carry their scanners' normals, which point out of the object, and the field
// made from them is positive inside; a written surface faces outwards, as a single scan's does.
OutsideReference MergedScansOutside(vtkPolyData* merged)
{
  OutsideReference outside;
  outside.Points = merged;
  outside.PointsOutwards = true;
  outside.FieldPositiveOutside = false;
  return outside;
}

// The result is false in all cases, so that a round can report its reason and leave
// AlignAndReconstruct in one return statement.
bool RoundStopped(int round, const std::string& why)
{
  std::cerr << "The alignment stopped in iteration " << round << ": " << why
            << "; no final surface was written" << std::endl;
  return false;
}
}

// Reads the prepared scans, alternates field reconstruction and alignment over the rounds, then
// writes the aligned scans, the final field and the surface. Scans are held at their collection
// index, with null for those missing, and are moved in place. Returning false means that no usable
// final surface exists, though files of earlier steps may remain in the output directory.
bool CSurfaceAlignAndReconstruct::AlignAndReconstruct(int padVoxels)
{
  ReconstructionSettings settings = MakeCollectionSettings(padVoxels, this->OutputDirectory);
  const int n = this->Collection.GetNumberOfMeshes();
  this->Aligned.assign(static_cast<std::size_t>(n), false);

  std::vector<vtkSmartPointer<vtkPolyData>> scans(static_cast<std::size_t>(n));
  int loaded = 0;
  for (int i = 0; i < n; ++i)
  {
    std::cout << "\rReading " << i + 1 << " / " << n << "    " << std::flush;
    // An empty Prepared list means that the preparation did not run on this object; every scan's
    // prepared file is then tried.
    if (!this->Prepared.empty() && !this->Prepared[static_cast<std::size_t>(i)])
    {
      // Left out by the landmark step, which said why.
      continue;
    }
    const std::string fileName = this->GetOutputName(i);
    vtkSmartPointer<vtkPolyData> scan;
    if (!fileName.empty())
    {
      scan = ReadGeometry(fileName);
    }
    if (!scan)
    {
      std::cout << std::endl;
      std::cerr << "Could not read " << fileName << " ignoring it in the alignment" << std::endl;
      continue;
    }
    scans[static_cast<std::size_t>(i)] = scan;
    ++loaded;
  }
  std::cout << std::endl;
  if (loaded == 0)
  {
    std::cerr << "No meshes read" << std::endl;
    return false;
  }

  // Where every scan started its rounds (after the landmark fit), to tell how far they moved it.
  std::vector<vtkSmartPointer<vtkPoints>> startPoints(scans.size());
  for (std::size_t i = 0; i < scans.size(); ++i)
  {
    // A copy is needed because the rounds move the scan's points in place, so a plain reference
    // would follow them and show no motion at all.
    if (scans[i])
    {
      startPoints[i] = CopyPoints(scans[i]->GetPoints());
    }
  }
  // Holds the latest move of each scan by collection index. The field alignment writes it first,
  // then each sweep against the other scans overwrites it, so after a round it holds the move of
  // the last sweep.
  std::vector<double> lastMoves(scans.size(), 0.0);
  // The scans that go into the fields: all that were read, until the fit leaves some out.
  std::vector<vtkSmartPointer<vtkPolyData>> fieldScans = scans;
  std::vector<std::string> fitNames;
  std::vector<ScanFit> fits;

  auto merged = vtkSmartPointer<vtkPolyData>::New();
  auto finalField = vtkSmartPointer<vtkImageData>::New();
  const std::string rmsFileName = this->OutputDirectory + "RMSchange.csv";
  std::ofstream rmsFile(rmsFileName.c_str());
  if (!rmsFile)
  {
    std::cerr << "Could not write " << rmsFileName << std::endl;
    return false;
  }

  for (int k = 0; k < RoundCount; ++k)
  {
    settings.MaxVolumeSize = Rounds[k].MaxVolumeSize;
    settings.GlobalBeta = Rounds[k].GlobalBeta;
    std::cout << "**** Iteration " << k << " MaxVox " << settings.MaxVolumeSize << " beta "
              << settings.GlobalBeta << std::endl;
    // fieldScans points to the same mesh objects as scans, so this merge picks up the positions
    // left by the previous round without any copying. The two lists differ only in the entries set
    // to null after the fits are judged.
    if (!this->MergeScans(fieldScans, merged))
    {
      return RoundStopped(k, "a scan has no point normals to merge");
    }
    std::cout << "Multimerged surface " << merged->GetNumberOfPoints() << " points" << std::endl;

    CReconstructionPipeline pipeline;
    if (settings.AdaptiveParameters)
    {
      // A cloud without a measurable spacing keeps the settings it has; the field stage then
      // says what is wrong with it.
      EstimateAdaptiveParameters(merged, settings);
    }
    const std::string round = std::to_string(k);
    const std::string reportName =
      this->OutputDirectory + "ImplicitParameters_it_" + round + ".txt";
    pipeline.GetSettings() = settings;
    pipeline.WriteParameterReport(reportName);
    // The existence of the file is the test for a successful write. It works because Run has
    // removed the reports of earlier runs, so an old file cannot stand in for one that failed.
    if (!FileExists(reportName))
    {
      this->WriteFailed = true;
      return false;
    }

    if (!pipeline.ReconstructField(settings, merged))
    {
      return RoundStopped(k, "no distance field could be reconstructed from the merged scans");
    }
    vtkNew<vtkImplicitVolume> function;
    function->SetVolume(pipeline.GetDistanceField());
    // The surfaces of a round are written through the lambda, so that a failure inside
    // WriteIterationSurfaces also removes the partial file and sets WriteFailed.
    if (!this->WriteOutput(this->OutputDirectory + "Surface_NormalData_it_" + round + ".vtk",
          pipeline.GetNormalData()) ||
        !WriteIterationSurfaces(pipeline.GetDistanceField(), function, merged,
          pipeline.GetSettings(), MergedScansOutside(merged), this->OutputDirectory, round,
          [this](vtkPolyData* data, const std::string& fileName)
          { return this->WriteOutput(fileName, data); }))
    {
      return false;
    }

    // The last round stops before any scan is moved, so merged and finalField still belong
    // together when they are written and used for the surface. The field is copied because the
    // pipeline ends with this pass of the loop.
    if (k >= RoundCount - 1)
    {
      std::cout << "Copying SDF" << std::endl;
      finalField->DeepCopy(pipeline.GetDistanceField());
      continue;
    }
    // The mean point spacing of the merged scans sets the length scale of the alignment.
    const double spacing = pipeline.GetSettings().MaxPlaneDistance;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
      vtkPolyData* scan = scans[static_cast<std::size_t>(i)];
      // Scans with the reference role hold the common frame in place. If they moved too, the whole
      // set could drift, and RetextureMergedSurface could no longer use the reference's texture
      // without a pose.
      if (!scan || this->Collection.GetMesh(i).Reference == CMarkedMesh::ReferenceScan)
      {
        continue;
      }
      std::cout << "\rICP " << i + 1 << " / " << n << std::endl;
      // The alignment changes the scan's points in place, so the move can only be measured against
      // a copy taken beforehand.
      vtkSmartPointer<vtkPoints> before = CopyPoints(scan->GetPoints());
      const ScanAlignment alignment =
        AlignScanToImplicitSurface(scan, function, GradientDirection::Downhill, spacing, i);
      lastMoves[static_cast<std::size_t>(i)] = RmsPointMove(before, scan->GetPoints());
      if (!alignment.Moved)
      {
        std::cerr << "No point of " << this->Collection.GetMesh(i).Name
                  << " lies near the merged surface; the scan keeps its place" << std::endl;
      }
      const double move = alignment.CentroidMove();
      sum += move * move;
    }
    // The console shows the root, the CSV file the mean square before the root. The divisor counts
    // all loaded scans, including the references, which add nothing to the sum: moves of 3 and 4
    // beside one reference give 25 / 3, about 8.33, in the file and 2.89 on the console.
    std::cout << "Total RMS move: " << std::sqrt(sum / loaded) << std::endl;
    rmsFile << sum / loaded << std::endl;
    if (!rmsFile)
    {
      std::cerr << "Could not write " << rmsFileName << std::endl;
      this->WriteFailed = true;
      return false;
    }
    {
      // These four lists run in parallel and leave out the missing scans. indices leads back to
      // the collection: for scans {A, null, C} it is {0, 2}, so entry j = 1 belongs to scan 2. The
      // results of the refinement and of the fit measurement are numbered by j, while scans,
      // startPoints, lastMoves and fieldScans are numbered by i.
      std::vector<vtkSmartPointer<vtkPolyData>> loadedScans;
      std::vector<bool> references;
      std::vector<int> indices;
      std::vector<std::string> names;
      for (int i = 0; i < n; ++i)
      {
        if (scans[static_cast<std::size_t>(i)])
        {
          loadedScans.push_back(scans[static_cast<std::size_t>(i)]);
          references.push_back(this->Collection.GetMesh(i).Reference == CMarkedMesh::ReferenceScan);
          indices.push_back(i);
          names.push_back(this->Collection.GetMesh(i).Name);
        }
      }
      // The field ICP has brought the scans nearer their places, each against a field it helped
      // to build, which on a curved surface lies a little outside the data and so pulls every
      // scan outwards, round after round. Every round therefore ends by aligning each scan to
      // the others alone until none moves (the references stay), one line of RMSchange.csv a
      // sweep.
      const double scanSpacing = SparsestScanSpacing(loadedScans);
      // The callback returns nothing and so cannot stop the refinement. It notes a failed write
      // here, once and for good, and the check after the call ends the run.
      bool sweepsWritten = true;
      const RefinementResult refined =
        RefineScansAgainstEachOther(loadedScans, references, scanSpacing, {},
          [&](const RefinementSweep& sweep)
          {
            double squared = 0.0;
            for (std::size_t j = 0; j < sweep.CentroidMoves.size(); ++j)
            {
              squared += sweep.CentroidMoves[j] * sweep.CentroidMoves[j];
              lastMoves[static_cast<std::size_t>(indices[j])] = sweep.Moves[j];
            }
            std::cout << "Scans aligned to each other: largest move "
                      << sweep.LargestMove / scanSpacing << " spacings" << std::endl;
            rmsFile << squared / loaded << std::endl;
            sweepsWritten = sweepsWritten && static_cast<bool>(rmsFile);
          });
      if (!sweepsWritten)
      {
        std::cerr << "Could not write " << rmsFileName << std::endl;
        this->WriteFailed = true;
        return false;
      }
      // Only round RoundCount - 2, here 4, goes past this line. Earlier rounds would judge scans
      // that are still to be moved, and the last round has already left the loop body above.
      if (k < RoundCount - 2)
      {
        continue;
      }
      // The scans have reached their final places: measure each against the others, and keep
      // the ones that do not fit out of the final field.
      fitNames = names;
      fits = MeasureScanFits(loadedScans, scanSpacing);
      for (std::size_t j = 0; j < fits.size(); ++j)
      {
        const std::size_t i = static_cast<std::size_t>(indices[j]);
        // Motion is the whole way from the landmark fit to the final place, while LastMove is just
        // the latest step. The first shows how much the rounds had to correct, the second whether
        // the scan had come to rest.
        fits[j].Motion = RmsPointMove(startPoints[i], scans[i]->GetPoints());
        fits[j].LastMove = lastMoves[i];
        // A reference counts as converged because it is never moved. Any other scan needs both:
        // the refinement as a whole settled, and its own last move below the limit, which is
        // measured in point spacings and so does not depend on the units of the scans.
        fits[j].Converged =
          references[j] || (refined.Settled && lastMoves[i] < FitSettledSpacings * scanSpacing);
      }
      const int kept = RejectPoorFits(fitNames, fits, references);
      // A set of two or more scans needs at least two that agree, since a single survivor has
      // nothing left to be merged with. A collection with just one loaded scan passes, as there
      // was never another to compare it with.
      if (loaded >= 2 && kept < 2)
      {
        std::cerr << "No scan but the reference fits the others; no merged surface was made"
                  << std::endl;
        return false;
      }
      for (std::size_t j = 0; j < fits.size(); ++j)
      {
        if (!fits[j].Kept)
        {
          // The scan is dropped from the final field only. It remains in scans, so its aligned
          // copy is still written below and it can still give colours to the merged surface.
          fieldScans[static_cast<std::size_t>(indices[j])] = nullptr;
        }
      }
    }
  }
  rmsFile.close();
  fieldScans.clear();
  const std::string fitName = this->OutputDirectory + "ScanFit.csv";
  if (!WriteScanFits(fitName, fitNames, fits))
  {
    std::cerr << "Could not write " << fitName << std::endl;
    this->WriteFailed = true;
    return false;
  }

  for (int i = 0; i < n; ++i)
  {
    std::cout << "\rWriting " << i + 1 << " / " << n << "    " << std::flush;
    vtkPolyData* scan = scans[static_cast<std::size_t>(i)];
    if (!scan)
    {
      continue;
    }
    // The file name has to match the one GetScanPoseTransform reads, because the pose of a scan is
    // recovered from this file and not kept in memory.
    if (!this->WriteOutput(
          this->OutputDirectory + this->GetOutputShortName(i) + "_ICPAlign.vtk", scan))
    {
      return false;
    }
    // Set only after the file has been written, so a true entry guarantees a pose file of this run
    // for RetextureFromScan.
    this->Aligned[static_cast<std::size_t>(i)] = true;
  }
  std::cout << std::endl;
  // The scans are no longer needed, and releasing them frees memory before the surface is
  // extracted from the largest field.
  scans.clear();

  // merged still holds the cloud of the last round, the very points that finalField was computed
  // from.
  if (!this->WriteOutput(this->OutputDirectory + "MultiMerged.vtk", merged) ||
      !this->WriteSignedDistanceField(finalField, this->OutputDirectory + "MultiMerged"))
  {
    return false;
  }

  vtkNew<vtkImplicitVolume> finalFunction;
  finalFunction->SetVolume(finalField);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  std::string message;
  const int extracted = ExtractOutwardSurface(
    finalField, finalFunction, settings, MergedScansOutside(merged), surface, message);
  std::cout << message << std::endl;
  const std::string surfaceName = this->OutputDirectory + "MultiMergedSurface.vtk";
  // An extraction can report success and still give no polygons, so the surface itself is checked
  // as well. An empty surface would make the retexturing steps fail later with a less clear
  // message.
  if (extracted == ExtractionFailed || surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface could be extracted from the final field; " << surfaceName
              << " was not written" << std::endl;
    return false;
  }
  if (!this->WriteOutput(surfaceName, surface))
  {
    return false;
  }
  PrintScanFits(std::cout, fitNames, fits);
  return true;
}

// Runs the whole chain for one collection file. The checks that can refuse the input come first,
// so nothing in the output directory is changed until the collection is known to be usable. After
// that, a scan that cannot be prepared is only left out, while a failed write ends the run.
bool CSurfaceAlignAndReconstruct::Run(const std::string& collectionFile,
  const std::string& inputDirectory,
  const std::string& outputDirectory,
  bool retexture,
  int padVoxels)
{
  CMarkedMeshCollection collection;
  if (!collection.Read(collectionFile))
  {
    return false;
  }
  this->SetUp(collection, inputDirectory, outputDirectory, GetDirectory(collectionFile));
  const int n = this->Collection.GetNumberOfMeshes();
  for (int i = 0; i < n; ++i)
  {
    const CMarkedMesh scan = this->Collection.GetMesh(i);
    // The role picks the prefix in GetOutputName, which gives an empty name for an unknown one.
    // Checking here means that the planned outputs below can rely on real names.
    if (scan.Reference < CMarkedMesh::FirstScanRole || scan.Reference > CMarkedMesh::LastScanRole)
    {
      std::cerr << "Mesh " << i << " (" << scan.Name << ") of " << collectionFile
                << " has the reference value " << scan.Reference
                << "; the values are 0 (align), 1 (reference), 2 (fixed) and 3 (ICP reference)"
                << std::endl;
      return false;
    }
  }
  this->ReferenceIndex = this->FindReferenceMesh();
  if (this->ReferenceIndex == -1)
  {
    return false;
  }
  // Outputs carry fixed names in the output directory; none may replace a file of the input.
  const std::vector<std::string> inputs = this->InputFiles();
  // This has to come before RemoveStaleOutputs, which deletes the planned names: an input with one
  // of those names would be gone before it was read. It can happen when the output directory is
  // also the input directory and the results of one run are fed into the next.
  for (const std::string& output : this->PlannedOutputs())
  {
    for (const std::string& input : inputs)
    {
      if (SameFile(output, input) || SameFile(output, collectionFile))
      {
        std::cerr << "Output " << output << " would overwrite the input " << input << std::endl;
        return false;
      }
    }
  }
  // Without this, files left from an earlier run could pass for results of this one, for instance
  // when CombineRetexturedSurfaces looks for the coloured copies by name.
  this->RemoveStaleOutputs();
  this->WriteFailed = false;

  for (int i = 0; i < n; ++i)
  {
    this->VisualiseLandmarks(i);
    if (this->WriteFailed)
    {
      return false;
    }
  }

  // An entry turns true only when the scan's prepared file has been written, so
  // AlignAndReconstruct reads just the files this run made.
  this->Prepared.assign(static_cast<std::size_t>(n), false);
  std::string leftOut;
  // Collects the scans left out with their reasons in one line, such as "a.vtk (it holds no
  // points); b.vtk (it has no landmark file)".
  const auto leave = [&leftOut, this](int i, const std::string& why) {
    leftOut += (leftOut.empty() ? "" : "; ") + this->Collection.GetMesh(i).Name + " (" + why + ")";
  };
  for (int i = 0; i < n; ++i)
  {
    const CMarkedMesh scan = this->Collection.GetMesh(i);
    // Only scans with the role ScanToAlign are fitted by landmarks. The other roles are written at
    // the position they have in their file, so they are expected to lie in the reference's frame
    // already, at least roughly.
    if (scan.Reference == CMarkedMesh::ScanToAlign)
    {
      std::string reason;
      if (this->AlignByLandmarks(this->ReferenceIndex, i, &reason))
      {
        this->Prepared[static_cast<std::size_t>(i)] = true;
      }
      else
      {
        leave(i, reason);
      }
    }
    else
    {
      vtkSmartPointer<vtkPolyData> mesh = this->ReadMesh(i, true);
      if (!mesh)
      {
        leave(i, "its mesh could not be read");
        continue;
      }
      if (mesh->GetNumberOfPoints() == 0)
      {
        std::cout << "Small warning: Reference mesh does not contain any points" << std::endl;
        leave(i, "it has no points");
        continue;
      }
      if (!scan.OrgName.empty())
      {
        this->RetextureFromScanTexture(i, mesh);
      }
      if (this->WriteOutput(this->GetOutputName(i), mesh))
      {
        this->Prepared[static_cast<std::size_t>(i)] = true;
      }
    }
    // Both branches can set WriteFailed without leaving the loop themselves. A full or missing
    // output directory would hit every later scan too, so the run ends here.
    if (this->WriteFailed)
    {
      return false;
    }
  }
  if (!leftOut.empty())
  {
    std::cerr << "Left out of the reconstruction: " << leftOut << std::endl;
  }

  if (!this->AlignAndReconstruct(padVoxels))
  {
    return false;
  }
  if (retexture)
  {
    if (!this->RetextureMergedSurface())
    {
      std::cerr << "Retexturing the merged surface from the reference scan failed" << std::endl;
      return false;
    }
    // These copies have to exist before CombineRetexturedSurfaces runs, because it takes the
    // colours from the files and not from memory.
    for (int i = 0; i < n; ++i)
    {
      if (!this->RetextureFromScan(i))
      {
        std::cerr << "Retexturing the merged surface from scan " << this->Collection.GetMesh(i).Name
                  << " failed" << std::endl;
        return false;
      }
    }
    if (!this->CombineRetexturedSurfaces())
    {
      std::cerr << "Combining the retextured surfaces failed" << std::endl;
      return false;
    }
  }
  return !this->WriteFailed;
}

// Lists the files Run must not overwrite. The names go through ResolveInputFile, like those of the
// reading methods, so the check compares the paths that are really opened.
std::vector<std::string> CSurfaceAlignAndReconstruct::InputFiles() const
{
  std::vector<std::string> files;
  for (int i = 0; i < this->Collection.GetNumberOfMeshes(); ++i)
  {
    const CMarkedMesh scan = this->Collection.GetMesh(i);
    for (const std::string* name : { &scan.Name, &scan.LandmarkFile, &scan.OrgName })
    {
      if (!name->empty())
      {
        files.push_back(this->ResolveInputFile(*name));
      }
    }
  }
  return files;
}

// Run uses this list both to protect the inputs and to clear old results. The names are spelled
// out again here, separately from the methods that write them, so a new or renamed output has to
// be changed in both places; otherwise it escapes the overwrite check and stale copies of it stay
// behind.
std::vector<std::string> CSurfaceAlignAndReconstruct::PlannedOutputs() const
{
  const std::string& d = this->OutputDirectory;
  std::vector<std::string> names = { d + "RMSchange.csv", d + "ScanFit.csv", d + "MultiMerged.vtk",
    d + "MultiMerged_SDF.vti", d + "MultiMerged_SDF_Bounds.vtk", d + "MultiMergedSurface.vtk",
    d + "MultiMergedSurface_Retextured.vtk", d + "MultiMergedSurface_CombinedRetexture.vtk" };
  for (int k = 0; k < RoundCount; ++k)
  {
    const std::string round = std::to_string(k);
    for (const char* stem :
      { "ImplicitParameters_it_", "Surface_NormalData_it_", "Surface_it_", "Surface_Weights_it_" })
    {
      names.push_back(d + stem + round + (stem[0] == 'I' ? ".txt" : ".vtk"));
    }
    names.push_back(d + "Surface_Weights_it_" + round + "_cropped.vtk");
  }
  for (int i = 0; i < this->Collection.GetNumberOfMeshes(); ++i)
  {
    const std::string number = std::to_string(i + ScanNumberOffset);
    const std::string shortName = GetShortName(this->Collection.GetMesh(i).Name);
    const std::string output = this->GetOutputName(i);
    names.push_back(output);
    names.push_back(d + GetShortName(output) + "_ICPAlign.vtk");
    names.push_back(d + "LandmarksAsSpheres_" + number + "_" + shortName + ".vtk");
    names.push_back(d + "MultiMergedSurface_Retexture_" + number + "_" + shortName + ".vtk");
    names.push_back(d + "Transformation_" + number + "_" + shortName + ".txt");
  }
  return names;
}

void CSurfaceAlignAndReconstruct::RemoveStaleOutputs() const
{
  for (const std::string& name : this->PlannedOutputs())
  {
    if (FileExists(name))
    {
      std::remove(name.c_str());
    }
  }
}

// --- Retexturing of the merged surface ---

namespace
{
// The merged surface the alignment wrote, or null after saying that it could not be read.
vtkSmartPointer<vtkPolyData> ReadMergedSurface(const std::string& fileName)
{
  vtkSmartPointer<vtkPolyData> merged;
  merged = ReadGeometry(fileName);
  if (!merged)
  {
    std::cerr << "Could not read " << fileName << std::endl;
  }
  return merged;
}

// Colours surface from the textured export objName, taking texture only within tolerance of
// the surface; true, after announcing the write that follows, when the surface has its colours.
bool RetextureWithin(const std::string& objName, vtkPolyData* surface, double tolerance)
{
  CMultiOBJRetexture retexture;
  retexture.SetDistanceTolerance(tolerance);
  if (!retexture.Retexture(objName, surface))
  {
    return false;
  }
  std::cout << "writing" << std::endl;
  return true;
}
}

// Colours a mesh that still lies in the scan's own coordinates, as it does right after ReadMesh.
// No distance tolerance is set here, so the default of CMultiOBJRetexture applies, unlike in
// RetextureWithin. The preparation steps ignore the result and keep the scan without colours.
bool CSurfaceAlignAndReconstruct::RetextureFromScanTexture(int i, vtkPolyData* mesh)
{
  const CMarkedMesh scan = this->Collection.GetMesh(i);
  if (scan.OrgName.empty())
  {
    std::cerr << "No orgname for mesh " << i << " given" << std::endl;
    return false;
  }
  CMultiOBJRetexture retexture;
  return retexture.Retexture(this->ResolveInputFile(scan.OrgName), mesh);
}

// Colours the merged surface from the reference scan without moving it first, which works because
// the reference keeps its place throughout and so defines the frame of the merged surface. A
// reference without a textured export is an error here, while RetextureFromScan just skips such a
// scan.
bool CSurfaceAlignAndReconstruct::RetextureMergedSurface()
{
  // Run has set the index already. The lookup serves a call made after SetUp alone.
  if (this->ReferenceIndex < 0)
  {
    this->ReferenceIndex = this->FindReferenceMesh();
    if (this->ReferenceIndex < 0)
    {
      return false;
    }
  }
  const CMarkedMesh reference = this->Collection.GetMesh(this->ReferenceIndex);
  if (reference.OrgName.empty())
  {
    std::cerr << "The reference scan " << reference.Name
              << " has no textured export (orgname) to colour the merged surface from" << std::endl;
    return false;
  }
  const std::string objName = this->ResolveInputFile(reference.OrgName);
  const std::string mergedName = this->OutputDirectory + "MultiMergedSurface.vtk";
  vtkSmartPointer<vtkPolyData> merged = ReadMergedSurface(mergedName);
  if (!merged)
  {
    return false;
  }
  const double tolerance = ComputeRetexturingTolerance(merged);
  std::cout << "Retexturing" << std::endl;
  return RetextureWithin(objName, merged, tolerance) &&
         this->WriteOutput(this->OutputDirectory + "MultiMergedSurface_Retextured.vtk", merged);
}

// Carries the merged surface into the frame of scan i, colours it from that scan's export and
// writes it there, without moving it back. That is enough for CombineRetexturedSurfaces, which
// takes only the colours, by point number. A scan that has no export or was left out returns true,
// so that it does not fail the run.
bool CSurfaceAlignAndReconstruct::RetextureFromScan(int i)
{
  const CMarkedMesh scan = this->Collection.GetMesh(i);
  const std::string shortName = GetShortName(scan.Name);
  const std::string number = std::to_string(i + ScanNumberOffset);
  const std::string surfaceName =
    this->OutputDirectory + "MultiMergedSurface_Retexture_" + number + "_" + shortName + ".vtk";
  const std::string transformationName =
    this->OutputDirectory + "Transformation_" + number + "_" + shortName + ".txt";
  if (scan.OrgName.empty())
  {
    std::cout << shortName << " does not have an org mesh - possible a preconstructed mesh"
              << std::endl;
    return true;
  }
  // An empty list means that no reconstruction ran on this object, for example when only the
  // retexturing is repeated on existing files. The aligned file then decides whether the scan can
  // be used.
  if (!this->Aligned.empty() && !this->Aligned[static_cast<std::size_t>(i)])
  {
    std::cout << shortName << " was left out of the reconstruction and gives no colours"
              << std::endl;
    return true;
  }
  const std::string objName = this->ResolveInputFile(scan.OrgName);
  std::cout << "Retexturing using " << shortName << std::endl;
  const std::string mergedName = this->OutputDirectory + "MultiMergedSurface.vtk";
  vtkSmartPointer<vtkPolyData> merged = ReadMergedSurface(mergedName);
  if (!merged)
  {
    return false;
  }
  // The tolerance is computed before the surface is moved, which makes no difference because the
  // pose is rigid and keeps all distances.
  const double tolerance = ComputeRetexturingTolerance(merged);
  vtkSmartPointer<vtkLandmarkTransform> pose = this->GetScanPoseTransform(i);
  if (!pose)
  {
    return false;
  }
  // The matrix written is the one from the merged surface to the scan, the inverse of the movement
  // that aligned the scan.
  if (!WriteTransformationFile(transformationName, pose->GetMatrix()))
  {
    this->WriteFailed = true;
    return false;
  }
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(merged);
  move->SetTransform(pose);
  move->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(move->GetOutput());

  return RetextureWithin(objName, moved, tolerance) && this->WriteOutput(surfaceName, moved);
}

// Gathers the colours of the retextured copies and puts their combination on the merged surface,
// whose geometry stays in the common frame. Scans without an export, left out of the run or
// without a readable copy are skipped. A copy with the wrong number of points ends the step
// instead, since its colours would land on the wrong places.
bool CSurfaceAlignAndReconstruct::CombineRetexturedSurfaces()
{
  std::cout << "Combining textures" << std::endl;
  const std::string mergedName = this->OutputDirectory + "MultiMergedSurface.vtk";
  vtkSmartPointer<vtkPolyData> merged = ReadMergedSurface(mergedName);
  if (!merged)
  {
    return false;
  }
  const vtkIdType numberOfPoints = merged->GetNumberOfPoints();

  std::vector<vtkSmartPointer<vtkUnsignedCharArray>> scanColours;
  for (int i = 0; i < this->Collection.GetNumberOfMeshes(); ++i)
  {
    const CMarkedMesh scan = this->Collection.GetMesh(i);
    const std::string shortName = GetShortName(scan.Name);
    if (scan.OrgName.empty())
    {
      std::cout << shortName << " is not used in remeshing" << std::endl;
      continue;
    }
    if (!this->Aligned.empty() && !this->Aligned[static_cast<std::size_t>(i)])
    {
      // Its pose is unknown, so it has no retextured copy of this run.
      std::cout << shortName << " is not used in remeshing" << std::endl;
      continue;
    }
    std::cout << "reading " << shortName << std::endl;
    const std::string scanName = this->OutputDirectory + "MultiMergedSurface_Retexture_" +
                                 std::to_string(i + ScanNumberOffset) + "_" + shortName + ".vtk";
    vtkSmartPointer<vtkPolyData> retextured;
    retextured = ReadGeometry(scanName);
    if (!retextured)
    {
      std::cout << shortName << " can not be read and is not used in remeshing" << std::endl;
      continue;
    }
    // The cast gives null when the copy has no scalars or scalars of another type, and such a scan
    // then adds no colours.
    auto colours = vtkUnsignedCharArray::SafeDownCast(retextured->GetPointData()->GetScalars());
    if (!colours)
    {
      continue;
    }
    // Colours are looked up by point number, which holds only for a copy of this very surface.
    if (colours->GetNumberOfComponents() != 3 || colours->GetNumberOfTuples() != numberOfPoints)
    {
      std::cerr << "The colours of " << scanName << " (" << colours->GetNumberOfTuples()
                << " points) do not match the merged surface " << mergedName << " ("
                << numberOfPoints << " points)" << std::endl;
      return false;
    }
    // The smart pointer in the list keeps the colour array alive after the mesh it came from is
    // released at the end of this pass.
    scanColours.push_back(colours);
  }

  std::cout << "Combining textures" << std::endl;
  merged->GetPointData()->SetScalars(CombineScanColours(scanColours, numberOfPoints));
  return WriteOutput(this->OutputDirectory + "MultiMergedSurface_CombinedRetexture.vtk", merged);
}

}
