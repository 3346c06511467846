#include "sys/paths.h"
