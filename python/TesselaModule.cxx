// The Python module "tessela": the runs of the command line on numpy arrays. Every run goes
// through the same functions as the command line with the settings the command line's options
// give, so the two make the same surfaces from the same cloud.

#include "ArrayConversion.h"
#include "CCapturedRun.h"

#include "alignment/MultiScanMerge.h"
#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"
#include "driver/RunOptions.h"
#include "driver/RunSettings.h"
#include "io/GeometryFiles.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/DistanceFieldMeshing.h"
#include "reconstruction/SingleScanRun.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyDataNormals.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace py = pybind11;

namespace tessela
{

namespace
{
// A triangle mesh or a point set (no triangles) as numpy arrays.
struct PyMesh
{
  // None stands for "not set": a default-built mesh holds no arrays until FillMesh or the Python
  // constructor assigns them.
  py::object Vertices = py::none();
  py::object Triangles = py::none();
  py::object Normals = py::none();
};

// Derives from PyMesh so that FillMesh can write the cropped surface straight into the result; the
// extra members stay None unless the matching option or measurement filled them.
struct PyReconstruction : PyMesh
{
  py::object FullSurface = py::none();
  py::object NormalData = py::none();
  py::object AggressiveCrop = py::none();
  // These three are set together, and only when the run reported a total; None therefore means
  // that nothing was measured, which differs from a count of 0.
  py::object PointsLeftOut = py::none();
  py::object PointsTotal = py::none();
  py::object LeftOutDistance = py::none();
  py::object Timings = py::none();
};

// The members are Python objects, so a PyAlignment has to be created, changed and destroyed with
// the interpreter held.
struct PyAlignment
{
  // One entry per scan, in the order of the scans passed to Align.
  py::list Transforms;
  py::object Surface = py::none();
  py::list RmsChange;
  py::list Fit;
  py::object Timings = py::none();
};

// The surfaces a run returns carry vertex normals; a surface made without them gets the mean of
// its triangles' normals, which follow the outward winding.
vtkSmartPointer<vtkPolyData> WithVertexNormals(vtkPolyData* surface)
{
  // The surface is handed back as it is when it is null, already has normals or has no polygons to
  // take them from, so callers can pass a pipeline result without checking it first.
  if (!surface || surface->GetPointData()->GetNormals() || surface->GetNumberOfPolys() == 0)
  {
    return surface;
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  // Splitting would duplicate the points along sharp edges; without it the vertex count and the
  // triangle indices stay those of the input surface.
  normals->SplittingOff();
  // With consistency and auto-orientation both off, the filter leaves the winding of the triangles
  // alone, and the normals follow the direction the surface already has.
  normals->ConsistencyOff();
  normals->AutoOrientNormalsOff();
  normals->ComputePointNormalsOn();
  normals->ComputeCellNormalsOff();
  normals->Update();
  // The smart pointer takes its own reference to the output, which would otherwise go with the
  // local filter at the end of the function.
  vtkSmartPointer<vtkPolyData> result = normals->GetOutput();
  return result;
}

// Creates numpy objects, so the interpreter must be held; the callers run it after their released
// section has ended.
void FillMesh(PyMesh& mesh, vtkPolyData* data)
{
  mesh.Vertices = PointsArray(data);
  mesh.Triangles = TrianglesArray(data);
  mesh.Normals = NormalsArray(data);
}

// Turns an optional product into a Python value: a null pointer becomes None, anything else a
// Mesh. With withNormals false the data keeps only the normals it came with.
py::object MeshOrNone(vtkPolyData* data, bool withNormals)
{
  if (!data)
  {
    return py::none();
  }
  PyMesh mesh;
  // The temporary smart pointer from WithVertexNormals lives until the end of this full statement,
  // so the raw pointer stays valid while FillMesh copes with it.
  FillMesh(mesh, withNormals ? WithVertexNormals(data).Get() : data);
  return py::cast(mesh);
}

// Reads the shared CMultiTimer instance and builds Python objects, so it needs the interpreter
// held. Stages with no completed measurement are left out instead of being listed with a duration
// of 0.
py::dict TimingDictionary()
{
  py::dict timings;
  for (const CMultiTimer::Record& record : CMultiTimer::Instance().GetRecords())
  {
    if (record.Measurements > 0)
    {
      timings[py::str(record.Name)] = record.TotalDuration;
    }
  }
  return timings;
}

// Runs work with the interpreter free for other threads, the console captured, and progress
// (None or a callable (stage, fraction) -> bool) called from this thread every fifth of a second.
// A progress that returns False, raises, or a Ctrl-C in the interpreter stops the run at its next
// checkpoint. Raises Cancelled (or the callback's exception, or KeyboardInterrupt) for a stopped
// run and RuntimeError with the run's messages for a failed one; afterTimings, when not null, is
// filled with the stage timings of a finished run.
void RunFromPython(const std::function<bool()>& work,
  const py::object& progress,
  bool verbose,
  py::object* afterTimings)
{
  bool succeeded = false;
  bool cancelled = false;
  std::string errors;
  // Asked by RunObserved during the run; false requests a stop. A Python error raised here is left
  // pending in the interpreter instead of being thrown through RunObserved, and is picked up once
  // the run has ended.
  const auto observe = [&progress]() -> bool
  {
    // The run has released the interpreter, so it must be taken back before any Python call, even
    // the signal check.
    py::gil_scoped_acquire interpreter;
    // Python only notes a Ctrl-C and handles it when asked; without this check the interrupt would
    // wait until the whole run had finished.
    if (PyErr_CheckSignals() != 0)
    {
      return false; // the KeyboardInterrupt stays set and is raised when the run has stopped
    }
    if (progress.is_none())
    {
      return true;
    }
    const RunProgress now = GetRunProgress();
    try
    {
      py::object answer = progress(now.Stage, now.Fraction);
      // A callback without a return statement answers None. It is tested before the cast, because
      // None would convert to false and stop the run.
      return answer.is_none() || answer.cast<bool>();
    }
    catch (py::error_already_set& error)
    {
      // Puts the callback's exception back as the interpreter's pending error, where the
      // PyErr_Occurred check below finds it.
      error.restore();
      return false;
    }
    catch (const py::cast_error&)
    {
      PyErr_SetString(PyExc_TypeError, "progress must return a bool (or None to go on)");
      return false;
    }
  };
  {
    py::gil_scoped_release free;
    // Declared after the release, so it is destroyed first: the capture ends before the
    // interpreter is taken back. The messages must be fetched inside this block.
    CCapturedRun capture(verbose);
    try
    {
      succeeded = RunObserved(work, observe, 0.2);
    }
    catch (const CRunCancelled&)
    {
      // Only noted here, because the Python error that may have caused the stop takes precedence
      // and can be examined only after the interpreter is held again.
      cancelled = true;
    }
    errors = capture.GetErrors();
    if (afterTimings && succeeded)
    {
      // Building the dictionary and assigning it to a py::object change reference counts, which is
      // allowed only with the interpreter held.
      py::gil_scoped_acquire interpreter;
      *afterTimings = TimingDictionary();
    }
  }
  // Checked before the cancelled flag: a callback that raised or a Ctrl-C also ends in
  // CRunCancelled, and the caller should see the original exception instead of a plain Cancelled.
  if (PyErr_Occurred())
  {
    throw py::error_already_set();
  }
  if (cancelled)
  {
    throw CRunCancelled();
  }
  if (!succeeded)
  {
    throw std::runtime_error(errors.empty() ? std::string("The run failed") : errors);
  }
}

// Checks the options, converts the arrays while the interpreter is held, runs thinning and
// reconstruction through RunFromPython, then reads the products out of the pipeline. RunFromPython
// throws for a failed or stopped run, so the code after it sees finished results only.
PyReconstruction Reconstruct(const py::object& points,
  const py::object& normals,
  const py::object& triangles,
  const RunOptions& options,
  bool cameraNormals,
  const py::object& progress,
  bool verbose)
{
  // Checked before the arrays are converted, so a wrong option is reported as a ValueError without
  // the cost of copying a large cloud.
  if (options.type < 0 || options.type > 5)
  {
    throw py::value_error(
      "the input data type must be 0, 1, 2, 3, 4 or 5, not " + std::to_string(options.type));
  }
  if (options.threads < 0)
  {
    throw py::value_error(
      "The number of threads (threads) must be 0 or more, not " + std::to_string(options.threads));
  }
  vtkSmartPointer<vtkPolyData> cloud = PolyDataFromArrays(points, normals, triangles);
  const ReconstructionSettings settings = MakeSingleScanSettings(options);
  CReconstructionPipeline pipeline;
  // The full surface is fetched below only when options.full is set, so the pipeline is told by
  // the same flag whether that part is wanted.
  pipeline.SetRemeshOnlyKept(!options.full);
  // As on the command line: without a camera, an open single view may face its estimated sensor.
  if (!cameraNormals)
  {
    pipeline.SetEstimateSensorPosition(true);
  }
  LeftOutPoints leftOut;
  // A total of -1 marks "not measured"; it is replaced only if the run fills leftOut, and the
  // check after the run relies on it.
  leftOut.Total = -1;
  RunFromPython(
    [&]()
    {
      SetNumberOfThreads(options.threads);
      // A maxN below 1 means no thinning: the cloud is then used with its full number of points.
      vtkSmartPointer<vtkPolyData> used =
        options.maxN < 1 ? cloud : ThinScanCloud(cloud, options.maxN);
      // Gives up the outer reference, so that after thinning the full cloud need not stay in
      // memory during the reconstruction. When nothing was thinned, used still holds it.
      cloud = nullptr;
      return ReconstructSingleScan(used, settings, cameraNormals, pipeline, &leftOut);
    },
    progress, verbose, nullptr);
  PyReconstruction result;
  FillMesh(result, WithVertexNormals(pipeline.GetSurface()));
  if (options.full)
  {
    result.FullSurface = MeshOrNone(pipeline.GetFullSurface(), true);
  }
  if (options.normaldata)
  {
    // The estimated-normals cloud is passed on unchanged; there are no triangles from which vertex
    // normals could be averaged.
    result.NormalData = MeshOrNone(pipeline.GetNormalData(), false);
  }
  if (options.aggresive)
  {
    result.AggressiveCrop = MeshOrNone(pipeline.GetAggressiveCroppedSurface(), true);
  }
  if (leftOut.Total >= 0)
  {
    result.PointsLeftOut = py::int_(leftOut.Count);
    result.PointsTotal = py::int_(leftOut.Total);
    result.LeftOutDistance = py::float_(leftOut.Distance);
  }
  if (options.timings)
  {
    result.Timings = TimingDictionary();
  }
  return result;
}

// Meshes a sampled field on the same path as the other runs: convert under the interpreter, work
// without it, convert back.
PyMesh MeshField(const py::object& array,
  const py::object& spacing,
  const py::object& origin,
  double iso,
  bool signedField,
  double edgeLength,
  bool largest,
  const py::object& progress,
  bool verbose)
{
  // Done before RunFromPython, since reading the numpy array needs the interpreter that the run
  // gives up.
  vtkSmartPointer<vtkImageData> volume = ImageFromArray(array, spacing, origin);
  DistanceFieldMeshingRequest request;
  request.InputName = "the array";
  request.SignedDistance = signedField;
  request.IsoValue = iso;
  request.EdgeLength = edgeLength;
  request.LargestPieceOnly = largest;
  // Created empty here and passed to MeshDistanceField as its output; the lambda captures it by
  // reference, and it is read only after the run has succeeded.
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  RunFromPython(
    [&]() { return MeshDistanceField(volume, request, surface); }, progress, verbose, nullptr);
  PyMesh mesh;
  FillMesh(mesh, WithVertexNormals(surface));
  return mesh;
}

// The rigid motion that carries the points of before onto those of after (the same points,
// moved), fitted to at most 2000 of them spread over the scan.
void FitMotion(vtkPolyData* before, vtkPolyData* after, double matrix[16])
{
  // Points are paired by index, so point i must be the same physical point in both sets. The
  // smaller count keeps the index valid in both.
  const vtkIdType count = std::min(before->GetNumberOfPoints(), after->GetNumberOfPoints());
  // Integer division sets the stride: 1500 points give 0, raised to 1, so all pairs are used; 5000
  // points give 2 and thus 2500 pairs; 100000 points give 50 and 2000 pairs.
  const vtkIdType step = std::max<vtkIdType>(1, count / 2000);
  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  for (vtkIdType i = 0; i < count; i += step)
  {
    source->InsertNextPoint(before->GetPoint(i));
    target->InsertNextPoint(after->GetPoint(i));
  }
  vtkNew<vtkLandmarkTransform> fit;
  // The transform's default mode also fits a uniform scale; rigid mode restricts it to rotation
  // and translation, as the returned motions promise.
  fit->SetModeToRigidBody();
  fit->SetSourceLandmarks(source);
  fit->SetTargetLandmarks(target);
  fit->Update();
  // Copies the 4x4 matrix row by row into the caller's array, because the transform and its matrix
  // end with this function.
  vtkMatrix4x4::DeepCopy(matrix, fit->GetMatrix());
}

// The merge run through a folder of its own: the scans are written there, the run reads and
// writes its files as it does from the command line, and the results are read back.
PyAlignment Align(const py::list& scans,
  const RunOptions& options,
  const std::string& workDirectory,
  const py::object& progress,
  bool verbose)
{
  if (scans.size() < 2)
  {
    throw py::value_error("align needs at least two scans");
  }
  std::vector<vtkSmartPointer<vtkPolyData>> clouds;
  for (std::size_t k = 0; k < scans.size(); ++k)
  {
    py::object scan = scans[k];
    py::object points = scan;
    py::object normals = py::none();
    // A tuple or list is always read as a pair. Points given as a plain list of three rows would
    // therefore be refused here, while a numpy array goes on as points without normals.
    if (py::isinstance<py::tuple>(scan) || py::isinstance<py::list>(scan))
    {
      py::sequence pair = scan.cast<py::sequence>();
      if (pair.size() != 2)
      {
        throw py::value_error("scan " + std::to_string(k) + " must be (points, normals)");
      }
      points = pair[0];
      normals = pair[1];
    }
    try
    {
      clouds.push_back(PolyDataFromArrays(points, normals, py::none()));
    }
    catch (py::value_error& error)
    {
      // Repeats the conversion's message with the scan's position, counted from 0, so the caller
      // can tell which of many scans was refused.
      throw py::value_error("scan " + std::to_string(k) + ": " + error.what());
    }
  }
  namespace fs = std::filesystem;
  // An empty workDirectory asks for a temporary folder that is removed afterwards; a folder named
  // by the caller is kept with its files.
  const bool ownDirectory = workDirectory.empty();
  fs::path folder = workDirectory;
  if (ownDirectory)
  {
    // A random suffix makes it unlikely that two runs at the same time share a folder and
    // overwrite each other's scans.
    std::random_device seed;
    folder = fs::temp_directory_path() / ("tessela-align-" + std::to_string(seed()));
  }
  fs::create_directories(folder / "scans");
  // Removes the temporary folder on return and on exceptions alike. The streams that read the
  // results are declared later, so they are closed before the folder goes.
  struct RemoveFolder
  {
    fs::path Folder;
    bool Remove;
    ~RemoveFolder()
    {
      // The error_code form of remove_all reports failure without a filesystem exception; one
      // leaving this destructor while another exception is in flight would terminate the process.
      std::error_code ignored;
      if (this->Remove)
      {
        fs::remove_all(this->Folder, ignored);
      }
    }
  } cleanup{ folder, ownDirectory };

  MergeRunRequest request;
  request.ListFile = (folder / "scans.txt").string();
  request.OutputDirectory = (folder / "out").string();
  request.MaxPoints = options.maxN;
  request.Settings = MakeMergeLoopSettings(options);
  std::vector<std::string> names;
  {
    // The stream lives in its own block so that the list is flushed and closed before the run
    // opens it.
    std::ofstream list(request.ListFile);
    for (std::size_t k = 0; k < clouds.size(); ++k)
    {
      // The names carry the scan's index, and the same strings go into the list file, name the
      // written scans and later give the names of the aligned ones, so index k means one scan
      // throughout.
      names.push_back((folder / "scans" / ("scan" + std::to_string(k) + ".vtp")).string());
      list << names.back() << "\n";
    }
  }
  PyAlignment result;
  // Sized in advance because the run assigns by index; entry k is the moved copy of clouds[k].
  std::vector<vtkSmartPointer<vtkPolyData>> aligned(clouds.size());
  vtkSmartPointer<vtkPolyData> surface;
  // Writing, merging and reading back all happen inside the observed work, so the interpreter
  // stays free during the file access too. The clouds stay in memory, as they are needed
  // afterwards to fit the motions.
  RunFromPython(
    [&]()
    {
      SetNumberOfThreads(options.threads);
      for (std::size_t k = 0; k < clouds.size(); ++k)
      {
        if (!WriteGeometry(names[k], clouds[k]))
        {
          // Messages on standard error are what RunFromPython puts into the RuntimeError when the
          // work returns false.
          std::cerr << "Could not write " << names[k] << std::endl;
          return false;
        }
      }
      if (!RunMultiScanMerge(request))
      {
        return false;
      }
      const std::string outputDir = request.OutputDirectory + "/";
      for (std::size_t k = 0; k < clouds.size(); ++k)
      {
        const std::string name = AlignedScanFileName(outputDir, names[k]);
        aligned[k] = ReadGeometry(name);
        // Each file is checked here, so the fitting after the run can use the aligned scans
        // without testing for null.
        if (!aligned[k])
        {
          std::cerr << "Could not read " << name << std::endl;
          return false;
        }
      }
      surface = ReadGeometry(outputDir + "MultiMergedSurface.vtk");
      if (!surface)
      {
        std::cerr << "Could not read " << outputDir << "MultiMergedSurface.vtk" << std::endl;
        return false;
      }
      return true;
    },
    progress, verbose, options.timings ? &result.Timings : nullptr);
  // The motion is recovered by comparing the scan before and after the merge, not taken from the
  // merge itself.
  for (std::size_t k = 0; k < clouds.size(); ++k)
  {
    double matrix[16];
    FitMotion(clouds[k], aligned[k], matrix);
    result.Transforms.append(MatrixArray(matrix, 4));
  }
  result.Surface = MeshOrNone(surface, true);
  std::ifstream rms(request.OutputDirectory + "/RMSchange.csv");
  // Reads numbers until the end or the first text that is not a number; if the file could not be
  // opened, the list simply stays empty.
  for (double value; rms >> value;)
  {
    result.RmsChange.append(value);
  }
  // The fit table the run wrote, a dict per scan in list order; the scan's name is the
  // temporary file's, so it is left out and the position in the list says which scan it is.
  std::ifstream fitFile(request.OutputDirectory + "/ScanFit.csv");
  std::string line;
  std::getline(fitFile, line); // the header
  while (std::getline(fitFile, line))
  {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string field; std::getline(words, field, ',');)
    {
      fields.push_back(field);
    }
    // Rows with fewer than the nine value columns, such as an empty line, are skipped because the
    // indices below would go before the first field.
    if (fields.size() < 9)
    {
      continue;
    }
    // The columns are counted from the end, so a comma in the name before them does no harm: with
    // 10 fields the points are field 1, with 11 fields they are field 2, and the kept flag is the
    // last in both cases.
    const std::size_t n = fields.size();
    py::dict row;
    row["points"] = std::stoll(fields[n - 9]);
    row["points_paired"] = std::stoll(fields[n - 8]);
    row["overlap"] = std::stod(fields[n - 7]);
    row["residual"] = std::stod(fields[n - 6]);
    row["residual_spacings"] = std::stod(fields[n - 5]);
    row["motion"] = std::stod(fields[n - 4]);
    row["last_move"] = std::stod(fields[n - 3]);
    // Only the exact text "1" counts as true.
    row["converged"] = fields[n - 2] == "1";
    row["kept"] = fields[n - 1] == "1";
    result.Fit.append(row);
  }
  return result;
}

PyMesh Read(const std::string& path)
{
  vtkSmartPointer<vtkPolyData> data;
  {
    // Other Python threads can go on while the file is read; the block ends before FillMesh, which
    // needs the interpreter again.
    py::gil_scoped_release free;
    CCapturedRun capture(false);
    data = ReadGeometry(path);
  }
  if (!data)
  {
    throw std::runtime_error("Could not read " + path);
  }
  PyMesh mesh;
  // Normals are handed over only as the file has them; unlike the surfaces of the runs, none are
  // computed here.
  FillMesh(mesh, data);
  return mesh;
}

void Write(const std::string& path, const py::object& mesh)
{
  // Accepts any object with the right attributes, not just a Mesh. Only vertices is required; the
  // other two fall back to None.
  if (!py::hasattr(mesh, "vertices"))
  {
    throw py::value_error("mesh must have vertices (and triangles, normals)");
  }
  const py::object triangles = py::getattr(mesh, "triangles", py::none());
  const py::object normals = py::getattr(mesh, "normals", py::none());
  // A triangle array without rows is passed as None, so a point set read by Read, changed and
  // written again is treated like one that never had triangles. The conversion comes before the
  // interpreter is released.
  vtkSmartPointer<vtkPolyData> data = PolyDataFromArrays(mesh.attr("vertices"), normals,
    triangles.is_none() || py::len(triangles) == 0 ? py::none() : triangles);
  bool written = false;
  std::string errors;
  {
    py::gil_scoped_release free;
    CCapturedRun capture(false);
    written = WriteGeometry(path, data);
    // Fetched while the capture still exists, to become the text of the exception below.
    errors = capture.GetErrors();
  }
  if (!written)
  {
    throw std::runtime_error(errors.empty() ? "Could not write " + path : errors);
  }
}

}
}

PYBIND11_MODULE(tessela, m)
{
  using namespace tessela;
  m.doc() = "Tessela: remeshed triangle surfaces from 3-D scans, on numpy arrays.";
  m.attr("__version__") = TESSELA_VERSION;
  // Lets the CRunCancelled thrown by RunFromPython arrive in Python as tessela.Cancelled, which
  // callers can tell from the RuntimeError of a failed run.
  py::register_exception<CRunCancelled>(m, "Cancelled");

  // Registered before Reconstruction, which names it as its base; MeshOrNone also depends on it,
  // since py::cast works only for a registered type.
  py::class_<PyMesh>(
    m, "Mesh", "A triangle mesh (or a point set when triangles has no rows) as numpy arrays.")
    .def(py::init(
           [](py::object vertices, py::object triangles, py::object normals)
           {
             PyMesh mesh;
             mesh.Vertices = vertices;
             mesh.Triangles = triangles;
             mesh.Normals = normals;
             return mesh;
           }),
      py::arg("vertices"), py::arg("triangles") = py::none(), py::arg("normals") = py::none())
    .def_readwrite("vertices", &PyMesh::Vertices, "(V, 3) vertex positions")
    .def_readwrite("triangles", &PyMesh::Triangles, "(T, 3) int64 vertex indices")
    .def_readwrite("normals", &PyMesh::Normals, "(V, 3) unit vertex normals, or None")
    .def("__repr__",
      [](const PyMesh& mesh)
      {
        return "<tessela.Mesh " + std::to_string(py::len(mesh.Vertices)) + " vertices, " +
               std::to_string(mesh.Triangles.is_none() ? 0 : py::len(mesh.Triangles)) +
               " triangles>";
      });

  // Inherits vertices, triangles and normals from Mesh, so a Reconstruction can be passed directly
  // to write.
  py::class_<PyReconstruction, PyMesh>(m, "Reconstruction",
    "The cropped surface of a reconstruction (vertices, triangles, normals) and what else was "
    "asked for.")
    .def_readonly("full_surface", &PyReconstruction::FullSurface,
      "the uncropped surface (a Mesh) with full=True, else None")
    .def_readonly("normal_data", &PyReconstruction::NormalData,
      "the cloud with its estimated normals (a Mesh without triangles) with normaldata=True")
    .def_readonly("aggressive_crop", &PyReconstruction::AggressiveCrop,
      "the aggressively cropped surface with aggresive=True")
    .def_readonly("points_left_out", &PyReconstruction::PointsLeftOut,
      "points of the cloud farther than left_out_distance from the surface")
    .def_readonly("points_total", &PyReconstruction::PointsTotal, "points of the cloud")
    .def_readonly("left_out_distance", &PyReconstruction::LeftOutDistance)
    .def_readonly(
      "timings", &PyReconstruction::Timings, "{stage: seconds} with timings=True, else None");

  py::class_<PyAlignment>(m, "Alignment", "The outcome of align.")
    .def_readonly("transforms", &PyAlignment::Transforms,
      "one 4x4 rigid motion per scan, from its input place to its aligned place")
    .def_readonly("surface", &PyAlignment::Surface, "the merged surface (a Mesh)")
    .def_readonly("rms_change", &PyAlignment::RmsChange,
      "mean squared centroid move of the scans in each alignment round")
    .def_readonly("fit", &PyAlignment::Fit,
      "how each scan fits the others at the end, a dict per scan: points, points_paired, "
      "overlap (share within 2 spacings of the others), residual (RMS, length units), "
      "residual_spacings, motion (RMS move of its points), last_move, converged, kept")
    .def_readonly("timings", &PyAlignment::Timings);

  // The Python defaults are taken from a fresh RunOptions when the module is loaded, so a changed
  // default there reaches both functions without an edit here.
  const RunOptions defaults;
  // The py::arg entries are matched to the lambda's parameters by position, not by name, so a new
  // option must be inserted at the same place in both lists.
  m.def(
    "reconstruct",
    [](const py::object& points, const py::object& normals, const py::object& triangles,
      int inputType, int maxN, int NNormal, int NDist, int concomp, bool largest, int estnorm,
      double Beta, int volsize, int Padvoxels, int prior, double xtri, double SampleFactor,
      bool full, bool normaldata, bool aggresive, bool unsignedField, double isovalue, int threads,
      bool timings, const py::object& progress, bool verbose)
    {
      RunOptions options;
      options.output = "surface.vtk"; // a surface is made, as for an output with extension
      options.type = inputType;
      options.maxN = maxN;
      options.NNormal = NNormal;
      options.NDist = NDist;
      options.concomp = concomp;
      options.largest = largest ? 1 : 0;
      options.estnorm = estnorm;
      options.Beta = Beta;
      options.volsize = volsize;
      options.Padvoxels = Padvoxels;
      options.prior = prior;
      options.xtri = xtri;
      options.SampleFactor = SampleFactor;
      options.full = full;
      options.normaldata = normaldata;
      options.aggresive = aggresive;
      // The Python flag has the opposite sense: unsigned=True gives SignedDistance 0.
      options.SignedDistance = unsignedField ? 0 : 1;
      options.isovalue = isovalue;
      options.threads = threads;
      options.timings = timings;
      // The false says that no camera normals are supplied, which makes Reconstruct turn on the
      // sensor estimate.
      return Reconstruct(points, normals, triangles, options, false, progress, verbose);
    },
    "Reconstructs a remeshed, outward-facing surface from an (N, 3) cloud, as the command line "
    "does with the long options of the same names.",
    py::arg("points"), py::arg("normals") = py::none(), py::kw_only(),
    py::arg("triangles") = py::none(), py::arg("input_type") = defaults.type,
    py::arg("maxN") = defaults.maxN, py::arg("NNormal") = defaults.NNormal,
    py::arg("NDist") = defaults.NDist, py::arg("concomp") = defaults.concomp,
    py::arg("largest") = false, py::arg("estnorm") = defaults.estnorm,
    py::arg("Beta") = defaults.Beta, py::arg("volsize") = defaults.volsize,
    py::arg("Padvoxels") = defaults.Padvoxels, py::arg("prior") = defaults.prior,
    py::arg("xtri") = defaults.xtri, py::arg("SampleFactor") = defaults.SampleFactor,
    py::arg("full") = false, py::arg("normaldata") = false, py::arg("aggresive") = false,
    py::arg("unsigned") = false, py::arg("isovalue") = defaults.isovalue,
    py::arg("threads") = defaults.threads, py::arg("timings") = false,
    py::arg("progress") = py::none(), py::arg("verbose") = false);

  // MeshField is bound directly, so the order of these arguments must follow its parameter list;
  // everything after iso must be named by the caller.
  m.def("mesh_field", &MeshField,
    "Meshes the iso-level of a distance field: array[i, j, k] is the value at origin + (i, j, k) "
    "* spacing.",
    py::arg("array"), py::arg("spacing"), py::arg("origin"), py::arg("iso") = 0.0, py::kw_only(),
    py::arg("signed") = true, py::arg("edgelength") = defaults.edgelength,
    py::arg("largest") = false, py::arg("progress") = py::none(), py::arg("verbose") = false);

  m.def(
    "align",
    [](const py::list& scans, int inputType, int maxN, int NNormal, int NDist, int concomp,
      bool largest, int estnorm, int Padvoxels, int prior, double xtri, int threads, bool timings,
      const std::string& workdir, const py::object& progress, bool verbose)
    {
      // Options that align does not offer, such as Beta, volsize and SampleFactor, keep the
      // RunOptions defaults.
      RunOptions options;
      options.type = inputType;
      options.maxN = maxN;
      options.NNormal = NNormal;
      options.NDist = NDist;
      options.concomp = concomp;
      options.largest = largest ? 1 : 0;
      options.estnorm = estnorm;
      options.Padvoxels = Padvoxels;
      options.prior = prior;
      options.xtri = xtri;
      options.threads = threads;
      options.timings = timings;
      return Align(scans, options, workdir, progress, verbose);
    },
    "Aligns scans of one object ((points, normals) pairs or point arrays) and merges them, as "
    "the command line's alignment mode does.",
    py::arg("scans"), py::kw_only(), py::arg("input_type") = defaults.type,
    py::arg("maxN") = defaults.maxN, py::arg("NNormal") = defaults.NNormal,
    py::arg("NDist") = defaults.NDist, py::arg("concomp") = defaults.concomp,
    py::arg("largest") = false, py::arg("estnorm") = defaults.estnorm,
    py::arg("Padvoxels") = defaults.Padvoxels, py::arg("prior") = defaults.prior,
    py::arg("xtri") = defaults.xtri, py::arg("threads") = defaults.threads,
    py::arg("timings") = false, py::arg("workdir") = std::string(),
    py::arg("progress") = py::none(), py::arg("verbose") = false);

  // Neither read nor write takes a progress callback, so they run without the observer and cannot
  // be stopped from Python midway.
  m.def("read", &Read, "Reads points or a surface by the file's extension.", py::arg("path"));
  m.def("write", &Write,
    "Writes a Mesh (or anything with vertices, triangles and normals) by "
    "the file's extension.",
    py::arg("path"), py::arg("mesh"));
}
