#ifndef TESSELA_REMESHSUPPORT_H
#define TESSELA_REMESHSUPPORT_H

// Fixtures for the remesher's tests and benchmark: analytic implicit surfaces together with the
// triangle meshes extracted from them, and small hand-built polygon sets.

#include <vtkSmartPointer.h>

#include <vector>

class vtkPolyData;

namespace tessela
{

namespace TestSupport
{
// The zero level of the implicit sphere x^2 + y^2 + z^2 - radius^2 (vtkSphere), sampled on a
// cubic grid of samplesPerAxis points per axis over [-1.25 radius, 1.25 radius]^3 and extracted
// by marching cubes: a closed triangle surface whose vertices lie on the sphere up to the
// interpolation error of the grid.
vtkSmartPointer<vtkPolyData> MakeMarchingCubesSphere(int samplesPerAxis, double radius);

// A flat square [-halfSize, halfSize]^2 in the plane z = 0, cut into cellsPerSide^2 squares of
// two triangles each (diagonals alternating), all faces oriented with +z normals; the points are
// shared between the triangles and stored as doubles. The four corners are points 0, cellsPerSide,
// (cellsPerSide+1)*cellsPerSide and (cellsPerSide+1)^2 - 1.
vtkSmartPointer<vtkPolyData> MakeSquarePatch(int cellsPerSide, double halfSize);

// A poly data with one polygon per entry of faces, each polygon given by its corner coordinates
// (x, y, z, x, y, z, ...) as separate points: nothing is shared between polygons. Points are
// stored as doubles.
vtkSmartPointer<vtkPolyData> MakeLoosePolygons(const std::vector<std::vector<double>>& faces);

// Length statistics of the edges of a triangle poly data (each edge counted once).
struct EdgeLengthSummary
{
  int Edges = 0;
  double Mean = 0.0;
  double Minimum = 0.0;
  double Maximum = 0.0;
  // Share of edges with length in [low, high], for the bounds given to SummariseEdgeLengths.
  double ShareInRange = 0.0;
};
EdgeLengthSummary SummariseEdgeLengths(vtkPolyData* mesh, double low, double high);

// The smallest interior angle of every triangle, in degrees, sorted ascending (polygons with
// other than three corners are skipped).
std::vector<double> SortedMinimumAngles(vtkPolyData* mesh);
}

}

#endif
