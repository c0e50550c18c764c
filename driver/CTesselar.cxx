#include "driver/CTesselar.h"

#include "alignment/CSurfaceAlignAndReconstruct.h"
#include "alignment/MultiScanMerge.h"
#include "common/CMultiTimer.h"
#include "common/FileNames.h"
#include "driver/CReconstructionPipeline.h"
#include "driver/ReconstructionSettings.h"
#include "driver/SurfaceCropping.h"
#include "io/GeometryFiles.h"
#include "io/vtkPolyDataResamplePoints.h"
#include "remesh/CQuillRemeshing.h"
#include "vtkExtensionLib/vtkPolyDataOrientOutwards.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkImageShiftScale.h>
#include <vtkImplicitVolume.h>
#include <vtkMarchingCubes.h>
#include <vtkMatrix4x4.h>
#include <vtkMetaImageReader.h>
#include <vtkMetaImageWriter.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNIFTIImageWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkReverseSense.h>
#include <vtkSmartPointer.h>
#include <vtkTimerLog.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace
{
// True when the two names denote the same existing file, so that writing one would overwrite
// the other.
bool SameFile(const std::string& first, const std::string& second)
{
  std::error_code error;
  return std::filesystem::equivalent(first, second, error) && !error;
}

// Writes one product of a run. A failed write removes what was half written and says so, so
// that a run never ends as a success without its requested outputs.
bool WriteSurfaceProduct(const std::string& fileName, vtkPolyData* data)
{
  if (!data)
  {
    std::cerr << "Nothing to write to " << fileName << std::endl;
    return false;
  }
  if (!WriteGeometry(fileName, data, false, false))
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

template<class Writer>
bool WriteImageProduct(const std::string& fileName, vtkImageData* image)
{
  if (!image)
  {
    std::cerr << "Nothing to write to " << fileName << std::endl;
    return false;
  }
  vtkNew<Writer> writer;
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  writer->Write();
  // The image writers report failures only through their error code.
  if (writer->GetErrorCode() != 0)
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

bool WriteMetaImage(const std::string& fileName, vtkImageData* image)
{
  // A MetaImage header names its raw data file beside it; both are written.
  const bool written = WriteImageProduct<vtkMetaImageWriter>(fileName, image);
  if (!written)
  {
    std::remove((StripExtension(fileName) + ".raw").c_str());
  }
  return written;
}

// Voxels with |d| <= m (or d not a number) get 1, the rest 0.
bool WriteBandMask(const std::string& fileName, vtkImageData* field, double maskValue)
{
  vtkNew<vtkImageData> mask;
  mask->SetDimensions(field->GetDimensions());
  mask->SetOrigin(field->GetOrigin());
  mask->SetSpacing(field->GetSpacing());
  mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);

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
    const bool outside = d > maskValue || d < -maskValue;
    marks->SetValue(i, outside ? 0 : 1);
    (outside ? zeros : ones) += 1;
  }
  std::cout << "Zeros : " << zeros << " ones: " << ones << std::endl;
  std::cout << "writing " << fileName << std::endl;
  return WriteMetaImage(fileName, mask);
}

// Turns one written surface of a run to face outwards (see vtkPolyDataOrientOutwards).
void OrientOutwards(vtkPolyData* surface, vtkPolyData* reference, bool referenceOutwards,
  vtkImplicitFunction* function, bool functionPositiveOutside)
{
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    return;
  }
  vtkNew<vtkPolyDataOrientOutwards> orient;
  orient->SetInputData(surface);
  orient->SetReferencePolyData(reference);
  orient->SetReferenceNormalsPointOutwards(referenceOutwards);
  orient->SetOutsideFunction(function);
  orient->SetFunctionPositiveOutside(functionPositiveOutside);
  orient->Update();
  surface->DeepCopy(orient->GetOutput());
}

// The surfaces of a single-scan run face the side the input calls outside: closed pieces
// enclose positive volume; open pieces face the way the user's normals (or the camera) say, and
// without those, away from the normals the geometric vote chose, which point to the concave side
// of each patch. Where no data is near, the signed field decides: it is positive on the side
// opposite the normals it was made from.
void OrientSingleScanSurfaces(CReconstructionPipeline& pipeline, const RunOptions& options)
{
  const ReconstructionSettings& s = pipeline.GetSettings();
  vtkPolyData* input = pipeline.GetInputCloud();
  vtkPolyData* normalData = pipeline.GetNormalData();
  const bool inputNormals = input && input->GetPointData()->GetNormals();
  using Types = ReconstructionSettings::InputTypes;
  const int type = s.InputType;
  const bool pointsOnly = type == Types::PointsWithoutNormals;
  const bool normalsGiven =
    type == Types::PointsWithApproximateNormals || type == Types::PointsWithGoodNormals ||
    type == Types::MeshWithApproximateNormals || type == Types::MeshWithGoodNormals;
  const bool userNormals = inputNormals && (!options.camera.empty() || normalsGiven);
  const bool voted =
    pointsOnly || type == Types::PointsWithApproximateNormals || s.ConnectedComponentAnalysis;
  const bool votedAgainstInput = !pointsOnly && s.UseReferenceNormalsInVoting && inputNormals;
  const bool normalDataOutwards = !voted || votedAgainstInput;

  vtkPolyData* reference = userNormals ? input : normalData;
  const bool referenceOutwards = userNormals || normalDataOutwards;
  vtkNew<vtkImplicitVolume> field;
  vtkImplicitFunction* function = nullptr;
  if (s.SignedDistance != 0 && pipeline.GetDistanceField())
  {
    field->SetVolume(pipeline.GetDistanceField());
    function = field;
  }
  for (vtkPolyData* surface :
    { pipeline.GetSurface(), pipeline.GetFullSurface(), pipeline.GetAggressiveCroppedSurface() })
  {
    OrientOutwards(surface, reference, referenceOutwards, function, !normalDataOutwards);
  }
}

// Applies the placement matrix of a NIfTI volume (from image to file coordinates) to a surface
// made in image coordinates. A matrix that mirrors turns the winding inside out while it carries
// any normals along correctly, so then only the winding is reversed back.
void MoveToFileCoordinates(vtkPolyData* surface, vtkMatrix4x4* placement)
{
  if (!placement || placement->IsIdentity())
  {
    return;
  }
  vtkNew<vtkTransform> transform;
  transform->SetMatrix(placement);
  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(surface);
  move->SetTransform(transform);
  move->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  move->Update();
  vtkSmartPointer<vtkPolyData> moved = move->GetOutput();
  if (placement->Determinant() < 0.0)
  {
    vtkNew<vtkReverseSense> reverse;
    reverse->SetInputData(moved);
    reverse->ReverseCellsOn();
    reverse->ReverseNormalsOff();
    reverse->Update();
    moved = reverse->GetOutput();
  }
  surface->DeepCopy(moved);
}

// The names a single-scan run writes, so that none of them can replace the input.
std::vector<std::string> PlannedOutputs(const RunOptions& options, const std::string& extension)
{
  const std::string base = StripExtension(options.output);
  std::vector<std::string> names;
  if (!extension.empty())
  {
    names.push_back(options.output);
    names.push_back(base + "_FullSurface." + extension);
    names.push_back(base + "_NormalData." + extension);
    names.push_back(base + "_AgressiveCrop." + extension);
  }
  names.push_back(base + "_DistanceField.mhd");
  names.push_back(base + "_DistanceField.nii");
  names.push_back(base + "_DistanceField_mask.mhd");
  return names;
}
}

bool CTesselar::ComputeCameraNormals(const std::string& cameraFile, vtkPolyData* cloud)
{
  std::cout << "Reading camera position from file and computing normals" << std::endl;
  std::ifstream file(cameraFile.c_str());
  if (!file)
  {
    std::cerr << "Could not open camera file " << cameraFile << std::endl;
    return false;
  }
  double camera[3];
  if (!(file >> camera[0] >> camera[1] >> camera[2]) || !std::isfinite(camera[0]) ||
      !std::isfinite(camera[1]) || !std::isfinite(camera[2]))
  {
    std::cerr << "Could not read camera file " << cameraFile << std::endl;
    return false;
  }

  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(cloud->GetNumberOfPoints());
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    double n[3] = { camera[0] - p[0], camera[1] - p[1], camera[2] - p[2] };
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0.0)
    {
      n[0] /= length;
      n[1] /= length;
      n[2] /= length;
    }
    normals->SetTuple(i, n);
  }
  cloud->GetPointData()->SetNormals(normals);
  return true;
}

bool CTesselar::RunSingleScan(const RunOptions& options)
{
  const std::string extension = GetExtension(options.output);
  ReconstructionSettings settings = MakeSingleScanSettings(options);
  for (const std::string& name : PlannedOutputs(options, extension))
  {
    if (SameFile(name, options.iname))
    {
      std::cerr << "Output " << name << " would overwrite the input" << std::endl;
      return false;
    }
  }
  CReconstructionPipeline pipeline;

  std::cout << "Reading input data" << std::endl;
  vtkSmartPointer<vtkPolyData> data;
  data = ReadGeometry(options.iname);
  if (!data)
  {
    std::cerr << "Could not read " << options.iname << std::endl;
    return false;
  }

  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  if (options.maxN < 1)
  {
    cloud->DeepCopy(data);
  }
  else
  {
    vtkNew<vtkPolyDataResamplePoints> resample;
    resample->SetInputData(data);
    resample->SetNumberOfPoints(options.maxN);
    resample->Update();
    cloud->DeepCopy(resample->GetOutput());
    std::cout << "Reduced  cloud from " << data->GetNumberOfPoints() << " to "
              << cloud->GetNumberOfPoints() << " points" << std::endl;
  }
  data = nullptr;

  if (!options.camera.empty() && !this->ComputeCameraNormals(options.camera, cloud))
  {
    return false;
  }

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

  const std::string base = StripExtension(options.output);
  const ReconstructionSettings& used = pipeline.GetSettings();
  bool written = true;
  if (used.ExtractSurface)
  {
    CMultiTimer::Instance().Start("Orienting surfaces");
    OrientSingleScanSurfaces(pipeline, options);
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
    const bool counted = CountLeftOutPoints(cloud, surface, leftOut);
    CMultiTimer::Instance().Stop("Counting points left out");
    if (counted)
    {
      std::cout << "Points left out: " << leftOut.Count << " of " << leftOut.Total << " ("
                << 100.0 * static_cast<double>(leftOut.Count) / static_cast<double>(leftOut.Total)
                << " %) farther than " << leftOut.Distance << " from the surface" << std::endl;
    }
    surface->GetPointData()->SetScalars(nullptr);
    written = WriteSurfaceProduct(options.output, surface) && written;
    if (options.full)
    {
      std::cout << "Writing full Tessela" << std::endl;
      written =
        WriteSurfaceProduct(base + "_FullSurface." + extension, pipeline.GetFullSurface()) &&
        written;
    }
    if (options.normaldata)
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
  if (options.distancefield)
  {
    std::cout << "Writing distance field (MHD)" << std::endl;
    written = WriteMetaImage(base + "_DistanceField.mhd", pipeline.GetDistanceField()) && written;
    std::cout << "Writing distance field (Nifti)" << std::endl;
    written = WriteImageProduct<vtkNIFTIImageWriter>(
                base + "_DistanceField.nii", pipeline.GetDistanceField()) &&
              written;
  }
  if (options.DistMaskValue > 0)
  {
    std::cout << "Writing masked distance field" << std::endl;
    if (!pipeline.GetDistanceField() ||
        !WriteBandMask(
          base + "_DistanceField_mask.mhd", pipeline.GetDistanceField(), options.DistMaskValue))
    {
      return false;
    }
  }
  return written;
}

bool CTesselar::RunDistanceFieldMeshing(const RunOptions& options)
{
  vtkSmartPointer<vtkImageReader2> reader;
  if (GetExtension(options.iname) == "mhd")
  {
    reader = vtkSmartPointer<vtkMetaImageReader>::New();
  }
  else
  {
    reader = vtkSmartPointer<vtkNIFTIImageReader>::New();
  }
  std::ifstream probe(options.iname.c_str());
  if (probe)
  {
    reader->SetFileName(options.iname.c_str());
    reader->Update();
  }
  vtkImageData* volume = reader->GetOutput();
  if (!probe || !volume || volume->GetNumberOfPoints() == 0 || !volume->GetPointData() ||
      !volume->GetPointData()->GetScalars())
  {
    std::cerr << "Could not read " << options.iname << std::endl;
    return false;
  }

  double isoValue = 0.0;
  if (options.SignedDistance == 1 || options.isovalue != 0.0)
  {
    if (options.isovalue != 0.0)
    {
      isoValue = options.isovalue;
      std::cout << "Iso-value " << isoValue << " set from input parameter" << std::endl;
    }
    else
    {
      std::cout << "Iso-value " << isoValue << " as default" << std::endl;
    }
  }
  else
  {
    isoValue = volume->GetSpacing()[0];
    std::cout << "Estimated iso-value " << isoValue << " from spacing " << isoValue << std::endl;
  }
  std::cout << "Meshing iso-level " << isoValue;
  if (options.edgelength > 0)
  {
    std::cout << " with target edge length " << options.edgelength;
  }
  else
  {
    std::cout << "  with target edge length equal to average edge length";
  }
  std::cout << std::endl;

  vtkNew<vtkMarchingCubes> cubes;
  cubes->SetInputData(volume);
  cubes->SetValue(0, isoValue);
  cubes->ComputeNormalsOff();
  cubes->ComputeScalarsOff();
  cubes->Update();

  auto surface = vtkSmartPointer<vtkPolyData>::New();
  if (options.largest == 1)
  {
    std::cout << "Keeping only largest connected surface" << std::endl;
    vtkNew<vtkPolyDataConnectivityFilter> connectivity;
    connectivity->SetInputConnection(cubes->GetOutputPort());
    connectivity->SetExtractionModeToLargestRegion();
    connectivity->Update();
    surface->DeepCopy(connectivity->GetOutput());
  }
  else
  {
    surface->DeepCopy(cubes->GetOutput());
  }
  if (surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface found at iso-value " << isoValue << " in " << options.iname
              << std::endl;
    return false;
  }

  // The remesher projects onto the zero level of its function; shifting the field by the
  // iso-value keeps the vertices on the level that was extracted.
  vtkSmartPointer<vtkImageData> levelField = volume;
  if (isoValue != 0.0)
  {
    vtkNew<vtkImageShiftScale> shift;
    shift->SetInputData(volume);
    shift->SetShift(-isoValue);
    shift->SetScale(1.0);
    shift->SetOutputScalarTypeToDouble();
    shift->Update();
    levelField = shift->GetOutput();
  }
  vtkNew<vtkImplicitVolume> implicit;
  implicit->SetVolume(levelField);
  auto remeshed = vtkSmartPointer<vtkPolyData>::New();
  CQuillRemeshing remesher;
  bool remeshedOk = false;
  if (options.SignedDistance == 1)
  {
    remeshedOk = remesher.RemeshUniform(
      implicit, GradientDirection::Downhill, surface, remeshed, options.edgelength, 1.0);
  }
  else
  {
    // The announced length is the one used: -E applies to unsigned fields as well.
    remeshedOk = remesher.RemeshBisection(
      implicit, GradientDirection::Downhill, surface, remeshed, options.edgelength);
  }
  if (!remeshedOk || remeshed->GetNumberOfPolys() == 0)
  {
    std::cerr << "Remeshing the surface of " << options.iname << " failed" << std::endl;
    return false;
  }
  // Without data normals the field tells outside: its positive side, which is the outside for
  // the fields this program writes from estimated normals.
  OrientOutwards(remeshed, nullptr, true, implicit, true);
  // The NIfTI reader leaves the volume's placement out of the image (its origin is 0) and hands
  // it over as a matrix: without it the surface would land beside the data.
  if (auto* nifti = vtkNIFTIImageReader::SafeDownCast(reader))
  {
    MoveToFileCoordinates(
      remeshed, nifti->GetQFormMatrix() ? nifti->GetQFormMatrix() : nifti->GetSFormMatrix());
  }
  return WriteSurfaceProduct(options.output, remeshed);
}

bool CTesselar::RunMultiMerge(const RunOptions& options)
{
  return RunMultiScanMerge(options);
}

bool CTesselar::RunCollection(const RunOptions& options)
{
  const std::string outputDirectory = options.output + "/";
  // A folder that cannot be made shows up as the first output that cannot be written.
  std::error_code ignored;
  std::filesystem::create_directories(options.output, ignored);
  CSurfaceAlignAndReconstruct collectionRun;
  return collectionRun.Run(
    options.iname, std::string(), outputDirectory, options.texture, options.Padvoxels);
}
