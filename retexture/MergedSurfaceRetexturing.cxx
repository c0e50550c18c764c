#include "retexture/MergedSurfaceRetexturing.h"

#include "alignment/CSurfaceAlignAndReconstruct.h"
#include "common/FileNames.h"
#include "io/GeometryFiles.h"

#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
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

bool CSurfaceAlignAndReconstruct::CombineRetexturedSurfaces()
{
  std::cout << "Combining textures" << std::endl;
  const std::string mergedName = this->OutputDirectory + "MultiMergedSurface.vtk";
  vtkSmartPointer<vtkPolyData> merged;
  merged.TakeReference(ReadGeometry(mergedName));
  if (!merged)
  {
    std::cerr << "Could not read " << mergedName << std::endl;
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
    retextured.TakeReference(ReadGeometry(scanName));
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
