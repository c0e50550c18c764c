#ifndef TESSELA_SURFACECONSISTENCY_H
#define TESSELA_SURFACECONSISTENCY_H

// Consistency check of a raw iso-surface before it goes to the half-edge remesher, which cannot
// take an edge shared by more than two triangles.

#include <string>

class vtkPolyData;

namespace tessela
{

// True when surface has at least 3 points and no non-manifold edge (boundary edges are fine);
// message is then left unchanged. Otherwise false with message set to
// "Surface contains <n> non-manifold edges!" or "Iso-surface contains less than 3 points!".
// A null surface counts as one without points.
bool CheckSurfaceConsistency(vtkPolyData* surface, std::string& message);

}

#endif
