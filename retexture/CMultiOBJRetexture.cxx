#include "retexture/CMultiOBJRetexture.h"

#include "vtkExtensionLib/PointStatistics.h"

#include <vtkCellLocator.h>
#include <vtkDataArray.h>
#include <vtkGenericCell.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tessela
{

namespace
{
constexpr unsigned char NoTextureColour[3] = { 0, 255, 0 };

// Starting value of the closest squared distance; any triangle found within the radius beats it.
constexpr double NothingFoundDistance2 = 1e9;

// Interpolated texture coordinates may leave [0, 1] by rounding when the closest point lies on a
// triangle's edge; excursions this small still read the border texel.
constexpr double TextureCoordinateRounding = 1e-6;

void SetColour(unsigned char colour[3], const unsigned char value[3])
{
  colour[0] = value[0];
  colour[1] = value[1];
  colour[2] = value[2];
}

// Texel index along one image axis of n texels for coordinate t in [0, 1]; t = 1 gives the last
// texel rather than one past it. False outside [0, 1] (and for NaN).
bool TexelIndex(double t, int n, vtkIdType& index)
{
  if (!(t >= -TextureCoordinateRounding && t <= 1.0 + TextureCoordinateRounding))
  {
    return false;
  }
  const double scaled = std::floor(t * n);
  index = static_cast<vtkIdType>(std::clamp(scaled, 0.0, static_cast<double>(n - 1)));
  return true;
}

// The texel's colour at (u, v) of the image's first slice, rows in memory order (bottom first).
// Grey images give grey; an alpha channel is ignored; 16-bit channels keep their high byte.
bool ReadTexel(vtkImageData* image, double u, double v, unsigned char colour[3])
{
  int dimensions[3];
  image->GetDimensions(dimensions);
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  if (!scalars || dimensions[0] < 1 || dimensions[1] < 1)
  {
    return false;
  }
  const int components = scalars->GetNumberOfComponents();
  vtkIdType column = 0;
  vtkIdType row = 0;
  if (components < 1 || components > 4 || !TexelIndex(u, dimensions[0], column) ||
      !TexelIndex(v, dimensions[1], row))
  {
    return false;
  }
  const vtkIdType tuple = row * dimensions[0] + column;
  if (tuple >= scalars->GetNumberOfTuples())
  {
    return false;
  }
  const int colourChannels = components >= 3 ? 3 : 1;
  unsigned char channels[3];
  switch (scalars->GetDataType())
  {
    case VTK_UNSIGNED_CHAR:
    {
      const auto* values = static_cast<const unsigned char*>(scalars->GetVoidPointer(0));
      for (int c = 0; c < colourChannels; ++c)
      {
        channels[c] = values[tuple * components + c];
      }
      break;
    }
    case VTK_UNSIGNED_SHORT:
    {
      const auto* values = static_cast<const unsigned short*>(scalars->GetVoidPointer(0));
      for (int c = 0; c < colourChannels; ++c)
      {
        channels[c] = static_cast<unsigned char>(values[tuple * components + c] >> 8);
      }
      break;
    }
    default:
      return false;
  }
  if (colourChannels == 1)
  {
    channels[1] = channels[2] = channels[0];
  }
  SetColour(colour, channels);
  return true;
}
}

CMultiOBJRetexture::CMultiOBJRetexture() : Cell(vtkSmartPointer<vtkGenericCell>::New()) {}

CMultiOBJRetexture::~CMultiOBJRetexture() = default;

bool CMultiOBJRetexture::Retexture(const std::string& objName, vtkPolyData* surface)
{
  this->Locators.clear();
  if (!this->Importer.ReadOBJ(objName))
  {
    std::cerr << "Could not read " << objName << " reason: " << this->Importer.GetErrorText()
              << std::endl;
    return false;
  }
  if (!surface)
  {
    std::cerr << "No surface to retexture" << std::endl;
    return false;
  }

  for (int g = 0; g < this->Importer.GetNumberOfGroups(); ++g)
  {
    auto locator = vtkSmartPointer<vtkCellLocator>::New();
    locator->SetDataSet(this->Importer.GetGroup(g));
    locator->SetNumberOfCellsPerBucket(1);
    // Every query tests the bounds of the cells in its buckets; computing them once saves most
    // of the lookup time.
    locator->CacheCellBoundsOn();
    locator->BuildLocator();
    this->Locators.push_back(locator);
  }

  const vtkIdType pointCount = surface->GetNumberOfPoints();
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  colours->SetNumberOfTuples(pointCount);
  unsigned char* colour = colours->GetPointer(0);
  double p[3];
  for (vtkIdType i = 0; i < pointCount; ++i)
  {
    surface->GetPoint(i, p);
    this->LookUpColour(p, colour + 3 * i);
  }
  surface->GetPointData()->SetScalars(colours);
  return true;
}

void CMultiOBJRetexture::LookUpColour(const double point[3], unsigned char colour[3]) const
{
  SetColour(colour, NoTextureColour);
  double p[3] = { point[0], point[1], point[2] };
  // A non-finite position has no closest triangle (and would break the locator's bucketing).
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
  {
    return;
  }

  // No squared distance is below a tolerance of zero or less (or NaN).
  if (!(this->DistanceTolerance > 0.0))
  {
    return;
  }

  double best = NothingFoundDistance2;
  int bestGroup = -1;
  double bestPoint[3] = { 0.0, 0.0, 0.0 };
  vtkIdType bestCell = -1;
  for (std::size_t g = 0; g < this->Locators.size(); ++g)
  {
    // Every triangle of the group lies within the distance to its bounding box plus the box's
    // diagonal, so a larger radius finds nothing more; bounding it keeps the locator's bucket
    // arithmetic finite for huge (or infinite) tolerances.
    const double* bounds = this->Importer.GetGroup(static_cast<int>(g))->GetBounds();
    double outside2 = 0.0;
    double diagonal2 = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      const double below = bounds[2 * axis] - p[axis];
      const double above = p[axis] - bounds[2 * axis + 1];
      const double gap = std::max({ below, above, 0.0 });
      outside2 += gap * gap;
      const double extent = bounds[2 * axis + 1] - bounds[2 * axis];
      diagonal2 += extent * extent;
    }
    if (std::sqrt(outside2) > this->DistanceTolerance)
    {
      continue;
    }
    const double radius =
      std::min(this->DistanceTolerance, std::sqrt(outside2) + std::sqrt(diagonal2) + 1.0);
    double closest[3];
    vtkIdType cellId = -1;
    int subId = 0;
    double distance2 = 0.0;
    if (this->Locators[g]->FindClosestPointWithinRadius(
          p, radius, closest, this->Cell, cellId, subId, distance2) &&
        distance2 < best)
    {
      best = distance2;
      bestGroup = static_cast<int>(g);
      std::copy(closest, closest + 3, bestPoint);
      bestCell = cellId;
    }
  }
  // The tolerance itself, not its square, bounds the squared distance.
  if (bestGroup < 0 || !(this->DistanceTolerance > best) ||
      !this->Importer.GetGroup(bestGroup)->GetPointData()->GetTCoords())
  {
    return;
  }

  double uv[2];
  this->InterpolateTextureCoordinate(bestGroup, bestPoint, bestCell, uv);
  if (uv[0] == 0.0 && uv[1] == 0.0)
  {
    return;
  }
  vtkImageData* texture = this->Importer.GetGroupTexture(bestGroup);
  unsigned char texel[3];
  if (texture && ReadTexel(texture, uv[0], uv[1], texel))
  {
    SetColour(colour, texel);
  }
}

void CMultiOBJRetexture::InterpolateTextureCoordinate(int group,
  const double q[3],
  vtkIdType cellId,
  double textureCoordinate[2]) const
{
  textureCoordinate[0] = 0.0;
  textureCoordinate[1] = 0.0;
  vtkPolyData* polyData = this->Importer.GetGroup(group);
  if (!polyData || cellId < 0 || cellId >= polyData->GetNumberOfCells())
  {
    return;
  }
  vtkDataArray* coordinates = polyData->GetPointData()->GetTCoords();
  if (!coordinates || coordinates->GetNumberOfComponents() != 2 ||
      coordinates->GetNumberOfTuples() != polyData->GetNumberOfPoints())
  {
    return;
  }
  polyData->GetCell(cellId, this->Cell);
  if (this->Cell->GetCellType() != VTK_TRIANGLE)
  {
    return;
  }
  double x[3] = { q[0], q[1], q[2] };
  double closest[3];
  int subId = 0;
  double parametric[3];
  double distance2 = 0.0;
  double weights[3];
  // -1: a degenerate triangle has no barycentric weights.
  if (this->Cell->EvaluatePosition(x, closest, subId, parametric, distance2, weights) < 0)
  {
    return;
  }
  for (int k = 0; k < 3; ++k)
  {
    const double* t = coordinates->GetTuple2(this->Cell->GetPointId(k));
    textureCoordinate[0] += weights[k] * t[0];
    textureCoordinate[1] += weights[k] * t[1];
  }
}

bool ComputeNearestNeighbourStatistics(vtkPolyData* surface,
  double& min,
  double& max,
  double& mean,
  double& sdev,
  double& median,
  double& fractile5,
  double& fractile95)
{
  if (!surface || surface->GetNumberOfPoints() < 2)
  {
    std::cerr << "Less than 2 points" << std::endl;
    return false;
  }
  if (!AllCoordinatesFinite(surface->GetPoints()))
  {
    std::cerr << "Point coordinates are not finite" << std::endl;
    return false;
  }
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(surface->GetPoints(), distances);
  const DistanceStatistics statistics = SummariseDistances(distances);
  min = statistics.Min;
  max = statistics.Max;
  mean = statistics.Average;
  sdev = statistics.Sdev;
  median = statistics.Median;
  fractile5 = statistics.Fractile5;
  fractile95 = statistics.Fractile95;
  return true;
}

}
