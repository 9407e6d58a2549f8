# Sourced by the build scripts from the checkout's root: the build parallelism
# and the compiler launcher.
#   JOBS  build parallelism (default: number of cores)
JOBS="${JOBS:-$(nproc)}"

# Compiles go through ccache when it is there: a second run, or a fresh clone in
# another folder of the same machine, then compiles only what changed. Paths
# are taken relative to the checkout so clones in other folders share entries.
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=1
  # The clang test build uses a precompiled header: ccache caches the files
  # that include it only with these (it cannot see macros or new headers
  # through the PCH).
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
