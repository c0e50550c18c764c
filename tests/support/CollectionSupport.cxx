/*
 * Creates the input of a collection run: point views, landmarks and textured exports of one
 * analytic shape, plus the XML file that lists them. ShapePoint is the one source of geometry for
 * the views, landmarks and exports, so the pieces of a scan fit together as long as the same
 * motion is applied to each. Views and landmarks are made in the shape's own frame and moved
 * afterwards, while WriteTexturedExport moves its vertices itself. The text files are assembled in
 * memory and then replace whatever was at the path.
 */
#include "CollectionSupport.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace tessela
{

namespace CollectionSupport
{
namespace
{
constexpr double SemiAxes[3] = { 30.0, 22.0, 16.0 };
// Over x from -30 to 30 the width factor runs from 0.64 to 1.36; it stays positive, so the shape
// does not fold over.
constexpr double Taper = 0.012; // relative widening in y per unit of x
// Both tips, at x = 30 and x = -30, are lifted by 7.2.
constexpr double Bend = 0.008;  // z lift per squared unit of x

// Keeps the slash so that a file name can be appended directly: "out/a.obj" gives "out/", and
// "a.obj" gives an empty string.
std::string DirectoryOf(const std::string& path)
{
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes the folder and the last extension only: "out/a.b.obj" gives "a.b". A name without a dot
// is returned whole.
std::string StemOf(const std::string& path)
{
  const std::string name = path.substr(DirectoryOf(path).size());
  return name.substr(0, name.rfind('.'));
}
}

void ShapePoint(const double u[3], double point[3], double normal[3])
{
  // The point on the undeformed ellipsoid, which requires u to be a unit vector. For u = (1, 0, 0)
  // it is (30, 0, 0), and the deformation moves it to (30, 0, 7.2).
  const double e[3] = { SemiAxes[0] * u[0], SemiAxes[1] * u[1], SemiAxes[2] * u[2] };
  point[0] = e[0];
  point[1] = e[1] * (1.0 + Taper * e[0]);
  point[2] = e[2] + Bend * e[0] * e[0];
  // Normals map by the inverse transpose of the deformation's Jacobian.
  const double ellipsoidNormal[3] = { e[0] / (SemiAxes[0] * SemiAxes[0]),
    e[1] / (SemiAxes[1] * SemiAxes[1]), e[2] / (SemiAxes[2] * SemiAxes[2]) };
  // Row r holds the derivatives of output coordinate r by the ellipsoid's x, y and z. The
  // determinant is the taper factor 1 + Taper * e[0], which is at least 0.64, so the inverse
  // exists.
  double jacobian[3][3] = { { 1.0, 0.0, 0.0 }, { Taper * e[1], 1.0 + Taper * e[0], 0.0 },
    { 2.0 * Bend * e[0], 0.0, 1.0 } };
  double inverse[3][3];
  vtkMath::Invert3x3(jacobian, inverse);
  for (int r = 0; r < 3; ++r)
  {
    // The running index r is the second one of inverse, which is what applies the transpose.
    normal[r] = inverse[0][r] * ellipsoidNormal[0] + inverse[1][r] * ellipsoidNormal[1] +
                inverse[2][r] * ellipsoidNormal[2];
  }
  vtkMath::Normalize(normal);
}

vtkSmartPointer<vtkPolyData> MakeShapeView(int count,
  const double viewDirection[3],
  unsigned int seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  vtkNew<vtkTransform> turn;
  // Seed 0 leaves the turn at identity, so the sampling directions are the plain spiral.
  if (seed != 0)
  {
    // The axis need not have unit length, since vtkTransform normalizes it.
    turn->RotateWXYZ(180.0 * uniform(random), uniform(random), uniform(random), uniform(random));
  }
  double view[3] = { viewDirection[0], viewDirection[1], viewDirection[2] };
  vtkMath::Normalize(view);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  const double golden = vtkMath::Pi() * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    // Takes the middle of count equal bands in z, which have equal area on the sphere. A count of
    // 4 gives 0.75, 0.25, -0.25 and -0.75; the poles are never hit.
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - z * z);
    double u[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    // A rotation keeps u at unit length, as ShapePoint needs.
    turn->TransformVector(u, u);
    double p[3], n[3];
    ShapePoint(u, p, n);
    // Works on the normal alone and also drops points seen exactly edge-on. The view therefore has
    // fewer points than count, and how many depends on viewDirection and seed.
    if (vtkMath::Dot(n, view) <= 0.0)
    {
      continue;
    }
    const vtkIdType id = points->InsertNextPoint(p);
    normals->InsertNextTuple(n);
    vertices->InsertNextCell(1, &id);
  }
  auto viewData = vtkSmartPointer<vtkPolyData>::New();
  viewData->SetPoints(points);
  viewData->SetVerts(vertices);
  viewData->GetPointData()->SetNormals(normals);
  return viewData;
}

std::vector<std::vector<double>> ShapeLandmarks()
{
  // The deformation applies to these as well: the first two land at (30, 0, 7.2) and (-30, 0,
  // 7.2), not on the x axis. They need not be unit vectors, as the loop normalizes each one.
  const double directions[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 },
    { 0.3, 0.2, 1 }, { -0.2, -0.3, -1 } };
  std::vector<std::vector<double>> landmarks;
  for (const auto& d : directions)
  {
    double u[3] = { d[0], d[1], d[2] };
    vtkMath::Normalize(u);
    double p[3], n[3];
    ShapePoint(u, p, n);
    landmarks.push_back({ p[0], p[1], p[2] });
  }
  return landmarks;
}

vtkSmartPointer<vtkTransform> MakeRigidMotion(const double axis[3],
  double angleDegrees,
  const double translation[3])
{
  auto motion = vtkSmartPointer<vtkTransform>::New();
  // Without this the translation would be applied first and then turned by the rotation.
  motion->PostMultiply();
  motion->RotateWXYZ(angleDegrees, axis[0], axis[1], axis[2]);
  motion->Translate(translation);
  motion->Update();
  return motion;
}

vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, vtkTransform* motion)
{
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(data);
  filter->SetTransform(motion);
  filter->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  filter->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  // Detaches the result from the filter, which ends with this function. Point order is unchanged,
  // so PairedRMSDistance can compare the result with data.
  moved->DeepCopy(filter->GetOutput());
  return moved;
}

void WriteLandmarkFile(const std::string& fileName,
  const std::vector<std::vector<double>>& positions,
  vtkTransform* motion,
  const std::vector<int>& inactive)
{
  std::ostringstream text;
  // Seventeen significant digits let a double be read back exactly.
  text.precision(17);
  text << "<!DOCTYPE PickedPoints>\n<PickedPoints>\n";
  for (std::size_t i = 0; i < positions.size(); ++i)
  {
    // A copy, so the in-place transform leaves the caller's positions as they were.
    double p[3] = { positions[i][0], positions[i][1], positions[i][2] };
    if (motion)
    {
      motion->TransformPoint(p, p);
    }
    bool active = true;
    for (int index : inactive)
    {
      // Indices count from 0, like the numbers in the landmark names; an index outside the list
      // has no effect. An inactive landmark is still written, which keeps the positions of the
      // others.
      active = active && index != static_cast<int>(i);
    }
    text << "  <point name=\"landmark" << i << "\" x=\"" << p[0] << "\" y=\"" << p[1] << "\" z=\""
         << p[2] << "\" active=\"" << (active ? 1 : 0) << "\"/>\n";
  }
  text << "</PickedPoints>\n";
  // Binary mode keeps "\n" line ends on every platform. The temporary stream closes at the end of
  // this statement, so the file can be read once the function returns.
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text.str();
}

void WriteCollectionFile(const std::string& fileName, const std::vector<CollectionEntry>& entries)
{
  std::ostringstream text;
  text << "<?xml version=\"1.0\"?>\n<MeshCollection>\n";
  for (const CollectionEntry& entry : entries)
  {
    text << "  <Mesh>\n    <files reference=\"" << entry.Reference << "\"";
    // An empty string leaves the attribute out altogether instead of writing an empty one; the
    // landmarks and orgname attributes follow the same rule.
    if (!entry.Name.empty())
    {
      text << " name=\"" << entry.Name << "\"";
    }
    if (!entry.Landmarks.empty())
    {
      text << " landmarks=\"" << entry.Landmarks << "\"";
    }
    if (!entry.OrgName.empty())
    {
      text << " orgname=\"" << entry.OrgName << "\"";
    }
    text << "/>\n";
    for (int value : entry.MarkerValues)
    {
      text << "    <MarkerValue value=\"" << value << "\"/>\n";
    }
    text << "  </Mesh>\n";
  }
  text << "</MeshCollection>\n";
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text.str();
}

void WriteTexturedExport(const std::string& objFile,
  const double viewDirection[3],
  vtkTransform* motion,
  const unsigned char colour[3])
{
  // A grid over the ellipsoid's polar and azimuthal angles; a triangle is kept when the scanner
  // sees all three of its corners.
  constexpr int Rows = 60;
  constexpr int Columns = 120;
  double view[3] = { viewDirection[0], viewDirection[1], viewDirection[2] };
  vtkMath::Normalize(view);
  std::ostringstream obj;
  obj.precision(17);
  const std::string stem = StemOf(objFile);
  obj << "mtllib " << stem << ".mtl\nusemtl skin\n";
  std::vector<bool> seen;
  // Runs to r == Rows inclusive: 61 rows of 120 vertices, 7320 in all. Each pole row repeats one
  // position 120 times, which keeps the numbering regular.
  for (int r = 0; r <= Rows; ++r)
  {
    const double polar = vtkMath::Pi() * r / Rows;
    for (int c = 0; c < Columns; ++c)
    {
      const double azimuth = 2.0 * vtkMath::Pi() * c / Columns;
      const double u[3] = { std::sin(polar) * std::cos(azimuth),
        std::sin(polar) * std::sin(azimuth), std::cos(polar) };
      double p[3], n[3];
      ShapePoint(u, p, n);
      // Tested before the vertex is moved, so viewDirection is in the shape's frame. seen grows in
      // the order of the v lines, so vertex number v has its flag at v - 1.
      seen.push_back(vtkMath::Dot(n, view) > 0.0);
      // motion must not be null here, unlike in WriteLandmarkFile.
      motion->TransformPoint(p, p);
      obj << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
      // One texture coordinate per vertex, so the same number serves for both parts of each "v/vt"
      // corner below.
      obj << "vt 0.5 0.5\n";
    }
  }
  // OBJ numbers vertices from 1. The remainder joins the last column to the first: index(0, 119)
  // is 120 and index(0, 120) is 1 again.
  const auto index = [](int r, int c) { return r * Columns + (c % Columns) + 1; };
  for (int r = 0; r < Rows; ++r)
  {
    for (int c = 0; c < Columns; ++c)
    {
      // The two triangles of a grid cell share the diagonal from (r, c) to (r + 1, c + 1), and
      // both run counter-clockwise seen from outside.
      const int corners[2][3] = { { index(r, c), index(r + 1, c), index(r + 1, c + 1) },
        { index(r, c), index(r + 1, c + 1), index(r, c + 1) } };
      for (int k = 0; k < 2; ++k)
      {
        // The grid's first and last rows are the poles: one point each, so the triangles that
        // would have two corners there are left out.
        const auto& t = corners[k];
        const bool degenerate = (r == 0 && k == 1) || (r == Rows - 1 && k == 0);
        if (!degenerate && seen[t[0] - 1] && seen[t[1] - 1] && seen[t[2] - 1])
        {
          obj << "f " << t[0] << "/" << t[0] << " " << t[1] << "/" << t[1] << " " << t[2] << "/"
              << t[2] << "\n";
        }
      }
    }
  }
  std::ofstream(objFile, std::ios::binary | std::ios::trunc) << obj.str();
  // The library names the image without a folder, just as the .obj names the library, so the three
  // files have to stay side by side.
  std::ofstream(DirectoryOf(objFile) + stem + ".mtl", std::ios::binary | std::ios::trunc)
    << "newmtl skin\nKd 1 1 1\nmap_Kd " << stem << ".png\n";

  vtkNew<vtkImageData> image;
  image->SetDimensions(4, 4, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto* texels = static_cast<unsigned char*>(image->GetScalarPointer());
  // Fills all 16 texels alike, so interpolating between them gives back the same colour at any
  // texture coordinate.
  for (int t = 0; t < 16; ++t)
  {
    for (int k = 0; k < 3; ++k)
    {
      texels[3 * t + k] = colour[k];
    }
  }
  vtkNew<vtkPNGWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName((DirectoryOf(objFile) + stem + ".png").c_str());
  writer->Write();
}

double PairedRMSDistance(vtkPolyData* first, vtkPolyData* second)
{
  if (first->GetNumberOfPoints() != second->GetNumberOfPoints())
  {
    return -1.0;
  }
  double sum = 0.0;
  for (vtkIdType i = 0; i < first->GetNumberOfPoints(); ++i)
  {
    // GetPoint(i) returns a buffer held by its data set, so the calls on two data sets do not
    // overwrite each other.
    sum += vtkMath::Distance2BetweenPoints(first->GetPoint(i), second->GetPoint(i));
  }
  return first->GetNumberOfPoints() > 0
           ? std::sqrt(sum / static_cast<double>(first->GetNumberOfPoints()))
           : 0.0;
}
}

}
