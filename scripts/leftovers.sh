# Sourced by scripts/test.sh and scripts/bench.sh: the processes that a run left behind.
# A process counts as ours when its executable or working folder lies in one of the clone's build
# folders or in the run's temporary folder, or when its command line names one of those or the
# clone's tests, benchmarks or web interface. The calling shell and its ancestors never count.

# Prints "PID COMMAND LINE" for each such process. usage: leftover_processes ROOT TMPDIR
leftover_processes() {
  local root=$1 tmp=$2 ancestors=" " p=$$ dir pid exe cwd cmd
  while [ "$p" -gt 1 ] 2>/dev/null; do
    ancestors+="$p "
    p=$(awk '/^PPid:/ {print $2}' /proc/$p/status 2>/dev/null) || break
  done
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $ancestors = *" $pid "* || $pid = "$BASHPID" ]] && continue
    exe=$(readlink "$dir/exe" 2>/dev/null) || exe=
    cwd=$(readlink "$dir/cwd" 2>/dev/null) || cwd=
    cmd=$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline") || cmd=
    [ -n "$exe$cmd" ] || continue
    if [[ $exe = "$root"/build* || $cwd = "$root"/build* || $exe = "$tmp"/* || $cwd = "$tmp"/* ||
          $cmd = *"$root"/build* || $cmd = *"$tmp"/* || $cmd = *"$root"/app/tests/* || $cmd = *"$root"/app/bench/* ||
          $cmd = *"$root"/ui/* ]]; then
      cmd=${cmd:-$exe}; echo "$pid ${cmd:0:200}"
    fi
  done
}

# Waits up to SECONDS for every such process to end; prints those left and fails when any is.
# usage: await_no_leftovers ROOT TMPDIR SECONDS
await_no_leftovers() {
  local end=$((SECONDS + $3)) left
  while :; do
    left=$(leftover_processes "$1" "$2")
    [ -z "$left" ] && return 0
    [ $SECONDS -ge $end ] && break
    sleep 0.5
  done
  echo "processes left running:"
  sed 's/^/  /' <<<"$left"
  return 1
}
