#pragma once
// The pictures several windows share: splash, program icon, welcome,
// about and community pictures. Drawn by the program itself.
#include <QPixmap>

class TdmResources {
 public:
  enum TBitmapName { bnAbout, bnCommunity, bnIcon, bnRaidBox, bnRecovery, bnSplash, bnWelcome };
  // The picture, or a null one for a name without a picture.
  static QPixmap GetBitmap(TBitmapName name);
};
