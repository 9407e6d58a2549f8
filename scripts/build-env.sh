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
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
