/*
 * Runs one scan from input file to written products, and offers the in-memory middle part on its
 * own. The run checks the output names, reads and thins the scan, settles where the sensor stood,
 * reconstructs, turns the surfaces outwards, counts the points left out and then writes. The
 * pipeline object carries the state between these steps: the sensor choice has to be set on it
 * before reconstruction, and the surfaces, the field and the settings are read back from it
 * afterwards. Failures travel up as false after a message on standard error.
 */
#include "reconstruction/SingleScanRun.h"

#include "common/CMultiTimer.h"
#include "common/FileNames.h"
#include "common/RunControl.h"
#include "io/GeometryFiles.h"
#include "io/PCDFiles.h"
#include "io/ProductFiles.h"
#include "io/vtkPolyDataResamplePoints.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/SurfaceCropping.h"
#include "reconstruction/SurfaceOrientation.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTimerLog.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

namespace tessela
{

namespace
{
// Voxels with |d| <= m (or d not a number) get 1, the rest 0.
bool WriteBandMask(const std::string& fileName, vtkImageData* field, double maskValue)
{
  vtkNew<vtkImageData> mask;
  // The mask shares the field's grid, so voxel i is the same place in both. The dimensions come
  // before AllocateScalars, which sizes the array from them.
  mask->SetDimensions(field->GetDimensions());
  mask->SetOrigin(field->GetOrigin());
  mask->SetSpacing(field->GetSpacing());
  mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);

  // SafeDownCast gives null for a missing array or another scalar type, so a field that does not
  // hold doubles is refused instead of misread.
  vtkDoubleArray* distances = vtkDoubleArray::SafeDownCast(field->GetPointData()->GetScalars());
  vtkUnsignedCharArray* marks =
    vtkUnsignedCharArray::SafeDownCast(mask->GetPointData()->GetScalars());
  if (!distances || !marks)
  {
    std::cerr << "something wrong with data" << std::endl;
    return false;
  }
  if (distances->GetNumberOfTuples() != marks->GetNumberOfTuples())
  {
    std::cerr << "Arrays not same length" << std::endl;
    return false;
  }
  vtkIdType zeros = 0;
  vtkIdType ones = 0;
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    const double d = distances->GetValue(i);
    // Asking for "outside" rather than "inside" is what puts NaN in the band: both comparisons are
    // false for it. With maskValue 2, d = -2.5 gives 0, while d = 2 and NaN give 1.
    const bool outside = d > maskValue || d < -maskValue;
    marks->SetValue(i, outside ? 0 : 1);
    (outside ? zeros : ones) += 1;
  }
  std::cout << "Zeros : " << zeros << " ones: " << ones << std::endl;
  std::cout << "writing " << fileName << std::endl;
  return WriteMetaImageProduct(fileName, mask);
}

// The written surfaces of a single-scan run face the outside the input's normals, the camera,
// the sensor or the vote say (see SurfaceOrientation); the rule that decided is printed.
void OrientSingleScanSurfaces(CReconstructionPipeline& pipeline, bool cameraNormals)
{
  // One reference is worked out for the whole run and used for all three surfaces, so they are
  // judged by the same rule.
  const OutsideReference outside = MakeOutsideReference(pipeline, cameraNormals);
  std::cout << DescribeOrientation(outside) << std::endl;
  vtkNew<vtkImplicitVolume> field;
  vtkImplicitFunction* function = nullptr;
  // The field is handed on only when its distances are signed, because an unsigned field cannot
  // tell one side of the surface from the other. Otherwise function stays null.
  if (pipeline.GetSettings().SignedDistance != 0 && pipeline.GetDistanceField())
  {
    field->SetVolume(pipeline.GetDistanceField());
    function = field;
  }
  for (vtkPolyData* surface :
    { pipeline.GetSurface(), pipeline.GetFullSurface(), pipeline.GetAggressiveCroppedSurface() })
  {
    // Each surface of a large scan takes a while: a cancelled run stops between them.
    ThrowIfCancelled();
    OrientOutwards(surface, outside, function);
  }
}

// The names a single-scan run writes, so that none of them can replace the input.
std::vector<std::string> PlannedOutputs(const std::string& output, const std::string& extension)
{
  const std::string base = StripExtension(output);
  std::vector<std::string> names;
  if (!extension.empty())
  {
    names.push_back(output);
    names.push_back(base + "_FullSurface." + extension);
    names.push_back(base + "_NormalData." + extension);
    names.push_back(base + "_AgressiveCrop." + extension);
  }
  // These names are listed whether or not the products were asked for, so an input called
  // Result_DistanceField.mhd is refused for the output Result.ply even when no field would be
  // written.
  names.push_back(base + "_DistanceField.mhd");
  names.push_back(base + "_DistanceField.nii");
  names.push_back(base + "_DistanceField_mask.mhd");
  return names;
}
}

bool ReadCameraFile(const std::string& cameraFile, double position[3])
{
  std::ifstream file(cameraFile.c_str());
  if (!file)
  {
    std::cerr << "Could not open camera file " << cameraFile << std::endl;
    return false;
  }
  // Read into a local array first, so that position keeps its old values when the file is short or
  // malformed. Anything after the third number is ignored.
  double camera[3];
  if (!(file >> camera[0] >> camera[1] >> camera[2]) || !std::isfinite(camera[0]) ||
      !std::isfinite(camera[1]) || !std::isfinite(camera[2]))
  {
    std::cerr << "Could not read camera file " << cameraFile << std::endl;
    return false;
  }
  std::copy(camera, camera + 3, position);
  return true;
}

void ComputeSensorNormals(const double position[3], vtkPolyData* cloud)
{
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(cloud->GetNumberOfPoints());
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    // The vector from the point to the sensor. For a sensor at (0, 0, 5) and a point at (3, 0, 1)
    // it is (-3, 0, 4) with length 5, giving the normal (-0.6, 0, 0.8).
    double n[3] = { position[0] - p[0], position[1] - p[1], position[2] - p[2] };
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A point at the sensor itself has no direction; skipping the division keeps its zero vector
    // instead of producing NaN.
    if (length > 0.0)
    {
      n[0] /= length;
      n[1] /= length;
      n[2] /= length;
    }
    normals->SetTuple(i, n);
  }
  cloud->GetPointData()->SetNormals(normals);
}

// RunSingleScan calls the two steps itself instead of this function, because it also needs the
// position for the pipeline.
bool ComputeCameraNormals(const std::string& cameraFile, vtkPolyData* cloud)
{
  std::cout << "Reading camera position from file and computing normals" << std::endl;
  double camera[3];
  if (!ReadCameraFile(cameraFile, camera))
  {
    return false;
  }
  ComputeSensorNormals(camera, cloud);
  return true;
}

bool GetRecordedSensorPosition(vtkPolyData* data, double position[3])
{
  double recorded[3];
  double orientation[4];
  if (!GetSensorViewpoint(data, recorded, orientation))
  {
    return false;
  }
  // The comparison is exact and covers the whole pose: a sensor at the origin with any other
  // orientation still counts as recorded. The first orientation component is the one that is 1 for
  // no rotation.
  const bool identity = recorded[0] == 0.0 && recorded[1] == 0.0 && recorded[2] == 0.0 &&
                        orientation[0] == 1.0 && orientation[1] == 0.0 && orientation[2] == 0.0 &&
                        orientation[3] == 0.0;
  if (identity || !std::isfinite(recorded[0]) || !std::isfinite(recorded[1]) ||
      !std::isfinite(recorded[2]))
  {
    return false;
  }
  // Reached only for a usable pose, so a caller's position is untouched whenever false is
  // returned.
  std::copy(recorded, recorded + 3, position);
  return true;
}

vtkSmartPointer<vtkPolyData> ThinScanCloud(vtkPolyData* data, int maxPoints)
{
  // Both branches fill this with a deep copy, so the caller may add normals to the cloud or
  // release data without one affecting the other.
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  if (maxPoints < 1)
  {
    cloud->DeepCopy(data);
  }
  else
  {
    vtkNew<vtkPolyDataResamplePoints> resample;
    resample->SetInputData(data);
    resample->SetNumberOfPoints(maxPoints);
    resample->Update();
    cloud->DeepCopy(resample->GetOutput());
    std::cout << "Reduced  cloud from " << data->GetNumberOfPoints() << " to "
              << cloud->GetNumberOfPoints() << " points" << std::endl;
  }
  return cloud;
}

bool ReconstructSingleScan(vtkPolyData* cloud,
  const ReconstructionSettings& settings,
  bool cameraNormals,
  CReconstructionPipeline& pipeline,
  LeftOutPoints* leftOutCount)
{
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  std::cout << "Starting Tessela reconstruction" << std::endl;
  if (!pipeline.Reconstruct(settings, cloud))
  {
    return false;
  }
  timer->StopTimer();
  std::cout << "Tessela reconstruction and remeshing took " << timer->GetElapsedTime() << " seconds"
            << std::endl;
  // A field-only run ends here as a success. It has to come before the empty-surface check, which
  // would report it as a failure, and it leaves leftOutCount untouched.
  if (!pipeline.GetSettings().ExtractSurface)
  {
    return true;
  }
  CMultiTimer::Instance().Start("Orienting surfaces");
  OrientSingleScanSurfaces(pipeline, cameraNormals);
  CMultiTimer::Instance().Stop("Orienting surfaces");
  vtkPolyData* surface = pipeline.GetSurface();
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "The reconstructed surface is empty: nothing was found at the iso-value"
              << std::endl;
    return false;
  }
  // The share of the scan the surface leaves out, so that a user sees at once whether the
  // result shows everything that was scanned.
  LeftOutPoints leftOut;
  CMultiTimer::Instance().Start("Counting points left out");
  // The spacing the pipeline already knows saves a nearest-neighbour pass; CountLeftOutPoints
  // computes its own median when this one is not positive and finite. A failed count does not fail
  // the run, since the surface is still good to write.
  const bool counted =
    CountLeftOutPoints(cloud, surface, leftOut, pipeline.GetMedianPointSpacing());
  CMultiTimer::Instance().Stop("Counting points left out");
  if (counted)
  {
    // The total cannot be zero here, because counting fails for an empty cloud. 25 of 1000 points
    // prints as 2.5 %.
    std::cout << "Points left out: " << leftOut.Count << " of " << leftOut.Total << " ("
              << 100.0 * static_cast<double>(leftOut.Count) / static_cast<double>(leftOut.Total)
              << " %) farther than " << leftOut.Distance << " from the surface" << std::endl;
    if (leftOutCount)
    {
      *leftOutCount = leftOut;
    }
  }
  return true;
}

bool RunSingleScan(const SingleScanRequest& request)
{
  const std::string extension = GetExtension(request.OutputName);
  ReconstructionSettings settings = request.Settings;
  // Checked before anything is read, so a clash of names costs no computing time and the input is
  // still intact.
  for (const std::string& name : PlannedOutputs(request.OutputName, extension))
  {
    if (SameFile(name, request.InputName))
    {
      std::cerr << "Output " << name << " would overwrite the input" << std::endl;
      return false;
    }
  }
  CReconstructionPipeline pipeline;
  // Without the full surface asked for, only what the crop keeps is remeshed.
  pipeline.SetRemeshOnlyKept(!request.WriteFullSurface);

  std::cout << "Reading input data" << std::endl;
  vtkSmartPointer<vtkPolyData> data;
  data = ReadGeometry(request.InputName);
  if (!data)
  {
    std::cerr << "Could not read " << request.InputName << std::endl;
    return false;
  }

  // Where the scan was taken from, when its file says so; thinning keeps no field data.
  double recordedSensor[3];
  const bool sensorRecorded = GetRecordedSensorPosition(data, recordedSensor);

  vtkSmartPointer<vtkPolyData> cloud = ThinScanCloud(data, request.MaxPoints);
  // Drops this reference to the full scan before the reconstruction, so its memory need not be
  // held beside the thinned copy.
  data = nullptr;

  // The sensor the normals of points without normals face: the camera's, the file's or a guess.
  if (!request.CameraFile.empty())
  {
    std::cout << "Reading camera position from file and computing normals" << std::endl;
    double camera[3];
    if (!ReadCameraFile(request.CameraFile, camera))
    {
      return false;
    }
    ComputeSensorNormals(camera, cloud);
    // The pipeline gets the position as well as the cloud getting the normals. A recorded
    // position, in the next branch, goes to the pipeline alone and leaves the cloud's own normals
    // as they are.
    pipeline.SetSensorPosition(camera);
  }
  else if (sensorRecorded)
  {
    pipeline.SetSensorPosition(recordedSensor);
  }
  else
  {
    pipeline.SetEstimateSensorPosition(true);
  }

  // A camera file given means the cloud's normals were just computed towards it, which is what the
  // flag tells the orientation step.
  if (!ReconstructSingleScan(cloud, settings, !request.CameraFile.empty(), pipeline, nullptr))
  {
    return false;
  }

  const std::string base = StripExtension(request.OutputName);
  // What is written follows the settings the pipeline holds after the run, not the request's copy.
  const ReconstructionSettings& used = pipeline.GetSettings();
  bool written = true;
  if (used.ExtractSurface)
  {
    vtkPolyData* surface = pipeline.GetSurface();
    // The surface is not null here: with extraction on, ReconstructSingleScan fails for a missing
    // or empty one. Its scalars are dropped so that they do not end up in the written file.
    surface->GetPointData()->SetScalars(nullptr);
    // The write stands left of && so that it runs even after an earlier failure. One product that
    // cannot be written does not hold back the others, yet the result stays false.
    written = WriteSurfaceProduct(request.OutputName, surface) && written;
    if (request.WriteFullSurface)
    {
      std::cout << "Writing full Tessela" << std::endl;
      written =
        WriteSurfaceProduct(base + "_FullSurface." + extension, pipeline.GetFullSurface()) &&
        written;
    }
    if (request.WriteNormalData)
    {
      std::cout << "Writing data with estimated normals" << std::endl;
      written =
        WriteSurfaceProduct(base + "_NormalData." + extension, pipeline.GetNormalData()) && written;
    }
    if (used.AggresiveCrop)
    {
      std::cout << "Writing aggressively cropped surface" << std::endl;
      written = WriteSurfaceProduct(
                  base + "_AgressiveCrop." + extension, pipeline.GetAggressiveCroppedSurface()) &&
                written;
    }
  }
  // Outside the surface block, so that a run without surface extraction can still write its field.
  if (request.WriteDistanceField)
  {
    std::cout << "Writing distance field (MHD)" << std::endl;
    written =
      WriteMetaImageProduct(base + "_DistanceField.mhd", pipeline.GetDistanceField()) && written;
    std::cout << "Writing distance field (Nifti)" << std::endl;
    written =
      WriteNIfTIProduct(base + "_DistanceField.nii", pipeline.GetDistanceField()) && written;
  }
  // Independent of WriteDistanceField: the mask can be asked for alone. The default of -1 turns it
  // off.
  if (request.DistanceMaskValue > 0)
  {
    std::cout << "Writing masked distance field" << std::endl;
    // The null test comes first because WriteBandMask reads the field's grid straight away.
    // Returning at once skips nothing, as the mask is the last product.
    if (!pipeline.GetDistanceField() || !WriteBandMask(base + "_DistanceField_mask.mhd",
                                          pipeline.GetDistanceField(), request.DistanceMaskValue))
    {
      return false;
    }
  }
  return written;
}

}
