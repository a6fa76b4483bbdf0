# Shared by the program's window tests (sourced): the sample photos, a scratch folder, the
# processes to stop at the end, and failing with a message.
samples="${TMPDIR:-/tmp}/quillmar-test-samples"
bash "$(dirname "${BASH_SOURCE[0]}")/../app/fetch_samples.sh" "$samples"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # openbox leaves its check window's id on the root, which trips glfwInit in later window tests.
  xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
