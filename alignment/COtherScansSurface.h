#ifndef TESSELA_COTHERSCANSSURFACE_H
#define TESSELA_COTHERSCANSSURFACE_H

// COtherScansSurface: the surface that the other scans of a set show near a point, for measuring
// and aligning one scan against all the others without a surface it helped to build.
//
// Near a point the surface is the principal plane of the point's nearest points of the other
// scans, bent to follow their curvature where they are enough for that. No normals are needed, so
// it works the same for every scanner. Where the others have no surface to judge by there is no
// plane: no neighbour within the limit, too few to fix a plane, neighbours on one line (a lone scan
// row), or neighbours all to one side of the point along their plane (the point lies beyond the rim
// of their data, where their plane is a guess and the gap would count as misfit).
//
// The points are copied and indexed once; the queries are const and keep their state on the
// stack, so any number of threads may query one object at the same time.

#include "common/CPointKdTree.h"

#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

class vtkPolyData;

namespace tessela
{

class COtherScansSurface
{
public:
  // Neighbours that span a plane: enough that their noise averages out and that they span more
  // than one scan line, few enough that the plane stays local on a curved surface.
  static constexpr int PlaneNeighbours = 16;
  // Neighbours whose spread across their main direction is below this share of the spread along
  // it lie on one line and fix no plane.
  static constexpr double FlatSpreadRatio = 1e-2;
  // From this many neighbours on, spread in both directions by at least this share, the plane
  // is bent to a height field of second degree (six coefficients, fitted with some to spare).
  static constexpr int QuadricNeighbours = 10;
  static constexpr double QuadricSpreadRatio = 0.1;

  // The surface of every scan but skip (a negative skip keeps all) whose include flag is set (all
  // when include is empty). Null scans are passed over.
  COtherScansSurface(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
    int skip,
    const std::vector<bool>& include = {});

  bool IsEmpty() const { return this->Coordinates.empty(); }

  // The surface near p from the neighbours within limit of p, as the foot of p on it and the
  // unit normal there, so that the signed distance of p is normal . (p - foot); false where
  // there is none (see above). centredLimit is how far the neighbours' centre may lie from p
  // along their plane.
  bool LocalPlane(const double p[3],
    double limit,
    double centredLimit,
    double centre[3],
    double normal[3]) const;

private:
  std::vector<double> Coordinates;
  std::unique_ptr<CPointKdTree> Tree;
};

}

#endif
