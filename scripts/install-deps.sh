#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the test checkers need.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config gfortran \
  libgtest-dev libgmock-dev libbenchmark-dev \
  giza-dev libcpgplot0 libpgplot0 libccp4-dev libccp4-data \
  xvfb xauth x11-apps xdotool imagemagick ghostscript hp2xx \
  python3-gemmi gemmi python3-numpy python3-pymol tmux strace >/dev/null
