#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# System libraries come from Debian's packages, Python tools from PyPI into ./.venv.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(g++ make pkg-config doctest-dev libtbb-dev libopenblas-dev libfftw3-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libfast-float-dev 7zip zstd)
# Debian's own interpreter keeps venv and its C headers in packages of their own.
python3_path=$(readlink -f "$(command -v python3)")
if dpkg-query -S "$python3_path" >/dev/null 2>&1; then
  debian_packages+=(python3-venv python3-dev)
fi
missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
# the dependency group `dev` of pyproject.toml
.venv/bin/python scripts/dev_tools.py
