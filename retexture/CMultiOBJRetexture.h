#ifndef TESSELA_CMULTIOBJRETEXTURE_H
#define TESSELA_CMULTIOBJRETEXTURE_H

// CMultiOBJRetexture gives a surface per-point colours taken from the textures of a scanner's
// textured OBJ export (read by CCustomMultiTextureOBJImporter): for every surface point it finds
// the closest textured triangle of the export, interpolates the texture coordinate there with the
// triangle's barycentric weights and reads the texel.
//
// Colours are three unsigned bytes (red, green, blue) in a three-component unsigned-char point
// array named "Colors", set as the surface's point scalars. Pure green (0, 255, 0) means that no
// texture was found for the point: no triangle close enough, a group without texture coordinates
// or without texture image, or a texture coordinate outside the image.
//
// Search: one cell locator per triangle group, each asked for its closest point within
// DistanceTolerance; the closest over all groups wins (ties keep the earlier group). The found
// triangle is then accepted only when DistanceTolerance is greater than the squared distance:
// the tolerance, not its square, is compared, so with tolerances above 1 the accepted radius is
// sqrt(DistanceTolerance) and below 1 the radius itself. The comparison keeps this form because
// earlier retextured results were made with it. Callers pass the median nearest-neighbour
// distance of the surface (ComputeNearestNeighbourStatistics below).
//
// Texels: the image's rows are taken in the toolkit's memory order (bottom row first, as OBJ's v
// axis runs); u = 1 or v = 1 read the last column or row. Images with one (grey), two (grey and
// alpha), three (RGB) or four (RGBA) 8- or 16-bit channels are read; alpha is ignored. A texture
// coordinate of exactly (0, 0) counts as none (green).

#include "io/CCustomMultiTextureOBJImporter.h"

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <string>
#include <vector>

class vtkCellLocator;
class vtkGenericCell;
class vtkPolyData;

namespace tessela
{

class CMultiOBJRetexture
{
public:
  CMultiOBJRetexture();
  virtual ~CMultiOBJRetexture();
  CMultiOBJRetexture(const CMultiOBJRetexture&) = delete;
  CMultiOBJRetexture& operator=(const CMultiOBJRetexture&) = delete;

  // Search radius for the closest textured triangle, in the surface's length unit; see the
  // class comment for how it is compared. Default 1.0.
  void SetDistanceTolerance(double tolerance) { this->DistanceTolerance = tolerance; }
  double GetDistanceTolerance() const { return this->DistanceTolerance; }

  // Reads the OBJ set and sets the surface's "Colors" point scalars (one colour per point, in
  // point order). When the set cannot be read, prints "Could not read " objName " reason: " and
  // the importer's error text as one line on standard error, adds no colours and returns false.
  bool Retexture(const std::string& objName, vtkPolyData* surface);

  // Colour for a position, from the export read by the last Retexture call.
  void LookUpColour(const double point[3], unsigned char colour[3]) const;

  // Texture coordinate at point q (on the group's cell) by the barycentric weights of q in the
  // triangle; (0, 0) when the cell is not a (non-degenerate) triangle or the group has no
  // texture coordinates.
  void InterpolateTextureCoordinate(int group,
    const double q[3],
    vtkIdType cellId,
    double textureCoordinate[2]) const;

  // The export read by the last Retexture call.
  const CCustomMultiTextureOBJImporter& GetImporter() const { return this->Importer; }

private:
  CCustomMultiTextureOBJImporter Importer;
  std::vector<vtkSmartPointer<vtkCellLocator>> Locators; // one per group
  vtkSmartPointer<vtkGenericCell> Cell;                  // scratch cell of the lookups
  double DistanceTolerance = 1.0;
};

// Nearest-neighbour distance statistics of the surface's points (every point's distance to its
// nearest other point, by a 2-nearest query; exact duplicates add nothing; fractile at f is the
// element at trunc(n f) of the sorted list). Callers take the median as the retexturing
// tolerance. With fewer than two points prints "Less than 2 points" on standard error and
// returns false, leaving the outputs untouched; with non-finite coordinates prints "Point
// coordinates are not finite" and returns false likewise. All outputs are 0 when every point
// coincides with another.
bool ComputeNearestNeighbourStatistics(vtkPolyData* surface,
  double& min,
  double& max,
  double& mean,
  double& sdev,
  double& median,
  double& fractile5,
  double& fractile95);

}

#endif
