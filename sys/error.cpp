#include "sys/error.h"
