# Draws the benchmark figure. Called as
#   gnuplot -e "data='plot.dat'; image='bench.png'; n=4; colors='#c1 #c2 ...'" plot.gp
# where plot.dat has one row per package: its name, the median time of each
# of n commands divided by igzip's (columns 2 to n+1), then each command's
# peak resident memory in MiB (columns n+2 to 2n+1); colors has one
# colour per command, so that each keeps its colour whichever are shown.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1200,520 font "sans,10" noenhanced
} else {
  set terminal png size 1200,520 noenhanced
}
set output image

set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key below horizontal autotitle columnhead
set grid ytics
set xtics nomirror
set border 3
set ytics nomirror

set multiplot layout 1,2
set title "Median wall-clock time relative to igzip -d (lower is faster)"
set ylabel "time / igzip time"
set yrange [0:*]
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 linecolor rgb "#444444" front
plot for [i=2:n+1] data using i:xtic(1) linecolor rgb word(colors, i - 1)

set title "Peak resident memory (dashed: the tool's 4 MiB bound)"
set ylabel "MiB"
set logscale y 2
set yrange [0.5:*]
set arrow 1 from graph 0, first 4 to graph 1, first 4 nohead dashtype 2 linecolor rgb "#444444" front
plot for [i=n+2:2*n+1] data using i:xtic(1) linecolor rgb word(colors, i - n - 1)
unset multiplot
