#!/usr/bin/env bash
# Writes land_grid.txt, the world map's land mask: 63 rows of 160 cells, '#' for land and
# '.' for sea. Column j spans longitudes -180 + 2.25j to -180 + 2.25(j+1); row i spans
# latitudes 84 - 142i/63 down to 84 - 142(i+1)/63 (84° N at the top, 58° S at the bottom).
# A cell is land when its centre lies on land (islands count, lakes do not) in the
# public-domain GSHHG low-resolution shorelines.
#
# Needs the Debian packages gmt and gmt-gshhg-low. Run it once after changing the grid's
# bounds; the result is checked in, so builds never need GMT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # GMT writes its history file into the working folder

gmt grdlandmask -R-180/180/-58/84 -I2.25/2.253968253968254 -r -Dl -N0/1/0/1/0 -G"$work/land.nc"
gmt grd2xyz "$work/land.nc" -ZTLa |
  awk '{ row = row ($1 > 0.5 ? "#" : "."); if (length(row) == 160) { print row; row = "" } }' \
  > "$here/land_grid.txt"
echo "land_grid.txt: $(wc -l < "$here/land_grid.txt") rows, $(tr -cd '#' < "$here/land_grid.txt" | wc -c) land cells"
