# Sourced by the test scripts: when ccache is installed, every build tree compiles through it.
# Paths under the checkout are hashed relative to it and the working directory is left out, so a
# clean checkout in another place (as CI makes) finds the objects compiled for an earlier one.
# Sets `launcher`, the CMake options to add.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$PWD
    export CCACHE_NOHASHDIR=true
fi
