# Sourced by the scripts that build: every build of this tree, in any clone,
# shares one compiler cache outside the clone (TESSARO_CCACHE_DIR, by default
# /var/cache/tessaro-ccache), so that a fresh clone, CI's included, finds
# what the builds of the day already compiled. Paths below the clone are
# hashed relative to it and the working directory is left out of the hash,
# so that two clones share their entries. Without ccache, or where the
# directory cannot be written, the builds go on without the shared cache.
if command -v ccache >/dev/null 2>&1; then
  : "${TESSARO_CCACHE_DIR:=/var/cache/tessaro-ccache}"
  if mkdir -p "$TESSARO_CCACHE_DIR" 2>/dev/null && [ -w "$TESSARO_CCACHE_DIR" ]; then
    CCACHE_DIR=$TESSARO_CCACHE_DIR
    export CCACHE_DIR
  fi
  CCACHE_BASEDIR=$(pwd)
  CCACHE_NOHASHDIR=true
  : "${CCACHE_MAXSIZE:=25G}"
  export CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE
fi
