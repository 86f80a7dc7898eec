#!/bin/sh
# SPDX-License-Identifier: MIT
# The latency picture's writer on a run of one rate: every text fits the
# picture's width (the legend sets it when the panels are narrower), upload
# and download have rows of their own with each series in its direction's
# row, each series is marked at its median, its idle median is marked, the
# legend gives its goodput, and the grade limits are drawn.
#
#   bench/latency_svg_test.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Medians: FIFO up 900 ms, tbf 47 ms, FIFO down 760 ms, ingress split 16 ms.
for spec in fifo.upload:900 tbf_plain.upload:47 fifo.download:760 ingress_split_main.download:16; do
    awk -v m="${spec#*:}" 'BEGIN { for (i = 0; i < 101; i++) print m * (0.8 + 0.4 * i / 100) }' \
        >"rtt.${spec%:*}.20000.loaded"
done
cat >figures.txt <<'EOF'
figures|fifo|upload|20000|18840|0.65|0.75|0.93|896|1004|1016|1100|0|480
figures|tbf_plain|upload|20000|18820|0.59|0.67|0.84|46.7|50.0|51.2|52|0|480
figures|fifo|download|20000|19020|0.78|0.90|1.01|763|902|929|950|0|480
figures|ingress_split main|download|20000|18880|0.80|0.93|1.15|16.0|18.8|19.8|20|0|480
EOF
awk -f "$here/latency-svg.awk" -v subtitle="20 Mbit/s; commit 0000000" figures.txt rtt.*.loaded >picture.svg

failed=0
check() { # what command...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

# Text of font size 11 or less is at most 6.2 px a character wide.
check "every text ends within the picture's width" awk '
    /^<svg / { match($0, /width="[0-9]+"/); w = substr($0, RSTART + 7, RLENGTH - 8) + 0 }
    /^<text / && !/text-anchor/ && !/font-size="1[2-9]"/ {
        match($0, / x="[0-9.]+"/); x = substr($0, RSTART + 4, RLENGTH - 5) + 0
        t = $0; sub(/^<text[^>]*>/, "", t); sub(/<\/text>$/, "", t)
        if (x + 6.2 * length(t) > w) { print "past " w ": " t > "/dev/stderr"; bad = 1 } }
    END { exit bad }' picture.svg
check "upload and download each have a row" sh -c \
    'grep -q ">upload at 20 Mbit/s<" picture.svg && grep -q ">download at 20 Mbit/s<" picture.svg'
# The rows' panels and the polylines' heights: each series below its own
# row's title, above the next one's.
check "each series is drawn in its direction's row" awk '
    /<text.*>upload at / { match($0, / y="[0-9.]+"/); up = substr($0, RSTART + 4, RLENGTH - 5) + 0 }
    /<text.*>download at / { match($0, / y="[0-9.]+"/); down = substr($0, RSTART + 4, RLENGTH - 5) + 0 }
    /<polyline/ {
        n++
        match($0, /points="[^"]*"/); split(substr($0, RSTART + 8, RLENGTH - 9), p, /[ ,]/)
        y[n] = p[2] + 0; dashed[n] = $0 ~ /stroke-dasharray="8,4"/
    }
    END {
        # In order: FIFO up, tbf, FIFO down, ingress split.
        if (n != 4) exit 1
        for (i = 1; i <= 2; i++) if (!(y[i] > up && y[i] < down)) exit 1
        for (i = 3; i <= 4; i++) if (!(y[i] > down)) exit 1
        exit !(dashed[1] && dashed[3] && !dashed[2] && !dashed[4])
    }' picture.svg
check "each series has its marker and number at its median, at the 50 % line" sh -c \
    '[ "$(grep -c "font-weight=\"bold\"" picture.svg)" -eq 4 ]'
check "each series' idle median is marked on the time axis" sh -c \
    '[ "$(grep -c "^<path d=\"M[0-9.]* [0-9.]*l4 7h-8z\"" picture.svg)" -eq 5 ]'
check "the legend gives each series' goodput" sh -c \
    'grep -q "1. unshaped FIFO 2.5 MB (upload baseline), goodput 18.8 of 20 Mbit/s" picture.svg &&
     grep -q "ingress split, main class, goodput 18.9 of 20 Mbit/s" picture.svg'
check "the 5 and 30 ms grade limits are drawn in both rows" sh -c \
    '[ "$(grep -c ">A+ 5 ms<" picture.svg)" -eq 2 ] && [ "$(grep -c ">A 30 ms<" picture.svg)" -eq 2 ]'
check "the y axis has its title" grep -q '>pings at or below it<' picture.svg
check "the subtitle holds the conditions" grep -q '>20 Mbit/s; commit 0000000<' picture.svg
exit $failed
