# SPDX-License-Identifier: MIT
# Draws the loaded round trips of bench/latency as an SVG: one panel per
# rate, in each the distribution (the share of pings at or below a round
# trip, on a logarithmic time axis) of every series, the unshaped FIFO's
# dashed as the baseline.
#   awk -f bench/latency-svg.awk FILE...
# Each FILE is rtt.<series>.<direction>.<rate>.loaded from the shaping job,
# one round trip (ms) a line. The SVG goes to stdout.

function x_of(ms) {
    if (ms < lo) ms = lo
    if (ms > hi) ms = hi
    return left + width * (log(ms) - log(lo)) / (log(hi) - log(lo))
}

function y_of(share) {
    return top + height * (1 - share)
}

function key_of(file,   parts, n) {
    sub(/.*\//, "", file)
    n = split(file, parts, ".")
    return parts[2] " " parts[3] SUBSEP parts[4]
}

# Distinct values of a list joined by SUBSEP, in first-seen order.
function add_unique(list, value,   i, n, have) {
    n = split(list, have, SUBSEP)
    for (i = 1; i <= n; i++)
        if (have[i] == value) return list
    return list == "" ? value : list SUBSEP value
}

# One distribution as a line through its percentiles (nearest rank), from
# its samples sorted numerically (insertion sort: a series holds a few
# hundred).
function polyline(k, colour, dash,   i, j, n, q, t, v, points) {
    n = count[k]
    for (i = 1; i <= n; i++) v[i] = sample[k, i]
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    points = sprintf("%.1f,%.1f", x_of(v[1]), y_of(0))
    for (q = 1; q <= 100; q++) {
        i = int(q * n / 100 + 0.999999)
        points = points sprintf(" %.1f,%.1f", x_of(v[i < 1 ? 1 : i]), y_of(q / 100))
    }
    printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"%s points=\"%s\"/>\n", colour, dash, points
}

BEGIN {
    lo = 0.1; hi = 10000
    panel_w = 430; panel_h = 330; left0 = 50; top = 40; width = 350; height = 230
    palette["fifo upload"] = "#000000"; palette["fifo download"] = "#777777"
    palette["tbf_plain upload"] = "#1f77b4"; palette["tbf_prio upload"] = "#ff7f0e"
    palette["tbf_prio_tos upload"] = "#2ca02c"; palette["tbf_size_table upload"] = "#9467bd"
    palette["ingress_split_main download"] = "#d62728"; palette["ingress_split_guest download"] = "#e377c2"
    palette["fifo_control upload"] = "#17becf"
    label["fifo upload"] = "unshaped FIFO 2.5 MB, upload"; label["fifo download"] = "unshaped FIFO 2.5 MB, download"
    label["tbf_plain upload"] = "tbf"; label["tbf_prio upload"] = "tbf + prio, ordinary ping"
    label["tbf_prio_tos upload"] = "tbf + prio, TOS low delay"; label["tbf_size_table upload"] = "tbf + size table (fq_codel)"
    label["ingress_split_main download"] = "ingress split, main (download)"
    label["ingress_split_guest download"] = "ingress split, guest (download)"
    label["fifo_control upload"] = "control path (beside the FIFO's load)"
}

FNR == 1 {
    k = key_of(FILENAME)
    split(k, part, SUBSEP)
    series_list = add_unique(series_list, part[1])
    rate_list = add_unique(rate_list, part[2])
}

$1 ~ /^[0-9.]+$/ { count[k]++; sample[k, count[k]] = $1 + 0 }

END {
    nr = split(rate_list, rates, SUBSEP)
    for (i = 2; i <= nr; i++)
        for (j = i; j > 1 && rates[j - 1] + 0 > rates[j] + 0; j--) { swap = rates[j]; rates[j] = rates[j - 1]; rates[j - 1] = swap }
    ns = split(series_list, series, SUBSEP)
    total_w = panel_w * nr
    total_h = panel_h + 22 * int((ns + 1) / 2) + 20
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"11\">\n", total_w, total_h
    printf "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", total_w, total_h
    for (r = 1; r <= nr; r++) {
        left = left0 + panel_w * (r - 1)
        printf "<text x=\"%.1f\" y=\"22\" text-anchor=\"middle\" font-size=\"13\">%g Mbit/s: round trip under load</text>\n", left + width / 2, rates[r] / 1000
        printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#999999\"/>\n", left, top, width, height
        for (ms = lo; ms <= hi * 1.001; ms *= 10) {
            printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#dddddd\"/>\n", x_of(ms), top, x_of(ms), top + height
            printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n", x_of(ms), top + height + 14, ms
        }
        for (share = 0; share <= 1.001; share += 0.25) {
            printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", left, y_of(share), left + width, y_of(share)
            printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d %%</text>\n", left - 4, y_of(share) + 4, 100 * share
        }
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">ms (log scale)</text>\n", left + width / 2, top + height + 30
        for (s = 1; s <= ns; s++) {
            k = series[s] SUBSEP rates[r]
            if (!(k in count)) continue
            dash = series[s] ~ /^fifo/ ? " stroke-dasharray=\"6,3\"" : ""
            polyline(k, (series[s] in palette) ? palette[series[s]] : "#bcbd22", dash)
        }
    }
    printf "<text x=\"%d\" y=\"%d\">share of pings at or below the round trip; each line one tree, the dashed the unshaped FIFO</text>\n", left0, panel_h - 8
    for (s = 1; s <= ns; s++) {
        x = left0 + 430 * ((s - 1) % 2)
        y = panel_h + 14 + 22 * int((s - 1) / 2)
        dash = series[s] ~ /^fifo/ ? " stroke-dasharray=\"6,3\"" : ""
        printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", x, y, x + 30, y, (series[s] in palette) ? palette[series[s]] : "#bcbd22", dash
        printf "<text x=\"%d\" y=\"%d\">%s</text>\n", x + 36, y + 4, (series[s] in label) ? label[series[s]] : series[s]
    }
    print "</svg>"
}
