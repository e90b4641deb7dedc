#!/usr/bin/env bash
# Rate and distortion, in one run, of the fixed format, the adaptive format and JPEG on the
# bundled camera256 and camera512, at 0.15, 0.25, 0.35, 0.50, 0.75 and 1.00 bits per pixel
# (file bytes x 8 / pixels, heads included), then the adaptive format's encode and decode
# times on one thread and on all of them (camera512 at 0.25 bpp, and a 4000 x 3000 picture
# of mirrored camera512 tiles made here).
#
#   bench/rd.sh [BUILD_DIR]     (default: build; needs the tyx tool and tyx_mosaic built)
#
# Needs cjpeg and djpeg (Debian: libjpeg-turbo-progs) and gnuplot (gnuplot-nox). Writes the
# output also to bench/rd-output.txt and the curves (PSNR against rate, one panel per image)
# to bench/rd.png. Then the peers (JPEG, JPEG 2000, WebP, AVIF at speeds 6 and 2 with
# --yuv 400, JPEG XL; Debian's libopenjp2-tools, webp, libavif-bin, libjxl-tools) on grey
# photographs: bench/rd-peers-output.txt and bench/rd-peers.png.
#
# JPEG: cjpeg -grayscale -optimize -baseline -quality Q, with Q bisected for the largest
# file at or below each rate; also its PSNR interpolated linearly to the exact rate between
# that Q and the next (how the planning tables were made, which this reproduces). Adaptive: tyx encode --format adaptive --bpp B (the largest file at or
# below the rate). Fixed: its two bit settings, at the rates they give. PSNR and SSIM are
# those of tyx psnr on the decoded picture. With $TYX_METRICS naming the directory of libjxl's
# ssimulacra2 and butteraugli_main (measuring instruments, not needed by the product), every
# point also gets its SSIMULACRA 2 and Butteraugli 3-norm, in tables of their own and in the
# peers' run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
build=$(cd "$build" && pwd)
tyx="$build/cli/tyx"
mosaic="$build/bench/tyx_mosaic"
data="$root/tests/data"
output="$root/bench/rd-output.txt"
picture="$root/bench/rd.png"
images=(camera256 camera512)
rates=(0.15 0.25 0.35 0.50 0.75 1.00)
# JPEG 2000 (OpenJPEG) on the same files at the same rates, as measured when the adaptive
# format was planned; not run here, shown as the figure to reach.
declare -A reference=(
    [camera256]="27.29 29.58 31.17 32.98 35.38 37.81"
    [camera512]="29.09 30.64 31.85 33.67 36.26 39.08"
)

for tool in "$tyx" "$mosaic"; do
    if [ ! -x "$tool" ]; then
        echo "build first: cmake -S \"$root\" -B \"$build\" -DCMAKE_BUILD_TYPE=Release &&" \
            "cmake --build \"$build\"" >&2
        exit 1
    fi
done
for tool in cjpeg djpeg gnuplot; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: apt-get install libjpeg-turbo-progs gnuplot-nox" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# Runs a command with its output in the log; on failure shows the log and stops.
quietly() {
    if ! "$@" >"$work/log" 2>&1; then
        echo "failed: $*" >&2
        cat "$work/log" >&2
        exit 1
    fi
}

# "WIDTH HEIGHT" of an image file.
size_of() {
    "$tyx" info "$1" | sed -n 's/.*image, \([0-9]*\) x \([0-9]*\) pixels.*/\1 \2/p'
}

bytes_of() {
    stat -c %s -- "$1"
}

metrics=${TYX_METRICS:-}
if [ -n "$metrics" ] && [ ! -x "$metrics/ssimulacra2" ]; then
    echo "no ssimulacra2 in TYX_METRICS=$metrics" >&2
    exit 1
fi

# "PSNR SSIM" of a decoded picture against its source (PSNR "inf" for identical pictures).
measure() {
    "$tyx" psnr "$1" "$2" | awk '/^PSNR/ { p = $2 } /^SSIM/ { s = $2 } END { print p, s }'
}

# "SSIMULACRA2 BUTTERAUGLI" of a decoded picture against its source ("- -" without the tools).
perceptual() {
    if [ -z "$metrics" ]; then
        echo "- -"
        return
    fi
    quietly "$tyx" convert "$1" "$work/m-source.png" --grey --png
    quietly "$tyx" convert "$2" "$work/m-decoded.png" --grey --png
    printf '%.2f %.3f\n' "$("$metrics/ssimulacra2" "$work/m-source.png" "$work/m-decoded.png")" \
        "$("$metrics/butteraugli_main" "$work/m-source.png" "$work/m-decoded.png" --pnorm 3 |
            awk '/^3-norm/ { print $2 }')"
}

# bits per pixel of a file of an image
rate_of() {
    awk -v b="$(bytes_of "$1")" -v w="$2" -v h="$3" 'BEGIN { printf "%.3f", b * 8 / (w * h) }'
}

# The largest JPEG at or below a byte limit: "QUALITY" with the file in $work/q.jpg, or "".
jpeg_within() {
    local source=$1 limit=$2 lo=1 hi=100 best="" q
    while [ "$lo" -le "$hi" ]; do
        q=$(((lo + hi) / 2))
        cjpeg -grayscale -optimize -baseline -quality "$q" -outfile "$work/try.jpg" "$source"
        if [ "$(bytes_of "$work/try.jpg")" -le "$limit" ]; then
            best=$q
            mv -- "$work/try.jpg" "$work/q.jpg"
            lo=$((q + 1))
        else
            hi=$((q - 1))
        fi
    done
    if [ -n "$best" ] && [ "$best" -lt 100 ]; then
        cjpeg -grayscale -optimize -baseline -quality $((best + 1)) -outfile "$work/q1.jpg" \
            "$source"
    fi
    echo "$best"
}

# The adaptive rows need a tool that knows the format.
adaptive=yes
if ! "$tyx" encode "$data/camera128.bmp" "$work/probe.tyx" --format adaptive --quality 10 \
    >"$work/log" 2>&1; then
    if ! grep -q "unknown format adaptive" "$work/log"; then
        echo "the adaptive format fails on camera128:" >&2
        cat "$work/log" >&2
        exit 1
    fi
    adaptive=no
fi

# One line per measured point: image coder target rate psnr ssim note
points="$work/points"
: >"$points"

run_rd() {
    local image=$1 source="$data/$1.bmp" width height pixels target limit q rate psnr ssim
    read -r width height < <(size_of "$source")
    pixels=$((width * height))
    for target in "${rates[@]}"; do
        limit=$(awk -v b="$target" -v p="$pixels" 'BEGIN { printf "%d", b * p / 8 }')
        q=$(jpeg_within "$source" "$limit")
        if [ -n "$q" ]; then
            quietly djpeg -bmp -outfile "$work/jpeg.bmp" "$work/q.jpg"
            read -r psnr ssim < <(measure "$source" "$work/jpeg.bmp")
            echo "$image jpeg $target $(rate_of "$work/q.jpg" "$width" "$height") $psnr $ssim Q=$q" \
                "$(perceptual "$source" "$work/jpeg.bmp")" >>"$points"
            if [ "$q" -lt 100 ]; then
                local below=$psnr below_bytes above above_bytes
                below_bytes=$(bytes_of "$work/q.jpg")
                quietly djpeg -bmp -outfile "$work/jpeg.bmp" "$work/q1.jpg"
                read -r above ssim < <(measure "$source" "$work/jpeg.bmp")
                above_bytes=$(bytes_of "$work/q1.jpg")
                psnr=$(awk -v t="$target" -v p="$pixels" -v b0="$below_bytes" -v b1="$above_bytes" \
                    -v p0="$below" -v p1="$above" 'BEGIN {
                        r0 = b0 * 8 / p; r1 = b1 * 8 / p
                        printf "%.2f", (r1 > r0) ? p0 + (t - r0) / (r1 - r0) * (p1 - p0) : p0 }')
                echo "$image jpeg-exact $target $target $psnr - Q=$q..$((q + 1)) - -" >>"$points"
            fi
        else
            echo "$image jpeg $target - - - none - -" >>"$points"
        fi
        if [ "$adaptive" = yes ]; then
            quietly "$tyx" encode "$source" "$work/a.tyx" --format adaptive --bpp "$target"
            quietly "$tyx" decode "$work/a.tyx" "$work/a.bmp"
            read -r psnr ssim < <(measure "$source" "$work/a.bmp")
            echo "$image adaptive $target $(rate_of "$work/a.tyx" "$width" "$height") $psnr $ssim -" \
                "$(perceptual "$source" "$work/a.bmp")" >>"$points"
        fi
    done
    local bits
    for bits in "5 7" "6 8"; do
        read -r contrast brightness <<<"$bits"
        quietly "$tyx" encode "$source" "$work/f.tyx" --contrast-bits "$contrast" \
            --brightness-bits "$brightness"
        quietly "$tyx" decode "$work/f.tyx" "$work/f.bmp"
        read -r psnr ssim < <(measure "$source" "$work/f.bmp")
        rate=$(rate_of "$work/f.tyx" "$width" "$height")
        # Its column: the rate nearest to the one it gives.
        target=$(printf '%s\n' "${rates[@]}" | awk -v r="$rate" '
            { d = $1 - r; if (d < 0) d = -d; if (best == "" || d < bestd) { best = $1; bestd = d } }
            END { print best }')
        echo "$image fixed-$contrast/$brightness ${target:--} $rate $psnr $ssim -" \
            "$(perceptual "$source" "$work/f.bmp")" >>"$points"
    done
    # The issue's own mark: 31.0 dB at 0.45 bpp or less on camera256.
    if [ "$adaptive" = yes ] && [ "$image" = camera256 ]; then
        quietly "$tyx" encode "$source" "$work/a.tyx" --format adaptive --bpp 0.45
        quietly "$tyx" decode "$work/a.tyx" "$work/a.bmp"
        read -r psnr ssim < <(measure "$source" "$work/a.bmp")
        echo "$image adaptive 0.45 $(rate_of "$work/a.tyx" "$width" "$height") $psnr $ssim mark - -" >>"$points"
    fi
}

# A table in the shape of the planning tables: a row per coder, a column per rate.
# Field 5 is PSNR, 6 SSIM, 8 SSIMULACRA 2, 9 the Butteraugli 3-norm.
print_table() {
    local image=$1 field=$2 unit=$3
    printf '\n| %s, %s | %s bpp |\n' "$image" "$unit" "$(printf '%s | ' "${rates[@]}" | sed 's/ | $//')"
    printf '|---|---|---|---|---|---|---|\n'
    local coder label
    for coder in jpeg jpeg-exact adaptive fixed-5/7 fixed-6/8; do
        [ "$coder" = jpeg-exact ] && [ "$field" != 5 ] && continue
        case $coder in
            jpeg) label="JPEG (cjpeg -grayscale -optimize -baseline), at or below the rate" ;;
            jpeg-exact) label="JPEG, interpolated to the exact rate" ;;
            adaptive) label="TYX adaptive (--bpp), at or below the rate" ;;
            *) label="TYX fixed grid, ${coder#fixed-} bits" ;;
        esac
        if [ "$coder" = adaptive ] && [ "$adaptive" = no ]; then
            printf '| %s | not built yet: skipped |\n' "$label"
            continue
        fi
        awk -v img="$image" -v c="$coder" -v f="$field" -v label="$label" -v rates="${rates[*]}" '
            BEGIN { n = split(rates, r, " ") }
            $1 == img && $2 == c && $7 != "mark" { v[$3] = $f; a[$3] = $4 }
            END {
                line = "| " label " |"
                for (i = 1; i <= n; ++i) {
                    cell = (r[i] in v) ? v[r[i]] : ""
                    if (cell != "" && c ~ /^fixed/) cell = cell " at " a[r[i]]
                    line = line " " cell " |"
                }
                print line
            }' "$points"
    done
    if [ "$field" = 5 ]; then
        printf '| JPEG 2000 (reference figures, not run here) | %s |\n' \
            "$(echo "${reference[$image]}" | sed 's/ / | /g')"
    fi
}

# Where the adaptive format stands against the marks it was built for.
print_marks() {
    [ "$adaptive" = yes ] || return 0
    echo
    echo "== marks"
    awk '$2 == "adaptive" && $7 == "mark" {
            printf "camera256 at 0.45 bpp or less: %s dB at %s bpp (mark: 31.0 dB)\n", $5, $4 }' "$points"
    local image
    local image jpeg
    for image in "${images[@]}"; do
        for jpeg in jpeg jpeg-exact; do
            awk -v img="$image" -v c="$jpeg" -v rates="${rates[*]}" '
                BEGIN { n = split(rates, r, " ") }
                $1 == img && $2 == c && $5 != "-" { j[$3] = $5 }
                $1 == img && $2 == "adaptive" && $7 != "mark" { a[$3] = $5 }
                END {
                    behind = ""
                    for (i = 1; i <= n; ++i)
                        if (r[i] in j && (!(r[i] in a) || a[r[i]] + 0 < j[r[i]] + 0))
                            behind = behind " " r[i] " (" a[r[i]] " < " j[r[i]] ")"
                    printf "%s: at or above JPEG (%s) at every rate: %s\n", img,
                           c == "jpeg" ? "at or below the rate" : "interpolated",
                           behind == "" ? "yes" : "no, behind at" behind
                }' "$points"
        done
    done
    local ref256 ref512
    ref256=$(echo "${reference[camera256]}" | cut -d' ' -f2)
    ref512=$(echo "${reference[camera512]}" | cut -d' ' -f2)
    awk -v r256="$ref256" -v r512="$ref512" '$2 == "adaptive" && $3 == "0.25" && $7 != "mark" {
            ref = $1 == "camera256" ? r256 : r512
            printf "%s at 0.25 bpp: %s dB against JPEG 2000 %s dB (%+.2f dB)\n", $1, $5, ref, $5 - ref }' "$points"
}

plot() {
    local image coder
    for image in "${images[@]}"; do
        for coder in jpeg adaptive fixed-5/7 fixed-6/8; do
            awk -v img="$image" -v c="$coder" '$1 == img && $2 == c && $4 != "-" && $7 != "mark" {
                print $4, $5 }' "$points" | sort -n >"$work/$image-${coder/\//-}.dat"
        done
        paste <(printf '%s\n' "${rates[@]}") <(tr ' ' '\n' <<<"${reference[$image]}") \
            >"$work/$image-j2k.dat"
    done
    {
        echo "set terminal pngcairo size 1400,560 font 'sans,11'"
        printf "set output '%s'\n" "${picture//\'/\'\'}"
        echo "set multiplot layout 1,2"
        echo "set xlabel 'bits per pixel'; set ylabel 'PSNR (dB)'; set grid"
        echo "set key bottom right; set xrange [0.1:1.05]"
        for image in "${images[@]}"; do
            local d="${work//\'/\'\'}/$image"
            echo "set title '$image'"
            printf "plot '%s-jpeg.dat' with linespoints lw 2 title 'JPEG (cjpeg, optimised, grey)'" "$d"
            if [ "$adaptive" = yes ]; then
                printf ", '%s-adaptive.dat' with linespoints lw 2 title 'TYX adaptive'" "$d"
            fi
            printf ", '%s-fixed-5-7.dat' with points pt 7 ps 1.5 title 'TYX fixed 5/7'" "$d"
            printf ", '%s-fixed-6-8.dat' with points pt 5 ps 1.5 title 'TYX fixed 6/8'" "$d"
            printf ", '%s-j2k.dat' with lines dt 2 lc rgb 'gray40' title 'JPEG 2000 (reference)'\n" "$d"
        done
        echo "unset multiplot"
    } >"$work/plot.gp"
    gnuplot "$work/plot.gp"
}

# Best encode time (the tool's own figure) and decode wall time of a few runs.
time_adaptive() {
    local label=$1 source=$2 repeat=$3 threads encode decode seconds start end i
    for threads in 1 0; do
        encode="" decode=""
        for ((i = 0; i < repeat; ++i)); do
            quietly "$tyx" encode "$source" "$work/t.tyx" --format adaptive --bpp 0.25 \
                --threads "$threads"
            seconds=$(awk '/encoding time/ { print $3 }' "$work/log")
            encode=$(awk -v a="$encode" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
            start=$(date +%s.%N)
            quietly "$tyx" decode "$work/t.tyx" "$work/t.bmp"
            end=$(date +%s.%N)
            seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
            decode=$(awk -v a="$decode" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
        done
        printf '%-34s %-12s encode %7.2f s   decode %6.3f s   (%s bytes, best of %d)\n' "$label" \
            "$([ "$threads" = 1 ] && echo "1 thread" || echo "$(nproc) threads")" "$encode" \
            "$decode" "$(bytes_of "$work/t.tyx")" "$repeat"
    done
}

main() {
    echo "== machine: $(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "== $(cjpeg -version 2>&1 | head -1)"
    if [ "$adaptive" = no ]; then
        echo "== the adaptive format is not in this build of tyx: its rows and times are skipped"
    fi
    local image
    for image in "${images[@]}"; do
        run_rd "$image"
    done
    for image in "${images[@]}"; do
        print_table "$image" 5 "PSNR dB"
    done
    for image in "${images[@]}"; do
        print_table "$image" 6 "SSIM"
    done
    if [ -n "$metrics" ]; then
        for image in "${images[@]}"; do
            print_table "$image" 8 "SSIMULACRA 2"
        done
        for image in "${images[@]}"; do
            print_table "$image" 9 "Butteraugli 3-norm"
        done
    fi
    echo
    echo "== every point: image, coder, target bpp, bpp, PSNR dB, SSIM, note, SSIMULACRA 2," \
        "Butteraugli 3-norm"
    awk '{ printf "%-10s %-10s %-5s %-6s %-6s %-9s %-9s %-7s %s\n", $1, $2, $3, $4, $5, $6, $7,
        $8, $9 }' "$points"
    print_marks
    plot
    echo
    echo "== curves drawn into bench/rd.png"
    if [ "$adaptive" = yes ]; then
        echo
        echo "== adaptive format at 0.25 bpp: encode time (the encoder's own, on the threads named)" \
            "and decode wall time (the whole tyx decode to BMP, default passes; the decoder" \
            "chooses its threads itself)"
        time_adaptive "camera512 (512 x 512)" "$data/camera512.bmp" 3
        quietly "$mosaic" "$data/camera512.bmp" 4000 3000 "$work/mosaic.bmp"
        time_adaptive "camera512 mosaic (4000 x 3000)" "$work/mosaic.bmp" 1
    fi
}

# The peers at their own settings on grey photographs: the tuning photographs that Debian's
# python3-skimage ships (made grey here by the luma rule) and the bundled camera images, each
# coder at the largest file at or below the rate, measured from the decoded files by
# bench/peers.py; TYX at its default effort, at --effort 9 and at --tune psnr, and the same
# adaptive coder without its fractal maps (what they add). TYX_BENCH_JOBS: pictures measured at
# once (default: every core). Writes bench/rd-peers-output.txt and
# bench/rd-peers.png.
peers() {
    local photos=/usr/lib/python3/dist-packages/skimage/data paths=() image ext
    for image in astronaut brick chelsea coffee coins grass gravel hubble_deep_field moon \
        motorcycle_left page retina rocket text camera512 camera256; do
        for ext in png jpg bmp; do
            [ -f "$photos/$image.$ext" ] && paths+=("$photos/$image.$ext")
            [ -f "$data/$image.$ext" ] && paths+=("$data/$image.$ext")
        done
    done
    /usr/bin/python3 "$root/bench/peers.py" --mode grey --tyx "$tyx" \
        --output "$root/bench/rd-peers" --rates 0.15,0.25,0.5,1 \
        --peers jpeg,j2k,webp,avif6,avif2,jxl --tyx-args "--threads 1" \
        --variant e9="--effort 9" --variant psnr="--tune psnr" \
        --flat-tool "$build/bench/tyx_adaptive_rd" --jobs "${TYX_BENCH_JOBS:-$(nproc)}" \
        "${paths[@]}"
    mv "$root/bench/rd-peers.txt" "$root/bench/rd-peers-output.txt"
    echo "== curves drawn into bench/rd-peers.png"
}

main 2>&1 | tee "$output"
if [ -f /usr/lib/python3/dist-packages/skimage/data/astronaut.png ]; then
    peers
else
    echo "== the peers on photographs need python3-skimage (and the peers' tools): skipped"
fi
