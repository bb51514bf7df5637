# Draws the benchmark figure. Called as
#   gnuplot -e "data='plot.dat'; image='bench.png'; n=4; colors='#c1 #c2 ...'; ymin=0.125; ymax=32" plot.gp
# where plot.dat has one row per package: its name, then for each of n
# commands its median time divided by igzip's and that ratio's spread
# (columns 2 to 2n+1, in pairs), then each command's peak resident memory
# in MiB (columns 2n+2 to 3n+1); colors has one colour per command, so
# that each keeps its colour whichever are shown. Times are drawn on a
# logarithmic axis from ymin to ymax, since the hostile packages put the
# commands from a tenth to twenty times igzip; memory on a linear one.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1400,560 font "sans,10" noenhanced
} else {
  set terminal png size 1400,560 noenhanced
}
set output image

set style data histogram
set style fill solid 0.85 border -1
set boxwidth 0.9
set key below horizontal autotitle columnhead
set grid ytics
set xtics nomirror rotate by -30
set border 3
set ytics nomirror

set multiplot layout 1,2
set title "Median wall-clock time relative to igzip -d, with its spread (lower is faster)"
set ylabel "time / igzip time (log scale)"
set style histogram errorbars gap 1 lw 1
set logscale y 2
set yrange [ymin:ymax]
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 linecolor rgb "#444444" front
plot for [i=1:n] data using 2*i:2*i+1:xtic(1) title columnhead(2*i) linecolor rgb word(colors, i)

set title "Peak resident memory (dashed: the ordinary packages' 4 MiB bound)"
set ylabel "MiB"
set style histogram clustered gap 1
unset logscale y
set yrange [0:*]
set arrow 1 from graph 0, first 4 to graph 1, first 4 nohead dashtype 2 linecolor rgb "#444444" front
plot for [i=2*n+2:3*n+1] data using i:xtic(1) linecolor rgb word(colors, i - 2*n - 1)
unset multiplot
