#include "winsvc/version.h"
