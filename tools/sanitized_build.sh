# Sourced by tools/sanitize and tools/fuzz: finds CMake and Ninja, and configures and builds a
# sanitizer build.

# pip's cmake and ninja packages install their programs where PATH may not reach yet (a pyenv
# shim appears only after `pyenv rehash`, a user install lands in ~/.local/bin), so a tool that
# does not answer on PATH is taken from its Python package's own directory.
find_build_tools() {
  local tool dir
  for tool in cmake ninja; do
    "$tool" --version >/dev/null 2>&1 && continue
    dir="$(python3 -c "import $tool; print(getattr($tool, 'CMAKE_BIN_DIR', None) or $tool.BIN_DIR)" 2>/dev/null)" || dir=""
    if [ -n "$dir" ] && "$dir/$tool" --version >/dev/null 2>&1; then
      PATH="$dir:$PATH"
    else
      echo "$tool not found: python3 -m pip install cmake ninja" >&2
      exit 2
    fi
  done
  export PATH
}

# sanitized_build DIR SANITIZE [cmake args...] -- [ninja targets...]
# Compiled at -O1 with line tables only: the instrumentation makes -O2 with full debug
# information about twice as slow to compile, and a report needs no more than the lines of its
# stacks (inlined frames included). JOBS (default: the processor count) limits the parallel
# compilers. The compilers' output goes to DIR/build.log and is shown only when the build fails:
# instrumented code draws flow warnings (-Wmaybe-uninitialized, -Warray-bounds) that the same
# code built without the sanitizers does not, and the plain build is where warnings are read.
sanitized_build() {
  local build="$1" option="$2"
  shift 2
  local configure=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  find_build_tools
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DKESTROW_SANITIZE="$option" \
    "${configure[@]}" >/dev/null
  if ! ninja -C "$build" -j "${JOBS:-$(nproc)}" "$@" >"$build/build.log" 2>&1; then
    if grep -q '^FAILED: ' "$build/build.log"; then
      sed -n '/^FAILED: /,$p' "$build/build.log" >&2
    else
      tail -n 40 "$build/build.log" >&2
    fi
    echo "the build failed; its whole output is in $build/build.log" >&2
    exit 1
  fi
}
