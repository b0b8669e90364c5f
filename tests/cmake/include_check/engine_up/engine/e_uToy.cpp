#include "kit/uSettings.h"
