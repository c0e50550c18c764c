/*
 * Judges a surface by letting vtkFeatureEdges extract its non-manifold edges and counting the
 * lines that come out.
 */
#include "vtkExtensionLib/SurfaceConsistency.h"

#include "common/CMultiTimer.h"

#include <vtkFeatureEdges.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <sstream>

namespace tessela
{

namespace
{
// Fewer points than this cannot make a triangle.
constexpr vtkIdType MinimumSurfacePoints = 3;
}

bool CheckSurfaceConsistency(vtkPolyData* surface, std::string& message)
{
  if (!surface || surface->GetNumberOfPoints() < MinimumSurfacePoints)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }

  // Started only after the early return above, so every Start meets its Stop.
  CMultiTimer::Instance().Start("CheckSurfaceConsistency");
  vtkNew<vtkFeatureEdges> nonManifold;
  nonManifold->SetInputData(surface);
  // Boundary and feature edges are on by default in the filter and would be counted as well.
  nonManifold->BoundaryEdgesOff();
  nonManifold->FeatureEdgesOff();
  nonManifold->ManifoldEdgesOff();
  nonManifold->NonManifoldEdgesOn();
  nonManifold->Update();
  // Each offending edge comes out as one line: three triangles sharing an edge add 1, not 3.
  const vtkIdType count = nonManifold->GetOutput()->GetNumberOfLines();
  CMultiTimer::Instance().Stop("CheckSurfaceConsistency");

  if (count < 1)
  {
    return true;
  }
  std::ostringstream text;
  text << "Surface contains " << count << " non-manifold edges!";
  message = text.str();
  return false;
}

}
