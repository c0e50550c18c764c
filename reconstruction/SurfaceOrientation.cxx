#include "reconstruction/SurfaceOrientation.h"

#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/vtkPolyDataOrientOutwards.h"

#include <vtkImplicitFunction.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

namespace tessela
{

OutsideReference MakeOutsideReference(const CReconstructionPipeline& pipeline, bool cameraNormals)
{
  const ReconstructionSettings& s = pipeline.GetSettings();
  vtkPolyData* input = pipeline.GetInputCloud();
  const bool inputNormals = input && input->GetPointData()->GetNormals();
  using Types = ReconstructionSettings::InputTypes;
  const int type = s.InputType;
  const bool pointsOnly = type == Types::PointsWithoutNormals;
  const bool normalsGiven =
    type == Types::PointsWithApproximateNormals || type == Types::PointsWithGoodNormals ||
    type == Types::MeshWithApproximateNormals || type == Types::MeshWithGoodNormals;
  const bool userNormals = inputNormals && (cameraNormals || normalsGiven);
  // The vote turns the normals of every patch to its concave side, unless it was steered by the
  // input's own normals.
  const bool voted =
    pointsOnly || type == Types::PointsWithApproximateNormals || s.ConnectedComponentAnalysis;
  const bool votedAgainstInput = !pointsOnly && s.UseReferenceNormalsInVoting && inputNormals;
  const bool normalDataOutwards = !voted || votedAgainstInput;

  OutsideReference reference;
  reference.Points = userNormals ? input : pipeline.GetNormalData();
  reference.PointsOutwards = userNormals || normalDataOutwards;
  reference.FieldPositiveOutside = !normalDataOutwards;
  return reference;
}

void OrientOutwards(vtkPolyData* surface,
  const OutsideReference& reference,
  vtkImplicitFunction* field)
{
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    return;
  }
  vtkNew<vtkPolyDataOrientOutwards> orient;
  orient->SetInputData(surface);
  orient->SetReferencePolyData(reference.Points);
  orient->SetReferenceNormalsPointOutwards(reference.PointsOutwards);
  orient->SetOutsideFunction(field);
  orient->SetFunctionPositiveOutside(reference.FieldPositiveOutside);
  orient->Update();
  surface->DeepCopy(orient->GetOutput());
}

}
