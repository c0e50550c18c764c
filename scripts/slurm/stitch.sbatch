#!/usr/bin/env bash
# The stitch of a tiled reconstruction: joins the tiles of TESSELA_PLAN into TESSELA_OUTPUT.
# Submitted by submit-tiled.sh to start once every task of the tile array has succeeded. A tile
# that did not finish is named on standard error with the command that makes it again.
#SBATCH --job-name=tessela-stitch
#SBATCH --ntasks=1
#SBATCH --output=tessela-stitch-%j.out
set -u
"${TESSELA:-tessela}" --plan "$TESSELA_PLAN" --stitch -o "$TESSELA_OUTPUT"
[ $? -eq 1 ]
