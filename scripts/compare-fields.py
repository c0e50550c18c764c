#!/usr/bin/python3
"""How far the zero level of one distance field lies from that of another on the same grid.

    compare-fields.py REFERENCE.mhd CANDIDATE.mhd [--cloud SCAN --near R]

Both fields must share their grid (runs of one scan with the same settings do). Near its zero
level a distance field changes by about one unit per unit of length, so the difference of the
two fields at the voxels within one spacing of the reference's zero level is how far the
candidate's surface lies from the reference's there. Prints its largest value, 99th percentile
and mean in units of the voxel spacing; with --cloud only voxels within R of a scan point count
(the surface that data supports).
"""
import argparse
import sys

import numpy as np
from scipy.spatial import cKDTree
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOImage import vtkMetaImageReader
from vtkmodules.vtkIOPLY import vtkPLYReader


def read_field(name):
    reader = vtkMetaImageReader()
    reader.SetFileName(name)
    reader.Update()
    image = reader.GetOutput()
    return image, vtk_to_numpy(image.GetPointData().GetScalars()).astype(np.float64)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("candidate")
    parser.add_argument("--cloud")
    parser.add_argument("--near", type=float, default=0.0)
    args = parser.parse_args()
    reference_image, reference = read_field(args.reference)
    candidate_image, candidate = read_field(args.candidate)
    if reference_image.GetDimensions() != candidate_image.GetDimensions():
        print("the fields do not share their grid", file=sys.stderr)
        return 1
    spacing = reference_image.GetSpacing()[0]
    keep = np.abs(reference) < spacing
    if args.cloud:
        reader = vtkPLYReader()
        reader.SetFileName(args.cloud)
        reader.Update()
        tree = cKDTree(vtk_to_numpy(reader.GetOutput().GetPoints().GetData()))
        ids = np.nonzero(keep)[0]
        dims = reference_image.GetDimensions()
        origin = np.array(reference_image.GetOrigin())
        ijk = np.stack([ids % dims[0], (ids // dims[0]) % dims[1], ids // (dims[0] * dims[1])], 1)
        near = tree.query(origin + spacing * ijk)[0] <= args.near
        keep[ids[~near]] = False
    d = np.abs(candidate[keep] - reference[keep]) / spacing
    print(f"zero-level shift in voxel spacings over {d.size} voxels: max {d.max():.4f} "
          f"p99 {np.percentile(d, 99):.4f} mean {d.mean():.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
