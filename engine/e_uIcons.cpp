#include "engine/e_uIcons.h"

TStandardIcons StandardIcons;
TSystemIconsLink SystemIcons;

int32_t GetStandardIcon(TIconType type, bool deleted) {
  try {
    return SystemIcons.GetStandardIcon ? SystemIcons.GetStandardIcon(type, deleted) : -1;
  } catch (...) {
    return -1;
  }
}
