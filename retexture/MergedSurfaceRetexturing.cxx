#include "retexture/MergedSurfaceRetexturing.h"

#include "alignment/CSurfaceAlignAndReconstruct.h"
#include "common/FileNames.h"
#include "io/GeometryFiles.h"
#include "retexture/CMultiOBJRetexture.h"

#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace
{
// Luminance weights of ITU-R BT.601.
constexpr double RedLuminance = 0.2989;
constexpr double GreenLuminance = 0.587;
constexpr double BlueLuminance = 0.114;

// Scan i's files carry (i + 10000), as the collection run's outputs do.
constexpr int ScanNumberOffset = 10000;

bool IsNoTexture(const unsigned char colour[3])
{
  return colour[0] == NoTextureColour[0] && colour[1] == NoTextureColour[1] &&
         colour[2] == NoTextureColour[2];
}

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

vtkSmartPointer<vtkUnsignedCharArray> CombineScanColours(
  const std::vector<vtkSmartPointer<vtkUnsignedCharArray>>& scanColours,
  vtkIdType numberOfPoints)
{
  auto combined = vtkSmartPointer<vtkUnsignedCharArray>::New();
  combined->SetName("Colors");
  combined->SetNumberOfComponents(3);
  combined->SetNumberOfTuples(numberOfPoints);
  for (const auto& colours : scanColours)
  {
    assert(!colours || (colours->GetNumberOfComponents() == 3 &&
                         colours->GetNumberOfTuples() == numberOfPoints));
    (void)colours;
  }
  for (vtkIdType m = 0; m < numberOfPoints; ++m)
  {
    unsigned char result[3] = { 0, 0, 0 };
    double brightest = 0.0;
    int count = 0;
    for (const auto& colours : scanColours)
    {
      if (!colours)
      {
        continue;
      }
      const unsigned char* colour = colours->GetPointer(3 * m);
      if (IsNoTexture(colour))
      {
        continue;
      }
      ++count;
      const double luminance =
        RedLuminance * colour[0] + GreenLuminance * colour[1] + BlueLuminance * colour[2];
      if (luminance > brightest)
      {
        brightest = luminance;
        for (int c = 0; c < 3; ++c)
        {
          result[c] = std::max(result[c], colour[c]);
        }
      }
    }
    combined->SetTypedTuple(m, count > 0 ? result : NoTextureColour);
  }
  return combined;
}

bool WriteTransformationFile(const std::string& fileName, vtkMatrix4x4* matrix)
{
  std::ofstream out(fileName.c_str());
  if (out)
  {
    out.precision(10);
    for (int row = 0; row < 4; ++row)
    {
      for (int column = 0; column < 4; ++column)
      {
        out << matrix->GetElement(row, column) << ' ';
      }
      out << '\n';
    }
    out.close();
  }
  if (!out)
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

double ComputeRetexturingTolerance(vtkPolyData* surface)
{
  std::cout << "Mesh statistics" << std::endl;
  double min = 0.0, max = 0.0, mean = 0.0, sdev = 0.0, median = 0.0, fractile5 = 0.0,
         fractile95 = 0.0;
  if (!ComputeNearestNeighbourStatistics(
        surface, min, max, mean, sdev, median, fractile5, fractile95))
  {
    median = 0.0;
  }
  std::cout << "Dist. tolerance " << median << std::endl;
  return median;
}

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

bool CSurfaceAlignAndReconstruct::RetextureMergedSurface()
{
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
  const double tolerance = ComputeRetexturingTolerance(merged);
  vtkSmartPointer<vtkLandmarkTransform> pose = this->GetScanPoseTransform(i);
  if (!pose)
  {
    return false;
  }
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
    scanColours.push_back(colours);
  }

  std::cout << "Combining textures" << std::endl;
  merged->GetPointData()->SetScalars(CombineScanColours(scanColours, numberOfPoints));
  return WriteOutput(this->OutputDirectory + "MultiMergedSurface_CombinedRetexture.vtk", merged);
}
