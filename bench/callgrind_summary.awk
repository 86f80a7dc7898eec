# SPDX-License-Identifier: MIT
# Sums a callgrind output file for bench/run: instructions by object, and the
# calls of the allocation functions by their real caller (through PLT stubs).
# Prints "ir object=<file> ir=<n>" and "alloc caller=<fn> object=<file> calls=<n>"
# lines, and "total ir=<n>".
function id_of(text,    m) {
    # "(12) name" defines id 12, "(12)" refers to it
    if (match(text, /^\([0-9]+\)/)) {
        m = substr(text, 2, RLENGTH - 2)
        if (length(text) > RLENGTH + 1)
            names[m] = substr(text, RLENGTH + 2)
        return m
    }
    return text
}
function base(path) { sub(/.*\//, "", path); return path }
function stub(fn) { return base(obname[fnob[fn]]) == "???" || names[fn] ~ /^0x/ }
function attribute(fn, count, depth,    key, n) {
    if (!stub(fn) || depth > 4) {
        alloc[names[fn] "\t" base(obname[fnob[fn]])] += count
        return
    }
    n = 0
    for (key in edge) {
        split(key, pair, SUBSEP)
        if (pair[2] == fn) { attribute(pair[1], edge[key], depth + 1); n++ }
    }
    if (n == 0)
        alloc[names[fn] "\t?"] += count
}
BEGIN { skip = 0 }
/^summary:/ { total = $2; next }
/^ob=/ { cur_ob = id_of(substr($0, 4)); obname[cur_ob] = names[cur_ob]; next }
/^cob=/ { call_ob = id_of(substr($0, 5)); obname[call_ob] = names[call_ob]; next }
/^fn=/ { cur_fn = id_of(substr($0, 4)); if (!(cur_fn in fnob)) fnob[cur_fn] = cur_ob; call_ob = ""; next }
/^cfn=/ { call_fn = id_of(substr($0, 5)); next }
/^calls=/ {
    split(substr($0, 7), c, " ")
    edge[cur_fn, call_fn] += c[1]
    if (!(call_fn in fnob)) fnob[call_fn] = call_ob != "" ? call_ob : cur_ob
    call_ob = ""
    skip = 1
    next
}
/^[0-9+*-]/ {
    if (skip) { skip = 0; next }
    self[cur_ob] += $NF
    next
}
END {
    printf "total ir=%d\n", total
    for (ob in self)
        by_object[base(obname[ob])] += self[ob]
    for (o in by_object)
        printf "ir object=%s ir=%d\n", o, by_object[o]
    for (key in edge) {
        split(key, pair, SUBSEP)
        if (names[pair[2]] ~ /^(malloc|calloc|realloc|reallocarray|posix_memalign|aligned_alloc|memalign|valloc|slab_dcalloc|_Znwm|_Znam|_Znwj|_Znaj)$/ && names[pair[1]] !~ /^(malloc|calloc|realloc)$/)
            attribute(pair[1], edge[key], 0)
    }
    for (a in alloc) {
        split(a, f, "\t")
        printf "alloc caller=%s object=%s calls=%d\n", f[1], f[2], alloc[a]
    }
}
