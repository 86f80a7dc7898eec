# SPDX-License-Identifier: MIT
# Draws the loaded round trips of bench/latency as an SVG: a row per
# direction (upload, download) and a panel per rate, in each the
# distribution (the share of pings at or below a round trip, on a
# logarithmic time axis) of every tree of that direction against that
# direction's unshaped FIFO. Each line has its own dash and marker; the
# marker stands at its median, with the series' number beside it, and a
# triangle on the time axis marks its idle median. Reference lines at 5 and
# 30 ms are the A+ and A limits of the common bufferbloat grades. The legend
# gives each series' goodput at each rate; the width is that of the panels
# or of the legend, whichever is wider.
#
#   awk -f bench/latency-svg.awk [-v subtitle=TEXT] FIGURES FILE...
#
# FIGURES holds the shaping job's lines
# figures|NAME|DIRECTION|RATE|GOODPUT|IDLE_MEDIAN|... (kbit/s, ms); each FILE
# is rtt.<series>.<direction>.<rate>.loaded from the job, one round trip (ms)
# a line (a series is NAME with its blanks as underscores). The SVG goes to
# stdout.

function x_of(ms) {
    if (ms < lo) ms = lo
    if (ms > hi) ms = hi
    return left + width * (log(ms) - log(lo)) / (log(hi) - log(lo))
}

function y_of(share) {
    return top + height * (1 - share)
}

# Distinct values of a list joined by SUBSEP, in first-seen order.
function add_unique(list, value,   i, n, have) {
    n = split(list, have, SUBSEP)
    for (i = 1; i <= n; i++)
        if (have[i] == value) return list
    return list == "" ? value : list SUBSEP value
}

function colour_of(s) { return (s in palette) ? palette[s] : "#bcbd22" }

# The series' dash: the baselines long dashes, the trees each their own.
function dash_of(s,   n) {
    if (s ~ /^fifo /) return " stroke-dasharray=\"8,4\""
    n = index_of[s] % 4
    return n == 1 ? "" : n == 2 ? " stroke-dasharray=\"2,2\"" : n == 3 ? " stroke-dasharray=\"6,2,2,2\"" : " stroke-dasharray=\"4,4\""
}

# A marker of the series' shape (circle, square, diamond, cross by its
# number) centred on x, y.
function marker(s, x, y,   c, n) {
    c = colour_of(s)
    n = index_of[s] % 4
    if (n == 1)
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", x, y, c
    else if (n == 2)
        printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"7\" height=\"7\" fill=\"%s\"/>\n", x - 3.5, y - 3.5, c
    else if (n == 3)
        printf "<path d=\"M%.1f %.1fl4 4l-4 4l-4 -4z\" fill=\"%s\"/>\n", x, y - 4, c
    else
        printf "<path d=\"M%.1f %.1fl7 7m0 -7l-7 7\" stroke=\"%s\" stroke-width=\"2\"/>\n", x - 3.5, y - 3.5, c
}

# One distribution as a line through its percentiles (nearest rank), from
# its samples sorted numerically (insertion sort: a series holds a few
# hundred); its marker and number at the median.
function polyline(k, s,   i, j, n, q, t, v, points, median) {
    n = count[k]
    for (i = 1; i <= n; i++) v[i] = sample[k, i]
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    points = sprintf("%.1f,%.1f", x_of(v[1]), y_of(0))
    for (q = 1; q <= 100; q++) {
        i = int(q * n / 100 + 0.999999)
        points = points sprintf(" %.1f,%.1f", x_of(v[i < 1 ? 1 : i]), y_of(q / 100))
    }
    printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"%s points=\"%s\"/>\n", colour_of(s), dash_of(s), points
    i = int(n / 2 + 0.999999)
    median = v[i < 1 ? 1 : i]
    marker(s, x_of(median), y_of(0.5))
    # The numbers of series with close medians stand one above the other.
    printf "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" fill=\"%s\">%d</text>\n", x_of(median) + 5, y_of(0.5) - 6 - 11 * ((index_of[s] - 1) % 4), colour_of(s), index_of[s]
}

# A triangle on the time axis at the series' idle median.
function idle_mark(s, ms,   x) {
    x = x_of(ms)
    printf "<path d=\"M%.1f %.1fl4 7h-8z\" fill=\"%s\"/>\n", x, top + height - 7, colour_of(s)
}

function reference(ms, text,   x) {
    x = x_of(ms)
    printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#2ca02c\" stroke-width=\"1\" stroke-dasharray=\"1,3\"/>\n", x, top, x, top + height
    printf "<text x=\"%.1f\" y=\"%d\" font-size=\"9\" fill=\"#2ca02c\" text-anchor=\"middle\">%s</text>\n", x, top - 3, text
}

BEGIN {
    lo = 0.1; hi = 10000
    panel_w = 430; panel_h = 300; left0 = 70; width = 350; height = 220
    char_w = 6.2
    palette["fifo upload"] = "#000000"; palette["fifo download"] = "#000000"
    palette["tbf_plain upload"] = "#1f77b4"; palette["tbf_prio upload"] = "#ff7f0e"
    palette["tbf_prio_tos upload"] = "#2ca02c"; palette["tbf_size_table upload"] = "#9467bd"
    palette["ingress_split_main download"] = "#d62728"; palette["ingress_split_guest download"] = "#1f77b4"
    palette["fifo_control upload"] = "#17becf"
    label["fifo upload"] = "unshaped FIFO 2.5 MB (upload baseline)"
    label["fifo download"] = "unshaped FIFO 2.5 MB (download baseline)"
    label["tbf_plain upload"] = "tbf"; label["tbf_prio upload"] = "tbf + prio, ordinary ping"
    label["tbf_prio_tos upload"] = "tbf + prio, TOS low delay"; label["tbf_size_table upload"] = "tbf + size table (fq_codel)"
    label["ingress_split_main download"] = "ingress split, main class"
    label["ingress_split_guest download"] = "ingress split, guest class"
    label["fifo_control upload"] = "control path (beside the FIFO's load)"
    # The order of the legend: each direction's baseline first.
    rank["fifo upload"] = 1; rank["tbf_plain upload"] = 2; rank["tbf_prio upload"] = 3
    rank["tbf_prio_tos upload"] = 4; rank["tbf_size_table upload"] = 5; rank["fifo_control upload"] = 6
    rank["fifo download"] = 7; rank["ingress_split_main download"] = 8; rank["ingress_split_guest download"] = 9
}

# The job's figures: goodput and idle median of each series, direction and
# rate.
FNR == 1 { figures = FILENAME ~ /(^|\/)figures[^\/]*$/ }
figures && /^figures\|/ {
    split($0, f, "|")
    s = f[2]
    gsub(/ /, "_", s)
    s = s " " f[3]
    goodput[s, f[4]] = f[5]
    idle[s, f[4]] = f[6]
    next
}
figures { next }

FNR == 1 {
    name = FILENAME
    sub(/.*\//, "", name)
    n = split(name, part, ".")
    # rtt.<series>.<direction>.<rate>.loaded, the rate's decimals aside.
    s = part[2] " " part[3]
    k = s SUBSEP part[4]
    series_list = add_unique(series_list, s)
    rate_list = add_unique(rate_list, part[4])
    direction_list = add_unique(direction_list, part[3])
}

$1 ~ /^[0-9.]+$/ { count[k]++; sample[k, count[k]] = $1 + 0 }

END {
    nr = split(rate_list, rates, SUBSEP)
    for (i = 2; i <= nr; i++)
        for (j = i; j > 1 && rates[j - 1] + 0 > rates[j] + 0; j--) { t = rates[j]; rates[j] = rates[j - 1]; rates[j - 1] = t }
    ns = split(series_list, series, SUBSEP)
    for (i = 2; i <= ns; i++)
        for (j = i; j > 1 && rank[series[j - 1]] + 0 > rank[series[j]] + 0; j--) { t = series[j]; series[j] = series[j - 1]; series[j - 1] = t }
    for (i = 1; i <= ns; i++) index_of[series[i]] = i
    nd = 0
    n = split(direction_list, seen, SUBSEP)
    for (i = 1; i <= n; i++) have_direction[seen[i]] = 1
    if ("upload" in have_direction) directions[++nd] = "upload"
    if ("download" in have_direction) directions[++nd] = "download"
    note[1] = "Each marker stands at its line's median, with the series' number; a triangle on the time axis marks that series' idle median."
    note[2] = "Dotted: 5 ms and 30 ms, the A+ and A limits of the common bufferbloat grades."

    # The legend: one line per series, its goodput at each rate.
    legend_w = 0
    for (s = 1; s <= ns; s++) {
        text = s ". " ((series[s] in label) ? label[series[s]] : series[s]) ", goodput"
        sep = " "
        for (r = 1; r <= nr; r++) {
            if ((series[s], rates[r]) in goodput)
                text = text sep sprintf("%.1f of %g", goodput[series[s], rates[r]] / 1000, rates[r] / 1000)
            else
                text = text sep "-"
            sep = ", "
        }
        legend[s] = text " Mbit/s"
        if (length(legend[s]) * char_w + 90 > legend_w) legend_w = length(legend[s]) * char_w + 90
    }
    if (length(subtitle) * char_w + 40 > legend_w) legend_w = length(subtitle) * char_w + 40
    for (i = 1; i <= 2; i++)
        if (length(note[i]) * char_w + 70 > legend_w) legend_w = length(note[i]) * char_w + 70
    head = subtitle == "" ? 30 : 46
    total_w = left0 - 50 + panel_w * nr
    if (legend_w > total_w) total_w = int(legend_w + 0.5)
    legend_top = head + panel_h * nd + 10
    total_h = legend_top + 18 * ns + 44
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"11\">\n", total_w, total_h
    printf "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", total_w, total_h
    printf "<text x=\"%d\" y=\"18\" font-size=\"14\">Round trip under load, each tree against its direction's unshaped FIFO</text>\n", 10
    if (subtitle != "")
        printf "<text x=\"%d\" y=\"34\" font-size=\"10\" fill=\"#444444\">%s</text>\n", 10, subtitle

    for (d = 1; d <= nd; d++) {
        top = head + panel_h * (d - 1) + 30
        for (r = 1; r <= nr; r++) {
            left = left0 + panel_w * (r - 1)
            printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"12\">%s at %g Mbit/s</text>\n", left + width / 2, top - 14, directions[d], rates[r] / 1000
            printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#999999\"/>\n", left, top, width, height
            for (ms = lo; ms <= hi * 1.001; ms *= 10) {
                printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#dddddd\"/>\n", x_of(ms), top, x_of(ms), top + height
                printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n", x_of(ms), top + height + 14, ms
            }
            for (share = 0; share <= 1.001; share += 0.25) {
                printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", left, y_of(share), left + width, y_of(share)
                printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d %%</text>\n", left - 4, y_of(share) + 4, 100 * share
            }
            reference(5, "A+ 5 ms")
            reference(30, "A 30 ms")
            printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">round trip (ms, log scale)</text>\n", left + width / 2, top + height + 30
            printf "<text transform=\"translate(%d %.1f) rotate(-90)\" text-anchor=\"middle\">pings at or below it</text>\n", left - 38, top + height / 2
            for (s = 1; s <= ns; s++) {
                split(series[s], part, " ")
                if (part[2] != directions[d]) continue
                k = series[s] SUBSEP rates[r]
                if (!(k in count)) continue
                polyline(k, series[s])
                if ((series[s], rates[r]) in idle) idle_mark(series[s], idle[series[s], rates[r]])
            }
        }
    }

    for (s = 1; s <= ns; s++) {
        x = 10
        y = legend_top + 18 * (s - 1) + 8
        printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", x, y, x + 40, y, colour_of(series[s]), dash_of(series[s])
        marker(series[s], x + 20, y)
        printf "<text x=\"%d\" y=\"%d\">%s</text>\n", x + 48, y + 4, legend[s]
    }
    y = legend_top + 18 * ns + 14
    printf "<path d=\"M%d %dl4 7h-8z\" fill=\"#555555\"/>\n", 30, y - 6
    printf "<text x=\"%d\" y=\"%d\">%s</text>\n", 58, y + 2, note[1]
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#2ca02c\" stroke-dasharray=\"1,3\"/>\n", 10, y + 14, 50, y + 14
    printf "<text x=\"%d\" y=\"%d\">%s</text>\n", 58, y + 18, note[2]
    print "</svg>"
}
