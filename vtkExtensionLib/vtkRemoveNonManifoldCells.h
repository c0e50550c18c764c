#ifndef TESSELA_VTKREMOVENONMANIFOLDCELLS_H
#define TESSELA_VTKREMOVENONMANIFOLDCELLS_H

// vtkRemoveNonManifoldCells: drops every triangle that has an edge shared by more than two
// cells, so that the rest can be taken by a half-edge mesh. Every triangle around a
// non-manifold edge goes, since each of them sees at least two others on that edge; what is
// left there are open boundaries. All input points are kept in their order, including those no
// kept triangle uses any more, so point ids stay valid. Prints the number of removed triangles.
//
// The input must hold triangles only; any other cell is an error and leaves the output empty.
// The filter has no properties.

#include <vtkPolyDataAlgorithm.h>

namespace tessela
{

class vtkRemoveNonManifoldCells : public vtkPolyDataAlgorithm
{
public:
  static vtkRemoveNonManifoldCells* New();
  vtkTypeMacro(vtkRemoveNonManifoldCells, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkRemoveNonManifoldCells(const vtkRemoveNonManifoldCells&) = delete;
  void operator=(const vtkRemoveNonManifoldCells&) = delete;

protected:
  vtkRemoveNonManifoldCells() = default;
  ~vtkRemoveNonManifoldCells() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
};

}

#endif
