/*
 * Gives tests scratch folders, file helpers, a way to run the executable, and point clouds with
 * known true surfaces. RunTessela sends the child's output to files in a TemporaryDirectory and
 * reads them back with ReadTextFile. The cloud makers compute points and true normals from a
 * formula and pass them to MakeCloud, which builds the poly data. ShareOfAreaFacing and the
 * distance functions measure a result against such known shapes.
 */
#include "TestSupport.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tessela
{

namespace TestSupport
{
TemporaryDirectory::TemporaryDirectory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "tessela-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
  {
    throw std::runtime_error("could not create a temporary directory");
  }
  this->Directory = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
  // TESSELA_KEEP_TEST_FILES keeps the files of a failing case for a look.
  if (std::getenv("TESSELA_KEEP_TEST_FILES"))
  {
    return;
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(this->Directory, ignored);
}

std::string TemporaryDirectory::File(const std::string& name) const
{
  return this->Directory + "/" + name;
}

// A file that cannot be opened reads as an empty string, so RunTessela still returns a result when
// the child never created its output files.
std::string ReadTextFile(const std::string& fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The stream closes on return, so the text can be read back straight
// afterwards.
void WriteTextFile(const std::string& fileName, const std::string& text)
{
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << text;
}

// An error while looking, such as a folder that may not be searched, counts as false instead of
// throwing.
bool FileExists(const std::string& fileName)
{
  std::error_code ignored;
  return std::filesystem::exists(fileName, ignored);
}

// The child redirects its streams and becomes the executable while the parent waits. Both streams
// go to files rather than pipes, so the child cannot block on a full pipe while nobody reads. The
// capture folder lives until the return, after both files have been read.
ProcessResult RunTessela(const std::vector<std::string>& arguments,
  const std::string& workingDirectory)
{
  TemporaryDirectory capture;
  const std::string outName = capture.File("stdout");
  const std::string errName = capture.File("stderr");
  ProcessResult result;
  const pid_t child = fork();
  if (child == 0)
  {
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
    {
      // A child that cannot get as far as the executable ends with 127. _exit skips the exit
      // handlers and buffered output inherited from the test process, which must not run or be
      // flushed twice.
      _exit(127);
    }
    if (!freopen(outName.c_str(), "w", stdout) || !freopen(errName.c_str(), "w", stderr))
    {
      _exit(127);
    }
    std::vector<char*> argv;
    std::string program = TESSELA_EXECUTABLE;
    argv.push_back(program.data());
    // execv takes pointers to mutable characters, hence the copies. They are complete before any
    // pointer is taken, so no reallocation can leave argv dangling.
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies)
    {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, since on success it does not return.
    _exit(127);
  }
  int status = 0;
  // A failed fork or a child ended by a signal leaves ExitStatus at -1.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
  {
    result.ExitStatus = WEXITSTATUS(status);
  }
  result.StandardOutput = ReadTextFile(outName);
  result.StandardError = ReadTextFile(errName);
  return result;
}

// The cloud holds references to points and normals instead of copying them, so later changes to
// either show in the cloud. Normal i belongs to point i, so both need the same length.
vtkSmartPointer<vtkPolyData> MakeCloud(vtkPoints* points, vtkDoubleArray* normals)
{
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    vertices->InsertNextCell(1, &i);
  }
  cloud->SetVerts(vertices);
  if (normals)
  {
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}

namespace
{
// The null result doubles as the flag for unwanted normals: the makers test it before each
// insertion and MakeCloud then attaches none.
vtkSmartPointer<vtkDoubleArray> MakeNormalsArray(bool wanted)
{
  if (!wanted)
  {
    return nullptr;
  }
  auto normals = vtkSmartPointer<vtkDoubleArray>::New();
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  return normals;
}
}

vtkSmartPointer<vtkPolyData> MakeSphereCloud(int count,
  double radius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals,
  const double center[3])
{
  const double origin[3] = { 0.0, 0.0, 0.0 };
  const double* c = center ? center : origin;
  std::mt19937 random(seed);
  // The distribution requires a positive deviation, so 1.0 stands in when noise is off; it is
  // never drawn from in that case.
  std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  auto normals = MakeNormalsArray(withNormals);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    // Heights are the midpoints of count equal bands, which have equal area on a sphere: for count
    // 4 they are 0.75, 0.25, -0.25 and -0.75. Turning by the golden angle from one point to the
    // next keeps neighbouring bands from lining up.
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    // Rounding could push 1 - z * z just below zero, and the square root would then be NaN.
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    const double n[3] = { ring * std::cos(phi), ring * std::sin(phi), z };
    // Only the position gets noise; the stored normal stays that of the true surface.
    const double r = radius + (noiseSigma > 0.0 ? noise(random) : 0.0);
    points->InsertNextPoint(c[0] + r * n[0], c[1] + r * n[1], c[2] + r * n[2]);
    if (normals)
    {
      normals->InsertNextTuple(n);
    }
  }
  return MakeCloud(points, normals);
}

vtkSmartPointer<vtkPolyData> MakeTorusCloud(int count,
  double majorRadius,
  double minorRadius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  auto normals = MakeNormalsArray(withNormals);
  int made = 0;
  while (made < count)
  {
    // Rejection sampling by the area element (R + r cos v) gives a uniform density.
    const double u = 2.0 * M_PI * unit(random);
    const double v = 2.0 * M_PI * unit(random);
    // Keeps a candidate with probability (R + r cos v) / (R + r). With R = 3 and r = 1 the outer
    // rim is always kept and the inner rim half the time, matching their circumferences of 4 to 2.
    if (unit(random) * (majorRadius + minorRadius) > majorRadius + minorRadius * std::cos(v))
    {
      continue;
    }
    // The normal points from the tube's centre circle to the surface, so changing r moves the
    // point exactly along it.
    const double n[3] = { std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v) };
    const double r = minorRadius + (noiseSigma > 0.0 ? noise(random) : 0.0);
    points->InsertNextPoint((majorRadius + r * std::cos(v)) * std::cos(u),
      (majorRadius + r * std::cos(v)) * std::sin(u), r * std::sin(v));
    if (normals)
    {
      normals->InsertNextTuple(n);
    }
    ++made;
  }
  return MakeCloud(points, normals);
}

vtkSmartPointer<vtkPolyData> MakePlaneCloud(int count,
  double halfSize,
  double noiseSigma,
  unsigned int seed,
  bool withNormals)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> side(-halfSize, halfSize);
  std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  auto normals = MakeNormalsArray(withNormals);
  for (int i = 0; i < count; ++i)
  {
    // Separate statements fix the order of the draws. As arguments of one call they could be
    // evaluated in either order, and a seed would not give the same cloud everywhere.
    const double x = side(random);
    const double y = side(random);
    points->InsertNextPoint(x, y, noiseSigma > 0.0 ? noise(random) : 0.0);
    if (normals)
    {
      normals->InsertNextTuple3(0.0, 0.0, 1.0);
    }
  }
  return MakeCloud(points, normals);
}

vtkSmartPointer<vtkPolyData> MakeSphericalCapCloud(int count,
  double radius,
  double maxPolarAngle,
  double noiseSigma,
  unsigned int seed,
  bool withNormals)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  auto normals = MakeNormalsArray(withNormals);
  // An angle of pi / 2 gives 0, a half sphere, and pi gives -1, the whole sphere.
  const double zMin = std::cos(maxPolarAngle);
  for (int i = 0; i < count; ++i)
  {
    // z uniform in [cos a, 1] is uniform by area on the cap (Archimedes).
    const double z = zMin + (1.0 - zMin) * unit(random);
    const double phi = 2.0 * M_PI * unit(random);
    const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double n[3] = { ring * std::cos(phi), ring * std::sin(phi), z };
    const double r = radius + (noiseSigma > 0.0 ? noise(random) : 0.0);
    points->InsertNextPoint(r * n[0], r * n[1], r * n[2]);
    if (normals)
    {
      normals->InsertNextTuple(n);
    }
  }
  return MakeCloud(points, normals);
}

// Each polygon is measured as the triangle of its first three corners. The cross product of two
// sides gives both the winding normal and, by half its length, the area.
double ShareOfAreaFacing(vtkPolyData* surface, const double point[3], bool towards)
{
  double facing = 0.0;
  double total = 0.0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    double a[3];
    double b[3];
    double c[3];
    surface->GetPoint(cell->GetId(0), a);
    surface->GetPoint(cell->GetId(1), b);
    surface->GetPoint(cell->GetId(2), c);
    double u[3];
    double v[3];
    double normal[3];
    vtkMath::Subtract(b, a, u);
    vtkMath::Subtract(c, a, v);
    vtkMath::Cross(u, v, normal);
    double direction[3];
    for (int k = 0; k < 3; ++k)
    {
      const double offset = point[k] - (a[k] + b[k] + c[k]) / 3.0;
      direction[k] = towards ? offset : -offset;
    }
    const double area = 0.5 * vtkMath::Norm(normal);
    total += area;
    // Only the sign matters, so neither vector is normalized. A triangle seen exactly edge-on
    // counts as not facing in both modes, so the two shares can sum to less than 1.
    facing += vtkMath::Dot(normal, direction) > 0.0 ? area : 0.0;
  }
  return total > 0.0 ? facing / total : 0.0;
}

// Points inside and outside count alike: with radius 5 around the origin, (0, 0, 3) is 2 away.
double DistanceToSphere(const double p[3], double radius, const double center[3])
{
  const double origin[3] = { 0.0, 0.0, 0.0 };
  const double* c = center ? center : origin;
  const double d[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
  return std::fabs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - radius);
}

// Works in the half plane through the z axis and p, where the tube is a circle and ring is the
// offset from its centre. With radii 3 and 1, (5, 0, 0) has ring 2 and distance 1.
double DistanceToTorus(const double p[3], double majorRadius, double minorRadius)
{
  const double ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - majorRadius;
  return std::fabs(std::sqrt(ring * ring + p[2] * p[2]) - minorRadius);
}
}

}
