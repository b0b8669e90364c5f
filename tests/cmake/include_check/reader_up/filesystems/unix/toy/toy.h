#include "output/analysis/entries.h"
