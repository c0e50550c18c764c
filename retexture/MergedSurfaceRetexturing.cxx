/*
 * Picks one colour per surface point from the colours of several scans, writes a 4x4 matrix as
 * text, and derives a colour search tolerance from the surface's own point spacing. The three
 * functions share no state and do not call one another. They meet in CMultiOBJRetexture: the
 * tolerance suits its lookup, and the green it gives untextured points is what the combination
 * skips.
 */
#include "retexture/MergedSurfaceRetexturing.h"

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

namespace tessela
{

namespace
{
// Luminance weights of ITU-R BT.601.
constexpr double RedLuminance = 0.2989;
constexpr double GreenLuminance = 0.587;
constexpr double BlueLuminance = 0.114;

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
    // Without assertions nothing checks this, so the caller must guarantee the sizes: the loop
    // below reads three bytes per point straight from each array.
    assert(!colours || (colours->GetNumberOfComponents() == 3 &&
                         colours->GetNumberOfTuples() == numberOfPoints));
    (void)colours;
  }
  for (vtkIdType m = 0; m < numberOfPoints; ++m)
  {
    unsigned char result[3] = { 0, 0, 0 };
    double brightest = 0.0;
    // Counts the scans that have a colour here, so that real black differs from no texture: (0, 0,
    // 0) has luminance 0 and never passes the test below, yet the point becomes black, not green.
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
      // With (200, 10, 10) the luminance is 66.79 and with (10, 200, 10) it is 121.53, so the
      // outcome depends on scan order. Equal luminance changes nothing.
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
  // Tested after close, so a failure to open, to write or to flush the last buffered text ends
  // here alike.
  if (!out)
  {
    // Keeps a partly written matrix from being left behind.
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
    // A tolerance of 0 also results when the point coordinates are not finite.
    median = 0.0;
  }
  std::cout << "Dist. tolerance " << median << std::endl;
  return median;
}

}
