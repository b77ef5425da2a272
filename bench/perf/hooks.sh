# Hook runs, in-process (perf_hook: HookRunner::runAndMatch of a two-line
# script) against RexxStart of the same script in a loop on one thread; and
# the memory over 100,000 hook runs (bench/rexx/hook_memory). Sourced by
# run.sh.

note "hook runs"
printf '/* two-line hook */\nreturn arg(1)\n' >"$work/two_lines.rexx"
h=() f=()
for ((round = 1; round <= rounds; round++)); do
  f+=("$("$perf/perf_rexx_start_loop" "$work/two_lines.rexx" 20000)")
  h+=("$(bench_median "$perf/perf_hook" 'BM_HookRun' 1)")
done
rexx_floor=$(median "${f[@]}")
hook_us=$(calc "$(median "${h[@]}")" 1)
ratio=$(calc "$hook_us / $rexx_floor")
row "One hook run of a two-line script (\`run.sh hooks\`)" "$hook_us us" "$rexx_floor us (bare RexxStart loop)" "$ratio" \
    "<= 2" "$(verdict "$ratio <= 2")"
memory=$("$build/bench/rexx/bench_rexx_hook_memory" 100000)
growth_kib=$(echo "$memory" | awk '/one thread/ { gsub(/[(+)]/, "", $(NF-1)); print $(NF-1) }')
row "Memory over 100,000 hook runs" "${growth_kib:-?} KiB growth" "" "" "flat (<= 256 KiB)" \
    "$(verdict "${growth_kib:-999999} <= 256")"
