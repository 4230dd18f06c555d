# Shared start of the soak scripts, sourced from the repository root with
# the script's name and arguments: sets minutes (MINUTES, default 10), bin
# (build/bin/tessaline, built unless $TESSALINE_BIN names a binary) and log
# ($TESSALINE_SOAK_LOG or build/soak/NAME.log), and makes the log's
# folder. Usage: source scripts/soak_setup.sh NAME [MINUTES]
soak_name=$1
minutes=${2:-10}
case "$minutes" in
  ''|*[!0-9]*) echo "usage: scripts/$soak_name.sh [MINUTES]" >&2; exit 2 ;;
esac
bin=${TESSALINE_BIN:-}
if [ -z "$bin" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target tessaline
  bin=build/bin/tessaline
fi
log=${TESSALINE_SOAK_LOG:-build/soak/$soak_name.log}
mkdir -p "$(dirname "$log")"
