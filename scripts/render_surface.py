#!/usr/bin/python3
"""Renders a reconstructed surface and its input points offscreen to a PNG.

usage: render_surface.py SURFACE CLOUD OUTPUT.png [--size W H] [--azimuth DEG] [--elevation DEG]

Front faces (the side the triangles' winding makes the outside) are light grey-blue, back faces
orange, so the picture also shows which way the surface faces: a closed, outward-facing surface
shows no orange, an open one shows orange only where one looks through its rim into it. The input
points are drawn as small dark dots. Needs python3-vtk9 (Debian); run under xvfb-run when there is
no display.
"""
import argparse
import os

import vtk


def read(path):
    extension = os.path.splitext(path)[1].lower()
    readers = {".ply": vtk.vtkPLYReader, ".vtk": vtk.vtkPolyDataReader,
               ".vtp": vtk.vtkXMLPolyDataReader, ".stl": vtk.vtkSTLReader,
               ".obj": vtk.vtkOBJReader}
    if extension not in readers:
        raise SystemExit("render_surface.py: cannot read %s" % path)
    reader = readers[extension]()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("surface")
    parser.add_argument("cloud")
    parser.add_argument("output")
    parser.add_argument("--size", nargs=2, type=int, default=[640, 480])
    parser.add_argument("--azimuth", type=float, default=-30.0)
    parser.add_argument("--elevation", type=float, default=15.0)
    args = parser.parse_args()

    surface = read(args.surface)
    if surface.GetNumberOfPolys() == 0:
        raise SystemExit("render_surface.py: %s holds no triangles" % args.surface)
    cloud = read(args.cloud)

    # Flat shading from the triangles' own winding, without normals that could hide the facing.
    mapper = vtk.vtkPolyDataMapper()
    mapper.SetInputData(surface)
    mapper.ScalarVisibilityOff()
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetColor(0.78, 0.84, 0.93)
    actor.GetProperty().SetInterpolationToFlat()
    actor.GetProperty().EdgeVisibilityOn()
    actor.GetProperty().SetEdgeColor(0.45, 0.5, 0.6)
    actor.GetProperty().SetLineWidth(0.5)
    back = vtk.vtkProperty()
    back.SetColor(0.95, 0.55, 0.15)
    actor.SetBackfaceProperty(back)

    glyphs = vtk.vtkVertexGlyphFilter()
    glyphs.SetInputData(cloud)
    points_mapper = vtk.vtkPolyDataMapper()
    points_mapper.SetInputConnection(glyphs.GetOutputPort())
    points_mapper.ScalarVisibilityOff()
    points = vtk.vtkActor()
    points.SetMapper(points_mapper)
    points.GetProperty().SetColor(0.1, 0.1, 0.1)
    points.GetProperty().SetPointSize(2.0)

    renderer = vtk.vtkRenderer()
    renderer.AddActor(actor)
    renderer.AddActor(points)
    renderer.SetBackground(1.0, 1.0, 1.0)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.AddRenderer(renderer)
    window.SetSize(*args.size)
    renderer.ResetCamera()
    camera = renderer.GetActiveCamera()
    camera.Azimuth(args.azimuth)
    camera.Elevation(args.elevation)
    camera.OrthogonalizeViewUp()
    renderer.ResetCamera()
    camera.Zoom(1.3)
    window.Render()

    image = vtk.vtkWindowToImageFilter()
    image.SetInput(window)
    image.Update()
    writer = vtk.vtkPNGWriter()
    writer.SetCompressionLevel(9)
    writer.SetFileName(args.output)
    writer.SetInputConnection(image.GetOutputPort())
    writer.Write()


if __name__ == "__main__":
    main()
