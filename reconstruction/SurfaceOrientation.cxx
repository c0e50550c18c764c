/*
 * Works out which side of a reconstructed surface is the outside, puts that decision into words
 * and turns a surface to match it. MakeOutsideReference condenses the pipeline's settings, input
 * cloud, normal data and sensor use into one OutsideReference; DescribeOrientation and
 * OrientOutwards then work from that value without going back to the pipeline. Normals and field
 * carry separate direction flags, because the normals may be the user's while the field's sign
 * follows the pipeline's own normal data.
 */
#include "reconstruction/SurfaceOrientation.h"

#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/vtkPolyDataOrientOutwards.h"

#include <vtkImplicitFunction.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <sstream>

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
  // A normal array in the input counts as the user's only if the input type declares it or a
  // camera made it; otherwise its mere presence decides nothing here.
  const bool userNormals = inputNormals && (cameraNormals || normalsGiven);
  // The vote turns the normals of every patch to its concave side, unless it was steered by the
  // input's own normals.
  const bool voted =
    pointsOnly || type == Types::PointsWithApproximateNormals || s.ConnectedComponentAnalysis;
  const bool votedAgainstInput = !pointsOnly && s.UseReferenceNormalsInVoting && inputNormals;
  // Or the normal stage turned them to face the sensor.
  const CReconstructionPipeline::SensorUse sensor = pipeline.GetSensorUse();
  const bool facesSensor = sensor != CReconstructionPipeline::SensorUse::None;
  const bool normalDataOutwards = !voted || votedAgainstInput || facesSensor;

  OutsideReference reference;
  reference.Points = userNormals ? input : pipeline.GetNormalData();
  reference.PointsOutwards = userNormals || normalDataOutwards;
  // This follows the pipeline's normal data even when Points is the input. With approximate point
  // normals, an unsteered vote and no sensor, normalDataOutwards is false, yet both flags end up
  // true: PointsOutwards through userNormals, this one through the negation.
  reference.FieldPositiveOutside = !normalDataOutwards;
  if (facesSensor)
  {
    const double* position = pipeline.GetUsedSensorPosition();
    std::copy(position, position + 3, reference.SensorPosition);
  }
  using Rule = OrientationRule;
  // Tested first because camera-made normals also make userNormals true and would otherwise be
  // reported as plain input normals.
  if (cameraNormals && inputNormals)
  {
    reference.Rule = Rule::CameraFile;
  }
  else if (userNormals)
  {
    reference.Rule = Rule::InputNormals;
  }
  else if (facesSensor)
  {
    reference.Rule = sensor == CReconstructionPipeline::SensorUse::Given ? Rule::FileViewpoint
                                                                         : Rule::EstimatedViewpoint;
  }
  else
  {
    // Neither user normals nor a sensor: normal data that was not voted on, such as a mesh's with
    // component analysis off, still counts as input normals.
    reference.Rule = normalDataOutwards ? Rule::InputNormals : Rule::ConvexSide;
  }
  return reference;
}

std::string DescribeOrientation(const OutsideReference& reference)
{
  std::ostringstream line;
  const double* p = reference.SensorPosition;
  switch (reference.Rule)
  {
    case OrientationRule::InputNormals:
      line << "Surface oriented by the input normals";
      break;
    case OrientationRule::CameraFile:
      line << "Surface oriented towards the camera file";
      break;
    case OrientationRule::FileViewpoint:
      line << "Surface oriented towards the sensor viewpoint from the file";
      break;
    case OrientationRule::EstimatedViewpoint:
      line << "Surface oriented towards the estimated sensor position";
      break;
    case OrientationRule::ConvexSide:
      line << "Surface oriented to the convex side";
      break;
  }
  if (reference.Rule == OrientationRule::FileViewpoint ||
      reference.Rule == OrientationRule::EstimatedViewpoint)
  {
    line << " (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
  }
  return line.str();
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
  // The filter has its own output object, so the result is copied back into the one the caller
  // holds.
  surface->DeepCopy(orient->GetOutput());
}

}
