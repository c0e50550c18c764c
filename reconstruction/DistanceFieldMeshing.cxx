#include "reconstruction/DistanceFieldMeshing.h"

#include "common/FileNames.h"
#include "io/ProductFiles.h"
#include "reconstruction/IsoValueSelection.h"
#include "reconstruction/SurfaceOrientation.h"
#include "reconstruction/TriangleBudget.h"
#include "remesh/CQuillRemeshing.h"

#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkImplicitVolume.h>
#include <vtkMarchingCubes.h>
#include <vtkMatrix4x4.h>
#include <vtkMetaImageReader.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkReverseSense.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace tessela
{

namespace
{
// Applies the placement matrix of a NIfTI volume (from image to file coordinates) to a surface
// made in image coordinates. A matrix that mirrors turns the winding inside out while it carries
// any normals along correctly, so then only the winding is reversed back.
void MoveToFileCoordinates(vtkPolyData* surface, vtkMatrix4x4* placement)
{
  if (!placement || placement->IsIdentity())
  {
    return;
  }
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(placement);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(surface);
  move->SetTransform(transform);
  move->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  move->Update();
  vtkSmartPointer<vtkPolyData> moved = move->GetOutput();
  if (placement->Determinant() < 0.0)
  {
    vtkNew<vtkReverseSense> reverse;
    reverse->SetInputData(moved);
    reverse->ReverseCellsOn();
    reverse->ReverseNormalsOff();
    reverse->Update();
    moved = reverse->GetOutput();
  }
  surface->DeepCopy(moved);
}

}

bool MeshDistanceField(vtkImageData* volume,
  const DistanceFieldMeshingRequest& request,
  vtkPolyData* remeshed)
{
  // The surface lies within the volume: a target length that would split it into more
  // triangles than the mesh kernel holds is refused before anything is meshed.
  if (request.EdgeLength > 0)
  {
    double bounds[6];
    volume->GetBounds(bounds);
    std::ostringstream what;
    what << "The target edge length (-E) " << request.EdgeLength;
    std::string message;
    if (!FitsTriangleBudget(bounds, request.EdgeLength, what.str(), message))
    {
      std::cerr << message << std::endl;
      return false;
    }
  }

  std::string isoReport;
  const double isoValue =
    SelectIsoValue(request.SignedDistance, request.IsoValue, volume->GetSpacing()[0], isoReport);
  std::cout << isoReport << std::endl;
  std::cout << "Meshing iso-level " << isoValue;
  if (request.EdgeLength > 0)
  {
    std::cout << " with target edge length " << request.EdgeLength;
  }
  else
  {
    std::cout << "  with target edge length equal to average edge length";
  }
  std::cout << std::endl;

  vtkNew<vtkMarchingCubes> cubes;
  cubes->SetInputData(volume);
  cubes->SetValue(0, isoValue);
  cubes->ComputeNormalsOff();
  cubes->ComputeScalarsOff();
  cubes->Update();

  auto surface = vtkSmartPointer<vtkPolyData>::New();
  if (request.LargestPieceOnly)
  {
    std::cout << "Keeping only largest connected surface" << std::endl;
    vtkNew<vtkPolyDataConnectivityFilter> connectivity;
    connectivity->SetInputConnection(cubes->GetOutputPort());
    connectivity->SetExtractionModeToLargestRegion();
    connectivity->Update();
    surface->DeepCopy(connectivity->GetOutput());
  }
  else
  {
    surface->DeepCopy(cubes->GetOutput());
  }
  if (surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface found at iso-value " << isoValue << " in " << request.InputName
              << std::endl;
    return false;
  }

  // The remesher projects onto the zero level of its function; shifting the field by the
  // iso-value keeps the vertices on the level that was extracted.
  vtkSmartPointer<vtkImageData> levelField = LevelSetField(volume, isoValue);
  vtkNew<vtkImplicitVolume> implicit;
  implicit->SetVolume(levelField);
  CQuillRemeshing remesher;
  bool remeshedOk = false;
  if (request.SignedDistance)
  {
    remeshedOk = remesher.RemeshUniform(
      implicit, GradientDirection::Downhill, surface, remeshed, request.EdgeLength, 1.0);
  }
  else
  {
    // The announced length is the one used: -E applies to unsigned fields as well.
    remeshedOk = remesher.RemeshBisection(
      implicit, GradientDirection::Downhill, surface, remeshed, request.EdgeLength);
  }
  if (!remeshedOk || remeshed->GetNumberOfPolys() == 0)
  {
    std::cerr << "Remeshing the surface of " << request.InputName << " failed" << std::endl;
    return false;
  }
  // Without data normals the field tells outside: its positive side, which is the outside for
  // the fields this program writes from estimated normals.
  OrientOutwards(remeshed, OutsideReference(), implicit);
  return true;
}

bool RunDistanceFieldMeshing(const DistanceFieldMeshingRequest& request)
{
  vtkSmartPointer<vtkImageReader2> reader;
  if (GetExtension(request.InputName) == "mhd")
  {
    reader = vtkSmartPointer<vtkMetaImageReader>::New();
  }
  else
  {
    reader = vtkSmartPointer<vtkNIFTIImageReader>::New();
  }
  std::ifstream probe(request.InputName.c_str());
  if (probe)
  {
    reader->SetFileName(request.InputName.c_str());
    reader->Update();
  }
  vtkImageData* volume = reader->GetOutput();
  if (!probe || !volume || volume->GetNumberOfPoints() == 0 || !volume->GetPointData() ||
      !volume->GetPointData()->GetScalars())
  {
    std::cerr << "Could not read " << request.InputName << std::endl;
    return false;
  }

  auto remeshed = vtkSmartPointer<vtkPolyData>::New();
  if (!MeshDistanceField(volume, request, remeshed))
  {
    return false;
  }
  // The NIfTI reader leaves the volume's placement out of the image (its origin is 0) and hands
  // it over as a matrix: without it the surface would land beside the data.
  if (auto* nifti = vtkNIFTIImageReader::SafeDownCast(reader))
  {
    MoveToFileCoordinates(
      remeshed, nifti->GetQFormMatrix() ? nifti->GetQFormMatrix() : nifti->GetSFormMatrix());
  }
  return WriteSurfaceProduct(request.OutputName, remeshed);
}

}
