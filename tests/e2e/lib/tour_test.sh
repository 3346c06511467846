# The start of every end-to-end test of the app: the programs folder ctest hands over,
# the libraries, and a skip when something the tour needs is missing.
#   . "$(dirname "$0")/lib/tour_test.sh"
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex, halvex-service and demo-provider}
. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
. "$(dirname "${BASH_SOURCE[0]}")/tour.sh"
tour_require "$HV_BIN"
