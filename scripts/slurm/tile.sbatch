#!/usr/bin/env bash
# One tile of a tiled reconstruction, as one task of a job array: the task number is the tile.
# Submitted by submit-tiled.sh with TESSELA (the program) and TESSELA_PLAN (the plan file) in the
# environment. Tessela ends with status 1 on success; the job ends with 0, as Slurm expects, so
# that the stitch job's afterok dependency sees it.
#SBATCH --job-name=tessela-tile
#SBATCH --ntasks=1
#SBATCH --output=tessela-tile-%A_%a.out
set -u
"${TESSELA:-tessela}" --plan "$TESSELA_PLAN" --tile "$SLURM_ARRAY_TASK_ID" \
  --threads "${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}"
[ $? -eq 1 ]
