/*
 * Holds the shared icon state and passes standard-icon requests to the installed routine.
 */
#include "engine/e_uIcons.h"

#include <exception>

TStandardIcons StandardIcons;
TSystemIconsLink SystemIcons;

int32_t GetStandardIcon(TIconType type, bool deleted) {
  try {
    return SystemIcons.GetStandardIcon ? SystemIcons.GetStandardIcon(type, deleted) : -1;
  } catch (const std::exception&) {
    // A failure counts as no icon; exceptions not derived from std::exception still propagate.
    return -1;
  }
}
