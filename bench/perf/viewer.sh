# Annalyx over 1,000,000 records written as the daemon appends them, printed
# to /dev/null, against `od -v -An -tx1` over the same file (hyperfine).
# Sourced by run.sh.

note "Annalyx over 1,000,000 records"
"$perf/perf_make_history" "$work/history.hst" 1000000
a=() o=()
for ((round = 1; round <= rounds; round++)); do
  a+=("$(hyper_median 1 3 "$annalyx $work/history.hst")")
  o+=("$(hyper_median 0 1 "od -v -An -tx1 $work/history.hst")")
done
annalyx_s=$(median "${a[@]}")
od_s=$(median "${o[@]}")
ratio=$(calc "$annalyx_s / $od_s")
row "Annalyx printing 1,000,000 records to /dev/null (\`run.sh viewer\`)" "$(calc "$annalyx_s * 1000" 0) ms" \
    "$(calc "$od_s * 1000" 0) ms (od -v -An -tx1)" "$ratio" "< 1" "$(verdict "$ratio < 1")"
rm -f "$work/history.hst"
