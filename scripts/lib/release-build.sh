# The optimised build that the quickstart, the package check and the
# performance report share. Source this file, then:
#
#   release_build BUILD_DIR [TARGET ...]      (no targets: everything)
#
# Sources are compiled in groups of 48 (a unity build): the headers of fmt,
# yaml-cpp, nlohmann/json and libldap are then parsed a few times instead of
# once per file, which makes a clean build several times faster. Two files
# of one group that define the same internal name fail to compile here, so
# such a clash cannot slip through unnoticed.

release_build() {
  local build_dir="$1"
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BUILD_TESTS=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=48 >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
}
