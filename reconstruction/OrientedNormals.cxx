#include "reconstruction/OrientedNormals.h"

#include "io/GeometryFiles.h"
#include "vtkExtensionLib/vtkPolyDataOrientNormalsByVoting.h"
#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include <vtkCleanPolyData.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <iostream>

namespace tessela
{

namespace
{
// Fewest oriented points from which a distance field is worth computing.
constexpr vtkIdType MinimumOrientedPoints = 5;
// Smallest extent of a kept group of oriented points, in clique search radii.
constexpr double MinPartExtentInCliqueRadii = 2.0;

// PCA normals of the points of input, null (after a line on standard error) when the filter
// fails. Writes the result to pcaFileName above write level 2.
vtkSmartPointer<vtkPolyData> EstimatePCANormals(vtkPolyData* input,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetSearchRadius(settings.NormalRadius);
  pca->SetNumberOfNeighbours(settings.NormalPointsPerNormal);
  pca->SetSearchMode(settings.NormalSearchMode);
  pca->SetMaxThirdEigenvaluePercent(settings.Max3rdEigenval);
  pca->SetMaxPlaneDistance(settings.MaxPlaneDistance);
  // The radius comes from the mean spacing; where rows or gaps leave it without a surface patch
  // it grows instead of dropping the point.
  pca->AdaptiveRadiusOn();
  // Thin and sharp parts are not planar at that radius but are data; the voting orients them by
  // their neighbours and drops them only when they are isolated.
  pca->KeepNonPlanarPointsOn();
  pca->SetInputData(input);
  if (!pca->GetExecutive()->Update())
  {
    std::cerr << "PCA normal estimation failed" << std::endl;
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> normals = pca->GetOutput();
  if (settings.WriteLevel > 2)
  {
    WriteLegacyPolyData(pcaFileName, normals);
  }
  return normals;
}

// Normals of input oriented by voting, against reference when it is given. The result may be
// empty: the filter reports an empty input itself, and the caller counts the points.
vtkSmartPointer<vtkPolyData> OrientNormalsByVoting(vtkPolyData* input,
  const ReconstructionSettings& settings,
  vtkPolyData* reference)
{
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  voting->SetSearchRadius(settings.CliqueNeighbourDistance);
  voting->SetMinCliqueSize(settings.MinCliqueSize);
  voting->SetLargestCliqueOnly(settings.LargestCliqueOnly);
  // Noise is judged by its support, not by its share of the cloud: a group of points is kept
  // when it spans at least two clique radii, so that small separate objects, thin parts and the
  // small cliques of a noisy surface stay while isolated specks go.
  voting->PruneBySupportOn();
  voting->SetMinPartExtent(MinPartExtentInCliqueRadii * settings.CliqueNeighbourDistance);
  voting->SetReferencePolyData(reference);
  voting->SetInputData(input);
  voting->GetExecutive()->Update();
  vtkSmartPointer<vtkPolyData> oriented = voting->GetOutput();
  return oriented;
}

bool HasEnoughOrientedPoints(vtkPolyData* cloud)
{
  if (!cloud || cloud->GetNumberOfPoints() < MinimumOrientedPoints)
  {
    std::cout << "Less than 5 points in oriented normals cloud" << std::endl;
    return false;
  }
  return true;
}

vtkSmartPointer<vtkPolyData> DeepCopyOf(vtkPolyData* data)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(data);
  return copy;
}

}

vtkSmartPointer<vtkPolyData> OrientPointCloudNormals(vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName)
{
  vtkNew<vtkCleanPolyData> cleaner;
  cleaner->SetInputData(inputCloud);
  cleaner->Update();
  const vtkIdType before = inputCloud->GetNumberOfPoints();
  const vtkIdType after = cleaner->GetOutput()->GetNumberOfPoints();
  std::cout << "Original number of points " << before << " after cleaning " << after << ". Removed "
            << before - after << " points" << std::endl;
  // A cloud without vertex cells loses every point to the cleaner; its points are still good.
  vtkPolyData* pcaInput = cleaner->GetOutput();
  if (after == 0)
  {
    std::cerr << "Cleaner removed all points - we try with the originals instead" << std::endl;
    pcaInput = inputCloud;
  }
  vtkSmartPointer<vtkPolyData> normals = EstimatePCANormals(pcaInput, settings, pcaFileName);
  if (!normals)
  {
    return nullptr;
  }
  vtkPolyData* reference = nullptr;
  if (settings.InputType == ReconstructionSettings::PointsWithApproximateNormals)
  {
    std::cout << "Using input data normals in the voting scheme" << std::endl;
    if (settings.UseReferenceNormalsInVoting)
    {
      reference = inputCloud;
    }
  }
  vtkSmartPointer<vtkPolyData> oriented = OrientNormalsByVoting(normals, settings, reference);
  if (!HasEnoughOrientedPoints(oriented))
  {
    return nullptr;
  }
  return DeepCopyOf(oriented);
}

vtkSmartPointer<vtkPolyData> OrientSurfaceNormals(vtkPolyData* source,
  vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName)
{
  vtkSmartPointer<vtkPolyData> normalData;
  if (settings.EstimateNormals)
  {
    vtkSmartPointer<vtkPolyData> normals = EstimatePCANormals(source, settings, pcaFileName);
    if (!normals)
    {
      return nullptr;
    }
    normalData = DeepCopyOf(normals);
  }
  else
  {
    normalData = DeepCopyOf(source);
  }
  if (settings.ConnectedComponentAnalysis)
  {
    std::cout << "Using input data normals in the voting scheme" << std::endl;
    vtkPolyData* reference = settings.UseReferenceNormalsInVoting ? inputCloud : nullptr;
    vtkSmartPointer<vtkPolyData> oriented = OrientNormalsByVoting(normalData, settings, reference);
    if (!HasEnoughOrientedPoints(oriented))
    {
      return nullptr;
    }
    normalData = DeepCopyOf(oriented);
  }
  // Without the voting nothing has checked the data yet; a signed distance field needs both.
  if (!HasEnoughOrientedPoints(normalData))
  {
    return nullptr;
  }
  // The unsigned distance modes read only the points (or the mesh cells) of the data.
  if (settings.SignedDistance != 0 && !normalData->GetPointData()->GetNormals())
  {
    std::cerr << "No normals in the oriented normals cloud" << std::endl;
    return nullptr;
  }
  return normalData;
}

vtkSmartPointer<vtkPolyData> WithPolygonNormals(vtkPolyData* mesh)
{
  vtkNew<vtkPolyDataNormals> polygonNormals;
  polygonNormals->SplittingOff();
  polygonNormals->ConsistencyOn();
  polygonNormals->NonManifoldTraversalOff();
  polygonNormals->SetInputData(mesh);
  polygonNormals->Update();
  vtkSmartPointer<vtkPolyData> withNormals = polygonNormals->GetOutput();
  return withNormals;
}

vtkSmartPointer<vtkPolyData> OrientNormalsOfInput(vtkPolyData* inputCloud,
  const ReconstructionSettings& settings,
  const std::string& pcaFileName,
  bool& knownInputType)
{
  knownInputType = true;
  switch (settings.InputType)
  {
    case ReconstructionSettings::PointsWithoutNormals:
    case ReconstructionSettings::PointsWithApproximateNormals:
      return OrientPointCloudNormals(inputCloud, settings, pcaFileName);
    case ReconstructionSettings::PointsWithGoodNormals:
    case ReconstructionSettings::MeshWithApproximateNormals:
    case ReconstructionSettings::MeshWithGoodNormals:
      return OrientSurfaceNormals(inputCloud, inputCloud, settings, pcaFileName);
    case ReconstructionSettings::MeshWithoutNormals:
      return OrientSurfaceNormals(
        WithPolygonNormals(inputCloud), inputCloud, settings, pcaFileName);
    default:
      knownInputType = false;
      return nullptr;
  }
}

}
