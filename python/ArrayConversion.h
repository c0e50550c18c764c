#ifndef TESSELA_ARRAYCONVERSION_H
#define TESSELA_ARRAYCONVERSION_H

// Between numpy arrays and the toolkit's poly data, for the Python module: each direction copies
// a large array once. Arrays handed in are checked first; a bad one raises ValueError naming the
// argument and what is wrong with it.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>

namespace tessela
{

// points (N, 3) of real numbers, N >= 1, all finite; normals None or (N, 3) and finite; triangles
// None or (T, 3) of vertex indices in [0, N). float32 points stay float32 (as a PLY file's do), any
// other real type becomes float64.
vtkSmartPointer<vtkPolyData> PolyDataFromArrays(const pybind11::object& points,
  const pybind11::object& normals,
  const pybind11::object& triangles);

// A 3-D array of real numbers indexed [x, y, z], finite or not, as a volume of doubles with
// the given spacing and origin (3 numbers each, spacings positive).
vtkSmartPointer<vtkImageData> ImageFromArray(const pybind11::object& values,
  const pybind11::object& spacing,
  const pybind11::object& origin);

// The points of data as an (N, 3) array of their own type (float32 or float64).
pybind11::array PointsArray(vtkPolyData* data);
// The triangles of data as a (T, 3) int64 array; polygons of more corners are split into
// triangles, lines and vertices are left out.
pybind11::array TrianglesArray(vtkPolyData* data);
// The point normals of data as an (N, 3) array, or None when it has none.
pybind11::object NormalsArray(vtkPolyData* data);

// A (n, n) float64 array of a row-major n x n matrix.
pybind11::array MatrixArray(const double* values, int n);

}

#endif
