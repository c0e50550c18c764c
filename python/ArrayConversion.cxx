/*
 * Copies numpy arrays into poly data and image volumes, and geometry and matrices back into new
 * arrays. Inward, an argument is checked for type and shape, converted to a contiguous array of
 * one element type and copied as a block; a bad argument throws before anything is returned.
 * RowsOfThree must come before CopyRows, which relies on its checks. Outward, a null data pointer
 * counts as having nothing to give, and the results own their memory, so they can outlive the
 * toolkit objects.
 */
#include "ArrayConversion.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace py = pybind11;

namespace tessela
{

namespace
{
// Follows Python's tuple notation for messages: (5,) for one axis, (4, 3) for two and () for none.
std::string ShapeText(const py::array& array)
{
  std::ostringstream text;
  text << "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
  {
    text << (d > 0 ? ", " : "") << array.shape(d);
  }
  text << (array.ndim() == 1 ? ",)" : ")");
  return text.str();
}

// The object as a numpy array of real numbers (integers are real enough), or ValueError.
py::array RealArray(const py::object& object, const std::string& name)
{
  py::array array;
  try
  {
    // A failed conversion gives an empty array, and one that throws leaves array empty, so both
    // meet the test below.
    array = py::array::ensure(object);
  }
  catch (const py::error_already_set&)
  {
  }
  if (!array)
  {
    throw py::value_error(name + " must be a numpy array or a nested sequence of numbers");
  }
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
  {
    throw py::value_error(
      name + " must hold real numbers, not dtype " + py::str(array.dtype()).cast<std::string>());
  }
  return array;
}

// An (N, 3) array of real numbers with N >= 1 (or N == rows when rows >= 0).
py::array RowsOfThree(const py::object& object, const std::string& name, py::ssize_t rows)
{
  py::array array = RealArray(object, name);
  // The axis count is tested first because asking for the size of a missing axis throws an error
  // of its own.
  if (array.ndim() != 2 || array.shape(1) != 3)
  {
    throw py::value_error(name + " must be an (N, 3) array, not one of shape " + ShapeText(array));
  }
  if (array.shape(0) == 0)
  {
    throw py::value_error(name + " is empty");
  }
  if (rows >= 0 && array.shape(0) != rows)
  {
    throw py::value_error(name + " must have one row per point (" + std::to_string(rows) +
                          "), not " + std::to_string(array.shape(0)));
  }
  return array;
}

// Takes the values as one contiguous run of rows of three, so flat index 7 is reported as row 2.
template <typename T>
void CheckFinite(const py::array_t<T, py::array::c_style>& array, const std::string& name)
{
  const T* values = array.data();
  const py::ssize_t count = array.size();
  for (py::ssize_t i = 0; i < count; ++i)
  {
    if (!std::isfinite(values[i]))
    {
      throw py::value_error(name + " holds a value that is not finite (NaN or infinity) in row " +
                            std::to_string(i / 3));
    }
  }
}

template <typename T, typename VtkArray>
vtkSmartPointer<VtkArray> CopyRows(const py::object& object, const std::string& name)
{
  // Makes a new array only when type or layout differ. The finite test follows the conversion, so
  // a long double too large for a double, which becomes infinity, is refused as well.
  auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(object);
  CheckFinite<T>(array, name);
  auto copy = vtkSmartPointer<VtkArray>::New();
  // The component count must be set first, as the tuple count allocates by it: four rows give room
  // for 12 values, which the block copy then fills.
  copy->SetNumberOfComponents(3);
  copy->SetNumberOfTuples(static_cast<vtkIdType>(array.shape(0)));
  std::memcpy(
    copy->GetPointer(0), array.data(), sizeof(T) * static_cast<std::size_t>(array.size()));
  return copy;
}

// Three real numbers.
void ReadTriple(const py::object& object, const std::string& name, double triple[3])
{
  py::array array = RealArray(object, name);
  // A (3, 1) array has three values too, hence the test on axes.
  if (array.size() != 3 || array.ndim() != 1)
  {
    throw py::value_error(name + " must be three numbers");
  }
  auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  for (int i = 0; i < 3; ++i)
  {
    triple[i] = values.data()[i];
    if (!std::isfinite(triple[i]))
    {
      throw py::value_error(name + " must be finite");
    }
  }
}
}

vtkSmartPointer<vtkPolyData> PolyDataFromArrays(const py::object& points,
  const py::object& normals,
  const py::object& triangles)
{
  const py::array pointArray = RowsOfThree(points, "points", -1);
  const py::ssize_t count = pointArray.shape(0);
  vtkNew<vtkPoints> vtkPointSet;
  // This compares dtype objects, so native float32 alone takes the first branch; integers, float16
  // and byte-swapped floats are stored as doubles.
  if (pointArray.dtype().is(py::dtype::of<float>()))
  {
    vtkPointSet->SetData(CopyRows<float, vtkFloatArray>(pointArray, "points"));
  }
  else
  {
    vtkPointSet->SetData(CopyRows<double, vtkDoubleArray>(pointArray, "points"));
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(vtkPointSet);

  if (!normals.is_none())
  {
    const py::array normalArray = RowsOfThree(normals, "normals", count);
    vtkSmartPointer<vtkDataArray> copy;
    if (normalArray.dtype().is(py::dtype::of<float>()))
    {
      copy = CopyRows<float, vtkFloatArray>(normalArray, "normals");
    }
    else
    {
      copy = CopyRows<double, vtkDoubleArray>(normalArray, "normals");
    }
    copy->SetName("Normals");
    data->GetPointData()->SetNormals(copy);
  }

  if (!triangles.is_none())
  {
    py::array triangleArray = RealArray(triangles, "triangles");
    const char kind = triangleArray.dtype().kind();
    // RealArray lets floats through, but the cast to integers below would cut 1.7 to 1 without a
    // word.
    if (kind == 'f' || triangleArray.ndim() != 2 || triangleArray.shape(1) != 3)
    {
      throw py::value_error("triangles must be a (T, 3) array of integer vertex indices");
    }
    auto indices =
      py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(triangleArray);
    vtkNew<vtkCellArray> cells;
    cells->AllocateExact(indices.shape(0), indices.size());
    const std::int64_t* corner = indices.data();
    for (py::ssize_t t = 0; t < indices.shape(0); ++t, corner += 3)
    {
      for (int k = 0; k < 3; ++k)
      {
        // With four points, 0 to 3 pass. An unsigned value past the int64 range has turned
        // negative in the cast and fails here as well.
        if (corner[k] < 0 || corner[k] >= count)
        {
          throw py::value_error("triangles: row " + std::to_string(t) + " names vertex " +
                                std::to_string(corner[k]) + ", outside [0, " +
                                std::to_string(count) + ")");
        }
      }
      const vtkIdType ids[3] = { static_cast<vtkIdType>(corner[0]),
        static_cast<vtkIdType>(corner[1]), static_cast<vtkIdType>(corner[2]) };
      cells->InsertNextCell(3, ids);
    }
    data->SetPolys(cells);
  }
  return data;
}

vtkSmartPointer<vtkImageData> ImageFromArray(const py::object& values,
  const py::object& spacing,
  const py::object& origin)
{
  py::array array = RealArray(values, "array");
  if (array.ndim() != 3)
  {
    throw py::value_error("array must be 3-D, not of shape " + ShapeText(array));
  }
  if (array.shape(0) < 2 || array.shape(1) < 2 || array.shape(2) < 2)
  {
    throw py::value_error(
      "array must have at least 2 samples along every axis, not shape " + ShapeText(array));
  }
  double spacings[3];
  double corner[3];
  ReadTriple(spacing, "spacing", spacings);
  ReadTriple(origin, "origin", corner);
  // A NaN would pass these comparisons, but ReadTriple has refused it by now.
  if (spacings[0] <= 0.0 || spacings[1] <= 0.0 || spacings[2] <= 0.0)
  {
    throw py::value_error("spacing must be positive");
  }
  // The toolkit runs x fastest; numpy's [x, y, z] in C order runs z fastest, so the values are
  // read in Fortran order.
  auto field = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(array);
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(static_cast<int>(field.shape(0)), static_cast<int>(field.shape(1)),
    static_cast<int>(field.shape(2)));
  image->SetSpacing(spacings);
  image->SetOrigin(corner);
  // The size comes from the dimensions, so they must be set before this.
  image->AllocateScalars(VTK_DOUBLE, 1);
  // Both sides keep index [x, y, z] at x + nx * (y + ny * z): for shape (4, 3, 2), [1, 2, 1] is
  // value 21 of 0 to 23.
  std::memcpy(image->GetScalarPointer(), field.data(), sizeof(double) * field.size());
  return image;
}

py::array PointsArray(vtkPolyData* data)
{
  vtkPoints* points = data ? data->GetPoints() : nullptr;
  // Without points the result is an empty (0, 3) array of doubles.
  const py::ssize_t count = points ? points->GetNumberOfPoints() : 0;
  if (points && points->GetDataType() == VTK_FLOAT)
  {
    py::array_t<float> array({ count, py::ssize_t(3) });
    std::memcpy(array.mutable_data(), points->GetVoidPointer(0), sizeof(float) * 3 * count);
    return std::move(array);
  }
  py::array_t<double> array({ count, py::ssize_t(3) });
  double* out = array.mutable_data();
  for (vtkIdType i = 0; i < count; ++i)
  {
    points->GetPoint(i, out + 3 * i);
  }
  return std::move(array);
}

py::array TrianglesArray(vtkPolyData* data)
{
  std::vector<std::int64_t> corners;
  vtkCellArray* polys = data ? data->GetPolys() : nullptr;
  if (polys)
  {
    corners.reserve(3 * static_cast<std::size_t>(polys->GetNumberOfCells()));
    vtkNew<vtkIdList> ids;
    for (polys->InitTraversal(); polys->GetNextCell(ids);)
    {
      // A fan from the first corner: a convex polygon's triangles.
      for (vtkIdType k = 1; k + 1 < ids->GetNumberOfIds(); ++k)
      {
        // Corners 10 11 12 13 give 10 11 12 and 10 12 13. A cell of n corners adds n - 2
        // triangles, and one of fewer than three adds none.
        corners.push_back(ids->GetId(0));
        corners.push_back(ids->GetId(k));
        corners.push_back(ids->GetId(k + 1));
      }
    }
  }
  const py::ssize_t count = static_cast<py::ssize_t>(corners.size() / 3);
  py::array_t<std::int64_t> array({ count, py::ssize_t(3) });
  // The data pointer of an empty vector may be null, which memcpy does not allow.
  if (!corners.empty())
  {
    std::memcpy(array.mutable_data(), corners.data(), sizeof(std::int64_t) * corners.size());
  }
  return std::move(array);
}

py::object NormalsArray(vtkPolyData* data)
{
  vtkDataArray* normals = data ? data->GetPointData()->GetNormals() : nullptr;
  // GetTuple writes one double per component, so another count would not fit the stride of three
  // used below.
  if (!normals || normals->GetNumberOfComponents() != 3)
  {
    return py::none();
  }
  const py::ssize_t count = normals->GetNumberOfTuples();
  py::array_t<double> array({ count, py::ssize_t(3) });
  double* out = array.mutable_data();
  for (vtkIdType i = 0; i < count; ++i)
  {
    normals->GetTuple(i, out + 3 * i);
  }
  return std::move(array);
}

py::array MatrixArray(const double* values, int n)
{
  py::array_t<double> array({ py::ssize_t(n), py::ssize_t(n) });
  // Both sides are row-major, so the matrix is copied whole: n = 4 means 16 values.
  std::memcpy(array.mutable_data(), values, sizeof(double) * n * n);
  return std::move(array);
}

}
